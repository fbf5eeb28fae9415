// The GitLab Code Quality report of a gate check: a JSON array with one issue
// per finding (description, check name, the finding key as fingerprint,
// severity, and the input file with its line), which GitLab shows in a merge
// request as the findings new or fixed against the target branch.
// Caller: `murdal check --format codequality`.
#pragma once

#include <filesystem>
#include <string>

#include "config/loader.hpp"
#include "models/canonical.hpp"
#include "platform/json_text.hpp"
#include "reporters/finding_location.hpp"

namespace murdal::reporters {

// The issues as JSON; `project_root` as the check was given it. Severity:
// "critical" for a finding that blocks, "minor" for a warning, "info" for a
// waived finding.
Json build_codequality(const models::GateResult& result, const config::Config& config,
                       const std::filesystem::path& project_root, const PathBase& base = {},
                       const GateOutcome& gate = {});
// The same on the input files the check resolved.
Json build_codequality(const models::GateResult& result, const config::Config& config,
                       const std::filesystem::path& project_root, const config::InputFiles& files,
                       const PathBase& base, const GateOutcome& gate);

// The same, as text (indent 2, UTF-8).
std::string format_codequality(const models::GateResult& result, const config::Config& config,
                               const std::filesystem::path& project_root,
                               const config::InputFiles& files, const PathBase& base,
                               const GateOutcome& gate);

}  // namespace murdal::reporters
