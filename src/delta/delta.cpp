#include "delta/delta.hpp"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <utility>

#include "models/enum_text.hpp"

namespace murdal::delta {
namespace {

using models::Violation;

constexpr std::array<std::pair<FindingDeltaType, std::string_view>, 3> kTypes{{
    {FindingDeltaType::NEW, "new"},
    {FindingDeltaType::RESOLVED, "resolved"},
    {FindingDeltaType::PERSISTENT, "persistent"},
}};

Json violation_summary(const Violation& v) {
  Json out = Json::object();
  out["check_id"] = v.check_id;
  out["entity_id"] = v.entity_id;
  out["entity_type"] = v.entity_type;
  out["issue_code"] = v.issue_code;
  out["location_hint"] = v.location_hint;
  out["severity"] = models::to_string(v.severity);
  out["message"] = v.message;
  return out;
}

Json findings_array(const std::vector<FindingDelta>& findings) {
  Json out = Json::array();
  for (const auto& f : findings) out.push_back(f.to_dict());
  return out;
}

// Key -> the last violation with that key.
using KeyIndex = std::unordered_map<std::string_view, const Violation*>;

KeyIndex index_by_key(const std::vector<Violation>& violations) {
  KeyIndex index;
  index.reserve(violations.size());
  for (const auto& v : violations) index[v.finding_key] = &v;
  return index;
}

std::vector<std::string_view> sorted_keys(const KeyIndex& index) {
  std::vector<std::string_view> keys;
  keys.reserve(index.size());
  for (const auto& [key, v] : index) keys.push_back(key);
  std::sort(keys.begin(), keys.end());
  return keys;
}

// Text of a stored field: strings as they are, null as the default, other
// values in their compact JSON form.
std::string text_field(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return "";
  if (it->is_string()) return it->get<std::string>();
  return it->dump(-1, ' ', false, Json::error_handler_t::replace);
}

Violation violation_from_stored(const Json& item) {
  models::ViolationFields f;
  f.check_id = text_field(item, "check_id");
  auto severity = item.find("severity");
  f.severity = (severity != item.end() && severity->is_string() && *severity == "error")
                   ? models::ViolationSeverity::ERROR
                   : models::ViolationSeverity::WARNING;
  f.entity_id = text_field(item, "entity_id");
  f.message = text_field(item, "message");
  f.recommended_action = text_field(item, "recommended_action");
  auto evidence = item.find("evidence");
  f.evidence = evidence != item.end() ? *evidence : Json::object();
  f.entity_type = text_field(item, "entity_type");
  f.issue_code = text_field(item, "issue_code");
  f.location_hint = text_field(item, "location_hint");
  f.finding_key = text_field(item, "finding_key");  // empty: computed by the Violation
  return Violation(std::move(f));
}

}  // namespace

std::string_view to_string(FindingDeltaType t) { return models::enum_text(kTypes, t); }

FindingDeltaType finding_delta_type_from_string(std::string_view text) {
  return models::enum_from_text(kTypes, text, "FindingDeltaType");
}

Json FindingDelta::to_dict() const {
  Json out = Json::object();
  out["delta_type"] = to_string(delta_type);
  out["finding_key"] = finding_key;
  if (current) out["current"] = violation_summary(*current);
  if (previous) out["previous"] = violation_summary(*previous);
  return out;
}

Json DeltaResult::to_dict() const {
  Json out = Json::object();
  out["base_run_id"] = base_run_id;
  out["current_run_id"] = current_run_id;
  out["schema_version"] = schema_version;
  out["new_count"] = new_findings.size();
  out["resolved_count"] = resolved_findings.size();
  out["persistent_count"] = persistent_findings.size();
  out["new_findings"] = findings_array(new_findings);
  out["resolved_findings"] = findings_array(resolved_findings);
  out["persistent_findings"] = findings_array(persistent_findings);
  return out;
}

DeltaResult compute_delta(const std::vector<Violation>& previous,
                          const std::vector<Violation>& current, const std::string& base_run_id,
                          const std::string& current_run_id) {
  const KeyIndex before = index_by_key(previous);
  const KeyIndex now = index_by_key(current);

  DeltaResult result;
  result.base_run_id = base_run_id;
  result.current_run_id = current_run_id;
  for (std::string_view key : sorted_keys(now)) {
    const Violation* cur = now.at(key);
    auto old = before.find(key);
    if (old == before.end()) {
      result.new_findings.push_back({FindingDeltaType::NEW, *cur, std::nullopt, std::string(key)});
    } else {
      result.persistent_findings.push_back(
          {FindingDeltaType::PERSISTENT, *cur, *old->second, std::string(key)});
    }
  }
  for (std::string_view key : sorted_keys(before)) {
    if (now.count(key) != 0) continue;
    result.resolved_findings.push_back(
        {FindingDeltaType::RESOLVED, std::nullopt, *before.at(key), std::string(key)});
  }
  return result;
}

std::vector<Violation> extract_violations_from_artifact(const Json& artifact) {
  std::vector<Violation> out;
  if (!artifact.is_object()) return out;
  auto list = artifact.find("violations");
  if (list == artifact.end()) return out;
  if (!list->is_array()) throw DeltaError("Artifact 'violations' is not a list");
  out.reserve(list->size());
  for (const Json& item : *list) {
    if (item.is_object()) out.push_back(violation_from_stored(item));
  }
  return out;
}

}  // namespace murdal::delta
