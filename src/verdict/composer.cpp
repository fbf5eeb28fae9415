/*
 * Turns a checker's result into the final gate verdict, with the reasons and the trace that
 * explain it. compose_gate_verdict drives the work: it picks the ERROR violations, attaches a
 * waiver to each where one matches, decides the verdict from what is left, then lets an optional
 * policy adjust it. The steps share one GateVerdictResult, and each adds its trace entry as it
 * runs, so their order is also the order of the trace. Waivers must be attached before the verdict
 * is determined, and the policy must come last because it judges that verdict. The to_dict methods
 * turn the finished result into JSON.
 */
#include "verdict/composer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <utility>

#include "models/enum_text.hpp"

namespace murdal::verdict {
namespace {

using models::GateResult;
using models::GateVerdict;
using models::Violation;
using models::ViolationSeverity;

// The texts that to_string(BlockingCode) looks up and that go out as "code" in the JSON. The array
// size is written by hand: a new row needs a larger number, and a number larger than the rows
// would leave blank entries at the end.
constexpr std::array<std::pair<BlockingCode, std::string_view>, 6> kCodes{{
    {BlockingCode::UNWAIVED_ERROR, "UNWAIVED_ERROR"},
    {BlockingCode::WAIVED_ERROR, "WAIVED_ERROR"},
    {BlockingCode::SCORE_BELOW_THRESHOLD, "SCORE_BELOW_THRESHOLD"},
    {BlockingCode::FAIL_ON_CHECK, "FAIL_ON_CHECK"},
    {BlockingCode::POLICY_VERSION_MISMATCH, "POLICY_VERSION_MISMATCH"},
    {BlockingCode::POLICY_FAIL_ON_NEW_ERRORS, "POLICY_FAIL_ON_NEW_ERRORS"},
}};

std::string verdict_text(GateVerdict v) { return std::string(models::to_string(v)); }

// A delta counts as mismatched only when both schema versions are known and differ: "1" against
// "2" is a mismatch, while "1" against a missing or empty version is still DELTA_COMPUTED. Without
// a delta, a non-empty baseline id decides which of the other two statuses is given.
std::string delta_status_of(const ComposeOptions& o) {
  if (o.delta) {
    const bool both = o.schema_version && !o.schema_version->empty() && o.previous_schema_version &&
                      !o.previous_schema_version->empty();
    return both && *o.schema_version != *o.previous_schema_version ? DELTA_VERSION_MISMATCH
                                                                   : DELTA_COMPUTED;
  }
  return o.baseline_id && !o.baseline_id->empty() ? DELTA_BASELINE_NOT_FOUND
                                                  : DELTA_NO_PREVIOUS_RUN;
}

// A blocking violation and the waiver that covers it, if any.
struct Blocking {
  // Points into the GateResult's violations and owns nothing, so that vector must stay unchanged
  // while the Blocking is in use.
  const Violation* violation;
  // Null means unwaived. apply_waivers sets it to an element of the caller's waiver list, which
  // must live as long.
  const WaiverTerms* waiver = nullptr;
};

std::vector<Blocking> blocking_violations(const GateResult& result) {
  std::vector<Blocking> out;
  // Must loop by reference: the address of v is kept, and a copy's address would dangle after each
  // turn.
  for (const auto& v : result.violations)
    if (v.severity == ViolationSeverity::ERROR) out.push_back({&v});
  return out;
}

Json finding_keys(const std::vector<Blocking>& blocking) {
  // Starts as an array, so a run with nothing blocking gives [] rather than null.
  Json keys = Json::array();
  for (const auto& b : blocking) keys.push_back(b.violation->finding_key);
  return keys;
}

BlockingReason reason_for(BlockingCode code, const Violation& v, std::string waiver_ref = "") {
  return {code, v.check_id, v.entity_id, v.message, std::move(waiver_ref)};
}

// The checker failed the run although nothing blocks and the score is not
// below the threshold: warnings of fail_on checks did it. Name those checks.
std::vector<BlockingReason> fail_on_reasons(const GateResult& result,
                                            const std::vector<std::string>& fail_on) {
  // The map sorts by check id, so this list keeps the order in which the checks first appear.
  // Findings of checks B, A, B give the reasons B with 2 findings, then A with 1.
  std::vector<std::string> order;
  std::map<std::string, long long> counts;
  for (const auto& v : result.violations) {
    if (std::find(fail_on.begin(), fail_on.end(), v.check_id) == fail_on.end()) continue;
    // operator[] creates the count at 0 and the increment returns the old value, so a check is
    // listed at its first finding only.
    if (counts[v.check_id]++ == 0) order.push_back(v.check_id);
  }
  std::vector<BlockingReason> reasons;
  for (const auto& check : order) {
    reasons.push_back({BlockingCode::FAIL_ON_CHECK, check, "",
                       fmt::format("{} finding(s) of fail_on check {}", counts[check], check)});
  }
  // No finding belongs to a fail_on check, so the score and threshold are stated instead; the
  // returned list is thus never empty.
  if (reasons.empty()) {
    reasons.push_back({BlockingCode::FAIL_ON_CHECK, "", "",
                       fmt::format("Checker verdict FAIL with score {} not below threshold {}",
                                   result.score, result.warn_threshold)});
  }
  return reasons;
}

// The waivers that may cover violations of one check, in list order.
std::vector<const WaiverTerms*> candidates_for(const std::string& check_id,
                                               const std::vector<WaiverTerms>& waivers) {
  // A waiver with an empty check_id is a candidate for every check. One without a
  // matches_violation is dropped here, which lets apply_waivers call it without testing it first.
  std::vector<const WaiverTerms*> out;
  for (const auto& w : waivers)
    if (w.matches_violation && (w.check_id.empty() || w.check_id == check_id)) out.push_back(&w);
  return out;
}

// The first active waiver that covers each blocking violation, in order.
void apply_waivers(std::vector<Blocking>& blocking, const std::vector<WaiverTerms>& waivers,
                   const std::optional<std::string>& baseline_id) {
  // Candidates are worked out once per check id, so many violations of one check don't scan the
  // whole waiver list again and again.
  std::map<std::string, std::vector<const WaiverTerms*>> by_check;
  for (auto& b : blocking) {
    const Violation& v = *b.violation;
    auto found = by_check.find(v.check_id);
    if (found == by_check.end())
      found = by_check.emplace(v.check_id, candidates_for(v.check_id, waivers)).first;
    if (found->second.empty()) continue;
    // An empty entity id is passed on as absent, so the matcher doesn't compare against an empty
    // name.
    const std::optional<std::string> entity =
        v.entity_id.empty() ? std::nullopt : std::optional<std::string>(v.entity_id);
    for (const WaiverTerms* w : found->second) {
      if (w->matches_violation(v.check_id, entity, baseline_id)) {
        // The first match wins. If two waivers cover the same violation, the later one gets no
        // credit for it and is reported as unmatched unless it wins another.
        b.waiver = w;
        break;
      }
    }
  }
}

std::vector<std::string> sorted_unique(std::vector<std::string> ids) {
  // std::unique removes only neighbouring duplicates, so the sort must come first: b, a, b becomes
  // a, b.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

// The values are matched to the fields by position, so they must follow the declaration order of
// AppliedWaiverDetail; two swapped strings would still compile.
AppliedWaiverDetail detail_for(const Violation& v, const WaiverTerms& w) {
  return {w.waiver_id, v.finding_key, v.check_id,   v.entity_id,
          w.rationale, w.approved_by, w.expires_at, w.scope};
}

// Step 7: the verdict and its reason text by the first rule that applies.
void determine_verdict(GateVerdictResult& out, const GateResult& result,
                       const std::vector<Blocking>& blocking) {
  // Splits by the waiver pointer, so apply_waivers must have run already. The order of the
  // branches below is the precedence of the rules.
  std::vector<const Blocking*> remaining, waived;
  for (const auto& b : blocking) (b.waiver ? waived : remaining).push_back(&b);

  std::string reason;
  // One unwaived error is enough to fail. With three errors of which one is waived, the reason
  // text says 2 and only those two become blocking reasons; the waived one still shows in
  // applied_waiver_details.
  if (!remaining.empty()) {
    out.verdict = GateVerdict::FAIL;
    reason = fmt::format("{} unwaived blocking violation(s)", remaining.size());
    for (const Blocking* b : remaining)
      out.blocking_reasons.push_back(reason_for(BlockingCode::UNWAIVED_ERROR, *b->violation));
  } else if (!waived.empty()) {
    out.verdict = GateVerdict::CONDITIONAL;
    out.requires_human_signoff = true;
    reason = fmt::format("{} blocking violation(s) waived", waived.size());
    for (const Blocking* b : waived)
      out.blocking_reasons.push_back(
          reason_for(BlockingCode::WAIVED_ERROR, *b->violation, b->waiver->waiver_id));
  } else if (result.verdict == GateVerdict::FAIL) {
    // Adds no blocking reason: this branch is reached only when nothing blocks, and
    // compose_gate_verdict has already added the reasons for that case.
    out.verdict = GateVerdict::FAIL;
    reason = result.score < result.warn_threshold ? "Score below threshold"
                                                  : "Checker verdict FAIL (fail_on check findings)";
  } else if (result.verdict == GateVerdict::WARN) {
    out.verdict = GateVerdict::WARN;
    reason = "Score in warning range";
  } else {
    out.verdict = GateVerdict::PASS;
    reason = "No violations and score acceptable";
  }
  // Records the verdict before any policy; later changes appear in the steps of apply_policy.
  out.decision_trace.add_step("verdict_determination",
                              "Determine verdict based on violations and waivers",
                              {{"remaining_blocking", remaining.size()},
                               {"waived_violations", waived.size()},
                               {"checker_verdict", verdict_text(result.verdict)},
                               {"score", result.score}},
                              {{"verdict", verdict_text(out.verdict)},
                               {"reason", reason},
                               {"requires_signoff", out.requires_human_signoff}},
                              true);
}

// Step 8: the policy's two adjustments, each with its trace step.
void apply_policy(GateVerdictResult& out, const GateEvaluationPolicy& policy) {
  // The two policies are chained, the second judging the verdict the first leaves. A PASS with
  // mismatched versions and a new error becomes WARN, then FAIL, and both reasons are kept.
  PolicyOutcome version = policy.apply_version_mismatch_policy(out.verdict, out.delta_status);
  // Built before out.verdict is changed below, so the trace shows the verdict that went into the
  // policy.
  Json version_input = {{"current_verdict", verdict_text(out.verdict)},
                        {"delta_status", out.delta_status},
                        {"strict_version", policy.strict_version}};
  if (version.reason) {
    out.decision_trace.add_step(
        "policy_version_mismatch", "Apply strict version mismatch policy", std::move(version_input),
        {{"new_verdict", verdict_text(version.verdict)}, {"adjustment_reason", *version.reason}},
        true);
    out.verdict = version.verdict;
    out.blocking_reasons.push_back(
        {BlockingCode::POLICY_VERSION_MISMATCH, "", "", *version.reason});
  } else {
    // A step is recorded even when the policy changes nothing, so the trace shows that it was
    // considered.
    out.decision_trace.add_step("policy_version_mismatch", "Apply strict version mismatch policy",
                                std::move(version_input), {{"verdict_unchanged", true}}, false);
  }

  PolicyOutcome fresh = policy.apply_fail_on_new_errors_policy(out.verdict, out.delta);
  Json fresh_input = {{"current_verdict", verdict_text(out.verdict)},
                      {"fail_on_new_errors", policy.fail_on_new_errors},
                      {"has_delta", out.delta.has_value()}};
  if (fresh.reason) {
    out.decision_trace.add_step(
        "policy_fail_on_new_errors", "Apply fail on new errors policy", std::move(fresh_input),
        {{"new_verdict", verdict_text(fresh.verdict)}, {"adjustment_reason", *fresh.reason}}, true);
    out.verdict = GateVerdict::FAIL;
    // A failed run is not signed off, even when its errors were waived.
    out.requires_human_signoff = false;
    out.blocking_reasons.push_back(
        {BlockingCode::POLICY_FAIL_ON_NEW_ERRORS, "", "", *fresh.reason});
  } else {
    out.decision_trace.add_step("policy_fail_on_new_errors", "Apply fail on new errors policy",
                                std::move(fresh_input), {{"verdict_unchanged", true}}, false);
  }
}

}  // namespace

Json GateEvaluationPolicy::to_dict() const {
  Json out = Json::object();
  out["strict_version"] = strict_version;
  out["strict_no_waiver"] = strict_no_waiver;
  out["fail_on_new_errors"] = fail_on_new_errors;
  return out;
}

// Only PASS is lowered; every other verdict comes back as it was. A filled reason is what tells
// apply_policy that the verdict was adjusted.
PolicyOutcome GateEvaluationPolicy::apply_version_mismatch_policy(
    GateVerdict verdict, const std::string& delta_status) const {
  if (strict_version && delta_status == DELTA_VERSION_MISMATCH && verdict == GateVerdict::PASS)
    return {GateVerdict::WARN, "VERSION_MISMATCH: PASS \u2192 WARN (strict-version policy)"};
  return {verdict, std::nullopt};
}

PolicyOutcome GateEvaluationPolicy::apply_fail_on_new_errors_policy(
    GateVerdict verdict, const std::optional<delta::DeltaResult>& delta) const {
  // A verdict that is already FAIL returns without a reason, so no second cause is added to it. A
  // missing delta counts as having no new errors.
  if (!fail_on_new_errors || !delta || verdict == GateVerdict::FAIL) return {verdict, std::nullopt};
  long long new_errors = 0;
  // A finding without a current side is skipped, and that test must come before the severity is
  // read. Two new ERROR findings and one of another severity give 2.
  for (const auto& f : delta->new_findings)
    if (f.current && f.current->severity == ViolationSeverity::ERROR) ++new_errors;
  if (new_errors == 0) return {verdict, std::nullopt};
  return {GateVerdict::FAIL,
          fmt::format("FAIL_ON_NEW_ERRORS: {} new error-severity finding(s) detected in delta",
                      new_errors)};
}

Json AppliedWaiverDetail::to_dict() const {
  Json out = Json::object();
  out["waiver_id"] = waiver_id;
  out["finding_key"] = finding_key;
  out["check_id"] = check_id;
  out["entity_id"] = entity_id;
  out["rationale"] = rationale;
  out["approved_by"] = approved_by;
  out["expires_at"] = expires_at ? Json(*expires_at) : Json(nullptr);
  out["scope"] = scope;
  return out;
}

std::string_view to_string(BlockingCode code) { return models::enum_text(kCodes, code); }

Json BlockingReason::to_dict() const {
  Json out = Json::object();
  // Needs the namespace: inside this struct, the member to_string hides the free function of the
  // same name.
  out["code"] = verdict::to_string(code);
  out["check_id"] = check_id;
  out["entity_id"] = entity_id;
  out["message"] = message;
  // The key is left out for reasons without a waiver, whereas expires_at above is written as null
  // when absent.
  if (!waiver_ref.empty()) out["waiver_ref"] = waiver_ref;
  return out;
}

// A waived reason reads "[WAIVED:W1] C1: E1 - text", an unwaived one "C1: E1 - text".
std::string BlockingReason::to_string() const {
  std::string text = check_id + ": " + entity_id + " - " + message;
  return waiver_ref.empty() ? text : "[WAIVED:" + waiver_ref + "] " + text;
}

std::vector<std::string> GateVerdictResult::blocking_reasons_str() const {
  std::vector<std::string> out;
  for (const auto& r : blocking_reasons) out.push_back(r.to_string());
  return out;
}

Json GateVerdictResult::to_dict() const {
  Json reasons = Json::array();
  for (const auto& r : blocking_reasons) reasons.push_back(r.to_dict());
  Json details = Json::array();
  for (const auto& d : applied_waiver_details) details.push_back(d.to_dict());

  Json out = Json::object();
  out["verdict"] = verdict_text(verdict);
  out["requires_human_signoff"] = requires_human_signoff;
  out["score"] = score;
  out["blocking_reasons"] = std::move(reasons);
  out["waiver_refs"] = waiver_refs;
  out["matched_waivers"] = matched_waivers;
  out["unmatched_waivers"] = unmatched_waivers;
  out["expired_waivers"] = expired_waivers;
  out["applied_waiver_details"] = std::move(details);
  out["violation_count"] = violation_count;
  out["waived_violation_count"] = waived_violation_count;
  // compose_gate_verdict does not set this flag, the two sign-off fields below or expired_waivers;
  // they go out as the result object holds them.
  out["all_violations_preserved"] = all_violations_preserved;
  out["signoff_status"] = signoff_status;
  out["approval_state"] = approval_state;
  out["decision_trace"] = trace_policy ? trace_policy->format_for_artifact(decision_trace)
                                       : Json(decision_trace.to_list());
  out["delta"] = delta ? delta->to_dict() : Json(nullptr);
  out["delta_status"] = delta_status;
  return out;
}

// The options are taken by value: the delta can be moved out of them, and the waivers that
// Blocking points to stay alive until the return.
GateVerdictResult compose_gate_verdict(const GateResult& gate_result, ComposeOptions options) {
  GateVerdictResult out;
  out.delta_status = delta_status_of(options);
  out.score = gate_result.score;
  out.violation_count = static_cast<long long>(gate_result.violations.size());
  // From here on the delta is to be read from out, as apply_policy does; the one in options has
  // been moved from.
  out.delta = std::move(options.delta);
  out.trace_policy = options.trace_policy;

  std::vector<Blocking> blocking = blocking_violations(gate_result);
  out.decision_trace.add_step("blocking_violations_check",
                              "Identify blocking (ERROR severity) violations",
                              {{"total_violations", gate_result.violations.size()},
                               {"strict_no_waiver", options.strict_no_waiver}},
                              {{"blocking_violations_count", blocking.size()},
                               {"blocking_violation_ids", finding_keys(blocking)}},
                              !blocking.empty());

  // Explains a FAIL that no ERROR violation accounts for. A score of 62 against a threshold of 70
  // gives SCORE_BELOW_THRESHOLD; a score of exactly 70 is not below it and goes to
  // fail_on_reasons.
  if (gate_result.verdict == GateVerdict::FAIL && blocking.empty()) {
    if (gate_result.score < gate_result.warn_threshold) {
      out.blocking_reasons.push_back({BlockingCode::SCORE_BELOW_THRESHOLD, "", "",
                                      fmt::format("Score {} below threshold {}", gate_result.score,
                                                  gate_result.warn_threshold)});
    } else {
      out.blocking_reasons = fail_on_reasons(gate_result, options.fail_on);
    }
  }

  // With strict_no_waiver, no waiver pointer is set: each blocking violation counts as unwaived,
  // and all active waivers end up in unmatched_waivers.
  if (!options.strict_no_waiver)
    apply_waivers(blocking, options.active_waivers, options.baseline_id);
  std::vector<std::string> matched;
  for (const auto& b : blocking) {
    if (!b.waiver) continue;
    // Counts violations, not waivers: one waiver covering three errors gives a count of 3 and
    // three details, but a single id in matched_waivers.
    ++out.waived_violation_count;
    matched.push_back(b.waiver->waiver_id);
    out.applied_waiver_details.push_back(detail_for(*b.violation, *b.waiver));
  }
  out.matched_waivers = sorted_unique(std::move(matched));
  out.waiver_refs = out.matched_waivers;
  const std::set<std::string> matched_set(out.matched_waivers.begin(), out.matched_waivers.end());
  std::vector<std::string> unmatched;
  for (const auto& w : options.active_waivers)
    if (matched_set.count(w.waiver_id) == 0) unmatched.push_back(w.waiver_id);
  out.unmatched_waivers = sorted_unique(std::move(unmatched));

  // The size is cast to a signed type so that the subtraction is done in signed numbers.
  out.decision_trace.add_step(
      "waiver_application", "Apply active waivers to blocking violations",
      {{"blocking_violations_count", blocking.size()},
       {"active_waivers_count", options.active_waivers.size()},
       {"strict_no_waiver", options.strict_no_waiver}},
      {{"waived_violations_count", out.waived_violation_count},
       {"remaining_blocking_count",
        static_cast<long long>(blocking.size()) - out.waived_violation_count},
       {"matched_waiver_ids", out.matched_waivers}},
      !out.matched_waivers.empty() || options.strict_no_waiver);

  determine_verdict(out, gate_result, blocking);
  // Without a policy the verdict stands and the trace has no policy steps.
  if (options.policy) apply_policy(out, *options.policy);
  return out;
}

}  // namespace murdal::verdict
