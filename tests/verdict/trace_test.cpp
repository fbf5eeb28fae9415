/*
 * Pins the exact text a decision trace takes in each of its forms, down to key order and spacing.
 * Steps added to a DecisionTrace can be rendered as a short list, a standard form with selected
 * output keys, or a full dump, and TraceStoragePolicy picks among these by destination.
 * write_audit_trace stores the full steps with a run id and a time in one JSON file per run. Where
 * file content is compared, the time comes from a FixedClock, so the expected strings can be
 * literals.
 */
#include "verdict/trace.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "../support/temp_files.hpp"
#include "models/canonical.hpp"
#include "platform/json_text.hpp"

namespace murdal::verdict {
namespace {

namespace fs = std::filesystem;
using murdal::testing::read_text;
using murdal::testing::TempDir;
using ::testing::ElementsAre;

// Pairs an applied step that has both states with one that leaves its states and applied flag at
// their defaults, so every rendering is checked with and without data.
DecisionTrace two_steps() {
  DecisionTrace t;
  t.add_step("blocking_violations_check", "Identify blocking (ERROR severity) violations",
             {{"total_violations", 2}}, {{"blocking_violations_count", 1}, {"ids", {"k1"}}}, true);
  t.add_step("waiver_application", "Apply active waivers to blocking violations");
  return t;
}

TEST(DecisionTrace, ThreeRenderings) {
  DecisionTrace t = two_steps();
  EXPECT_THAT(t.to_list(),
              ElementsAre("blocking_violations_check: Identify blocking (ERROR severity) "
                          "violations [APPLIED]",
                          "waiver_application: Apply active waivers to blocking violations"));
  // The standard form leaves out the input state and drops ids while keeping
  // blocking_violations_count. The second step has no output, so its output key is absent rather
  // than empty.
  EXPECT_EQ(t.to_standard().dump(),
            R"({"decision_trace":[{"step":"blocking_violations_check","description":"Identify )"
            R"(blocking (ERROR severity) violations","applied":true,"output":)"
            R"({"blocking_violations_count":1}},{"step":"waiver_application","description":)"
            R"("Apply active waivers to blocking violations","applied":false}]})");
  // Unlike the standard form, the full form writes empty states as {}. Its keys are not in
  // alphabetical order, so the comparison also relies on Json keeping insertion order.
  EXPECT_EQ(t.to_dict().dump(),
            R"({"decision_trace":[{"step":"blocking_violations_check","description":"Identify )"
            R"(blocking (ERROR severity) violations","input_state":{"total_violations":2},)"
            R"("output_state":{"blocking_violations_count":1,"ids":["k1"]},"applied":true},)"
            R"({"step":"waiver_application","description":"Apply active waivers to blocking )"
            R"(violations","input_state":{},"output_state":{},"applied":false}]})");

  DecisionTrace empty;
  EXPECT_TRUE(empty.to_list().empty());
  EXPECT_EQ(empty.to_standard().dump(), R"({"decision_trace":[]})");
  EXPECT_EQ(empty.to_dict().dump(), R"({"decision_trace":[]})");
}

// Selection goes by key name, not by value: Reason_Code with 7 stays while matched with 1 goes,
// and remaining_blocking_count stays although it is 0.
TEST(DecisionTrace, StandardFormKeepsSummaryKeysInAnyCase) {
  DecisionTrace t;
  t.add_step("s", "d", nullptr,
             {{"waiver_ids", {"W"}},
              {"Reason_Code", 7},
              {"matched", 1},
              {"WAIVED_X", true},
              {"new_verdict", "FAIL"},
              {"remaining_blocking_count", 0}});
  EXPECT_EQ(
      t.to_standard()["decision_trace"][0]["output"].dump(),
      R"({"Reason_Code":7,"WAIVED_X":true,"new_verdict":"FAIL","remaining_blocking_count":0})");
  // A null input state is stored as an empty object, so readers of a step can treat it as an
  // object.
  EXPECT_EQ(t.steps[0].input_state, Json::object());
}

