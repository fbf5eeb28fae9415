// SignoffService: human sign-offs of a run and its approval workflow, over the
// sign-off store in .murdal/signoffs. Used by the sign-off endpoints and
// `murdal signoff`. Bad input and missing runs raise InvalidArgumentError;
// the store's SignoffStateError (a move the state machine forbids) and every
// other failure pass through.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.hpp"
#include "platform/json_text.hpp"
#include "services/errors.hpp"
#include "signoff/signoff.hpp"
#include "state/store.hpp"

namespace murdal::services {

// A move the approval state machine forbids ("Invalid transition: a → b").
using SignoffStateError = signoff::SignoffStateError;

class SignoffService {
 public:
  explicit SignoffService(std::filesystem::path project_root, const Clock& clock = system_clock());
  virtual ~SignoffService() = default;

  // signoff_id, run_id, decision, state, reviewer, timestamp. The decision is
  // taken in lower case.
  Json create_signoff(const std::string& run_id, const std::string& decision,
                      const std::string& reviewer, const std::string& rationale = "",
                      const std::vector<std::string>& waiver_refs = {},
                      const std::vector<std::string>& conditions = {});
  // Every record as the store lists it, each with its rationale.
  Json list_signoffs();
  // run_id, status ("NONE" or "SIGNED"), signoff (the latest record or null).
  Json get_signoff_status(const std::string& run_id);
  // Moves the run's approval state; `to_state` is a state value in lower case.
  Json transition_state(const std::string& run_id, const std::string& to_state,
                        const std::string& reviewer, const std::string& rationale = "",
                        const std::vector<std::string>& waiver_refs = {},
                        const std::vector<std::string>& conditions = {});
  // A transition to "locked", which the state machine allows only from "approved".
  Json lock_approval(const std::string& run_id, const std::string& reviewer,
                     const std::string& rationale = "");
  // Throws SignoffStateError when the run is locked: a decision recorded now
  // would put it back to pending, which the state machine never allows from
  // its final state. For front ends that must not reopen a locked run.
  void require_not_locked(const std::string& run_id);

 protected:
  // Called around each changing action; they do nothing yet. They are where
  // authentication, authorisation, audit or notification would go.
  virtual void _pre_action_hook(const std::string& /*action*/, const Json& /*context*/) {}
  virtual void _post_action_hook(const std::string& /*action*/, const Json& /*context*/) {}

 private:
  void require_run(const std::string& run_id);
  signoff::SignoffStore& store();

  std::filesystem::path project_root_;
  const Clock* clock_;
  state::StateStore state_;
  std::optional<signoff::SignoffStore> store_;
};

}  // namespace murdal::services
