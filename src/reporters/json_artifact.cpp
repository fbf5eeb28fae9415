/*
 * Builds the JSON record of a gate-check run and renders it as text. build_artifact gathers the
 * input hashes, converts the findings and scores, and assembles the sections in one ordered
 * object, so the order of assignments is the order of keys in the output. write_artifact and
 * format_json share render_strict, so both refuse the same values. Nothing is stored between
 * calls; the files on disk matter only for hashing inputs and for the final write.
 */
#include "reporters/json_artifact.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>

#include "models/checks.hpp"
#include "platform/error.hpp"
#include "platform/input_file.hpp"
#include "platform/json_text.hpp"
#include "scoring/engine.hpp"
#include "state/models.hpp"

namespace murdal::reporters {

namespace fs = std::filesystem;

namespace {

// An absent value becomes null, so the key stays in the document.
Json optional_text(const std::optional<std::string>& value) {
  return value ? Json(*value) : Json(nullptr);
}

Json summary_entry(const Json& summary, const char* key, Json fallback) {
  // A summary that is null or otherwise not an object also yields the fallback, since contains()
  // alone would not justify the lookup.
  if (summary.is_object() && summary.contains(key)) return summary.at(key);
  return fallback;
}

// A relative configured path is hashed where the service reads it: inside the
// project folder when one is given.
std::string hash_input(const std::string& configured, const std::optional<fs::path>& project_root) {
  return input_file::compute_file_hash(
      project_root ? input_file::resolve_input_path(*project_root, configured)
                   : fs::path(configured));
}

Json input_entry(const std::string& path_text, std::string sha256) {
  Json entry = Json::object();
  entry["path"] = path_text;
  entry["sha256"] = std::move(sha256);
  return entry;
}

Json build_inputs(const config::Config& config, const std::optional<fs::path>& project_root,
                  const state::InputHashes* hashes) {
  Json inputs = Json::object();
  const std::pair<const char*, const std::string*> configured[] = {
      {"netlist", &config.inputs.netlist},
      {"bom", &config.inputs.bom},
      {"fmea", &config.inputs.fmea},
  };
  for (const auto& [name, path] : configured) {
    // An input that is not configured gets no key at all, which differs from an entry whose hash
    // is "".
    if (path->empty()) continue;
    // Null means no hashes were handed in, so the file is read now. Otherwise it is not opened
    // again, and a change to the file since then does not alter the recorded hash.
    if (hashes == nullptr) {
      inputs[name] = input_entry(*path, hash_input(*path, project_root));
    } else {
      const std::string* hash = hashes->find(name);
      inputs[name] = input_entry(*path, hash != nullptr ? *hash : std::string());
    }
  }
  if (config.config_path) {
    // The hash of the bytes the loader read; a configuration built by hand is hashed here.
    inputs["config"] = input_entry(config.config_path->string(),
                                   config.config_sha256.empty()
                                       ? input_file::compute_file_hash(*config.config_path)
                                       : config.config_sha256);
  }
  return inputs;
}

// One per finding, so built in place: the keys are distinct and need no lookup.
Json violation_object(const models::Violation& v) {
  Json o = Json::object();
  auto& fields = o.get_ref<Json::object_t&>();
  // Matches the ten fields below; raise it when adding one. emplace_back does not look for an
  // existing key, so a name used twice would appear twice in the output.
  fields.reserve(10);
  fields.emplace_back("check_id", v.check_id);
  fields.emplace_back("severity", std::string(models::to_string(v.severity)));
  fields.emplace_back("entity_id", v.entity_id);
  fields.emplace_back("message", v.message);
  fields.emplace_back("recommended_action", v.recommended_action);
  fields.emplace_back("evidence", v.evidence);
  fields.emplace_back("entity_type", v.entity_type);
  fields.emplace_back("issue_code", v.issue_code);
  fields.emplace_back("location_hint", v.location_hint);
  fields.emplace_back("finding_key", v.finding_key);
  return o;
}

Json breakdown_object(const models::ScoreBreakdown& b) {
  Json o = Json::object();
  o["check_id"] = b.check_id;
  o["count"] = b.count;
  o["weight"] = b.weight;
  o["deducted"] = b.deducted;
  return o;
}

Json sub_score_object(const models::SubScore& s) {
  Json o = Json::object();
  o["category"] = s.category;
  o["score"] = s.score;
  o["max_deduction"] = s.max_deduction;
  o["actual_deduction"] = s.actual_deduction;
  o["violation_count"] = s.violation_count;
  return o;
}

template <typename T, typename F>
Json array_of(const std::vector<T>& items, F convert) {
  // Starting from an array makes an empty list render as [] where a default Json would be null.
  Json out = Json::array();
  out.get_ref<Json::array_t&>().reserve(items.size());
  for (const auto& item : items) out.push_back(convert(item));
  return out;
}

// Stands in when no composed verdict was passed: the result's own verdict and score, with no
// blocking reasons, no sign-off and no comparison to an earlier run.
Json fallback_gate_verdict(const models::GateResult& r) {
  Json o = Json::object();
  o["verdict"] = std::string(models::to_string(r.verdict));
  o["requires_human_signoff"] = false;
  o["score"] = r.score;
  o["blocking_reasons"] = Json::array();
  o["delta"] = nullptr;
  o["delta_status"] = "NO_PREVIOUS_RUN";
  return o;
}

// Strict rendering: bytes that are not UTF-8 are an error here, unlike the
// store's write, which replaces them.
std::string render_strict(const Json& artifact) {
  try {
    // The strict handler throws on invalid UTF-8; the catch turns that into the Error callers
    // expect from this module.
    return json_text::dump(artifact, 2, false, Json::error_handler_t::strict);
  } catch (const Json::exception& e) {
    throw Error(std::string("Cannot render artifact as JSON: ") + e.what());
  }
}

}  // namespace

Json build_artifact(const models::GateResult& gate_result, const config::Config& config,
                    long long component_count, long long covered_count, long long fmea_row_count,
                    const std::optional<Json>& verdict_result,
                    const std::optional<fs::path>& project_root, const Clock& clock,
                    const state::InputHashes* input_hashes) {
  // Provisional: storing the run stamps the store's own id.
  const std::string run_id = state::generate_run_id(clock);
  // Taken from the clock passed in, so a fixed clock gives a fixed timestamp.
  const std::string timestamp = clock_text::format_timestamp(clock.now());

  // The sections are built apart and later moved into the artifact, which spares a second copy of
  // the findings. A failure in hashing therefore surfaces before assembly starts.
  Json inputs = build_inputs(config, project_root, input_hashes);
  Json violations = array_of(gate_result.violations, violation_object);
  Json breakdown = array_of(gate_result.score_breakdown, breakdown_object);

  Json scoring = Json::object();
  scoring["score"] = gate_result.score;
  scoring["score_model_version"] = scoring::SCORE_MODEL_VERSION;
  scoring["rule_set_version"] = models::RULE_SET_VERSION;
  scoring["weights_hash"] = summary_entry(gate_result.summary, "weights_hash", "");

  Json sub_scores = array_of(gate_result.sub_scores, sub_score_object);

  // An empty optional, a null value and an empty object all count as no verdict. The flag decides
  // both gate_verdict and canonical_verdict_source, which have to agree.
  const bool has_verdict = verdict_result && !verdict_result->empty();

  Json project = Json::object();
  project["name"] = config.project.name;
  project["project_id"] = optional_text(config.project.project_id);
  project["baseline_id"] = optional_text(config.project.baseline_id);
  project["change_id"] = optional_text(config.project.change_id);

  Json result = Json::object();
  result["score"] = gate_result.score;
  result["verdict"] = std::string(models::to_string(gate_result.verdict));
  result["pass_threshold"] = gate_result.pass_threshold;
  result["warn_threshold"] = gate_result.warn_threshold;

  Json summary = Json::object();
  // The three sizes are the caller's and are not checked against the findings; a caller that
  // leaves them out records 0.
  summary["total_components"] = component_count;
  summary["covered_components"] = covered_count;
  summary["total_fmea_rows"] = fmea_row_count;
  summary["errors"] = summary_entry(gate_result.summary, "errors", 0);
  summary["warnings"] = summary_entry(gate_result.summary, "warnings", 0);

  Json meta = Json::object();
  // These keys are written as null here so that the section keeps its full set of keys.
  meta["requirement_links"] = nullptr;
  meta["approval_status"] = nullptr;
  meta["reviewer"] = nullptr;
  meta["parent_run_id"] = nullptr;
  meta["comparison_policy"] = "latest_sequential";

  // Room for every key up front: growing copies the members already in place,
  // the findings among them (an object's members are not moved on growth).
  Json a = Json::object();
  // Nineteen is the number of keys assigned below. Adding a key without raising it brings back the
  // growth and its copying.
  a.get_ref<Json::object_t&>().reserve(19);
  a["schema_version"] = SCHEMA_VERSION;
  a["run_id"] = run_id;
  a["timestamp"] = timestamp;
  a["tool_version"] = murdal::TOOL_VERSION;
  a["project"] = std::move(project);
  a["inputs"] = std::move(inputs);
  a["scoring"] = std::move(scoring);
  a["result"] = std::move(result);
  a["sub_scores"] = std::move(sub_scores);
  a["coverage_disclaimer"] = scoring::COVERAGE_DISCLAIMER();
  a["score_breakdown"] = std::move(breakdown);
  a["violations"] = std::move(violations);
  a["gate_verdict"] = has_verdict ? *verdict_result : fallback_gate_verdict(gate_result);
  // The same value also stands under scoring and result; the three have to stay equal.
  a["score"] = gate_result.score;
  a["summary"] = std::move(summary);
  // The delta is null and the waiver list empty here even when the verdict passed in carries such
  // data of its own.
  a["delta"] = nullptr;
  a["applied_waivers"] = Json::array();
  // Tells a reader which section holds the deciding verdict: gate_verdict when one was passed in,
  // else result.
  a["canonical_verdict_source"] = has_verdict ? "gate_verdict" : "result";
  a["meta"] = std::move(meta);
  return a;
}

fs::path write_artifact(const Json& artifact, const fs::path& output_path) {
  // Rendered before the file is opened, because opening truncates it: a value that cannot be
  // rendered leaves an earlier artifact intact.
  const std::string text = render_strict(artifact);
  // A bare file name such as "run.json" has an empty parent path, and there is no folder to
  // create.
  if (output_path.has_parent_path()) fs::create_directories(output_path.parent_path());
  // Binary mode keeps line feeds as they are, so the bytes are the same on Windows.
  std::ofstream out(output_path, std::ios::binary | std::ios::trunc);
  if (!out) throw Error("Cannot write " + output_path.string() + ": " + std::strerror(errno));
  out << text;
  // Output is buffered, so a full disk may show up only when close() flushes it. The stream is
  // tested after the close for that reason.
  out.close();
  if (!out) throw Error("Cannot write " + output_path.string() + ": " + std::strerror(errno));
  return output_path;
}

// Takes no ready-made hashes, so a call reads the configured input files again to hash them.
std::string format_json(const models::GateResult& gate_result, const config::Config& config,
                        long long component_count, long long covered_count,
                        long long fmea_row_count, const std::optional<Json>& verdict_result,
                        const std::optional<fs::path>& project_root, const Clock& clock) {
  return render_strict(build_artifact(gate_result, config, component_count, covered_count,
                                      fmea_row_count, verdict_result, project_root, clock));
}

}  // namespace murdal::reporters
