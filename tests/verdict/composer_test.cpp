/*
 * Checks how a checker's result, a list of waivers, an optional delta against an earlier run and a
 * policy are combined into one gate verdict with its reasons and trace. Small builders make the
 * violations, waivers and deltas, and the tests pass them through compose_gate_verdict and compare
 * the outcome, often as exact strings or JSON text. The verdict is settled first from violations,
 * waivers and score, and the policy steps may then make it stricter. The last test calls the
 * policy methods directly, without the composer.
 */
#include "verdict/composer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

namespace murdal::verdict {
namespace {

using models::GateResult;
using models::GateVerdict;
using models::Violation;
using models::ViolationSeverity;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The message is built from the arguments, so error("COMPONENT_MISMATCH", "C1") reads
// "COMPONENT_MISMATCH on C1". WaivedErrorDetails compares against that exact text.
Violation error(const std::string& check, const std::string& entity) {
  return Violation({.check_id = check,
                    .severity = ViolationSeverity::ERROR,
                    .entity_id = entity,
                    .message = check + " on " + entity,
                    .entity_type = "component",
                    .issue_code = "X"});
}

// Differs from error() in severity alone, so a pair of tests can show that waivers and blocking
// reasons depend on ERROR severity and not on the check's name.
Violation warning(const std::string& check, const std::string& entity) {
  Violation v = error(check, entity);
  v.severity = ViolationSeverity::WARNING;
  return v;
}

// A checker result with the default thresholds (pass 85, warn 60).
GateResult checked(GateVerdict verdict, long long score, std::vector<Violation> violations) {
  // Verdict and score are taken as given and not worked out from the violations. A case can
  // therefore pair PASS and 88 with an ERROR finding and see what the composer makes of it.
  GateResult r{verdict};
  r.score = score;
  r.violations = std::move(violations);
  return r;
}

// An entity waiver of one check (and entity, when given).
WaiverTerms waiver(const std::string& id, const std::string& check,
                   std::optional<std::string> entity = std::nullopt) {
  WaiverTerms w;
  w.waiver_id = id;
  w.check_id = check;
  w.rationale = "accepted for " + check;
  w.approved_by = "lead";
  w.expires_at = "2030-01-01";
  // Captures by value, because the rule is called after this function has returned and its
  // parameters are gone. It also keeps its own copy of the check name, independent of w.check_id,
  // which one test below relies on.
  w.matches_violation = [check, entity](const std::string& c, const std::optional<std::string>& e,
                                        const std::optional<std::string>&) {
    // The entity rules a finding out only when both sides name one and they differ. A waiver for
    // C1 matches C1, refuses C2, and matches a finding without an entity; a waiver without an
    // entity matches the check on any entity.
    return c == check && !(entity && e && *entity != *e);
  };
  return w;
}

// A policy already set is kept. The default one has its flags off and so changes no verdict, but
// its presence makes the composer record the two policy steps, giving five trace steps where a run
// without a policy has three.
ComposeOptions with_policy(ComposeOptions o = {}) {
  if (!o.policy) o.policy = GateEvaluationPolicy{};
  return o;
}

// The earlier run is empty, so everything in current counts as new. Passing {} gives a delta that
// exists but holds no new findings, which is not the same as having no delta at all.
delta::DeltaResult delta_with_new(std::vector<Violation> current) {
  return delta::compute_delta({}, current, "run-1", "run-2");
}

// Keeps the order of the blocking reasons, so comparisons also check that policy reasons come
// after those from the violations.
std::vector<std::string> codes(const GateVerdictResult& r) {
  std::vector<std::string> out;
  for (const auto& reason : r.blocking_reasons) out.emplace_back(to_string(reason.code));
  return out;
}

// Returns JSON text, so a string value comes back with its quotes and must be compared with a
// dumped string. A missing step yields a marker that shows up in the failure message instead of
// ending the test.
std::string step_output(const GateVerdictResult& r, const std::string& step, const char* key) {
  for (const auto& s : r.decision_trace.steps)
    if (s.step == step) return s.output_state.at(key).dump();
  return "<no step>";
}

// Each row is one composition with its full expected outcome. The score bands follow the default
// thresholds: 100 and 88 are acceptable, 70 falls in the warning range and 55 is below it.
TEST(ComposeGateVerdict, Examples) {
  struct Case {
    const char* name;
    GateResult result;
    ComposeOptions options;
    // The final verdict, after the policy steps have run.
    GateVerdict verdict;
    std::vector<std::string> codes;
    // True in just the rows that end CONDITIONAL. When a new error turns a waived result into
    // FAIL, the sign-off is no longer asked for.
    bool signoff;
    // Counts findings, not waivers: in "all waived at score 30" two waivers cover three findings,
    // so this is 3.
    long long waived;
    std::vector<std::string> matched;
    // Under strict_no_waiver a waiver that would have matched is listed here, since it was not
    // applied.
    std::vector<std::string> unmatched;
    // Recorded before the policies act, so it can differ from the final verdict: "new error,
    // fail_on_new_errors" ends in FAIL while this still says "Score in warning range".
    const char* reason;  // the verdict_determination step's reason
  };
  const Violation mismatch = error("COMPONENT_MISMATCH", "C1");
  const Violation gap = error("COVERAGE_GAP", "D1");
  // The waiver rows fix some rules that are easy to break. One unwaived error is enough for FAIL,
  // and the waived one beside it then adds no WAIVED_ERROR reason, though it is still counted.
  // Once all errors are waived the result is CONDITIONAL even at score 30, far below the
  // threshold. Warnings do not block by themselves; they lead to FAIL through the score or through
  // fail_on. In the version rows, strict_version lowers PASS to WARN but leaves CONDITIONAL alone.
  std::vector<Case> cases = {
      {"no violations",
       checked(GateVerdict::PASS, 100, {}),
       with_policy(),
       GateVerdict::PASS,
       {},
       false,
       0,
       {},
       {},
       "No violations and score acceptable"},
      {"one unwaived mismatch",
       checked(GateVerdict::PASS, 88, {mismatch}),
       with_policy(),
       GateVerdict::FAIL,
       {"UNWAIVED_ERROR"},
       false,
       0,
       {},
       {},
       "1 unwaived blocking violation(s)"},
      {"mismatch waived",
       checked(GateVerdict::PASS, 88, {mismatch}),
       with_policy({.active_waivers = {waiver("W-2026-001", "COMPONENT_MISMATCH", "C1")}}),
       GateVerdict::CONDITIONAL,
       {"WAIVED_ERROR"},
       true,
       1,
       {"W-2026-001"},
       {},
       "1 blocking violation(s) waived"},
      {"strict_no_waiver",
       checked(GateVerdict::PASS, 88, {mismatch}),
       with_policy({.active_waivers = {waiver("W-2026-001", "COMPONENT_MISMATCH")},
                    .strict_no_waiver = true}),
       GateVerdict::FAIL,
       {"UNWAIVED_ERROR"},
       false,
       0,
       {},
       {"W-2026-001"},
       "1 unwaived blocking violation(s)"},
      {"fail_on check waived",
       checked(GateVerdict::FAIL, 85, {gap}),
       with_policy({.active_waivers = {waiver("W-2026-002", "COVERAGE_GAP")}}),
       GateVerdict::CONDITIONAL,
       {"WAIVED_ERROR"},
       true,
       1,
       {"W-2026-002"},
       {},
       "1 blocking violation(s) waived"},
      {"two errors, one waived",
       checked(GateVerdict::FAIL, 73, {gap, mismatch}),
       with_policy({.active_waivers = {waiver("W-2026-002", "COVERAGE_GAP")}}),
       GateVerdict::FAIL,
       {"UNWAIVED_ERROR"},
       false,
       1,
       {"W-2026-002"},
       {},
       "1 unwaived blocking violation(s)"},
      {"all waived at score 30",
       checked(GateVerdict::FAIL, 30, {gap, error("COVERAGE_GAP", "D2"), mismatch}),
       with_policy({.active_waivers = {waiver("W-2026-003", "COMPONENT_MISMATCH"),
                                       waiver("W-2026-002", "COVERAGE_GAP")}}),
       GateVerdict::CONDITIONAL,
       {"WAIVED_ERROR", "WAIVED_ERROR", "WAIVED_ERROR"},
       true,
       3,
       {"W-2026-002", "W-2026-003"},
       {},
       "3 blocking violation(s) waived"},
      {"warnings at 55",
       checked(GateVerdict::FAIL, 55, {warning("ORPHAN_FMEA", "F-1")}),
       with_policy(),
       GateVerdict::FAIL,
       {"SCORE_BELOW_THRESHOLD"},
       false,
       0,
       {},
       {},
       "Score below threshold"},
      {"warnings of a fail_on check",
       checked(GateVerdict::FAIL, 85, {warning("COVERAGE_GAP", "D1")}),
       with_policy({.fail_on = {"SAFETY_NO_TEST", "COVERAGE_GAP"}}),
       GateVerdict::FAIL,
       {"FAIL_ON_CHECK"},
       false,
       0,
       {},
       {},
       "Checker verdict FAIL (fail_on check findings)"},
      {"warn range",
       checked(GateVerdict::WARN, 70, {warning("ORPHAN_FMEA", "F-1")}),
       with_policy(),
       GateVerdict::WARN,
       {},
       false,
       0,
       {},
       {},
       "Score in warning range"},
      {"waiver covering nothing",
       checked(GateVerdict::PASS, 100, {}),
       with_policy({.active_waivers = {waiver("W-2026-009", "SAFETY_NO_TEST")}}),
       GateVerdict::PASS,
       {},
       false,
       0,
       {},
       {"W-2026-009"},
       "No violations and score acceptable"},
      {"version mismatch, strict",
       checked(GateVerdict::PASS, 90, {warning("ORPHAN_FMEA", "F-1")}),
       {.delta = delta_with_new({}),
        .schema_version = "0.4",
        .previous_schema_version = "0.3",
        .policy = GateEvaluationPolicy{.strict_version = true}},
       GateVerdict::WARN,
       {"POLICY_VERSION_MISMATCH"},
       false,
       0,
       {},
       {},
       "No violations and score acceptable"},
      {"version mismatch never touches CONDITIONAL",
       checked(GateVerdict::PASS, 88, {mismatch}),
       {.delta = delta_with_new({}),
        .active_waivers = {waiver("W-2026-001", "COMPONENT_MISMATCH")},
        .schema_version = "0.4",
        .previous_schema_version = "0.3",
        .policy = GateEvaluationPolicy{.strict_version = true}},
       GateVerdict::CONDITIONAL,
       {"WAIVED_ERROR"},
       true,
       1,
       {"W-2026-001"},
       {},
       "1 blocking violation(s) waived"},
      {"new error, fail_on_new_errors",
       checked(GateVerdict::WARN, 70, {warning("ORPHAN_FMEA", "F-1")}),
       {.delta = delta_with_new({mismatch, warning("ORPHAN_FMEA", "F-1")}),
        .policy = GateEvaluationPolicy{.fail_on_new_errors = true}},
       GateVerdict::FAIL,
       {"POLICY_FAIL_ON_NEW_ERRORS"},
       false,
       0,
       {},
       {},
       "Score in warning range"},
      {"new warnings only",
       checked(GateVerdict::WARN, 70, {warning("ORPHAN_FMEA", "F-1")}),
       {.delta = delta_with_new({warning("ORPHAN_FMEA", "F-1")}),
        .policy = GateEvaluationPolicy{.fail_on_new_errors = true}},
       GateVerdict::WARN,
       {},
       false,
       0,
       {},
       {},
       "Score in warning range"},
      {"waived, then new error",
       checked(GateVerdict::PASS, 88, {mismatch}),
       {.delta = delta_with_new({mismatch}),
        .active_waivers = {waiver("W-2026-001", "COMPONENT_MISMATCH")},
        .policy = GateEvaluationPolicy{.fail_on_new_errors = true}},
       GateVerdict::FAIL,
       {"WAIVED_ERROR", "POLICY_FAIL_ON_NEW_ERRORS"},
       false,
       1,
       {"W-2026-001"},
       {},
       "1 blocking violation(s) waived"},
  };
  // All rows share one test, so the name is streamed into each check to tell which row failed, and
  // EXPECT lets the remaining rows run.
  for (auto& c : cases) {
    GateVerdictResult r = compose_gate_verdict(c.result, c.options);
    EXPECT_EQ(r.verdict, c.verdict) << c.name;
    EXPECT_EQ(codes(r), c.codes) << c.name;
    EXPECT_EQ(r.requires_human_signoff, c.signoff) << c.name;
    EXPECT_EQ(r.waived_violation_count, c.waived) << c.name;
    EXPECT_EQ(r.matched_waivers, c.matched) << c.name;
    // The two lists must agree, so the row's matched ids serve for both.
    EXPECT_EQ(r.waiver_refs, c.matched) << c.name;
    EXPECT_EQ(r.unmatched_waivers, c.unmatched) << c.name;
    EXPECT_THAT(r.expired_waivers, IsEmpty()) << c.name;
    // Waived findings stay in the count, and findings known only to the delta are not added: the
    // "new error" row has two in its delta but one here.
    EXPECT_EQ(r.violation_count, static_cast<long long>(c.result.violations.size())) << c.name;
    EXPECT_EQ(r.score, c.result.score) << c.name;
    EXPECT_TRUE(r.all_violations_preserved) << c.name;
    // Dumping the expected text adds the same quotes and escapes that step_output returns.
    EXPECT_EQ(step_output(r, "verdict_determination", "reason"), Json(c.reason).dump()) << c.name;
    // Holds for each row because each carries a policy; a step is recorded even when it changes
    // nothing.
    EXPECT_EQ(r.decision_trace.steps.size(), 5u) << c.name;
  }
}

// Fixes the order and wording of the trace. On a clean run the verdict step alone is marked
// [APPLIED]; the others are listed but had no effect.
TEST(ComposeGateVerdict, CleanRunTrace) {
  GateVerdictResult r = compose_gate_verdict(checked(GateVerdict::PASS, 100, {}), with_policy());
  EXPECT_THAT(
      r.decision_trace.to_list(),
      ElementsAre("blocking_violations_check: Identify blocking (ERROR severity) violations",
                  "waiver_application: Apply active waivers to blocking violations",
                  "verdict_determination: Determine verdict based on violations and "
                  "waivers [APPLIED]",
                  "policy_version_mismatch: Apply strict version mismatch policy",
                  "policy_fail_on_new_errors: Apply fail on new errors policy"));
  // Without a policy the composition ends after the verdict.
  EXPECT_EQ(compose_gate_verdict(checked(GateVerdict::PASS, 100, {})).decision_trace.steps.size(),
            3u);
}

TEST(ComposeGateVerdict, WaivedErrorDetails) {
  const Violation mismatch = error("COMPONENT_MISMATCH", "C1");
  // Limited to C1, the entity of the finding. The scope is set by hand because the helper leaves
  // it alone, and it must come through to the waiver details below.
  WaiverTerms w = waiver("W-2026-001", "COMPONENT_MISMATCH", "C1");
  w.scope = "entity";
  // The waiver for OTHER comes first and matches nothing, which shows that the search goes on to
  // the next waiver. A baseline is named but no delta is given, which leads to BASELINE_NOT_FOUND
  // at the end.
  GateVerdictResult r = compose_gate_verdict(
      checked(GateVerdict::PASS, 88, {mismatch}),
      with_policy({.active_waivers = {waiver("W-2026-000", "OTHER"), w}, .baseline_id = "B-1"}));

  ASSERT_EQ(r.blocking_reasons.size(), 1u);
  // Compared as text, so the order of the keys is checked as well as their values.
  EXPECT_EQ(r.blocking_reasons[0].to_dict().dump(),
            R"({"code":"WAIVED_ERROR","check_id":"COMPONENT_MISMATCH","entity_id":"C1",)"
            R"("message":"COMPONENT_MISMATCH on C1","waiver_ref":"W-2026-001"})");
  // The readable form puts the waiver id in front, so a waived error can be told apart from a
  // blocking one.
  EXPECT_THAT(r.blocking_reasons_str(),
              ElementsAre("[WAIVED:W-2026-001] COMPONENT_MISMATCH: C1 - COMPONENT_MISMATCH on C1"));
  ASSERT_EQ(r.applied_waiver_details.size(), 1u);
  // The finding key is read from the violation, so the test checks that it is carried over without
  // fixing its format.
  EXPECT_EQ(r.applied_waiver_details[0].to_dict().dump(),
            R"({"waiver_id":"W-2026-001","finding_key":")" + mismatch.finding_key +
                R"(","check_id":"COMPONENT_MISMATCH","entity_id":"C1","rationale":)"
                R"("accepted for COMPONENT_MISMATCH","approved_by":"lead","expires_at":)"
                R"("2030-01-01","scope":"entity"})");
  EXPECT_EQ(r.unmatched_waivers, std::vector<std::string>{"W-2026-000"});
  EXPECT_EQ(step_output(r, "waiver_application", "matched_waiver_ids"), R"(["W-2026-001"])");
  EXPECT_EQ(r.delta_status, "BASELINE_NOT_FOUND");

