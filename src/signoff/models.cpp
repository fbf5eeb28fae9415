/*
 * Defines the text forms of sign-off decisions and states, the table of permitted state changes,
 * and the conversion of a record to and from JSON. The enum tables serve both directions, so text
 * written by to_dict is accepted again by from_dict. A state change uses two functions here:
 * validate_transition refuses a step the table lacks, and decision_for_state supplies the decision
 * stored beside the new state.
 */
#include <algorithm>
#include <array>
#include <utility>

#include "models/canonical.hpp"
#include "models/enum_text.hpp"
#include "platform/json_text.hpp"
#include "signoff/signoff.hpp"

namespace murdal::signoff {
namespace {

constexpr std::array<std::pair<SignoffDecision, std::string_view>, 3> kDecisions{{
    {SignoffDecision::APPROVED, "approved"},
    {SignoffDecision::REJECTED, "rejected"},
    {SignoffDecision::DEFERRED, "deferred"},
}};
// A new state needs an entry here for its text and a row in VALID_TRANSITIONS, where
// validate_transition looks it up.
constexpr std::array<std::pair<SignoffState, std::string_view>, 6> kStates{{
    {SignoffState::PENDING, "pending"},
    {SignoffState::APPROVED, "approved"},
    {SignoffState::REJECTED, "rejected"},
    {SignoffState::DEFERRED, "deferred"},
    {SignoffState::LOCKED, "locked"},
    {SignoffState::REWORK, "rework"},
}};

using json_text::text_of;
using json_text::text_or;

// A missing key and a value that is not an array both give an empty list, so these fields are
// optional when a record is read.
std::vector<std::string> text_list(const Json& data, const char* key) {
  std::vector<std::string> out;
  auto it = data.find(key);
  if (it == data.end() || !it->is_array()) return out;
  for (const auto& item : *it) out.push_back(text_of(item));
  return out;
}

}  // namespace

std::string_view to_string(SignoffDecision decision) {
  return models::enum_text(kDecisions, decision);
}
SignoffDecision signoff_decision_from_string(std::string_view text) {
  return models::enum_from_text(kDecisions, text, "SignoffDecision");
}
std::string_view to_string(SignoffState state) { return models::enum_text(kStates, state); }
SignoffState signoff_state_from_string(std::string_view text) {
  return models::enum_from_text(kStates, text, "SignoffState");
}

const std::map<SignoffState, std::vector<SignoffState>>& VALID_TRANSITIONS() {
  using S = SignoffState;
  // No state lists itself, so repeating a state is refused. A rejected run has to pass through
  // rework and pending before it can be approved and then locked. LOCKED keeps an empty row
  // because the lookup with at() would otherwise throw std::out_of_range instead of
  // SignoffStateError.
  static const std::map<S, std::vector<S>> table = {
      {S::PENDING, {S::APPROVED, S::REJECTED, S::DEFERRED}},
      {S::APPROVED, {S::LOCKED}},
      {S::REJECTED, {S::REWORK}},
      {S::DEFERRED, {S::PENDING}},
      {S::REWORK, {S::PENDING}},
      {S::LOCKED, {}},
  };
  return table;
}

// Never returns false: a forbidden step leaves by exception, so callers may ignore the result.
bool validate_transition(SignoffState from_state, SignoffState to_state) {
  const auto& allowed = VALID_TRANSITIONS().at(from_state);
  if (std::find(allowed.begin(), allowed.end(), to_state) == allowed.end()) {
    throw SignoffStateError("Invalid transition: " + std::string(to_string(from_state)) +
                            " \u2192 " + std::string(to_string(to_state)));
  }
  return true;
}

SignoffDecision decision_for_state(SignoffState target) {
  // LOCKED can only follow APPROVED, and REWORK only REJECTED, so both repeat the decision that
  // led to them. The default covers DEFERRED and PENDING, and would also take in a newly added
  // state without notice.
  switch (target) {
    case SignoffState::APPROVED:
    case SignoffState::LOCKED:
      return SignoffDecision::APPROVED;
    case SignoffState::REJECTED:
    case SignoffState::REWORK:
      return SignoffDecision::REJECTED;
    default:
      return SignoffDecision::DEFERRED;
  }
}

Json SignoffRecord::to_dict() const {
  Json out = Json::object();
  out["signoff_id"] = signoff_id;
  out["run_id"] = run_id;
  out["decision"] = to_string(decision);
  out["state"] = to_string(state);
  out["reviewer"] = reviewer;
  out["rationale"] = rationale;
  out["timestamp"] = timestamp;
  out["waiver_refs"] = waiver_refs;
  out["conditions"] = conditions;
  return out;
}

SignoffRecord SignoffRecord::from_dict(const Json& data, const Clock& clock) {
  if (!data.is_object()) throw Error("A sign-off record must be a JSON object");
  SignoffRecord r;
  r.signoff_id = text_or(data, "signoff_id", "");
  r.run_id = text_or(data, "run_id", "");
  // A missing decision reads as deferred and a missing state, below, as pending, matching the
  // member defaults. Text that is present but not in the tables throws.
  r.decision = signoff_decision_from_string(text_or(data, "decision", "deferred"));
  r.reviewer = text_or(data, "reviewer", "");
  r.rationale = text_or(data, "rationale", "");
  r.timestamp = text_or(data, "timestamp", "");
  r.state = signoff_state_from_string(text_or(data, "state", "pending"));
  r.waiver_refs = text_list(data, "waiver_refs");
  r.conditions = text_list(data, "conditions");
  // The filled-in time is not written back, so reading the same undated file twice can give two
  // different timestamps.
  if (r.timestamp.empty()) r.timestamp = clock_text::format_timestamp(clock.now());
  return r;
}

}  // namespace murdal::signoff
