// The composed gate verdict as the console and Markdown reports show it,
// beside the checker's verdict of the scored result they render. The
// `murdal check` front end fills it from the gate-check service's result.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "models/canonical.hpp"

namespace murdal::reporters {

struct AppliedWaiverLine {
  std::string waiver_id;
  std::string check_id;
  std::string entity_id;
  std::string rationale;
  std::string approved_by;
  std::optional<std::string> expires_at;
};

struct GateVerdictView {
  models::GateVerdict verdict = models::GateVerdict::PASS;  // the composed verdict
  bool requires_human_signoff = false;
  std::string approval_state;
  std::string signoff_status;
  std::vector<std::string> blocking_reasons;  // their text forms, in order
  std::vector<AppliedWaiverLine> waivers_applied;
};

// "W-2026-001: [COVERAGE_GAP] D1 — rationale (approved by X, expires Y)".
std::string applied_waiver_text(const AppliedWaiverLine& waiver);

// "required (approval PENDING, sign-off PENDING)".
std::string signoff_text(const GateVerdictView& view);

}  // namespace murdal::reporters
