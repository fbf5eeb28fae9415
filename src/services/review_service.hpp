// The revision change review as a service: reads two revisions of a project's
// BOM and design FMEA, diffs them, judges the changes against the change-rule
// file and decides PASS, WARN or FAIL. Callers: the `murdal review` front end.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "models/canonical.hpp"
#include "platform/error.hpp"
#include "platform/json_text.hpp"

namespace murdal::services {

struct ReviewRequest {
  std::string old_bom, new_bom, old_fmea, new_fmea;
  std::optional<std::string> rules;  // the shipped default.yaml when absent
};

struct ReviewRun {
  models::GateResult result;
  std::filesystem::path rules_path;  // the rule file that was applied
};

// A reader's error, naming which of the four inputs it is about:
// "new BOM (path): <reader message>".
class ReviewInputError : public Error {
 public:
  using Error::Error;
};

// Throws ReviewInputError for an input that cannot be read; rule-file and
// template errors pass through as they are.
ReviewRun run_review(const ReviewRequest& request);

// The review of files inside a project folder, for the HTTP interface: relative paths are
// taken from the folder, and a file whose real path lies outside it is refused (a request
// may come from any page the user opens). Answers what `murdal review --format json`
// prints, with the four files as the project names them under "inputs".
Json review_in_project(const std::filesystem::path& project_root, const ReviewRequest& request);

}  // namespace murdal::services
