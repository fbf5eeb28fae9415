// The verdict composer: turns the checker's scored result into the gate
// verdict people act on. Only error-severity findings block; a blocking
// finding that an active waiver covers makes the run CONDITIONAL (a human
// must sign it off) instead of FAIL; with nothing blocking the checker's
// score-based verdict stands. An evaluation policy may then adjust the
// verdict, and every step is recorded in a decision trace. Findings are never
// dropped. Caller: the gate-check service, once per check.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "delta/delta.hpp"
#include "models/canonical.hpp"
#include "platform/json_text.hpp"
#include "verdict/trace.hpp"

namespace murdal::verdict {

inline constexpr const char* DELTA_COMPUTED = "COMPUTED";
inline constexpr const char* DELTA_VERSION_MISMATCH = "VERSION_MISMATCH";
inline constexpr const char* DELTA_BASELINE_NOT_FOUND = "BASELINE_NOT_FOUND";
inline constexpr const char* DELTA_NO_PREVIOUS_RUN = "NO_PREVIOUS_RUN";

// A verdict change proposed by a policy; the reason is present exactly when
// the verdict changed.
struct PolicyOutcome {
  models::GateVerdict verdict;
  std::optional<std::string> reason;
};

struct GateEvaluationPolicy {
  bool strict_version = false;      // a version mismatch lowers PASS to WARN
  bool strict_no_waiver = false;    // for the record; the composer's own switch decides
  bool fail_on_new_errors = false;  // new error findings in the delta raise to FAIL

  // strict_version, strict_no_waiver, fail_on_new_errors.
  Json to_dict() const;

  PolicyOutcome apply_version_mismatch_policy(models::GateVerdict verdict,
                                              const std::string& delta_status) const;
  PolicyOutcome apply_fail_on_new_errors_policy(
      models::GateVerdict verdict, const std::optional<delta::DeltaResult>& delta) const;
};

struct AppliedWaiverDetail {
  std::string waiver_id;
  std::string finding_key;
  std::string check_id;
  std::string entity_id;
  std::string rationale;
  std::string approved_by;
  std::optional<std::string> expires_at;
  std::string scope = "entity";

  Json to_dict() const;
};

enum class BlockingCode {
  UNWAIVED_ERROR,             // an error finding no waiver covers
  WAIVED_ERROR,               // an error finding a waiver covers (CONDITIONAL)
  SCORE_BELOW_THRESHOLD,      // the checker failed the run for its score
  FAIL_ON_CHECK,              // the checker failed the run for warnings of a fail_on check
  POLICY_VERSION_MISMATCH,    // the version-mismatch policy changed the verdict
  POLICY_FAIL_ON_NEW_ERRORS,  // the fail-on-new-errors policy changed the verdict
};
std::string_view to_string(BlockingCode code);
inline bool operator==(BlockingCode a, std::string_view b) { return to_string(a) == b; }

struct BlockingReason {
  BlockingCode code = BlockingCode::UNWAIVED_ERROR;
  std::string check_id;
  std::string entity_id;
  std::string message;
  std::string waiver_ref;

  // code, check_id, entity_id, message, then waiver_ref when not empty.
  Json to_dict() const;
  // "[WAIVED:{waiver_ref}] {check_id}: {entity_id} - {message}", the prefix
  // only with a waiver.
  std::string to_string() const;
};

struct GateVerdictResult {
  models::GateVerdict verdict = models::GateVerdict::PASS;
  bool requires_human_signoff = false;
  long long score = 100;
  std::vector<BlockingReason> blocking_reasons;
  std::vector<std::string> waiver_refs;
  std::vector<std::string> matched_waivers;
  std::vector<std::string> unmatched_waivers;
  std::vector<std::string> expired_waivers;  // the composer leaves it empty
  std::vector<AppliedWaiverDetail> applied_waiver_details;
  std::optional<delta::DeltaResult> delta;
  std::string delta_status = DELTA_NO_PREVIOUS_RUN;
  long long violation_count = 0;
  long long waived_violation_count = 0;
  bool all_violations_preserved = true;
  std::string signoff_status = "NOT_REQUIRED";    // set by the gate-check service
  std::string approval_state = "NOT_APPLICABLE";  // set by the gate-check service
  DecisionTrace decision_trace;
  std::optional<TraceStoragePolicy> trace_policy;

  std::vector<std::string> blocking_reasons_str() const;
  // The composed verdict as the run artifact's gate_verdict object; the trace
  // is its list of lines.
  Json to_dict() const;
};

// What the composer needs of an active waiver. The gate-check service builds
// these from the waiver store's records; matches_violation is the waiver's own
// rule (check id, entity id or none, baseline id or none).
struct WaiverTerms {
  std::string waiver_id;
  // The waiver's check: only violations of it are offered to matches_violation
  // (every scope requires the same check). Empty: offered every violation.
  std::string check_id;
  std::string rationale;
  std::string approved_by;
  std::optional<std::string> expires_at;
  std::string scope = "entity";
  std::function<bool(const std::string& check_id, const std::optional<std::string>& entity_id,
                     const std::optional<std::string>& baseline_id)>
      matches_violation;
};

struct ComposeOptions {
  std::optional<delta::DeltaResult> delta;
  std::vector<WaiverTerms> active_waivers;  // the caller passes active ones only
  bool strict_no_waiver = false;            // no waiver is applied
  std::optional<std::string> baseline_id;
  std::optional<std::string> schema_version;
  std::optional<std::string> previous_schema_version;
  std::optional<GateEvaluationPolicy> policy;
  std::optional<TraceStoragePolicy> trace_policy;
  // The gate's fail_on checks: they name the checks behind a checker FAIL that
  // neither errors nor the score explain.
  std::vector<std::string> fail_on;
};

// Composes the gate verdict; changes neither the result nor the waivers.
GateVerdictResult compose_gate_verdict(const models::GateResult& gate_result,
                                       ComposeOptions options = {});

}  // namespace murdal::verdict
