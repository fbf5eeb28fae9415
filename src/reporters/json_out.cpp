/*
 * Converts a gate result into a JSON object and renders that object as text. Rule results and diff
 * events each have a converter that _gate_result_to_dict calls per item, and format_json adds only
 * the rendering. The order of the assignments is the order of the keys in the report.
 */
#include "reporters/json_out.hpp"

#include "platform/json_text.hpp"

namespace murdal::reporters::json_out {
namespace {

Json rule_result_to_dict(const models::RuleResult& r) {
  Json out = Json::object();
  out["rule_id"] = r.rule_id;
  out["severity"] = models::to_string(r.severity);
  out["category"] = models::to_string(r.category);
  out["entity_id"] = r.entity_id;
  out["message"] = r.message;
  out["recommended_action"] = r.recommended_action;
  return out;
}

Json diff_event_to_dict(const models::DiffEvent& e) {
  Json out = Json::object();
  out["event_type"] = models::to_string(e.event_type);
  out["entity_type"] = e.entity_type;
  out["entity_id"] = e.entity_id;
  out["old_value"] = e.old_value;
  out["new_value"] = e.new_value;
  out["metadata"] = e.metadata;
  return out;
}

}  // namespace

Json _gate_result_to_dict(const models::GateResult& result) {
  Json out = Json::object();
  out["version"] = REPORT_VERSION;
  out["verdict"] = models::to_string(result.verdict);
  out["metadata"] = result.metadata;
  // Each list is set to an empty array before its loop, so a result without entries still shows
  // the key with [] instead of leaving it out.
  out["errors"] = Json::array();
  for (const auto& r : result.errors) out["errors"].push_back(rule_result_to_dict(r));
  out["warnings"] = Json::array();
  for (const auto& r : result.warnings) out["warnings"].push_back(rule_result_to_dict(r));
  out["diff_summary"] = Json::array();
  for (const auto& e : result.diff_summary) out["diff_summary"].push_back(diff_event_to_dict(e));
  return out;
}

std::string format_json(const models::GateResult& result, int indent) {
  // Invalid UTF-8 in a value is replaced rather than failing the report.
  return json_text::dump(_gate_result_to_dict(result), indent, false);
}

}  // namespace murdal::reporters::json_out
