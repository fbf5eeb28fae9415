// The SARIF 2.1.0 report of a gate check, the form in which code-scanning
// services (GitHub, GitLab) show findings as alerts on the files they are
// about. One run: the tool with one rule per check, one result per finding
// with its level, message, location (input file and BOM line or FMEA row) and
// the finding key as partial fingerprint, so an alert keeps its identity
// across runs. A finding an applied waiver covers carries a suppression.
// Caller: `murdal check --format sarif`.
#pragma once

#include <filesystem>
#include <string>

#include "config/loader.hpp"
#include "models/canonical.hpp"
#include "platform/json_text.hpp"
#include "reporters/finding_location.hpp"

namespace murdal::reporters {

// The base id under which input locations are given: the project folder.
inline constexpr const char* SARIF_PROJECT_ROOT = "PROJECTROOT";
// The partial fingerprint that holds the finding key.
inline constexpr const char* SARIF_FINGERPRINT = "murdalFindingKey/v1";

// The SARIF log as JSON; `project_root` as the check was given it.
Json build_sarif(const models::GateResult& result, const config::Config& config,
                 const std::filesystem::path& project_root, const WaivedFindings& waived = {});

// The same on the input files the check resolved.
Json build_sarif(const models::GateResult& result, const config::Config& config,
                 const std::filesystem::path& project_root, const config::InputFiles& files,
                 const WaivedFindings& waived);

// The same, as text (indent 2, UTF-8).
std::string format_sarif(const models::GateResult& result, const config::Config& config,
                         const std::filesystem::path& project_root,
                         const WaivedFindings& waived = {});
std::string format_sarif(const models::GateResult& result, const config::Config& config,
                         const std::filesystem::path& project_root, const config::InputFiles& files,
                         const WaivedFindings& waived);

}  // namespace murdal::reporters
