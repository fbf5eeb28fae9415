/*
 * Sorts the rule results into errors and warnings, keeping their order, and reads the verdict off
 * which of the two lists is filled.
 */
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
  // Whatever is not ERROR counts as a warning, so two warnings and no error end as WARN, and an
  // empty result list ends as PASS.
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

}  // namespace murdal::decision
