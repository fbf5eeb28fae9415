// Sign-off records: the human decisions on a run and its approval workflow, a
// small state machine (pending -> approved -> locked, rejected -> rework ->
// pending, ...). Every decision or transition is a new immutable JSON file in
// .murdal/signoffs/; a run's current state is that of its latest record.
// Writes are atomic and durable and run under the state folder's lock
// (.murdal/.lock), so ids stay unique and a transition is checked against the
// state it replaces, with several writing processes. Callers: the gate-check
// service (approval state of a new run) and the sign-off service of the HTTP
// interface.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.hpp"
#include "platform/error.hpp"
#include "platform/file_lock.hpp"
#include "platform/json_text.hpp"
#include "state/record_folder.hpp"

namespace murdal::signoff {

enum class SignoffDecision { APPROVED, REJECTED, DEFERRED };
std::string_view to_string(SignoffDecision decision);
// "approved", "rejected" or "deferred"; other text throws models::ValueError.
SignoffDecision signoff_decision_from_string(std::string_view text);
inline bool operator==(SignoffDecision a, std::string_view b) { return to_string(a) == b; }

enum class SignoffState { PENDING, APPROVED, REJECTED, DEFERRED, LOCKED, REWORK };
std::string_view to_string(SignoffState state);
// "pending", "approved", ... ; other text throws models::ValueError.
SignoffState signoff_state_from_string(std::string_view text);
inline bool operator==(SignoffState a, std::string_view b) { return to_string(a) == b; }

// From each state to the states that may follow it; locked is final.
const std::map<SignoffState, std::vector<SignoffState>>& VALID_TRANSITIONS();

class SignoffStateError : public Error {
 public:
  using Error::Error;
};

// True when the table allows the step; otherwise throws SignoffStateError
// "Invalid transition: {from} → {to}".
bool validate_transition(SignoffState from_state, SignoffState to_state);

// The decision written with a transition to `target` (pending -> deferred,
// locked -> approved, rework -> rejected, the others their own).
SignoffDecision decision_for_state(SignoffState target);

struct SignoffRecord {
  std::string signoff_id;  // S-YYYY-NNN
  std::string run_id;
  SignoffDecision decision = SignoffDecision::DEFERRED;
  std::string reviewer;
  std::string rationale;
  std::string timestamp;  // UTC timestamp of the record
  SignoffState state = SignoffState::PENDING;
  std::vector<std::string> waiver_refs;
  std::vector<std::string> conditions;

  // signoff_id, run_id, decision, state, reviewer, rationale, timestamp,
  // waiver_refs, conditions (state follows decision).
  Json to_dict() const;
  // Every key optional; an empty timestamp becomes the current time (in
  // memory). Throws models::ValueError for a decision or state out of range.
  static SignoffRecord from_dict(const Json& data, const Clock& clock = system_clock());
  friend bool operator==(const SignoffRecord&, const SignoffRecord&) = default;
};

// Arguments of SignoffStore::create (a decision without a state change).
struct NewSignoff {
  std::string run_id;
  std::string decision;  // "approved", "rejected" or "deferred", lower case
  std::string reviewer;
  std::string rationale;
  std::optional<std::vector<std::string>> waiver_refs;
  std::optional<std::vector<std::string>> conditions;
};

// Arguments of SignoffStore::transition.
struct SignoffTransition {
  std::string run_id;
  SignoffState to_state = SignoffState::PENDING;
  std::string reviewer;
  std::string rationale;
  std::optional<std::vector<std::string>> waiver_refs;
  std::optional<std::vector<std::string>> conditions;
};

class SignoffStore {
 public:
  static constexpr std::string_view TEMP_PREFIX = ".signoff_";

  // `signoff_dir` is normally .murdal/signoffs; writers lock ".lock" in its
  // parent folder (the state folder). Touches nothing on disk. The clock must
  // outlive the store.
  explicit SignoffStore(std::filesystem::path signoff_dir, const Clock& clock = system_clock());

  const std::filesystem::path& signoff_dir() const { return folder_.dir(); }

  void init();
  // Records a decision in state "pending" (the state machine does not move).
  // Throws models::ValueError for a decision text out of range.
  SignoffRecord create(const NewSignoff& args);
  std::vector<SignoffRecord> get_by_run_id(const std::string& run_id) const;
  // The run's record with the greatest timestamp (the earlier file on a tie).
  std::optional<SignoffRecord> get_latest_for_run(const std::string& run_id) const;
  // Every record in file-name order; files that cannot be read or name
  // another record than their file name are skipped with a warning.
  std::vector<SignoffRecord> list_all() const;
  std::optional<SignoffState> get_current_state(const std::string& run_id) const;
  // Moves the run to `to_state` (from "pending" when it has no record yet);
  // throws SignoffStateError and writes nothing for a step the table forbids.
  SignoffRecord transition(const SignoffTransition& args);
  // A transition to "locked"; only an approved run can be locked.
  SignoffRecord lock(const std::string& run_id, const std::string& reviewer,
                     const std::string& rationale = "");

  // Writes a new record's file; StateStoreError when that file exists.
  std::filesystem::path _save(const SignoffRecord& record);
  // The next S-YYYY-NNN after every file name present, readable or not.
  std::string _generate_id() const;
  void _atomic_write_json(const std::filesystem::path& path, const Json& data) const;

 private:
  std::filesystem::path save_unlocked(const SignoffRecord& record) const;
  SignoffRecord new_record(const std::string& run_id, SignoffDecision decision, SignoffState state,
                           const std::string& reviewer, const std::string& rationale,
                           const std::optional<std::vector<std::string>>& waiver_refs,
                           const std::optional<std::vector<std::string>>& conditions) const;

  state::RecordFolder folder_;
  const Clock* clock_;
};

}  // namespace murdal::signoff
