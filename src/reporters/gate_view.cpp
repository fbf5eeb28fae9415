/*
 * Builds the one-line texts for an applied waiver and for a required sign-off from the fields as
 * they stand.
 */
#include "reporters/gate_view.hpp"

namespace murdal::reporters {

std::string applied_waiver_text(const AppliedWaiverLine& w) {
  std::string text = w.waiver_id + ": [" + w.check_id + "] " + w.entity_id + " \u2014 " +
                     w.rationale + " (approved by " + w.approved_by;
  // An unset or empty expiry leaves only the approver in the brackets.
  if (w.expires_at && !w.expires_at->empty()) text += ", expires " + *w.expires_at;
  return text + ")";
}

std::string signoff_text(const GateVerdictView& view) {
  return "required (approval " + view.approval_state + ", sign-off " + view.signoff_status + ")";
}

}  // namespace murdal::reporters
