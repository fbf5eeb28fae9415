/*
 * Converts the state store's index records to and from JSON and makes the ids and fingerprint they
 * are known by. Reading goes through small field helpers that fall back to defaults, so older or
 * hand-edited files still load. A manifest that is not an object and an unknown baseline status
 * are refused instead. The generators keep no state: their results follow from the clock reading
 * and the arguments.
 */
#include "state/models.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "models/enum_text.hpp"
#include "platform/digest.hpp"
#include "platform/error.hpp"
#include "state/record_folder.hpp"

namespace murdal::state {

namespace {

// Lenient field reading: a missing or null key takes the default; a value of
// another type than the field's is kept as its text (strings) or dropped
// (numbers), never a crash on a hand-edited file.
std::string text_field(const Json& data, const char* key, const std::string& fallback = "") {
  auto it = data.find(key);
  if (it == data.end() || it->is_null()) return fallback;
  if (it->is_string()) return it->get<std::string>();
  // A number 5 becomes "5" and an object its compact JSON. The replace handler matters because
  // dump otherwise throws on text that is not valid UTF-8.
  return it->dump(-1, ' ', false, Json::error_handler_t::replace);
}

long long int_value(const Json& v, long long fallback) {
  return json_text::whole_number(v).value_or(fallback);
}

long long int_field(const Json& data, const char* key, long long fallback) {
  auto it = data.find(key);
  return it == data.end() ? fallback : int_value(*it, fallback);
}

// A missing key or a value that is not an object gives an empty map. Entries keep the order of the
// file. Unlike in text_field, a null entry is not defaulted but kept as the text "null".
InputHashes hashes_field(const Json& data, const char* key) {
  InputHashes out;
  auto it = data.find(key);
  if (it == data.end() || !it->is_object()) return out;
  for (auto e = it->begin(); e != it->end(); ++e) {
    out.insert_or_assign(e.key(), e->is_string() ? e->get<std::string>() : e->dump());
  }
  return out;
}

// Entries that are not strings are kept as JSON text, so ["a", 5] reads as "a" and "5". Anything
// but an array gives an empty list.
std::vector<std::string> text_list_field(const Json& data, const char* key) {
  std::vector<std::string> out;
  auto it = data.find(key);
  if (it == data.end() || !it->is_array()) return out;
  for (const auto& e : *it) out.push_back(e.is_string() ? e.get<std::string>() : e.dump());
  return out;
}

// Lets a record of the wrong type read as one with all fields at their defaults. The result refers
// to the argument or to a static object, so the argument must outlive its use.
const Json& object_or_empty(const Json& data) {
  static const Json kEmpty = Json::object();
  return data.is_object() ? data : kEmpty;
}

Json hashes_to_json(const InputHashes& hashes) {
  Json o = Json::object();
  for (const auto& [name, hash] : hashes) o[name] = hash;
  return o;
}

}  // namespace

// These texts are what the manifest stores. Renaming one makes existing manifests that hold the
// old text fail to load, and a new status needs both a row and a larger table size.
constexpr models::EnumTable<BaselineStatus, 2> kBaselineStatuses{{
    {BaselineStatus::ACTIVE, "active"},
    {BaselineStatus::SUPERSEDED, "superseded"},
}};

std::string_view to_string(BaselineStatus s) { return models::enum_text(kBaselineStatuses, s); }

BaselineStatus baseline_status_from_string(std::string_view text) {
  return models::enum_from_text(kBaselineStatuses, text, "BaselineStatus");
}

// The order of these assignments is the key order in the file, which is part of the stored format.
Json RunRecord::to_dict() const {
  Json o = Json::object();
  o["run_id"] = run_id;
  o["timestamp"] = timestamp;
  o["project_id"] = project_id;
  o["baseline_id"] = baseline_id;
  o["score"] = score;
  o["verdict"] = verdict;
  o["violation_count"] = violation_count;
  o["tool_version"] = tool_version;
  o["config_hash"] = config_hash;
  o["input_hashes"] = hashes_to_json(input_hashes);
  o["artifact_path"] = artifact_path;
  return o;
}

RunRecord RunRecord::from_dict(const Json& raw) {
  const Json& data = object_or_empty(raw);
  RunRecord r;
  r.run_id = text_field(data, "run_id");
  r.timestamp = text_field(data, "timestamp");
  r.project_id = text_field(data, "project_id");
  r.baseline_id = text_field(data, "baseline_id");
  r.score = int_field(data, "score", 0);
  r.verdict = text_field(data, "verdict");
  r.violation_count = int_field(data, "violation_count", 0);
  // A record without this key reads as if the running version of the tool had written it.
  r.tool_version = text_field(data, "tool_version", DEFAULT_TOOL_VERSION);
  r.config_hash = text_field(data, "config_hash");
  r.input_hashes = hashes_field(data, "input_hashes");
  r.artifact_path = text_field(data, "artifact_path");
  return r;
}

Json BaselineMetadata::to_dict() const {
  Json o = Json::object();
  o["baseline_id"] = baseline_id;
  o["baseline_fingerprint"] = baseline_fingerprint;
  o["project_id"] = project_id;
  o["created_at"] = created_at;
  o["source_run_id"] = source_run_id;
  o["status"] = std::string(to_string(status));
  o["note"] = note;
  o["run_ids"] = run_ids;
  return o;
}

BaselineMetadata BaselineMetadata::from_dict(const Json& raw) {
  const Json& data = object_or_empty(raw);
  BaselineMetadata b;
  b.baseline_id = text_field(data, "baseline_id");
  b.baseline_fingerprint = text_field(data, "baseline_fingerprint");
  b.project_id = text_field(data, "project_id");
  b.created_at = text_field(data, "created_at");
  b.source_run_id = text_field(data, "source_run_id");
  // Not read with text_field: a missing status leaves the default ACTIVE, but a null becomes the
  // text "null" and throws like any other unknown status.
  if (auto it = data.find("status"); it != data.end()) {
    b.status = baseline_status_from_string(it->is_string() ? it->get<std::string>() : it->dump());
  }
  b.note = text_field(data, "note");
  b.run_ids = text_list_field(data, "run_ids");
  return b;
}

Json Manifest::to_dict() const {
  Json o = Json::object();
  o["schema_version"] = schema_version;
  o["project_id"] = project_id;
  // Keys are unique already: append rather than search the object per key.
  Json runs_json = Json::object();
  // Reaches the object's underlying list of pairs. Assigning 1,000 runs by key would compare each
  // new key with those before it, about 500,000 comparisons in all. Appending does no duplicate
  // check, so it depends on the map's keys being unique.
  auto& run_items = runs_json.get_ref<Json::object_t&>();
  run_items.reserve(runs.size());
  for (const auto& [id, record] : runs) run_items.emplace_back(id, record.to_dict());
  o["runs"] = std::move(runs_json);
  Json baselines_json = Json::object();
  auto& baseline_items = baselines_json.get_ref<Json::object_t&>();
  for (const auto& [id, baseline] : baselines) baseline_items.emplace_back(id, baseline.to_dict());
  o["baselines"] = std::move(baselines_json);
  o["latest_run_id"] = latest_run_id;
  o["latest_baseline_id"] = latest_baseline_id;
  return o;
}

Manifest Manifest::from_dict(const Json& data) {
  // Stricter than the nested records: read leniently, a damaged manifest would look like a project
  // with no history.
  if (!data.is_object()) throw Error("manifest is not a JSON object");
  Manifest m;
  m.schema_version = text_field(data, "schema_version", MANIFEST_SCHEMA_VERSION);
  m.project_id = text_field(data, "project_id");
  if (auto it = data.find("runs"); it != data.end() && it->is_object()) {
    // The object key decides where a record is filed; it is not compared with the run_id inside
    // the record. A "runs" value that is not an object leaves the map empty.
    for (auto e = it->begin(); e != it->end(); ++e)
      m.runs.insert_or_assign(e.key(), RunRecord::from_dict(*e));
  }
  if (auto it = data.find("baselines"); it != data.end() && it->is_object()) {
    // One baseline with an unknown status throws out of this loop and fails the whole manifest.
    for (auto e = it->begin(); e != it->end(); ++e)
      m.baselines.insert_or_assign(e.key(), BaselineMetadata::from_dict(*e));
  }
  m.latest_run_id = text_field(data, "latest_run_id");
  m.latest_baseline_id = text_field(data, "latest_baseline_id");
  return m;
}

// At 2025-03-01 09:05:07.000250 UTC the date part is "20250301-090507", the remainder is 250, and
// the text hashed is "20250301-090507-250". Runs in the same second thus normally differ in the
// last six digits, while two equal clock readings give the same id.
std::string generate_run_id_at(TimePoint t) {
  const std::string when = clock_text::format_utc(t, "%Y%m%d-%H%M%S");
  // floor rounds down for times before 1970 too, so the remainder is never negative.
  const auto micros = (t - std::chrono::floor<std::chrono::seconds>(t)).count();
  return "run-" + when + "-" + digest::sha256_hex(fmt::format("{}-{}", when, micros)).substr(0, 6);
}

std::string generate_run_id(const Clock& clock) { return generate_run_id_at(clock.now()); }

// With B-20250301-001 and B-20250301-002 present on that day, the next id is B-20250301-003. Ids
// of other days carry another prefix and do not count. Nothing is reserved, so the caller must add
// the id to its list before asking for another.
std::string generate_baseline_id(const std::string& /*project_id*/,
                                 const std::vector<std::string>& existing_baselines,
                                 const Clock& clock) {
  return next_sequence_id("B-" + clock_text::format_utc(clock.now(), "%Y%m%d") + "-",
                          existing_baselines);
}

std::string compute_input_fingerprint(const InputHashes& input_hashes) {
  std::vector<std::string> entries;
  for (const auto& [name, hash] : input_hashes) entries.push_back(name + "=" + hash);
  // Sorting makes the fingerprint independent of insertion order, which OrderedMap keeps and its
  // equality compares. Netlist "bb" added before bom "aa" still gives "bom=aa|netlist=bb".
  std::sort(entries.begin(), entries.end());
  std::string joined;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i) joined += '|';
    joined += entries[i];
  }
  return digest::sha256_hex(joined).substr(0, 8);
}

}  // namespace murdal::state
