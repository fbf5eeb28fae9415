/*
 * Keeps each sign-off as a JSON file of its own and works out a run's state from those files
 * instead of storing it separately. Creating and transitioning hold the folder lock from the first
 * read to the final write, so the id and the state they rely on cannot go stale among writers that
 * take the same lock. The lookups take no lock and all go through list_all, so asking about one
 * run reads the whole folder.
 */
#include <algorithm>
#include <utility>

#include "platform/atomic_file.hpp"
#include "signoff/signoff.hpp"

namespace murdal::signoff {
namespace {

namespace fs = std::filesystem;

state::RecordForm signoff_form() {
  return {.kind = "sign-off",
          .id_key = "signoff_id",
          .temp_prefix = SignoffStore::TEMP_PREFIX,
          .logger = "src.signoff.store"};
}

}  // namespace

SignoffStore::SignoffStore(fs::path signoff_dir, const Clock& clock)
    : folder_(std::move(signoff_dir), signoff_form()), clock_(&clock) {}

void SignoffStore::init() {
  // The check comes first, so nothing is created when the folder is refused.
  state::refuse_linked_folder(folder_.dir(), "write");
  atomic_file::create_directories(folder_.dir());
}

void SignoffStore::_atomic_write_json(const fs::path& path, const Json& data) const {
  state::_atomic_write_json(path, data, TEMP_PREFIX);
}

// For callers that already hold the folder lock. _save takes that lock itself and is meant for
// calls from outside.
fs::path SignoffStore::save_unlocked(const SignoffRecord& record) const {
  return folder_.write_new(record.signoff_id, record.to_dict());
}

fs::path SignoffStore::_save(const SignoffRecord& record) {
  FileLock lock = folder_.lock();
  return save_unlocked(record);
}

std::string SignoffStore::_generate_id() const {
  // Every file name counts, readable or not: no new record takes its place.
  return folder_.next_id("S-" + clock_text::format_utc(clock_->now(), "%Y") + "-");
}

// Fills a record in memory only. The id it picks is not reserved, so the caller must hold the lock
// until the record is written.
SignoffRecord SignoffStore::new_record(
    const std::string& run_id, SignoffDecision decision, SignoffState state,
    const std::string& reviewer, const std::string& rationale,
    const std::optional<std::vector<std::string>>& waiver_refs,
    const std::optional<std::vector<std::string>>& conditions) const {
  SignoffRecord r;
  r.signoff_id = _generate_id();
  r.run_id = run_id;
  r.decision = decision;
  r.reviewer = reviewer;
  r.rationale = rationale;
  r.timestamp = clock_text::format_timestamp(clock_->now());
  r.state = state;
  // Absent lists are stored as empty ones, so a reader need not tell the two apart.
  r.waiver_refs = waiver_refs.value_or(std::vector<std::string>{});
  r.conditions = conditions.value_or(std::vector<std::string>{});
  return r;
}

SignoffRecord SignoffStore::create(const NewSignoff& args) {
  // Parsed before the lock is taken, so a bad decision text fails without waiting for other
  // writers.
  const SignoffDecision decision = signoff_decision_from_string(args.decision);
  FileLock lock = folder_.lock();
  // Reading the records first fails on one out of range, as the state does.
  list_all();
  SignoffRecord r = new_record(args.run_id, decision, SignoffState::PENDING, args.reviewer,
                               args.rationale, args.waiver_refs, args.conditions);
  save_unlocked(r);
  return r;
}

std::vector<SignoffRecord> SignoffStore::list_all() const {
  std::vector<SignoffRecord> records;
  // from_dict throws on a decision or state out of range, which ends the read for all runs, not
  // just for the one the record belongs to.
  for (const Json& data : folder_.read_all())
    records.push_back(SignoffRecord::from_dict(data, *clock_));
  return records;
}

std::vector<SignoffRecord> SignoffStore::get_by_run_id(const std::string& run_id) const {
  std::vector<SignoffRecord> records = list_all();
  // remove_if keeps the remaining records in their file-name order, which the tie rule in
  // get_latest_for_run depends on.
  records.erase(std::remove_if(records.begin(), records.end(),
                               [&](const SignoffRecord& r) { return r.run_id != run_id; }),
                records.end());
  return records;
}

std::optional<SignoffRecord> SignoffStore::get_latest_for_run(const std::string& run_id) const {
  std::vector<SignoffRecord> records = get_by_run_id(run_id);
  if (records.empty()) return std::nullopt;
  // The first of the greatest timestamps, as a stable newest-first sort gives.
  auto latest = records.begin();
  // Timestamps are compared as text, which follows time only while they share one format. The
  // strict comparison keeps the earlier record on a tie; ">=" would pick the last.
  for (auto it = records.begin(); it != records.end(); ++it)
    if (it->timestamp > latest->timestamp) latest = it;
  return *latest;
}

// No value means the run has no record at all, which differs from a recorded "pending". transition
// treats both as pending.
std::optional<SignoffState> SignoffStore::get_current_state(const std::string& run_id) const {
  std::optional<SignoffRecord> latest = get_latest_for_run(run_id);
  if (!latest) return std::nullopt;
  return latest->state;
}

SignoffRecord SignoffStore::transition(const SignoffTransition& args) {
  // Under the lock, so the step is checked against the state it replaces.
  FileLock lock = folder_.lock();
  const SignoffState current = get_current_state(args.run_id).value_or(SignoffState::PENDING);
  // Throws before an id is chosen or a file written, so a refused step leaves the folder as it
  // was.
  validate_transition(current, args.to_state);
  SignoffRecord r = new_record(args.run_id, decision_for_state(args.to_state), args.to_state,
                               args.reviewer, args.rationale, args.waiver_refs, args.conditions);
  save_unlocked(r);
  return r;
}

SignoffRecord SignoffStore::lock(const std::string& run_id, const std::string& reviewer,
                                 const std::string& rationale) {
  // Locks the run's workflow, not the folder; transition takes the file lock. Waiver references
  // and conditions are left out and so are stored as empty lists.
  return transition({.run_id = run_id,
                     .to_state = SignoffState::LOCKED,
                     .reviewer = reviewer,
                     .rationale = rationale});
}

}  // namespace murdal::signoff