  // A reason without check and entity begins with ":  -".
  EXPECT_EQ(
      (BlockingReason{BlockingCode::SCORE_BELOW_THRESHOLD, "", "", "Score 55 below threshold 60"})
          .to_string(),
      ":  - Score 55 below threshold 60");
}

// Runs without a policy, so the verdict comes from waiver matching alone.
TEST(ComposeGateVerdict, WaiverWithoutCheckIdIsOfferedEveryViolation) {
  WaiverTerms any = waiver("W-2026-001", "COMPONENT_MISMATCH");
  // Only the field is cleared; the rule made by waiver() still looks for COMPONENT_MISMATCH.
  // Filtering waivers by an equal check_id before asking the rule would skip this one and give
  // FAIL.
  any.check_id.clear();
  GateVerdictResult r =
      compose_gate_verdict(checked(GateVerdict::PASS, 88, {error("COMPONENT_MISMATCH", "C1")}),
                           {.active_waivers = {any}});
  EXPECT_EQ(r.verdict, GateVerdict::CONDITIONAL);
  // A waiver whose matching rule is missing covers nothing.
  WaiverTerms blank = waiver("W-2026-002", "COMPONENT_MISMATCH");
  // The check_id still equals the finding's, so this also shows that equal ids are not enough: the
  // error stays unwaived and the verdict is FAIL.
  blank.matches_violation = nullptr;
  EXPECT_EQ(
      compose_gate_verdict(checked(GateVerdict::PASS, 88, {error("COMPONENT_MISMATCH", "C1")}),
                           {.active_waivers = {blank}})
          .verdict,
      GateVerdict::FAIL);
}

