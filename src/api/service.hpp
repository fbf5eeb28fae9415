// The gate-check service: one call runs a whole quality gate on a project
// folder and records it. Stages, in order: project folder, .murdal.yml, inputs,
// checks, scoring, run artifact, recording in .murdal/, verdict stage, result.
// Callers: the `murdal check` front end (and any other front end).
#pragma once

#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "config/loader.hpp"
#include "models/canonical.hpp"
#include "platform/error.hpp"
#include "platform/json_text.hpp"

namespace murdal::api {

// Every failure of a stage, with the stage's prefix ("Input parsing failed: ...").
// cause() holds the error the stage caught, when there was one.
class GateCheckError : public Error {
 public:
  explicit GateCheckError(const std::string& message, std::exception_ptr cause = nullptr)
      : Error(message), cause_(std::move(cause)) {}
  const std::exception_ptr& cause() const { return cause_; }

 private:
  std::exception_ptr cause_;
};

// A finished check: the result object and what the reports are made from.
struct GateCheckRun {
  // Keys in order: run_id, score, verdict, gate_verdict, delta, violations_count,
  // decision_trace, artifact (as stored), project_root.
  Json result;
  models::GateResult gate_result;
  config::Config config;
  // How the configuration and the inputs were read (unknown keys, grouped designators, ...).
  std::vector<std::string> warnings;
};

// Runs the gate and returns the result object; throws GateCheckError.
// Input paths of the configuration (and of the overrides: netlist, bom, fmea,
// report, json) that are relative are taken from the project folder.
Json run_gate_check(const std::filesystem::path& project_root,
                    const config::Overrides& config_overrides = {}, bool compare_latest = false,
                    bool strict_no_waiver = false, bool strict_version = false,
                    const std::string& trace_detail = "standard");

// The same run, keeping the scored result and the configuration for reports.
GateCheckRun run_gate_check_full(const std::filesystem::path& project_root,
                                 const config::Overrides& config_overrides = {},
                                 bool compare_latest = false, bool strict_no_waiver = false,
                                 bool strict_version = false,
                                 const std::string& trace_detail = "standard");

// The schematic's component connections (the nets are not used).
std::vector<models::Connection> read_connections(const std::filesystem::path& path,
                                                 const config::Config& config);

}  // namespace murdal::api
