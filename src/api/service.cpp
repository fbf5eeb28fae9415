/*
 * Takes a project folder from configuration to a recorded gate result. run_gate_check_full keeps
 * the data of a run in local variables and hands it on: parsed inputs feed the rules, their
 * findings feed the scoring, and the scored result becomes the artifact that is stored and
 * returned. Stages go through run_stage, so a failure ends the run with a message naming the
 * stage. The order matters: the summary counts must be set before the artifact is built, and the
 * run id comes from saving that artifact.
 */
#include "api/service.hpp"

#include <system_error>
#include <utility>

#include "adapters/bom.hpp"
#include "adapters/fmea.hpp"
#include "adapters/kicad_schematic.hpp"
#include "adapters/netlist.hpp"
#include "platform/input_file.hpp"
#include "reporters/json_artifact.hpp"
#include "rules/consistency.hpp"
#include "scoring/engine.hpp"
#include "state/store.hpp"

namespace murdal::api {
namespace {

namespace fs = std::filesystem;
using models::GateResult;

// Runs one stage; any error it raises leaves as GateCheckError with the stage's prefix.
template <typename F>
auto run_stage(const char* prefix, F&& stage) -> decltype(stage()) {
  try {
    return stage();
  } catch (const std::exception& e) {
    // The new message flattens the error to text; current_exception() keeps the caught object, so
    // a caller can rethrow cause() to get its type back.
    throw GateCheckError(std::string(prefix) + e.what(), std::current_exception());
  } catch (...) {
    // What lands here does not derive from std::exception, so there is no what() to quote.
    throw GateCheckError(std::string(prefix) + "unknown error", std::current_exception());
  }
}

struct Inputs {
  std::vector<models::Component> components;
  std::vector<models::FMEAItem> fmea_items;
  std::vector<models::Connection> connections;  // empty when no schematic was read
  std::vector<std::string> warnings;            // how the files were read, for the user
};

// Reads the BOM first, then the FMEA, then the optional schematic. A missing FMEA path is reported
// only after the BOM was read, so a BOM error comes out first. The errors thrown here gain their
// stage prefix in the caller.
Inputs read_inputs(const fs::path& root, const config::Config& config) {
  Inputs in;
  if (config.inputs.bom.empty()) {
    throw Error("BOM file path not specified (use --bom or .murdal.yml inputs.bom)");
  }
  adapters::BomReading bom = adapters::read_bom(
      input_file::resolve_input_path(root, config.inputs.bom), config.inputs.bom_options);
  in.components = std::move(bom.components);
  // The prefix uses the path as configured, not the resolved one: a warning w on parts.csv becomes
  // "BOM parts.csv: w".
  for (auto& w : bom.warnings) in.warnings.push_back("BOM " + config.inputs.bom + ": " + w);
  if (config.inputs.fmea.empty()) {
    throw Error("FMEA file path not specified (use --fmea or .murdal.yml inputs.fmea)");
  }
  adapters::FmeaReading fmea = adapters::read_fmea(
      input_file::resolve_input_path(root, config.inputs.fmea), config.inputs.fmea_options);
  in.fmea_items = std::move(fmea.items);
  for (auto& w : fmea.warnings) in.warnings.push_back("FMEA " + config.inputs.fmea + ": " + w);
  if (!config.inputs.netlist.empty()) {
    // A configured schematic that is not there is skipped: the run goes on without connections.
    fs::path netlist = input_file::resolve_input_path(root, config.inputs.netlist);
    // With an error_code, exists() returns false instead of throwing, so a path that cannot be
    // examined is skipped like one that is absent.
    std::error_code ec;
    if (fs::exists(netlist, ec)) in.connections = read_connections(netlist, config);
  }
  return in;
}

// Hashes of the inputs that exist, in the order bom, fmea, netlist; taken from
// the resolved files, the same ones the inputs stage read.
state::InputHashes hash_inputs(const fs::path& root, const config::Config& config) {
  state::InputHashes hashes;
  // The pairs point at the configured strings instead of copying them; config outlives the array.
  // The names here become the keys of the stored hashes.
  const std::pair<const char*, const std::string*> inputs[] = {{"bom", &config.inputs.bom},
                                                               {"fmea", &config.inputs.fmea},
                                                               {"netlist", &config.inputs.netlist}};
  for (const auto& [name, configured] : inputs) {
    if (configured->empty()) continue;
    std::string hash =
        input_file::compute_file_hash(input_file::resolve_input_path(root, *configured));
    // An empty hash adds no key, so an input without one is left out instead of being recorded as
    // blank.
    if (!hash.empty()) hashes.insert_or_assign(name, hash);
  }
  return hashes;
}

// What the verdict stage hands to the result.
struct VerdictOutcome {
  Json gate_verdict;  // verdict, requires_human_signoff, signoff_status, approval_state, rationale
  Json delta = nullptr;
  std::vector<std::string> decision_trace;
};

// The result's values when no verdict was composed: the checker's verdict stands.
VerdictOutcome fallback_outcome(const GateResult& gate_result) {
  // delta stays null and decision_trace stays empty, which is how both appear in the result.
  VerdictOutcome out;
  out.gate_verdict = Json::object();
  out.gate_verdict["verdict"] = models::to_string(gate_result.verdict);
  out.gate_verdict["requires_human_signoff"] = false;
  out.gate_verdict["signoff_status"] = "NOT_REQUIRED";
  out.gate_verdict["approval_state"] = "NOT_APPLICABLE";
  out.gate_verdict["rationale"] = "";
  return out;
}

// Borrows the caller's objects by reference, so it is valid only while they live; the caller
// builds it as a temporary for a single call. It is filled by position, so reordering the three
// adjacent bools would swap their meaning without a compile error.
struct VerdictStageInput {
  state::StateStore& store;
  const std::string& run_id;
  const std::string& baseline_id;
  const GateResult& gate_result;
  const Json& artifact;
  bool compare_latest;
  bool strict_no_waiver;
  bool strict_version;
  const std::string& trace_detail;
};

// Finding delta, waivers, verdict composition, approval state and audit trace
// come here; until they exist the checker's verdict is the gate verdict.
VerdictOutcome run_verdict_stage(const VerdictStageInput& in) {
  return fallback_outcome(in.gate_result);
}

// Two verdicts go out: "verdict" is the checker's own, "gate_verdict" is the object from the
// verdict stage. The artifact is taken by value so that the caller can move it in and the result
// can take it over without a copy.
Json assemble_result(const std::string& run_id, const GateResult& gate_result,
                     const VerdictOutcome& outcome, Json artifact, const fs::path& root) {
  Json result = Json::object();
  result["run_id"] = run_id;
  result["score"] = gate_result.score;
  result["verdict"] = models::to_string(gate_result.verdict);
  result["gate_verdict"] = outcome.gate_verdict;
  result["delta"] = outcome.delta;
  result["violations_count"] = gate_result.violations.size();
  result["decision_trace"] = outcome.decision_trace;
  result["artifact"] = std::move(artifact);
  result["project_root"] = root.string();
  return result;
}

}  // namespace

std::vector<models::Connection> read_connections(const fs::path& path,
                                                 const config::Config& config) {
  // The proximity reader runs first, and its count of positioned pins decides whether its
  // connections stand. With a count of 0 and a file that looks like KiCad 6, the second reader
  // replaces the whole result; with one positioned pin or more the first result is kept.
  adapters::NetlistResult result = adapters::parse_netlist(path);
  // Real KiCad 6+ files write placed pins without positions, so the proximity
  // reader finds nothing on them: read their true connectivity instead.
  if (result.positioned_pin_count == 0 && adapters::looks_like_kicad6_schematic(path))
    result = adapters::read_kicad_connectivity(path, config.inputs.netlist_power_nets);
  // A member of a local is not moved implicitly on return, so without std::move the vector would
  // be copied.
  return std::move(result.connections);
}

GateCheckRun run_gate_check_full(const fs::path& project_root,
                                 const config::Overrides& config_overrides, bool compare_latest,
                                 bool strict_no_waiver, bool strict_version,
                                 const std::string& trace_detail) {
  const fs::path& root = project_root;
  std::error_code ec;
  // Checked before the configuration is loaded, so a wrong folder is named as such. This error has
  // no stage prefix and a null cause().
  if (!fs::exists(root, ec)) {
    throw GateCheckError("Project root does not exist: " + root.string());
  }

  config::Config config = run_stage("Config load failed: ", [&] {
    return config::load_config(root / ".murdal.yml", config_overrides);
  });

  Inputs in = run_stage("Input parsing failed: ", [&] { return read_inputs(root, config); });

  auto violations = run_stage("Rule engine failed: ", [&] {
    return rules::run_all_checks(in.components, in.fmea_items, in.connections);
  });

  GateResult gate_result = run_stage("Scoring failed: ", [&] {
    GateResult scored = scoring::calculate_score(violations, config);
    auto gaps = rules::check_coverage_gap(in.components, in.fmea_items);
    scored.summary["total_components"] = in.components.size();
    // Both sizes are cast to signed before subtracting: 10 components with 3 gaps give 7, while 2
    // with 3 would give -1 rather than wrap to a huge unsigned number.
    scored.summary["covered_components"] =
        static_cast<long long>(in.components.size()) - static_cast<long long>(gaps.size());
    scored.summary["total_fmea_rows"] = in.fmea_items.size();
    return scored;
  });
  // From here on the findings are read from gate_result.violations, so this list is emptied before
  // the later stages.
  violations.clear();

  Json artifact = run_stage("Artifact build failed: ", [&] {
    // The three counts read below were put in the summary by the scoring stage; renaming a key
    // there means renaming it here.
    const Json& summary = gate_result.summary;
    return reporters::build_artifact(
        gate_result, config, summary["total_components"].get<long long>(),
        summary["covered_components"].get<long long>(), summary["total_fmea_rows"].get<long long>(),
        std::nullopt, root);
  });

  state::StateStore store(root);
  // Declared outside the stage because the lambda returns only the run id, while the verdict stage
  // needs the baseline id as well.
  std::string baseline_id;
  std::string run_id = run_stage("State store failed: ", [&] {
    state::InputHashes hashes = hash_inputs(root, config);
    const auto& project = config.project;
    // An unset project_id and an empty one both fall back to the project name. The dereference is
    // reached only for a non-empty id, so the optional holds a value there.
    std::string project_id =
        project.project_id.value_or("").empty() ? project.name : *project.project_id;
    // The baseline has to be settled before saving, because the run is stored with its id.
    baseline_id = store.resolve_baseline(project.baseline_id, project_id, hashes);
    return store.save_run(artifact, project_id, baseline_id, hashes);
  });

  VerdictOutcome outcome = run_stage("Gate composition failed: ", [&] {
    return run_verdict_stage({store, run_id, baseline_id, gate_result, artifact, compare_latest,
                              strict_no_waiver, strict_version, trace_detail});
  });

  GateCheckRun run;
  // The artifact is moved only now, since the verdict stage held a reference to it. gate_result is
  // moved on the next line, after assemble_result has read its score, verdict and violations.
  run.result = assemble_result(run_id, gate_result, outcome, std::move(artifact), root);
  run.gate_result = std::move(gate_result);
  // Configuration warnings come first, then those of the inputs. They are copied before config is
  // moved into the run below.
  run.warnings = config.warnings;
  run.warnings.insert(run.warnings.end(), in.warnings.begin(), in.warnings.end());
  run.config = std::move(config);
  return run;
}

// Takes the result member out of the temporary run, so the JSON is moved, not copied, and the rest
// is discarded.
Json run_gate_check(const fs::path& project_root, const config::Overrides& config_overrides,
                    bool compare_latest, bool strict_no_waiver, bool strict_version,
                    const std::string& trace_detail) {
  return run_gate_check_full(project_root, config_overrides, compare_latest, strict_no_waiver,
                             strict_version, trace_detail)
      .result;
}

}  // namespace murdal::api