TEST(ComposeGateVerdict, ScoreReasonAndDeltaStatus) {
  GateVerdictResult low =
      compose_gate_verdict(checked(GateVerdict::FAIL, 55, {warning("ORPHAN_FMEA", "F-1")}));
  // The limit quoted is the warn threshold of 60, not the pass threshold of 85.
  EXPECT_EQ(low.blocking_reasons[0].message, "Score 55 below threshold 60");

  struct Case {
    bool with_delta;
    std::optional<std::string> baseline, current, previous;
    const char* status;
  };
  // Whether a delta exists is decided first. With one, versions 0.4 and 0.3 give VERSION_MISMATCH,
  // while equal versions or an absent previous version give COMPUTED. Without one, the same 0.4
  // and 0.3 are not compared, and a named baseline gives BASELINE_NOT_FOUND.
  for (const Case& c :
       std::vector<Case>{{true, "B-1", "0.4", "0.3", "VERSION_MISMATCH"},
                         {true, "B-1", "0.4", "0.4", "COMPUTED"},
                         {true, "B-1", "0.4", std::nullopt, "COMPUTED"},
                         {true, std::nullopt, "", "0.3", "COMPUTED"},
                         {false, "B-1", "0.4", "0.3", "BASELINE_NOT_FOUND"},
                         {false, "", std::nullopt, std::nullopt, "NO_PREVIOUS_RUN"}}) {
    ComposeOptions o;
    // The delta has no findings; its presence alone moves the status away from the two outcomes
    // without a delta.
    if (c.with_delta) o.delta = delta_with_new({});
    o.baseline_id = c.baseline;
    o.schema_version = c.current;
    o.previous_schema_version = c.previous;
    GateVerdictResult r = compose_gate_verdict(checked(GateVerdict::PASS, 90, {}), o);
    EXPECT_EQ(r.delta_status, c.status);
    EXPECT_EQ(r.verdict, GateVerdict::PASS);  // without strict_version nothing changes
  }
}

