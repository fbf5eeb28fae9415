// The revision change review as a service: reads two revisions of a project's
// BOM and design FMEA, diffs them, judges the changes against the change-rule
// file and decides PASS, WARN or FAIL. Callers: the `murdal review` front end.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "models/canonical.hpp"
#include "platform/error.hpp"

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

}  // namespace murdal::services
