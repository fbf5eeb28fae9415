/*
 * Keeps each sign-off as its own JSON file and works out a run's state by reading the files back
 * and taking the newest record. The writers create and transition take the folder lock first, then
 * build a record with new_record and write it with save_unlocked; lock is a transition with a
 * fixed target. Ids come from scanning the folder, so the scan and the write must happen under the
 * same lock. The read methods take no lock themselves.
 */
#include "state/store.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <utility>

#include "platform/atomic_file.hpp"
#include "signoff/signoff.hpp"

namespace murdal::signoff {
namespace {

namespace fs = std::filesystem;

bool is_safe_id(const std::string& id) {
  // The explicit length 3 makes the NUL character part of the forbidden set; without it the string
  // would end after the backslash.
  return !id.empty() && id != "." && id != ".." &&
         id.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

// The number after `prefix`, when the rest of `id` is a whole number.
std::optional<unsigned long long> sequence_of(const std::string& id, const std::string& prefix) {
  // With prefix "S-2025-", the id "S-2025-012" gives 12. The bare prefix, "S-2025-12a" and a
  // number too large for the type all give nothing.
  if (!id.starts_with(prefix) || id.size() == prefix.size()) return std::nullopt;
  const char* first = id.data() + prefix.size();
  const char* last = id.data() + id.size();
  unsigned long long number = 0;
  auto [end, ec] = std::from_chars(first, last, number);
  if (ec != std::errc() || end != last) return std::nullopt;
  return number;
}

}  // namespace

SignoffStore::SignoffStore(fs::path signoff_dir, const Clock& clock)
    : signoff_dir_(std::move(signoff_dir)), clock_(&clock) {}

void SignoffStore::init() { atomic_file::create_directories(signoff_dir_); }

FileLock SignoffStore::lock_for_write() const {
  // The folder has to exist before the lock is taken, since the lock file lives in its parent.
  // Callers keep the returned lock in a local variable until their write is done.
  atomic_file::create_directories(signoff_dir_);
  return FileLock(signoff_dir_.parent_path() / ".lock");
}

void SignoffStore::_atomic_write_json(const fs::path& path, const Json& data) const {
  state::_atomic_write_json(path, data, TEMP_PREFIX);
}

// The caller must already hold the write lock. The id becomes the file name, so it is checked
// before a path is built from it, and saving a second record with the same id targets the same
// file.
fs::path SignoffStore::save_unlocked(const SignoffRecord& record) const {
  if (!is_safe_id(record.signoff_id))
    throw Error("signoff_id must not contain a path separator: " + record.signoff_id);
  const fs::path path = signoff_dir_ / (record.signoff_id + ".json");
  _atomic_write_json(path, record.to_dict());
  return path;
}

fs::path SignoffStore::_save(const SignoffRecord& record) {
  FileLock lock = lock_for_write();
  return save_unlocked(record);
}

// Returns one more than the highest number used in the current UTC year, so gaps stay unfilled:
// 001 and 004 lead to 005. Numbering restarts at 001 with a new year. The result is unique only
// while the caller holds the write lock until the record is saved.
std::string SignoffStore::_generate_id() const {
  const std::string prefix = "S-" + clock_text::format_utc(clock_->now(), "%Y") + "-";
  unsigned long long highest = 0;
  for (const auto& record : list_all())
    highest = std::max(highest, sequence_of(record.signoff_id, prefix).value_or(0));
  // Files that do not read as records still hold their number.
  for (const auto& file : state::list_json_files(signoff_dir_))
    highest = std::max(highest, sequence_of(file.stem().string(), prefix).value_or(0));
  // Three digits is a minimum width: 7 becomes "007", while 1000 is written in full.
  return prefix + fmt::format("{:03d}", highest + 1);
}

// Builds the record without writing it. It must run under the write lock because it picks the next
// id. Absent waiver_refs or conditions become empty lists.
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
  r.waiver_refs = waiver_refs.value_or(std::vector<std::string>{});
  r.conditions = conditions.value_or(std::vector<std::string>{});
  return r;
}

SignoffRecord SignoffStore::create(const NewSignoff& args) {
  // Parsed before the lock is taken, so a bad decision text throws without touching the disk.
  const SignoffDecision decision = signoff_decision_from_string(args.decision);
  FileLock lock = lock_for_write();
  SignoffRecord r = new_record(args.run_id, decision, SignoffState::PENDING, args.reviewer,
                               args.rationale, args.waiver_refs, args.conditions);
  save_unlocked(r);
  return r;
}

std::vector<SignoffRecord> SignoffStore::list_all() const {
  std::vector<SignoffRecord> records;
  for (const auto& file : state::list_json_files(signoff_dir_)) {
    if (std::optional<Json> data = state::read_record_file(file))
      records.push_back(SignoffRecord::from_dict(*data, *clock_));
  }
  return records;
}

std::vector<SignoffRecord> SignoffStore::get_by_run_id(const std::string& run_id) const {
  std::vector<SignoffRecord> records = list_all();
  // Removal keeps the remaining records in file-name order, which get_latest_for_run relies on to
  // settle ties.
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
  // Timestamps are compared as text, which matches time order only while they share one fixed
  // format. The strict comparison keeps the earlier record when two are equal.
  for (auto it = records.begin(); it != records.end(); ++it)
    if (it->timestamp > latest->timestamp) latest = it;
  return *latest;
}

std::optional<SignoffState> SignoffStore::get_current_state(const std::string& run_id) const {
  std::optional<SignoffRecord> latest = get_latest_for_run(run_id);
  if (!latest) return std::nullopt;
  return latest->state;
}

SignoffRecord SignoffStore::transition(const SignoffTransition& args) {
  // Under the lock, so the step is checked against the state it replaces.
  FileLock lock = lock_for_write();
  // A run without records counts as pending, so it can be approved straight away, but locking it
  // throws before an id is chosen or a file written.
  const SignoffState current = get_current_state(args.run_id).value_or(SignoffState::PENDING);
  validate_transition(current, args.to_state);
  SignoffRecord r = new_record(args.run_id, decision_for_state(args.to_state), args.to_state,
                               args.reviewer, args.rationale, args.waiver_refs, args.conditions);
  save_unlocked(r);
  return r;
}

SignoffRecord SignoffStore::lock(const std::string& run_id, const std::string& reviewer,
                                 const std::string& rationale) {
  // The lists left out here are saved empty; the waivers and conditions of the approval stay in
  // its own record and are not copied.
  return transition({.run_id = run_id,
                     .to_state = SignoffState::LOCKED,
                     .reviewer = reviewer,
                     .rationale = rationale});
}

}  // namespace murdal::signoff