// The key order is part of the output format: ElementsAre compares by position, so adding,
// dropping or moving a key in to_dict breaks this test.
TEST(ComposeGateVerdict, JsonForm) {
  GateVerdictResult r = compose_gate_verdict(checked(GateVerdict::PASS, 100, {}), with_policy());
  Json j = r.to_dict();
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_THAT(keys,
              ElementsAre("verdict", "requires_human_signoff", "score", "blocking_reasons",
                          "waiver_refs", "matched_waivers", "unmatched_waivers", "expired_waivers",
                          "applied_waiver_details", "violation_count", "waived_violation_count",
                          "all_violations_preserved", "signoff_status", "approval_state",
                          "decision_trace", "delta", "delta_status"));
  EXPECT_EQ(j["verdict"], "PASS");
  // The trace is written as the list of step lines, so the output_state values read by step_output
  // do not appear in this form.
  EXPECT_EQ(j["decision_trace"], Json(r.decision_trace.to_list()));
  // The key list above has already shown that "delta" is present; without a delta it is written as
  // null and not left out.
  EXPECT_TRUE(j["delta"].is_null());
  EXPECT_EQ(j["delta_status"], "NO_PREVIOUS_RUN");

  // Names one flag and leaves the others at their defaults, which shows that a default policy has
  // them off.
  EXPECT_EQ(GateEvaluationPolicy{.strict_no_waiver = true}.to_dict().dump(),
            R"({"strict_version":false,"strict_no_waiver":true,"fail_on_new_errors":false})");
}

