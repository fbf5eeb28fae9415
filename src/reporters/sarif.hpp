// The SARIF 2.1.0 report of a gate check, the form in which code-scanning
// services (GitHub, GitLab) show findings as alerts on the files they are
// about. One run: the tool with one rule per check, one result per finding
// with its level, message, location (input file and BOM line, FMEA row or
// schematic line) and the finding key as partial fingerprint, so an alert
// keeps its identity across runs. A finding an applied waiver covers carries
// a suppression. Caller: `murdal check --format sarif`.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "config/loader.hpp"
#include "models/canonical.hpp"
#include "platform/json_text.hpp"
#include "reporters/finding_location.hpp"

namespace murdal::reporters {

// The base ids under which input locations are given: the project folder, or
// the repository root (found, or given by hand) that holds it.
inline constexpr const char* SARIF_PROJECT_ROOT = "PROJECTROOT";
inline constexpr const char* SARIF_REPOSITORY_ROOT = "REPOROOT";
// The partial fingerprint that holds the finding key.
inline constexpr const char* SARIF_FINGERPRINT = "murdalFindingKey/v1";
// Code scanning refuses a run with more results.
inline constexpr std::size_t SARIF_MAX_RESULTS = 25'000;

struct SarifOptions {
  PathBase base;     // where paths are named from (default: the project folder)
  GateOutcome gate;  // its verdict is the run's
  // Beyond it the errors are kept first and a tool notification says how many were left out.
  std::size_t max_results = SARIF_MAX_RESULTS;
  // The input files as the check resolved them; else resolved from the configuration.
  std::optional<config::InputFiles> files;
};

// The SARIF log as JSON; `project_root` as the check was given it.
Json build_sarif(const models::GateResult& result, const config::Config& config,
                 const std::filesystem::path& project_root, const SarifOptions& options = {});

// The same, as text (indent 2, UTF-8).
std::string format_sarif(const models::GateResult& result, const config::Config& config,
                         const std::filesystem::path& project_root,
                         const SarifOptions& options = {});

// The README section of a check, for a report's help link.
std::string check_help_uri(std::string_view check_id);

}  // namespace murdal::reporters
