/*
 * Builds review decisions from hand-made rule results and diff events and checks the JSON document
 * that the reporter makes of them. The helpers fill in results and events from a single id, and
 * decide turns them into a verdict with its counts. A fixed clock goes into decide, so the
 * timestamp in the metadata is constant and the whole document can be compared as text.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "decision/decision.hpp"
#include "reporters/json_out.hpp"

// The JSON report of a change review's decision.
namespace murdal::reporters::json_out {
namespace {

using decision::decide;
using models::DiffEvent;
using models::DiffEventType;
using models::RuleResult;
using models::Severity;

// The id is used as the entity and also inside the message and the action, so a mix-up between
// these text fields shows in the output.
RuleResult result(const std::string& id, Severity severity) {
  return RuleResult{"TRACE_NEW_COMPONENT", severity, "msg " + id, id, "act " + id};
}

DiffEvent event(const std::string& id) {
  return DiffEvent{DiffEventType::COMPONENT_ADDED, "component", id, nullptr, "10k",
                   Json{{"category", "R"}}};
}

// Adds whole seconds and microseconds since the epoch: 2 and 5 give 2000005 microseconds. Zero for
// both gives the 1970-01-01 timestamp expected below.
FixedClock clock_at(long long seconds, long long micros) {
  using namespace std::chrono;
  return FixedClock(TimePoint(duration_cast<microseconds>(seconds * 1s) + micros * 1us));
}

// The full text is compared, which fixes the order of the keys, the null old value and the arrow
// written as plain UTF-8 instead of an escape.
TEST(DecisionReport, JsonKeysInOrder) {
  RuleResult warning = result("F1", Severity::WARNING);
  warning.rule_id = "SEVERITY_CONTROL_REVIEW";
  warning.category = models::FailCategory::RISK_FAIL;
  warning.message = "Severity of F1 rose → 9";
  // The event attached to the warning is for F1 while the event list holds U1. Only U1 may appear
  // in diff_summary and in the count of 1, and the warning entry shows no event of its own.
  warning.diff_event = event("F1");
  auto r = decide({warning}, {event("U1")}, clock_at(0, 0));
  EXPECT_EQ(_gate_result_to_dict(r).dump(2),
            R"({
  "version": "0.1.0",
  "verdict": "WARN",
  "metadata": {
    "version": "0.1.0",
    "timestamp": "1970-01-01T00:00:00+00:00",
    "total_diff_events": 1,
    "total_errors": 0,
    "total_warnings": 1
  },
  "errors": [],
  "warnings": [
    {
      "rule_id": "SEVERITY_CONTROL_REVIEW",
      "severity": "warning",
      "category": "RISK_FAIL",
      "entity_id": "F1",
      "message": "Severity of F1 rose → 9",
      "recommended_action": "act F1"
    }
  ],
  "diff_summary": [
    {
      "event_type": "component_added",
      "entity_type": "component",
      "entity_id": "U1",
      "old_value": null,
      "new_value": "10k",
      "metadata": {
        "category": "R"
      }
    }
  ]
})");
}

// With nothing to report, errors and warnings must still be present as empty arrays, so a consumer
// can loop over them without testing for null.
TEST(DecisionReport, NoResults) {
  auto doc = _gate_result_to_dict(decide({}, {}, clock_at(0, 0)));
  EXPECT_EQ(doc["verdict"], "PASS");
  EXPECT_TRUE(doc["errors"].is_array() && doc["errors"].empty());
  EXPECT_TRUE(doc["warnings"].is_array() && doc["warnings"].empty());
  EXPECT_EQ(doc["metadata"]["total_diff_events"], 0);
}

}  // namespace
}  // namespace murdal::reporters::json_out
