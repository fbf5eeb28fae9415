#include "services/service.hpp"

#include <optional>
#include <system_error>
#include <utility>

#include "adapters/bom.hpp"
#include "adapters/fmea.hpp"
#include "adapters/kicad_schematic.hpp"
#include "delta/delta.hpp"
#include "platform/input_file.hpp"
#include "platform/logging.hpp"
#include "platform/unicode.hpp"
#include "reporters/json_artifact.hpp"
#include "rules/consistency.hpp"
#include "scoring/engine.hpp"
#include "services/finding_locations.hpp"
#include "signoff/signoff.hpp"
#include "state/store.hpp"

namespace murdal::services {
namespace {

namespace fs = std::filesystem;
using models::GateResult;

const char* kLoggerName = "src.api.service";

// Runs one stage; any error it raises leaves as GateCheckError with the stage's prefix.
template <typename F>
auto run_stage(GateCheckStage stage, const char* prefix, F&& body) -> decltype(body()) {
  try {
    return body();
  } catch (const std::exception& e) {
    throw GateCheckError(stage, std::string(prefix) + e.what(), std::current_exception());
  } catch (...) {
    throw GateCheckError(stage, std::string(prefix) + "unknown error", std::current_exception());
  }
}

struct Inputs {
  std::vector<models::Component> components;
  std::vector<models::FMEAItem> fmea_items;
  std::vector<models::Connection> connections;  // empty when no schematic was read
  std::vector<std::string> warnings;            // how the files were read, for the user
  // Of the inputs that exist, in the order bom, fmea, netlist: the bytes the readers read.
  state::InputHashes hashes;
  // Where the records stand in the files, for the findings' locations.
  SourceIndex sources;
};

// Each placed symbol by its upper-cased reference, at its sheet file and line.
void index_symbols(const std::vector<adapters::KicadBomLine>& parts, models::SourceInput input,
                   SourceIndex& index) {
  for (const auto& part : parts)
    index.symbols.try_emplace(unicode::to_upper(part.reference),
                              models::SourceRow{input, part.line, part.sheet.string()});
}

// The first BOM line of each reference, as the findings name it.
void index_components(const std::vector<models::Component>& components, SourceIndex& index) {
  index.components.reserve(components.size());
  for (const auto& c : components)
    index.components.try_emplace(unicode::to_upper(c.reference), c.source);
}

// Reads each input once; its hash is taken from the bytes the reader read.
Inputs read_inputs(const config::InputFiles& files, const config::Config& config) {
  Inputs in;
  if (files.bom.empty()) {
    throw Error("BOM file path not specified (use --bom or .murdal.yml inputs.bom)");
  }
  const std::string bom_name =
      config.inputs.bom.empty() ? config.inputs.netlist : config.inputs.bom;
  // The schematic may be the BOM too: one reading of it serves both.
  std::optional<adapters::SchematicReading> schematic;
  adapters::BomReading bom;
  if (adapters::is_schematic_path(files.bom)) {
    schematic = adapters::read_schematic(files.bom, config.inputs.netlist_power_nets);
    bom = adapters::schematic_bom_reading(files.bom, *schematic, config.inputs.bom_options);
    index_symbols(schematic->parts,
                  files.netlist.empty() ? models::SourceInput::BOM : models::SourceInput::NETLIST,
                  in.sources);
    if (files.bom != files.netlist) schematic.reset();
  } else {
    bom = adapters::read_bom(files.bom, config.inputs.bom_options);
  }
  in.components = std::move(bom.components);
  index_components(in.components, in.sources);
  in.hashes.insert_or_assign("bom", bom.sha256);
  for (auto& w : bom.warnings) in.warnings.push_back("BOM " + bom_name + ": " + w);
  if (config.inputs.fmea.empty()) {
    throw Error("FMEA file path not specified (use --fmea or .murdal.yml inputs.fmea)");
  }
  adapters::FmeaReading fmea = adapters::read_fmea(files.fmea, config.inputs.fmea_options);
  in.fmea_items = std::move(fmea.items);
  for (auto& w : fmea.warnings) in.warnings.push_back("FMEA " + config.inputs.fmea + ": " + w);
  in.hashes.insert_or_assign("fmea", std::move(fmea.sha256));
  in.sources.fmea_sheet = std::move(fmea.sheet);
  if (!config.inputs.netlist.empty()) {
    // A configured schematic that is not there is skipped: the run goes on without connections.
    std::error_code ec;
    if (schematic || fs::exists(files.netlist, ec)) {
      if (!schematic)
        schematic = adapters::read_schematic(files.netlist, config.inputs.netlist_power_nets);
      in.hashes.insert_or_assign("netlist", schematic->sha256);
      for (auto& w : schematic->warnings)
        in.warnings.push_back("schematic " + config.inputs.netlist + ": " + w);
      // A BOM exported before the last change of the schematic: a warning, not a finding.
      if (!adapters::is_schematic_path(files.bom) && !schematic->parts.empty()) {
        auto drawn = adapters::schematic_bom(schematic->parts, config.inputs.bom_options.keep_dnp);
        for (auto& w : adapters::bom_drift(in.components, drawn.components))
          in.warnings.push_back("BOM " + bom_name + ": " + w);
      }
      if (in.sources.symbols.empty())
        index_symbols(schematic->parts, models::SourceInput::NETLIST, in.sources);
      for (const auto& [reference, line] : schematic->symbol_lines)
        in.sources.symbols.try_emplace(unicode::to_upper(reference),
                                       models::SourceRow{models::SourceInput::NETLIST, line});
      in.connections = std::move(schematic->connections);
    }
  }
  return in;
}

// "FMEA dfmea.xlsx": the input a check's budget error is about.
std::string input_named(const config::Config& config, models::SourceInput input) {
  switch (input) {
    case models::SourceInput::BOM:
      return "BOM " + config.inputs.bom;
    case models::SourceInput::FMEA:
      return "FMEA " + config.inputs.fmea;
    case models::SourceInput::NETLIST:
      return "schematic " + config.inputs.netlist;
    case models::SourceInput::NONE:
      break;
  }
  return "inputs";
}

// What the verdict stage hands to the result.
struct VerdictOutcome {
  Json gate_verdict;  // verdict, requires_human_signoff, signoff_status, approval_state, rationale
  Json delta = nullptr;
  std::vector<std::string> decision_trace;
  verdict::GateVerdictResult composed;
  std::vector<waiver::ExpiryNotice> waiver_notices;
};

struct VerdictStageInput {
  state::StateStore& store;
  const std::string& run_id;
  const std::string& baseline_id;
  const GateResult& gate_result;
  const Json& artifact;
  const config::Config& config;
  const GateCheckOptions& options;
};

std::optional<std::string> schema_version_of(const Json& artifact) {
  auto it = artifact.find("schema_version");
  if (it == artifact.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The previous run's artifact and the delta against it; none when there is
// no previous run or its file is gone. Failures are logged and give no delta.
struct PreviousRun {
  std::optional<Json> artifact;
  std::optional<delta::DeltaResult> delta;
};

// The run before this one: before it in the manifest, or the latest one when
// this run is not recorded.
std::optional<std::string> previous_run_id(const VerdictStageInput& in) {
  if (in.options.record) return in.store.get_previous_run_id(in.run_id);
  if (auto latest = in.store.get_latest_run_record()) return latest->run_id;
  return std::nullopt;
}

PreviousRun compare_with_previous_run(const VerdictStageInput& in) {
  PreviousRun prev;
  try {
    std::optional<std::string> previous_id = previous_run_id(in);
    if (!previous_id) return prev;
    delta::StoredRun previous(in.store, *previous_id);
    if (!previous.found()) return prev;
    prev.artifact = previous.rest();
    prev.delta = delta::compute_delta(previous.take_violations(), in.gate_result.violations,
                                      *previous_id, in.run_id);
  } catch (const std::exception& e) {
    logging::get(kLoggerName)->warn("Delta computation skipped (non-fatal): {}", e.what());
    prev.delta.reset();
  }
  return prev;
}

// The composer's view of a stored waiver: its terms and its own matching rule.
verdict::WaiverTerms terms_of(const waiver::Waiver& w) {
  return {w.waiver_id,
          w.check_id,
          w.rationale,
          w.approved_by,
          w.expires_at,
          std::string(waiver::to_string(w.scope)),
          [w](const std::string& check_id, const std::optional<std::string>& entity_id,
              const std::optional<std::string>& baseline_id) {
            return w.matches_violation(check_id, entity_id, baseline_id);
          }};
}

struct LoadedWaivers {
  std::vector<verdict::WaiverTerms> active;
  std::vector<waiver::ExpiryNotice> notices;
};

// Active waivers of the run's baseline (expired ones are marked on disk), and
// the waivers to warn about. A store that cannot be read gives none.
LoadedWaivers load_waivers(const VerdictStageInput& in) {
  LoadedWaivers out;
  try {
    waiver::WaiverStore waivers(in.store.murdal_dir() / "waivers");
    std::vector<waiver::Waiver> all = waivers.list_all();
    // Named before the selection marks lapsed ones: they count as expired either way.
    out.notices = waiver::expiry_notices(all, in.baseline_id);
    for (const auto& w : waivers.select_active(std::move(all), in.baseline_id, in.options.record))
      out.active.push_back(terms_of(w));
  } catch (const std::exception& e) {
    logging::get(kLoggerName)->warn("Waiver store loading failed (non-fatal): {}", e.what());
    out = {};
  }
  return out;
}

// Approval state and sign-off status of a run that needs a human sign-off,
// from the sign-off records, with its trace step.
void resolve_approval_state(verdict::GateVerdictResult& composed, const VerdictStageInput& in) {
  if (!composed.requires_human_signoff) {
    composed.approval_state = "NOT_APPLICABLE";
    composed.signoff_status = "NOT_REQUIRED";
    return;
  }
  try {
    signoff::SignoffStore signoffs(in.store.murdal_dir() / "signoffs");
    std::optional<signoff::SignoffState> state = signoffs.get_current_state(in.run_id);
    if (state) {
      composed.approval_state = std::string(signoff::to_string(*state));
      if (auto latest = signoffs.get_latest_for_run(in.run_id))
        composed.signoff_status = std::string(signoff::to_string(latest->decision));
    } else {
      composed.approval_state = "PENDING";
      composed.signoff_status = "PENDING";
    }
    composed.decision_trace.add_step(
        "approval_state_resolution", "Resolve approval state from signoff store",
        {{"run_id", in.run_id}, {"has_signoff_record", state.has_value()}},
        {{"approval_state", composed.approval_state}, {"signoff_status", composed.signoff_status}},
        true);
  } catch (const std::exception& e) {
    logging::get(kLoggerName)->warn("Signoff resolution failed (non-fatal): {}", e.what());
    composed.approval_state = "PENDING";
    composed.signoff_status = "UNKNOWN";
  }
}

verdict::TraceDetailLevel api_detail_level(const std::string& trace_detail) {
  return trace_detail.empty() ? verdict::TraceDetailLevel::STANDARD
                              : verdict::trace_detail_level_from_string(trace_detail);
}

// Steps 1 to 7 of the verdict stage: delta, waivers, policies, composition and
// approval state. A failure here that no inner guard catches fails the check.
verdict::GateVerdictResult compose(const VerdictStageInput& in, LoadedWaivers& waivers) {
  const GateCheckOptions& o = in.options;
  // The detail level is checked first, so a bad one changes nothing on disk.
  verdict::TraceStoragePolicy trace_policy;
  trace_policy.api_level = api_detail_level(o.trace_detail);

  PreviousRun previous;
  if (o.compare_latest) previous = compare_with_previous_run(in);
  waivers = load_waivers(in);

  verdict::ComposeOptions compose_options;
  compose_options.delta = std::move(previous.delta);
  compose_options.active_waivers = std::move(waivers.active);
  compose_options.strict_no_waiver = o.strict_no_waiver;
  compose_options.baseline_id = in.baseline_id;
  compose_options.schema_version = schema_version_of(in.artifact);
  if (o.compare_latest && previous.artifact)
    compose_options.previous_schema_version = schema_version_of(*previous.artifact);
  compose_options.policy =
      verdict::GateEvaluationPolicy{o.strict_version, o.strict_no_waiver, false};
  compose_options.trace_policy = trace_policy;
  compose_options.fail_on = in.config.gate.fail_on;

  verdict::GateVerdictResult composed =
      verdict::compose_gate_verdict(in.gate_result, std::move(compose_options));
  resolve_approval_state(composed, in);
  return composed;
}

// What is kept of a run's composed verdict beside its artifact: the whole
// composition but the delta's finding lists, which the two stored runs give
// again.
Json gate_verdict_record(const VerdictStageInput& in, const verdict::GateVerdictResult& composed) {
  Json gate = composed.to_dict();
  if (composed.delta) {
    Json counts = Json::object();
    for (const char* key :
         {"base_run_id", "current_run_id", "new_count", "resolved_count", "persistent_count"})
      counts[key] = gate["delta"].value(key, Json());
    gate["delta"] = std::move(counts);
  }
  Json record = Json::object();
  record["run_id"] = in.run_id;
  record["checker_verdict"] = models::to_string(in.gate_result.verdict);
  record["gate_verdict"] = std::move(gate);
  return record;
}

VerdictOutcome run_verdict_stage(const VerdictStageInput& in) {
  VerdictOutcome out;
  LoadedWaivers waivers;
  out.composed = run_stage(GateCheckStage::VERDICT,
                           "Gate composition failed: ", [&] { return compose(in, waivers); });
  out.waiver_notices = std::move(waivers.notices);
  out.decision_trace = out.composed.decision_trace.to_list();
  if (in.options.record) {
    try {
      verdict::write_audit_trace(out.composed.decision_trace, in.run_id, in.store.murdal_dir());
    } catch (const std::exception& e) {
      logging::get(kLoggerName)->warn("Audit trace write failed (non-fatal): {}", e.what());
    }
    try {
      in.store.save_gate_verdict(in.run_id, gate_verdict_record(in, out.composed));
    } catch (const std::exception& e) {
      logging::get(kLoggerName)->warn("Gate verdict write failed (non-fatal): {}", e.what());
    }
  }

  out.gate_verdict = Json::object();
  out.gate_verdict["verdict"] = models::to_string(out.composed.verdict);
  out.gate_verdict["requires_human_signoff"] = out.composed.requires_human_signoff;
  out.gate_verdict["signoff_status"] = out.composed.signoff_status;
  out.gate_verdict["approval_state"] = out.composed.approval_state;
  out.gate_verdict["rationale"] = "";
  if (out.composed.delta) out.delta = out.composed.delta->to_dict();
  return out;
}

// Takes the outcome's result parts (a delta may be large).
Json assemble_result(const std::string& run_id, const GateResult& gate_result,
                     VerdictOutcome& outcome, Json artifact, const fs::path& root) {
  Json result = Json::object();
  result.get_ref<Json::object_t&>().reserve(9);  // growing would copy the artifact
  result["run_id"] = run_id;
  result["score"] = gate_result.score;
  result["verdict"] = models::to_string(gate_result.verdict);
  result["gate_verdict"] = std::move(outcome.gate_verdict);
  result["delta"] = std::move(outcome.delta);
  result["violations_count"] = gate_result.violations.size();
  result["decision_trace"] = std::move(outcome.decision_trace);
  result["artifact"] = std::move(artifact);
  result["project_root"] = root.string();
  return result;
}

// Kept beside the run for the interface; a run without them only shows no lines.
void save_locations(state::StateStore& store, const std::string& run_id, Json locations) {
  Json record = Json::object();
  record["run_id"] = run_id;
  record["locations"] = std::move(locations);
  try {
    store.save_locations(run_id, record);
  } catch (const std::exception& e) {
    logging::get(kLoggerName)->warn("Finding locations write failed (non-fatal): {}", e.what());
  }
}

// The baseline a run would be recorded under, without creating one: the
// configured id, else the active baseline of the same inputs; "" when there is
// none yet (only waivers that name no baseline can then apply).
std::string known_baseline(state::StateStore& store, const std::optional<std::string>& configured,
                           const state::InputHashes& hashes) {
  if (configured && !configured->empty()) return *configured;
  if (hashes.empty()) return "";
  const std::string fingerprint = state::compute_input_fingerprint(hashes);
  for (const auto& [id, b] : store.load_manifest().baselines)
    if (b.baseline_fingerprint == fingerprint && b.status == state::BaselineStatus::ACTIVE)
      return id;
  return "";
}

}  // namespace

GateCheckRun run_gate_check_full(const fs::path& project_root, const GateCheckOptions& options) {
  const fs::path& root = project_root;
  std::error_code ec;
  if (!fs::exists(root, ec)) {
    throw GateCheckError(GateCheckStage::PROJECT_ROOT,
                         "Project root does not exist: " + root.string());
  }

  // Confined, every file the check reads must lie inside the project folder.
  std::optional<input_file::Confinement> confinement;
  if (options.confine_inputs) confinement.emplace(root);
  config::Config config = run_stage(GateCheckStage::CONFIG, "Config load failed: ", [&] {
    const fs::path file = root / ".murdal.yml";
    if (options.config_optional)
      return config::load_config_if_present(file, options.config_overrides);
    return config::load_config(file, options.config_overrides);
  });
  if (config.inputs.confine && !confinement) confinement.emplace(root);

  const config::InputFiles files = config::resolve_inputs(root, config.inputs);
  if (confinement) {
    run_stage(GateCheckStage::INPUTS, "Input parsing failed: ", [&] {
      for (const fs::path* file : {&files.bom, &files.fmea, &files.netlist})
        if (!file->empty()) input_file::check_confined(*file);
      return 0;
    });
  }
  Inputs in = run_stage(GateCheckStage::INPUTS,
                        "Input parsing failed: ", [&] { return read_inputs(files, config); });

  // The checks' context keeps their index of references for the coverage count below.
  const rules::CheckContext checks{in.components, in.fmea_items, in.connections, nullptr};
  auto violations = run_stage(GateCheckStage::RULES, "Rule engine failed: ", [&] {
    try {
      return rules::create_default_registry().run_all(checks);
    } catch (const rules::CheckLimitError& e) {
      throw LimitExceededError(input_named(config, e.input()) + ": " + e.what());
    }
  });

  const auto total_components = static_cast<long long>(in.components.size());
  const auto total_fmea_rows = static_cast<long long>(in.fmea_items.size());
  long long covered_components = 0;
  GateResult gate_result = run_stage(GateCheckStage::SCORING, "Scoring failed: ", [&] {
    // The covered count reuses the checks' index of references: taken beside them, before scoring.
    covered_components = static_cast<long long>(rules::count_covered_components(checks));
    GateResult scored = scoring::calculate_score(std::move(violations), config);
    scored.summary["total_components"] = total_components;
    scored.summary["covered_components"] = covered_components;
    scored.summary["total_fmea_rows"] = total_fmea_rows;
    return scored;
  });
  violations.clear();
  Json locations = locate_findings(gate_result.violations, in.sources, root, files);
  in.sources = {};
  // The records are done with: the artifact and the stored run are the largest part of a
  // run's memory, so they are not kept beside it.
  std::vector<models::Component>().swap(in.components);
  std::vector<models::FMEAItem>().swap(in.fmea_items);
  std::vector<models::Connection>().swap(in.connections);
  checks.references.reset();

  Json artifact = run_stage(GateCheckStage::ARTIFACT, "Artifact build failed: ", [&] {
    return reporters::build_artifact(gate_result, config, total_components, covered_components,
                                     total_fmea_rows, std::nullopt, root, system_clock(),
                                     &in.hashes);
  });

  state::StateStore store(root);
  std::string baseline_id;
  std::string run_id = run_stage(GateCheckStage::STATE, "State store failed: ", [&] {
    const state::InputHashes& hashes = in.hashes;
    const auto& project = config.project;
    if (!options.record) {
      baseline_id = known_baseline(store, project.baseline_id, hashes);
      return artifact["run_id"].get<std::string>();
    }
    std::string project_id =
        project.project_id.value_or("").empty() ? project.name : *project.project_id;
    baseline_id = store.resolve_baseline(project.baseline_id, project_id, hashes);
    return store.save_run(artifact, project_id, baseline_id, hashes);
  });

  VerdictOutcome outcome =
      run_verdict_stage({store, run_id, baseline_id, gate_result, artifact, config, options});
  if (options.record) save_locations(store, run_id, std::move(locations));

  GateCheckRun run;
  run.result = assemble_result(run_id, gate_result, outcome, std::move(artifact), root);
  run.gate_result = std::move(gate_result);
  run.warnings = config.warnings;
  run.warnings.insert(run.warnings.end(), in.warnings.begin(), in.warnings.end());
  run.config = std::move(config);
  run.input_files = files;
  run.gate_verdict = std::move(outcome.composed);
  run.waiver_notices = std::move(outcome.waiver_notices);
  return run;
}

Json run_gate_check(const fs::path& project_root, const GateCheckOptions& options) {
  return run_gate_check_full(project_root, options).result;
}

}  // namespace murdal::services
