/*
 * Compares the findings of two runs by key and turns stored run artifacts back into the violations
 * that the comparison takes. compute_delta indexes both lists, decides the type of each key, and
 * then moves the violations into three sorted lists that to_dict renders. The indexes hold
 * pointers and key views into the two input vectors, so those must stay unchanged until the
 * placing is done. Stored violations are built by one template in two modes:
 * extract_violations_from_artifact copies out of a const document, while StoredRun moves out of
 * the elements as the store hands them over.
 */
#include "delta/delta.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "models/enum_text.hpp"

namespace murdal::delta {
namespace {

using models::Violation;

// Both conversions read this table, so a new enumerator needs its row here to have a text.
constexpr std::array<std::pair<FindingDeltaType, std::string_view>, 3> kTypes{{
    {FindingDeltaType::NEW, "new"},
    {FindingDeltaType::RESOLVED, "resolved"},
    {FindingDeltaType::PERSISTENT, "persistent"},
}};

// The short form used in reports: evidence and recommended_action are left out, and the finding
// key stands once in the surrounding delta.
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
using KeyIndex = std::unordered_map<std::string_view, Violation*>;

KeyIndex index_by_key(std::vector<Violation>& violations) {
  KeyIndex index;
  index.reserve(violations.size());
  // For a repeated key the view stays on the first violation's text while the pointer moves on to
  // the last one, so the vector must neither grow nor be moved from while the index is in use.
  for (auto& v : violations) index[v.finding_key] = &v;
  return index;
}

// The hash map has no fixed order; sorting here is what gives the result lists their ascending key
// order.
std::vector<std::string_view> sorted_keys(const KeyIndex& index) {
  std::vector<std::string_view> keys;
  keys.reserve(index.size());
  for (const auto& [key, v] : index) keys.push_back(key);
  std::sort(keys.begin(), keys.end());
  return keys;
}

// A stored run read only, or one that gives its findings up.
template <bool kTake>
using StoredJson = std::conditional_t<kTake, Json&, const Json&>;

// Text of a stored field: strings as they are, null as the default, other
// values in their compact JSON form.
template <bool kTake>
std::string text_field(StoredJson<kTake> object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return "";
  // A stored number 12 becomes the text "12". The replace handler substitutes invalid UTF-8, where
  // dump would otherwise throw.
  if (!it->is_string()) return it->dump(-1, ' ', false, Json::error_handler_t::replace);
  // Moving gives up the string inside the stored element, so in this mode a field must not be read
  // twice.
  if constexpr (kTake)
    return std::move(it->template get_ref<std::string&>());
  else
    return it->template get<std::string>();
}

template <bool kTake>
Violation violation_from_stored(StoredJson<kTake> item) {
  models::ViolationFields f;
  f.check_id = text_field<kTake>(item, "check_id");
  auto severity = item.find("severity");
  f.severity = (severity != item.end() && severity->is_string() && *severity == "error")
                   ? models::ViolationSeverity::ERROR
                   : models::ViolationSeverity::WARNING;
  f.entity_id = text_field<kTake>(item, "entity_id");
  f.message = text_field<kTake>(item, "message");
  f.recommended_action = text_field<kTake>(item, "recommended_action");
  // Without an "evidence" key the default of ViolationFields stays in place.
  if (auto evidence = item.find("evidence"); evidence != item.end()) {
    if constexpr (kTake)
      f.evidence = std::move(*evidence);
    else
      f.evidence = *evidence;
  }
  f.entity_type = text_field<kTake>(item, "entity_type");
  f.issue_code = text_field<kTake>(item, "issue_code");
  f.location_hint = text_field<kTake>(item, "location_hint");
  f.finding_key = text_field<kTake>(item, "finding_key");  // empty: computed by the Violation
  return Violation(std::move(f));
}

constexpr const char* kNotAList = "Artifact 'violations' is not a list";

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
  out.get_ref<Json::object_t&>().reserve(9);  // growing would copy the lists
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

DeltaResult compute_delta(std::vector<Violation> previous, std::vector<Violation> current,
                          const std::string& base_run_id, const std::string& current_run_id) {
  // Every key is placed first; the violations are moved into the result after,
  // as the indexes view the keys inside them.
  KeyIndex before = index_by_key(previous);
  const KeyIndex now = index_by_key(current);
  struct Placed {
    FindingDeltaType type;
    // A copy of the key, since the view it comes from may point into a violation that is moved
    // away below.
    std::string key;
    Violation* current;
    Violation* previous;
  };
  std::vector<Placed> placed;
  placed.reserve(now.size() + before.size());
  // With previous keys A, B and current keys B, C the placing order is B persistent, C new, A
  // resolved.
  for (std::string_view key : sorted_keys(now)) {
    auto old = before.find(key);
    if (old == before.end())
      placed.push_back({FindingDeltaType::NEW, std::string(key), now.at(key), nullptr});
    else
      placed.push_back({FindingDeltaType::PERSISTENT, std::string(key), now.at(key), old->second});
  }
  for (std::string_view key : sorted_keys(before)) {
    if (now.count(key) == 0)
      placed.push_back({FindingDeltaType::RESOLVED, std::string(key), nullptr, before.at(key)});
  }

  DeltaResult result;
  result.base_run_id = base_run_id;
  result.current_run_id = current_run_id;
  auto count = [&](FindingDeltaType type) {
    return static_cast<std::size_t>(std::count_if(placed.begin(), placed.end(),
                                                  [&](const Placed& p) { return p.type == type; }));
  };
  result.new_findings.reserve(count(FindingDeltaType::NEW));
  result.resolved_findings.reserve(count(FindingDeltaType::RESOLVED));
  result.persistent_findings.reserve(count(FindingDeltaType::PERSISTENT));
  // Keys are unique within an index, so no violation is pointed to twice and none is moved from
  // twice.
  auto taken = [](Violation* v) {
    return v != nullptr ? std::optional<Violation>(std::move(*v)) : std::nullopt;
  };
  for (Placed& p : placed) {
    FindingDelta delta{p.type, taken(p.current), taken(p.previous), std::move(p.key)};
    switch (p.type) {
      case FindingDeltaType::NEW:
        result.new_findings.push_back(std::move(delta));
        break;
      case FindingDeltaType::PERSISTENT:
        result.persistent_findings.push_back(std::move(delta));
        break;
      case FindingDeltaType::RESOLVED:
        result.resolved_findings.push_back(std::move(delta));
        break;
    }
  }
  return result;
}

// A document that is not an object, or has no "violations", gives an empty list rather than an
// error.
std::vector<Violation> extract_violations_from_artifact(const Json& artifact) {
  std::vector<Violation> out;
  if (!artifact.is_object()) return out;
  auto list = artifact.find("violations");
  if (list == artifact.end()) return out;
  if (!list->is_array()) throw DeltaError(kNotAList);
  out.reserve(list->size());
  for (const Json& item : *list) {
    if (item.is_object()) out.push_back(violation_from_stored<false>(item));
  }
  return out;
}

StoredRun::StoredRun(const state::StateStore& store, const std::string& run_id) {
  // The first callback empties read_ whenever it is called, so elements taken before it do not mix
  // with those after. The second turns an element into a violation at once, moving its strings
  // out, and passes over non-objects.
  const json_text::ArraySink sink{[this] {
                                    read_.clear();
                                    had_list_ = true;
                                  },
                                  [this](Json&& item) {
                                    if (item.is_object())
                                      read_.push_back(violation_from_stored<true>(item));
                                  }};
  if (std::optional<Json> rest = store.get_run_streamed(run_id, "violations", sink)) {
    readable_ = true;
    rest_ = std::move(*rest);
  } else {
    read_.clear();  // what a damaged file gave before it failed
  }
}

// A run holding nothing but "violations" leaves rest_ empty, so had_list_ is needed to tell it
// from an empty object.
bool StoredRun::found() const { return readable_ && (!rest_.empty() || had_list_); }

// Gives read_ away, so a second call returns an empty list.
std::vector<Violation> StoredRun::take_violations() {
  // Lists went to the reading; a "violations" still here is something else.
  if (rest_.contains("violations")) throw DeltaError(kNotAList);
  return std::move(read_);
}

}  // namespace murdal::delta
