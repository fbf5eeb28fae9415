/*
 * Keeps each waiver as a JSON record in a folder and works out which of them count for a run.
 * Saving, creating, revoking and expiring take the folder lock before writing, while plain reads
 * go without it. Asking for active waivers can itself write: with auto_expire on, an active record
 * past its date is rewritten as expired. match_violations depends on that side effect for its
 * expired list.
 */
#include <algorithm>
#include <set>
#include <utility>

#include "platform/atomic_file.hpp"
#include "platform/logging.hpp"
#include "waiver/waiver.hpp"

namespace murdal::waiver {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> sorted_unique(std::vector<std::string> ids) {
  // std::unique drops only neighbouring duplicates, so the sort has to come first.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

state::RecordForm waiver_form() {
  return {.kind = "waiver",
          .id_key = "waiver_id",
          .temp_prefix = WaiverStore::TEMP_PREFIX,
          .logger = "src.waiver.store"};
}

}  // namespace

WaiverStore::WaiverStore(fs::path waivers_dir, const Clock& clock)
    : folder_(std::move(waivers_dir), waiver_form()), clock_(&clock) {}

void WaiverStore::init() {
  state::refuse_linked_folder(folder_.dir(), "write");
  atomic_file::create_directories(folder_.dir());
}

void WaiverStore::_atomic_write_json(const fs::path& path, const Json& data) const {
  state::_atomic_write_json(path, data, TEMP_PREFIX);
}

void WaiverStore::write_unlocked(const Waiver& waiver) const {
  // Throws before anything is written, and the warnings are dropped. The caller must already hold
  // the folder lock.
  validate_waiver(waiver);
  folder_.write(waiver.waiver_id, waiver.to_dict());
}

fs::path WaiverStore::save(const Waiver& waiver) {
  // Checked before locking, so an invalid waiver fails without touching the folder.
  validate_waiver(waiver);
  FileLock lock = folder_.lock();
  if (waiver.created_at.empty()) {
    // A waiver always carries its creation time.
    Waiver stamped = waiver;
    stamped.created_at = clock_text::format_timestamp(clock_->now());
    write_unlocked(stamped);
  } else {
    write_unlocked(waiver);
  }
  return folder_.file_of(waiver.waiver_id);
}

Waiver WaiverStore::create(const NewWaiver& args) {
  Waiver w;
  w.check_id = args.check_id;
  w.entity_id = args.entity_id;
  w.rationale = args.rationale;
  w.approved_by = args.approved_by;
  w.created_at = clock_text::format_timestamp(clock_->now());
  w.expires_at = args.expires_at;
  // Unknown scope text throws here, before the lock is taken and an id chosen.
  w.scope = waiver_scope_from_string(args.scope);
  w.status = WaiverStatus::ACTIVE;
  w.baseline_id = args.baseline_id;

  // Id choice and write under one lock, so two writers never take one id.
  FileLock lock = folder_.lock();
  // An empty id counts as none given, and one is then generated.
  w.waiver_id = args.waiver_id.value_or("");
  // Every file name counts, readable or not: no new waiver takes its place.
  if (w.waiver_id.empty()) w.waiver_id = generate_waiver_id(folder_.ids(), *clock_);
  // Has to follow the choice of id, since a waiver without one is rejected.
  validate_waiver(w);
  folder_.write_new(w.waiver_id, w.to_dict());
  return w;
}

std::optional<Waiver> WaiverStore::get(const std::string& waiver_id) const {
  std::optional<Json> data = folder_.read(waiver_id);
  if (!data) return std::nullopt;
  return Waiver::from_dict(*data, *clock_);
}

std::vector<Waiver> WaiverStore::list_all() const {
  std::vector<Waiver> waivers;
  // A record that from_dict rejects, for example for an unknown status, makes the whole listing
  // throw.
  for (const Json& data : folder_.read_all()) waivers.push_back(Waiver::from_dict(data, *clock_));
  return waivers;
}

std::vector<Waiver> WaiverStore::get_active_waivers(const std::optional<std::string>& baseline_id,
                                                    bool auto_expire) {
  return select_active(list_all(), baseline_id, auto_expire);
}

void WaiverStore::mark_expired(const Waiver& waiver, std::optional<FileLock>& lock) {
  try {
    // The caller owns the lock: the first waiver to expire in a pass takes it, later ones reuse
    // it, and it is released when select_active returns.
    if (!lock) lock.emplace(folder_.lock());
    // Re-read under the lock: another process may have revoked it meanwhile.
    std::optional<Waiver> current = get(waiver.waiver_id);
    if (!current || current->status != WaiverStatus::ACTIVE) return;
    current->status = WaiverStatus::EXPIRED;
    write_unlocked(*current);
  } catch (const WaiverValidationError&) {
    // An invalid record is passed on to the caller, unlike the errors below, which are only
    // logged.
    throw;
  } catch (const Error& e) {
    // Expired it is, written down or not (a read-only checkout, say).
    logging::get("src.waiver.store")
        ->warn("Waiver {} has expired but cannot be marked so in {}: {}", waiver.waiver_id,
               folder_.file_of(waiver.waiver_id).string(), e.what());
  }
}

std::vector<Waiver> WaiverStore::select_active(std::vector<Waiver> waivers,
                                               const std::optional<std::string>& baseline_id,
                                               bool auto_expire) {
  const TimePoint now = clock_->now();
  // The whole pass uses one moment. With a running clock, a waiver could pass the date test below
  // and then be inactive in is_active a moment later, dropped without being marked.
  const FixedClock at_now(now);
  std::optional<FileLock> lock;  // taken only when a waiver must be rewritten
  std::vector<Waiver> active;
  for (Waiver& w : waivers) {
    std::optional<TimePoint> until = w.expiry();
    if (auto_expire && w.status == WaiverStatus::ACTIVE && until && *until <= now) {
      mark_expired(w, lock);
      // Left out whether or not the new status could be written.
      continue;
    }
    // With auto_expire off, waivers past their date are dropped here and their records stay as
    // they are.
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
  for (Waiver& w : list_all())
    if (w.status == WaiverStatus::EXPIRED) expired.push_back(std::move(w));
  return expired;
}

std::optional<Waiver> WaiverStore::revoke(const std::string& waiver_id, const std::string& reason) {
  if (!folder_.exists(waiver_id)) return std::nullopt;  // writes nothing, not even the lock
  FileLock lock = folder_.lock();
  // Read again under the lock, because the record may have gone or changed since the check above.
  std::optional<Waiver> w = get(waiver_id);
  if (!w) return std::nullopt;
  w->status = WaiverStatus::REVOKED;
  // The reason is appended, so the original rationale survives: "Legacy part" becomes "Legacy part
  // [REVOKED: replaced]".
  if (!reason.empty()) w->rationale += " [REVOKED: " + reason + "]";
  // Skips validate_waiver, so a record that lacks, say, an approver can still be revoked.
  folder_.write(waiver_id, w->to_dict());  // the file it was read from
  return w;
}

WaiverMatch WaiverStore::match_violations(const std::vector<models::Violation>& violations,
                                          const std::optional<std::string>& baseline_id) {
  // Must run before the listing below: it marks the waivers that are due, and these then show up
  // as expired. The expired list is not narrowed by baseline, unlike the active one.
  const std::vector<Waiver> active = get_active_waivers(baseline_id, true);
  WaiverMatch match;
  for (const auto& w : list_all())
    if (w.status == WaiverStatus::EXPIRED) match.expired.push_back(w.waiver_id);
  for (const auto& w : active) {
    // One covered violation is enough to count the waiver as matched.
    const bool covers = std::any_of(violations.begin(), violations.end(), [&](const auto& v) {
      // An empty entity id is passed as absent; matches_violation would treat both the same.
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