// Both flags are on, so one object serves both methods. An outcome without a reason means that the
// policy did not act.
TEST(GateEvaluationPolicy, Adjustments) {
  GateEvaluationPolicy strict{.strict_version = true, .fail_on_new_errors = true};
  PolicyOutcome v = strict.apply_version_mismatch_policy(GateVerdict::PASS, "VERSION_MISMATCH");
  EXPECT_EQ(v.verdict, GateVerdict::WARN);
  EXPECT_EQ(v.reason, "VERSION_MISMATCH: PASS \u2192 WARN (strict-version policy)");
  // Only PASS is lowered here; a verdict already at WARN stays and gets no reason, even with
  // mismatched versions.
  EXPECT_FALSE(strict.apply_version_mismatch_policy(GateVerdict::WARN, "VERSION_MISMATCH").reason);
  // The flag alone does nothing: the status must be VERSION_MISMATCH.
  EXPECT_FALSE(strict.apply_version_mismatch_policy(GateVerdict::PASS, "COMPUTED").reason);

  // Three new findings, of which two are errors, so the reason below must say 2 and leave the
  // warning out.
  auto two_new = delta_with_new({error("A", "1"), error("B", "2"), warning("C", "3")});
  // CONDITIONAL gives no protection: a new error turns even a fully waived result into FAIL.
  PolicyOutcome f = strict.apply_fail_on_new_errors_policy(GateVerdict::CONDITIONAL, two_new);
  EXPECT_EQ(f.verdict, GateVerdict::FAIL);
  EXPECT_EQ(f.reason, "FAIL_ON_NEW_ERRORS: 2 new error-severity finding(s) detected in delta");
  // A verdict that is already FAIL cannot get stricter, so no second reason is added.
  EXPECT_FALSE(strict.apply_fail_on_new_errors_policy(GateVerdict::FAIL, two_new).reason);
  // Without a delta there is nothing to call new, so the policy leaves the verdict alone even when
  // its flag is on.
  EXPECT_FALSE(strict.apply_fail_on_new_errors_policy(GateVerdict::PASS, std::nullopt).reason);
  // The same new errors under a default policy, whose flag is off, have no effect.
  EXPECT_FALSE(
      GateEvaluationPolicy{}.apply_fail_on_new_errors_policy(GateVerdict::PASS, two_new).reason);
}

}  // namespace
}  // namespace murdal::verdict