TEST(TraceStoragePolicy, OnlyTheApiLevelChoosesAForm) {
  DecisionTrace t = two_steps();
  // The levels are set against the expected results: artifacts still come out as the short list
  // despite DETAILED, and audits as the full dump despite SUMMARY.
  TraceStoragePolicy policy{.artifact_level = TraceDetailLevel::DETAILED,
                            .api_level = TraceDetailLevel::SUMMARY,
                            .audit_level = TraceDetailLevel::SUMMARY};
  EXPECT_EQ(policy.format_for_artifact(t), Json(t.to_list()));
  EXPECT_EQ(policy.format_for_api(t), Json(t.to_list()));
  EXPECT_EQ(policy.format_for_audit(t), t.to_dict());
  policy.api_level = TraceDetailLevel::STANDARD;
  EXPECT_EQ(policy.format_for_api(t), t.to_standard());
  policy.api_level = TraceDetailLevel::DETAILED;
  EXPECT_EQ(policy.format_for_api(t), t.to_dict());

  EXPECT_EQ(trace_detail_level_from_string("detailed"), TraceDetailLevel::DETAILED);
  EXPECT_EQ(TraceDetailLevel::SUMMARY, "summary");
  EXPECT_THROW(trace_detail_level_from_string("verbose"), models::ValueError);
}

TEST(AuditTrace, AsciiFileReplacedPerRun) {
  TempDir dir;
  const fs::path state = dir.path() / ".murdal";  // the audit folder does not exist yet
  FixedClock clock(TimePoint{std::chrono::sys_days{std::chrono::year{2026} / 3 / 1}} +
                   std::chrono::hours{14} + std::chrono::microseconds{120});

  DecisionTrace t;
  t.add_step("policy_version_mismatch", "Apply strict version mismatch policy", nullptr,
             {{"adjustment_reason", "VERSION_MISMATCH: PASS \u2192 WARN"}}, true);
  fs::path path = write_audit_trace(t, "run-1", state, clock);
  EXPECT_EQ(path, state / "audit" / "run-1_decision_trace.json");
  EXPECT_EQ(read_text(path),
            "{\n"
            "  \"timestamp\": \"2026-03-01T14:00:00.000120\",\n"
            "  \"run_id\": \"run-1\",\n"
            "  \"trace\": [\n"
            "    {\n"
            "      \"step\": \"policy_version_mismatch\",\n"
            "      \"description\": \"Apply strict version mismatch policy\",\n"
            "      \"input_state\": {},\n"
            "      \"output_state\": {\n"
            "        \"adjustment_reason\": \"VERSION_MISMATCH: PASS \\u2192 WARN\"\n"
            "      },\n"
            "      \"applied\": true\n"
            "    }\n"
            "  ]\n"
            "}");

  // A second trace for the same run replaces the first; no temporary file stays.
  clock.set(clock.now() - std::chrono::microseconds{120});
  write_audit_trace(DecisionTrace{}, "run-1", state, clock);
  // With the clock moved back to a whole second, the timestamp loses its fraction entirely instead
  // of ending in .000000.
  EXPECT_EQ(read_text(path),
            "{\n  \"timestamp\": \"2026-03-01T14:00:00\",\n  \"run_id\": \"run-1\",\n"
            "  \"trace\": []\n}");
  // Counts every entry in the folder, so a leftover temporary file would make this 2.
  EXPECT_EQ(std::distance(fs::directory_iterator(state / "audit"), fs::directory_iterator()), 1);
}

TEST(AuditTrace, WriteFailuresNameThePath) {
  TempDir dir;
  const fs::path state = dir.path() / ".murdal";
  fs::create_directories(state / "audit");
  try {
    // The audit folder exists and is writable, so the failure comes from the run id, whose ../
    // would place the file outside that folder. The message shows the path unresolved.
    write_audit_trace(DecisionTrace{}, "../escape", state);
    FAIL() << "no error";
  } catch (const AuditTraceError& e) {
    EXPECT_THAT(e.what(), ::testing::StartsWith("Failed to write audit trace to " +
                                                (state / "audit" / "../escape").string() +
                                                "_decision_trace.json: "));
  }
  // The run id check above has already run by now; only the permission half is skipped for root.
  if (geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
  fs::permissions(state / "audit", fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_THROW(write_audit_trace(DecisionTrace{}, "run-2", state), AuditTraceError);
  // Returns write permission, so the folder is not left read-only when the test ends.
  fs::permissions(state / "audit", fs::perms::owner_all);
}

}  // namespace
}  // namespace murdal::verdict
