/*
 * Checks sign-off requests against the project's runs, passes them to the sign-off store and
 * returns the stored records as JSON. A change looks up the run, parses the decision or state,
 * calls the pre hook, writes to the store and calls the post hook, in that order, so a bad
 * decision or an unknown run reaches neither the hooks nor the store. Reads bypass the hooks. The
 * methods share one state store for the runs and one sign-off store, which is opened on first use.
 */
#include "services/signoff_service.hpp"

#include "models/canonical.hpp"
#include "platform/unicode.hpp"

namespace murdal::services {
namespace {

Json summary(const signoff::SignoffRecord& r) {
  Json o = Json::object();
  o["signoff_id"] = r.signoff_id;
  o["run_id"] = r.run_id;
  o["decision"] = signoff::to_string(r.decision);
  o["state"] = signoff::to_string(r.state);
  o["reviewer"] = r.reviewer;
  o["timestamp"] = r.timestamp;
  return o;
}

Json list_entry(const signoff::SignoffRecord& r) {
  Json o = summary(r);
  o["rationale"] = r.rationale;
  return o;
}

// An omitted list and an empty one look the same to the store: both arrive as no value, not as a
// list of length zero.
std::optional<std::vector<std::string>> given(const std::vector<std::string>& list) {
  if (list.empty()) return std::nullopt;
  return list;
}

}  // namespace

// The parameter has been moved from by the time state_ is built, so state_ takes the member
// project_root_, which must stay declared before it. The clock is held by pointer and must outlive
// the service.
SignoffService::SignoffService(std::filesystem::path project_root, const Clock& clock)
    : project_root_(std::move(project_root)), clock_(&clock), state_(project_root_, clock) {}

signoff::SignoffStore& SignoffService::store() {
  // init() runs before the sign-off store is placed under murdal_dir(). If it throws, store_ stays
  // empty and the next call tries again; after a success the same store is reused.
  if (!store_) {
    state_.init();
    store_.emplace(state_.murdal_dir() / "signoffs", *clock_);
  }
  return *store_;
}

void SignoffService::require_run(const std::string& run_id) {
  if (!state_.get_run(run_id)) throw NotFoundError("Run not found: " + run_id);
}

Json SignoffService::create_signoff(const std::string& run_id, const std::string& decision,
                                    const std::string& reviewer, const std::string& rationale,
                                    const std::vector<std::string>& waiver_refs,
                                    const std::vector<std::string>& conditions) {
  require_run(run_id);
  const std::string lowered = unicode::to_lower(decision);
  try {
    // The parsed value is dropped, as the call serves as a check and the store takes the
    // lower-case text. "Approved" is stored as "approved", while the error message quotes the
    // decision as typed.
    signoff::signoff_decision_from_string(lowered);
  } catch (const models::ValueError&) {
    throw InvalidArgumentError("Invalid decision: " + decision +
                               ". Must be approved, rejected, or deferred");
  }
  // An override that throws here stops the action before the record is created. It sees the
  // decision as typed; the post hook sees the one in the record.
  _pre_action_hook("create_signoff",
                   {{"run_id", run_id}, {"decision", decision}, {"reviewer", reviewer}});
  signoff::SignoffRecord record = store().create({.run_id = run_id,
                                                  .decision = lowered,
                                                  .reviewer = reviewer,
                                                  .rationale = rationale,
                                                  .waiver_refs = given(waiver_refs),
                                                  .conditions = given(conditions)});
  _post_action_hook("create_signoff", {{"signoff_id", record.signoff_id},
                                       {"run_id", record.run_id},
                                       {"decision", signoff::to_string(record.decision)}});
  return summary(record);
}

Json SignoffService::list_signoffs() {
  Json list = Json::array();
  for (const auto& r : store().list_all()) list.push_back(list_entry(r));
  return list;
}

Json SignoffService::get_signoff_status(const std::string& run_id) {
  require_run(run_id);
  std::optional<signoff::SignoffRecord> latest = store().get_latest_for_run(run_id);
  Json o = Json::object();
  o["run_id"] = run_id;
  // The status tells whether a record exists, not what it decided: a run whose latest record is a
  // rejection is "SIGNED" too.
  o["status"] = latest ? "SIGNED" : "NONE";
  if (!latest) {
    o["signoff"] = nullptr;
    return o;
  }
  Json s = Json::object();
  s["signoff_id"] = latest->signoff_id;
  s["decision"] = signoff::to_string(latest->decision);
  s["state"] = signoff::to_string(latest->state);
  s["reviewer"] = latest->reviewer;
  s["timestamp"] = latest->timestamp;
  s["rationale"] = latest->rationale;
  o["signoff"] = s;
  return o;
}

Json SignoffService::transition_state(const std::string& run_id, const std::string& to_state,
                                      const std::string& reviewer, const std::string& rationale,
                                      const std::vector<std::string>& waiver_refs,
                                      const std::vector<std::string>& conditions) {
  require_run(run_id);
  signoff::SignoffState target;
  try {
    // The state is parsed as given, with no lower-casing as for a decision. The try covers the
    // parsing alone, so errors from the store's transition keep their own type.
    target = signoff::signoff_state_from_string(to_state);
  } catch (const models::ValueError&) {
    throw InvalidArgumentError("Invalid state: " + to_state);
  }
  _pre_action_hook("transition_state",
                   {{"run_id", run_id}, {"to_state", to_state}, {"reviewer", reviewer}});
  signoff::SignoffRecord record = store().transition({.run_id = run_id,
                                                      .to_state = target,
                                                      .reviewer = reviewer,
                                                      .rationale = rationale,
                                                      .waiver_refs = given(waiver_refs),
                                                      .conditions = given(conditions)});
  _post_action_hook("transition_state", {{"signoff_id", record.signoff_id},
                                         {"to_state", signoff::to_string(record.state)}});
  return summary(record);
}

Json SignoffService::lock_approval(const std::string& run_id, const std::string& reviewer,
                                   const std::string& rationale) {
  // Overrides of the hooks see this as a "transition_state" action with to_state "locked", not as
  // an action of its own.
  return transition_state(run_id, "locked", reviewer, rationale);
}

void SignoffService::require_not_locked(const std::string& run_id) {
  require_run(run_id);
  // Asking for the move out of LOCKED makes the state machine raise its own exception, so callers
  // catch the same type as for a refused transition.
  if (store().get_current_state(run_id) == signoff::SignoffState::LOCKED)
    signoff::validate_transition(signoff::SignoffState::LOCKED, signoff::SignoffState::PENDING);
}

}  // namespace murdal::services
