/*
 * Keeps waivers as one JSON file each, named after the waiver id, and runs creation, expiry,
 * revocation and matching on top of those files. Nothing is cached between calls. save, create,
 * revoke and select_active take the lock before they write; plain reads take none, which is why
 * select_active and revoke read a record again once they hold it. match_violations builds on the
 * rest to sort waiver ids into three lists.
 */
#include "state/store.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "platform/atomic_file.hpp"
#include "waiver/waiver.hpp"

namespace murdal::waiver {
namespace {

namespace fs = std::filesystem;

// Ids become file names; one that could leave the folder names no waiver.
bool is_safe_id(const std::string& id) {
  return !id.empty() && id != "." && id != ".." &&
         id.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

// unique removes only equal neighbours, so the sort must come first. The order is by text:
// W-2026-1000 comes before W-2026-999.
std::vector<std::string> sorted_unique(std::vector<std::string> ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

}  // namespace

WaiverStore::WaiverStore(fs::path waivers_dir, const Clock& clock)
    : waivers_dir_(std::move(waivers_dir)), clock_(&clock) {}

void WaiverStore::init() { atomic_file::create_directories(waivers_dir_); }

FileLock WaiverStore::lock_for_write() const {
  // The folder comes first because the lock file lives in its parent, which must exist too. The
  // caller must keep the returned object for as long as it needs the lock.
  atomic_file::create_directories(waivers_dir_);
  return FileLock(waivers_dir_.parent_path() / ".lock");
}

fs::path WaiverStore::file_of(const std::string& waiver_id) const {
  return waivers_dir_ / (waiver_id + ".json");
}

void WaiverStore::_atomic_write_json(const fs::path& path, const Json& data) const {
  state::_atomic_write_json(path, data, TEMP_PREFIX);
}

// The caller must already hold the lock from lock_for_write. Both checks come before the write, so
// a refused waiver leaves no file.
void WaiverStore::write_unlocked(const Waiver& waiver) const {
  validate_waiver(waiver);
  if (!is_safe_id(waiver.waiver_id))
    throw WaiverValidationError("waiver_id must not contain a path separator: " + waiver.waiver_id);
  _atomic_write_json(file_of(waiver.waiver_id), waiver.to_dict());
}

fs::path WaiverStore::save(const Waiver& waiver) {
  // Checked before the lock as well, so an invalid waiver neither creates the folder nor waits for
  // other writers.
  validate_waiver(waiver);
  FileLock lock = lock_for_write();
  if (waiver.created_at.empty()) {
    // A waiver always carries its creation time.
    Waiver stamped = waiver;
    stamped.created_at = clock_text::format_timestamp(clock_->now());
    write_unlocked(stamped);
  } else {
    write_unlocked(waiver);
  }
  return file_of(waiver.waiver_id);
}

Waiver WaiverStore::create(const NewWaiver& args) {
  Waiver w;
  w.check_id = args.check_id;
  w.entity_id = args.entity_id;
  w.rationale = args.rationale;
  w.approved_by = args.approved_by;
  w.created_at = clock_text::format_timestamp(clock_->now());
  w.expires_at = args.expires_at;
  w.scope = waiver_scope_from_string(args.scope);
  w.status = WaiverStatus::ACTIVE;
  w.baseline_id = args.baseline_id;

  // Id choice and write under one lock, so two writers never take one id.
  FileLock lock = lock_for_write();
  w.waiver_id = args.waiver_id.value_or("");
  if (w.waiver_id.empty()) {
    std::vector<std::string> existing;
    for (const auto& known : list_all()) existing.push_back(known.waiver_id);
    // Files that do not read as waivers still hold their number.
    for (const auto& file : state::list_json_files(waivers_dir_))
      existing.push_back(file.stem().string());
    w.waiver_id = generate_waiver_id(existing, *clock_);
  }
  write_unlocked(w);
  return w;
}

std::optional<Waiver> WaiverStore::get(const std::string& waiver_id) const {
  if (!is_safe_id(waiver_id)) return std::nullopt;
  std::optional<Json> data = state::read_record_file(file_of(waiver_id));
  if (!data) return std::nullopt;
  return Waiver::from_dict(*data, *clock_);
}

std::vector<Waiver> WaiverStore::list_all() const {
  std::vector<Waiver> waivers;
  for (const auto& file : state::list_json_files(waivers_dir_)) {
    if (std::optional<Json> data = state::read_record_file(file))
      waivers.push_back(Waiver::from_dict(*data, *clock_));
  }
  return waivers;
}

std::vector<Waiver> WaiverStore::get_active_waivers(const std::optional<std::string>& baseline_id,
                                                    bool auto_expire) {
  return select_active(list_all(), baseline_id, auto_expire);
}

std::vector<Waiver> WaiverStore::select_active(std::vector<Waiver> waivers,
                                               const std::optional<std::string>& baseline_id,
                                               bool auto_expire) {
  const TimePoint now = clock_->now();
  // is_active gets this frozen time, so it and the expiry test below judge a waiver by the same
  // instant; a second clock reading could give a different answer.
  const FixedClock at_now(now);
  std::optional<FileLock> lock;  // taken only when a waiver must be rewritten
  std::vector<Waiver> active;
  for (Waiver& w : waivers) {
    std::optional<TimePoint> until = w.expiry();
    // This runs before the baseline filter, so overdue waivers of other baselines are marked too.
    // With auto_expire off they fall through to is_active, which drops them without touching the
    // file.
    if (auto_expire && w.status == WaiverStatus::ACTIVE && until && *until <= now) {
      if (!lock) lock.emplace(lock_for_write());
      // Re-read under the lock: another process may have revoked it meanwhile.
      std::optional<Waiver> current = get(w.waiver_id);
      Waiver expired = current ? *current : w;
      // A waiver revoked or already marked expired in the meantime keeps its status on disk;
      // either way it is left out of the result.
      if (expired.status == WaiverStatus::ACTIVE) {
        expired.status = WaiverStatus::EXPIRED;
        write_unlocked(expired);
      }
      continue;
    }
    if (!w.is_active(at_now)) continue;
    if (w.scope == WaiverScope::BASELINE && baseline_id && !baseline_id->empty() && w.baseline_id &&
        !w.baseline_id->empty() && *w.baseline_id != *baseline_id)
      continue;
    active.push_back(std::move(w));
  }
  return active;
}

std::vector<Waiver> WaiverStore::get_expired_waivers() const {
  std::vector<Waiver> expired;
  // Goes by the stored status alone: a waiver past its date but not yet marked is not returned.
  for (Waiver& w : list_all())
    if (w.status == WaiverStatus::EXPIRED) expired.push_back(std::move(w));
  return expired;
}

std::optional<Waiver> WaiverStore::revoke(const std::string& waiver_id, const std::string& reason) {
  if (!is_safe_id(waiver_id)) return std::nullopt;
  std::error_code ec;
  // An unknown id returns before lock_for_write, which would create the folder.
  if (!fs::exists(file_of(waiver_id), ec)) return std::nullopt;
  FileLock lock = lock_for_write();
  std::optional<Waiver> w = get(waiver_id);
  if (!w) return std::nullopt;
  w->status = WaiverStatus::REVOKED;
  if (!reason.empty()) w->rationale += " [REVOKED: " + reason + "]";
  if (!is_safe_id(w->waiver_id))
    throw WaiverValidationError("waiver_id must not contain a path separator: " + w->waiver_id);
  // Written directly and not through write_unlocked, so validate_waiver does not run and a record
  // with, say, a blank approver can still be revoked.
  _atomic_write_json(file_of(w->waiver_id), w->to_dict());
  return w;
}

WaiverMatch WaiverStore::match_violations(const std::vector<models::Violation>& violations,
                                          const std::optional<std::string>& baseline_id) {
  // Must come before list_all: it marks overdue waivers on disk, and the loop below finds them by
  // that status.
  const std::vector<Waiver> active = get_active_waivers(baseline_id, true);
  WaiverMatch match;
  for (const auto& w : list_all())
    if (w.status == WaiverStatus::EXPIRED) match.expired.push_back(w.waiver_id);
  for (const auto& w : active) {
    // One covered violation is enough to put a waiver in matched; with no violations at all, the
    // active ones end up in unmatched.
    const bool covers = std::any_of(violations.begin(), violations.end(), [&](const auto& v) {
      std::optional<std::string> entity =
          v.entity_id.empty() ? std::nullopt : std::optional<std::string>(v.entity_id);
      return w.matches_violation(v.check_id, entity, baseline_id);
    });
    (covers ? match.matched : match.unmatched).push_back(w.waiver_id);
  }
  match.matched = sorted_unique(std::move(match.matched));
  match.unmatched = sorted_unique(std::move(match.unmatched));
  match.expired = sorted_unique(std::move(match.expired));
  return match;
}

}  // namespace murdal::waiver
