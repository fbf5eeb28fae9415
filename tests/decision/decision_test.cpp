/*
 * Feeds hand-built rule results and diff events to decide() and checks the verdict, the split into
 * errors and warnings, and the metadata. One error outweighs the warnings around it, and an empty
 * list passes. The clock is passed in fixed, which lets the timestamp be compared as exact text.
 */
#include "decision/decision.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace murdal::decision {
namespace {

using models::DiffEvent;
using models::DiffEventType;
using models::GateVerdict;
using models::RuleResult;
using models::Severity;

RuleResult result(const std::string& id, Severity severity) {
  return RuleResult{"TRACE_NEW_COMPONENT", severity, "msg " + id, id, "act " + id};
}

DiffEvent event(const std::string& id) {
  return DiffEvent{DiffEventType::COMPONENT_ADDED, "component", id, nullptr, "10k",
                   Json{{"category", "R"}}};
}

// Seconds and microseconds are added as integers, so a fraction such as 123456 reaches the
// timestamp without rounding.
FixedClock clock_at(long long seconds, long long micros) {
  using namespace std::chrono;
  return FixedClock(TimePoint(duration_cast<microseconds>(seconds * 1s) + micros * 1us));
}

TEST(Decide, VerdictFromSeveritiesOnly) {
  auto e = Severity::ERROR, w = Severity::WARNING;
  struct Case {
    const char* name;
    std::vector<RuleResult> results;
    GateVerdict verdict;
    std::size_t errors, warnings;
  };
  std::vector<Case> cases = {
      {"nothing", {}, GateVerdict::PASS, 0, 0},
      {"one error among warnings",
       {result("a", w), result("b", e), result("c", w)},
       GateVerdict::FAIL,
       1,
       2},
      {"three warnings", {result("a", w), result("b", w), result("c", w)}, GateVerdict::WARN, 0, 3},
      {"errors only", {result("a", e), result("b", e)}, GateVerdict::FAIL, 2, 0},
  };
  auto clock = clock_at(0, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Many events change nothing about the verdict.
    auto r = decide(c.results, {event("U1"), event("U2")}, clock);
    EXPECT_EQ(r.verdict, c.verdict);
    EXPECT_EQ(r.errors.size(), c.errors);
    EXPECT_EQ(r.warnings.size(), c.warnings);
    EXPECT_EQ(r.metadata["total_errors"], c.errors);
    EXPECT_EQ(r.metadata["total_warnings"], c.warnings);
    EXPECT_EQ(r.metadata["total_diff_events"], 2);
  }
}

TEST(Decide, KeepsOrderEventsAndDefaults) {
  // The error sits between two warnings and U2 comes before U1, so a decide() that sorted by id or
  // mixed up the split would fail here.
  auto r = decide({result("b", Severity::WARNING), result("a", Severity::ERROR),
                   result("c", Severity::WARNING)},
                  {event("U2"), event("U1")}, clock_at(1'700'000'000, 123456));
  ASSERT_EQ(r.warnings.size(), 2u);
  EXPECT_EQ(r.warnings[0].entity_id, "b");
  EXPECT_EQ(r.warnings[1].entity_id, "c");
  ASSERT_EQ(r.diff_summary.size(), 2u);
  EXPECT_EQ(r.diff_summary[0].entity_id, "U2");
  // Comparing the dumped text also pins the key order, which is not alphabetical.
  EXPECT_EQ(r.metadata.dump(),
            R"({"version":"0.1.0","timestamp":"2023-11-14T22:13:20.123456+00:00",)"
            R"("total_diff_events":2,"total_errors":1,"total_warnings":2})");
  EXPECT_EQ(r.score, 0);
  EXPECT_EQ(r.pass_threshold, 85);
  EXPECT_EQ(r.warn_threshold, 60);
  EXPECT_TRUE(r.violations.empty());
  EXPECT_TRUE(r.summary.empty());
  // With zero microseconds the timestamp drops its fraction altogether instead of printing
  // ".000000".
  EXPECT_EQ(decide({}, {}, clock_at(1'700'000'000, 0)).metadata["timestamp"],
            "2023-11-14T22:13:20+00:00");
}

}  // namespace
}  // namespace murdal::decision
