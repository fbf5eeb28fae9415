#include "decision/decision.hpp"

namespace murdal::decision {

using models::DiffEvent;
using models::GateResult;
using models::GateVerdict;
using models::RuleResult;
using models::Severity;

GateResult decide(const std::vector<RuleResult>& rule_results,
                  const std::vector<DiffEvent>& diff_events, const Clock& clock) {
  GateResult result{GateVerdict::PASS};
  for (const RuleResult& r : rule_results)
    (r.severity == Severity::ERROR ? result.errors : result.warnings).push_back(r);
  if (!result.errors.empty())
    result.verdict = GateVerdict::FAIL;
  else if (!result.warnings.empty())
    result.verdict = GateVerdict::WARN;
  result.diff_summary = diff_events;
  result.metadata = {{"version", DECISION_VERSION},
                     {"timestamp", clock_text::format_timestamp(clock.now())},
                     {"total_diff_events", diff_events.size()},
                     {"total_errors", result.errors.size()},
                     {"total_warnings", result.warnings.size()}};
  return result;
}

namespace {

Json rule_result_to_json(const RuleResult& r) {
  return {{"rule_id", r.rule_id},
          {"severity", std::string(models::to_string(r.severity))},
          {"category", std::string(models::to_string(r.category))},
          {"entity_id", r.entity_id},
          {"message", r.message},
          {"recommended_action", r.recommended_action}};
}

Json diff_event_to_json(const DiffEvent& e) {
  return {{"event_type", std::string(models::to_string(e.event_type))},
          {"entity_type", e.entity_type},
          {"entity_id", e.entity_id},
          {"old_value", e.old_value},
          {"new_value", e.new_value},
          {"metadata", e.metadata}};
}

}  // namespace

Json gate_result_to_json(const GateResult& result) {
  Json errors = Json::array();
  for (const auto& r : result.errors) errors.push_back(rule_result_to_json(r));
  Json warnings = Json::array();
  for (const auto& r : result.warnings) warnings.push_back(rule_result_to_json(r));
  Json events = Json::array();
  for (const auto& e : result.diff_summary) events.push_back(diff_event_to_json(e));
  return {{"version", DECISION_VERSION},
          {"verdict", std::string(models::to_string(result.verdict))},
          {"metadata", result.metadata},
          {"errors", std::move(errors)},
          {"warnings", std::move(warnings)},
          {"diff_summary", std::move(events)}};
}

}  // namespace murdal::decision
