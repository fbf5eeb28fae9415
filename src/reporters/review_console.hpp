// Console report of the revision change review: the inputs, the changes by
// kind, the errors and warnings with their actions, and the verdict.
// Called by the `murdal review` front end.
#pragma once

#include <filesystem>
#include <string>

#include "models/canonical.hpp"

namespace murdal::reporters {

// The files a review compared, as the user named them.
struct ReviewSources {
  std::string old_bom, new_bom, old_fmea, new_fmea;
  std::filesystem::path rules;
};

// The report's lines joined with line feeds, no line feed after the last.
std::string format_review_console(const ReviewSources& sources, const models::GateResult& result);

}  // namespace murdal::reporters
