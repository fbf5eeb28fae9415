// The gate-check service: one call runs a whole quality gate on a project
// folder and records it. Stages, in order: project folder, .murdal.yml, inputs,
// checks, scoring, run artifact, recording in .murdal/, verdict stage (delta,
// waivers, composed verdict, approval state, audit trace), result.
// Callers: the `murdal check` front end and the HTTP endpoint POST /gate/check.
#pragma once

#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "config/loader.hpp"
#include "models/canonical.hpp"
#include "platform/error.hpp"
#include "platform/json_text.hpp"
#include "verdict/composer.hpp"
#include "waiver/waiver.hpp"

namespace murdal::services {

// The stage a gate check failed in, so callers map failures without reading
// message texts.
enum class GateCheckStage {
  PROJECT_ROOT,
  CONFIG,
  INPUTS,
  RULES,
  SCORING,
  ARTIFACT,
  STATE,
  VERDICT
};

// Every failure of a stage, with the stage's prefix ("Input parsing failed: ...").
// cause() holds the error the stage caught, when there was one.
class GateCheckError : public Error {
 public:
  GateCheckError(GateCheckStage stage, const std::string& message,
                 std::exception_ptr cause = nullptr)
      : Error(message), stage_(stage), cause_(std::move(cause)) {}
  GateCheckStage stage() const { return stage_; }
  const std::exception_ptr& cause() const { return cause_; }

 private:
  GateCheckStage stage_;
  std::exception_ptr cause_;
};

struct GateCheckOptions {
  config::Overrides config_overrides;     // netlist, bom, fmea, report, json
  bool compare_latest = false;            // finding delta against the run before
  bool strict_no_waiver = false;          // apply no waiver
  bool strict_version = false;            // a schema-version change lowers PASS to WARN
  std::string trace_detail = "standard";  // summary, standard or detailed ("" = standard)
  // false: nothing is written under .murdal/ (no run, baseline, manifest, audit
  // trace or waiver expiry); the records already there are read as usual.
  bool record = true;
  // A project folder without .murdal.yml is checked with the defaults and the
  // overrides (the inputs given on the command line) instead of failing.
  bool config_optional = false;
  // Refuse the configuration and inputs whose real path lies outside the
  // project folder (also when the project's inputs.confine says so).
  bool confine_inputs = false;
};

// A finished check: the result object and what the reports are made from.
struct GateCheckRun {
  // Keys in order: run_id, score, verdict, gate_verdict, delta, violations_count,
  // decision_trace, artifact (as stored), project_root.
  Json result;
  models::GateResult gate_result;
  config::Config config;
  // The input files as the check resolved and read them.
  config::InputFiles input_files;
  // How the configuration and the inputs were read (unknown keys, grouped designators, ...).
  std::vector<std::string> warnings;
  // The composed verdict with its blocking reasons and applied waivers.
  verdict::GateVerdictResult gate_verdict;
  // Waivers of the run's baseline that have expired or expire within 7 days.
  std::vector<waiver::ExpiryNotice> waiver_notices;
};

// Runs the gate and returns the result object; throws GateCheckError.
// Input paths of the configuration (and of the overrides: netlist, bom, fmea,
// report, json) that are relative are taken from the project folder.
Json run_gate_check(const std::filesystem::path& project_root,
                    const GateCheckOptions& options = {});

// The same run, keeping the scored result, the configuration and the composed
// verdict for reports.
GateCheckRun run_gate_check_full(const std::filesystem::path& project_root,
                                 const GateCheckOptions& options = {});

}  // namespace murdal::services
