// Decision of the revision review: turns the change-rule results into a
// GateResult (FAIL on any error, else WARN on any warning, else PASS) and
// renders that result as the JSON report. Called by `murdal review`.
#pragma once

#include <string>
#include <vector>

#include "models/canonical.hpp"
#include "platform/clock.hpp"
#include "platform/json_text.hpp"

namespace murdal::decision {

inline constexpr const char* DECISION_VERSION = "0.1.0";

// Only the severities of the results count; the events are carried along in
// diff_summary and counted in the metadata. Never fails.
models::GateResult decide(const std::vector<models::RuleResult>& rule_results,
                          const std::vector<models::DiffEvent>& diff_events,
                          const Clock& clock = system_clock());

}  // namespace murdal::decision
