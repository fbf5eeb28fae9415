// Waivers: a finding accepted knowingly, with a rationale and an approver. A
// blocking finding that an active waiver covers makes the gate CONDITIONAL
// instead of FAIL. One JSON file per waiver in .murdal/waivers/; waivers are
// never deleted: expiry and revocation only change the status in the file.
// Writes are atomic and durable and run under the state folder's lock
// (.murdal/.lock), so ids stay unique with several writing processes.
// Callers: the gate-check service (active waivers of a baseline) and the
// waiver service of the HTTP interface.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/canonical.hpp"
#include "platform/clock.hpp"
#include "platform/error.hpp"
#include "platform/file_lock.hpp"
#include "platform/json_text.hpp"
#include "state/record_folder.hpp"

namespace murdal::waiver {

enum class WaiverScope { ENTITY, PROJECT, BASELINE };
std::string_view to_string(WaiverScope scope);
// "entity", "project" or "baseline"; other text throws models::ValueError.
WaiverScope waiver_scope_from_string(std::string_view text);
inline bool operator==(WaiverScope a, std::string_view b) { return to_string(a) == b; }

enum class WaiverStatus { ACTIVE, EXPIRED, REVOKED };
std::string_view to_string(WaiverStatus status);
// "active", "expired" or "revoked"; other text throws models::ValueError.
WaiverStatus waiver_status_from_string(std::string_view text);
inline bool operator==(WaiverStatus a, std::string_view b) { return to_string(a) == b; }

class WaiverValidationError : public Error {
 public:
  using Error::Error;
};

// A non-fatal finding about a waiver.
struct WaiverValidationWarning {
  std::string code;
  std::string message;

  std::string to_string() const;  // "[code] message"
  std::string repr() const;       // WaiverValidationWarning(code='...', message='...')
  friend bool operator==(const WaiverValidationWarning&, const WaiverValidationWarning&) = default;
};

struct Waiver {
  std::string waiver_id;                 // W-YYYY-NNN when generated
  std::string check_id;                  // compared exactly
  std::optional<std::string> entity_id;  // absent: every entity of the check
  std::string rationale;
  std::string approved_by;
  std::string created_at;                 // UTC timestamp of creation
  std::optional<std::string> expires_at;  // ISO 8601, as entered; absent: no expiry
  WaiverScope scope = WaiverScope::ENTITY;
  WaiverStatus status = WaiverStatus::ACTIVE;
  std::optional<std::string> baseline_id;  // the baseline a BASELINE waiver is tied to

  // The expiry as an instant: nothing without one or when it is no date.
  // A date or date-time without a UTC offset is taken as UTC.
  std::optional<TimePoint> expiry() const;
  // Status active and the expiry (if any) later than now. An expiry that is
  // no date never expires the waiver.
  bool is_active(const Clock& clock = system_clock()) const;
  // Whether the waiver covers a violation of that check and entity under that
  // baseline; status and expiry play no part.
  bool matches_violation(const std::string& check_id, const std::optional<std::string>& entity_id,
                         const std::optional<std::string>& baseline_id) const;

  Json to_dict() const;
  // Every key optional; an empty created_at becomes the current time (in
  // memory). Throws models::ValueError for a scope or status out of range.
  static Waiver from_dict(const Json& data, const Clock& clock = system_clock());
  friend bool operator==(const Waiver&, const Waiver&) = default;
};

// Throws WaiverValidationError for the first broken rule (id, check id,
// approver, rationale); returns the warnings of a PROJECT waiver.
std::vector<WaiverValidationWarning> validate_waiver(const Waiver& waiver);

// W-YYYY-NNN: one more than the highest number of this UTC year's ids.
std::string generate_waiver_id(const std::vector<std::string>& existing_ids,
                               const Clock& clock = system_clock());

// A waiver to name at a check: expired, or expiring within the warning window.
struct ExpiryNotice {
  std::string waiver_id;
  std::string check_id;
  std::optional<std::string> entity_id;
  std::string expires_at;
  bool expired = false;

  // "waiver W-2026-001 (COVERAGE_GAP D1) expired at ..." or "... expires at ...".
  std::string message() const;
};

inline constexpr std::chrono::hours EXPIRY_WARNING_WINDOW{24 * 7};

// Of `waivers`, those that have expired (by status or by time, not revoked)
// or are active and expire within `window` of now, leaving out BASELINE
// waivers of another baseline; in the given order.
std::vector<ExpiryNotice> expiry_notices(const std::vector<Waiver>& waivers,
                                         const std::optional<std::string>& baseline_id,
                                         const Clock& clock = system_clock(),
                                         std::chrono::seconds window = EXPIRY_WARNING_WINDOW);

// Arguments of WaiverStore::create: use designated initializers.
struct NewWaiver {
  std::string check_id;
  std::optional<std::string> entity_id;
  std::string rationale;
  std::string approved_by;
  std::optional<std::string> expires_at;
  std::string scope = "entity";
  std::optional<std::string> baseline_id;
  std::optional<std::string> waiver_id;  // generated when absent or empty
};

// The waiver ids of match_violations, each sorted.
struct WaiverMatch {
  std::vector<std::string> matched;
  std::vector<std::string> unmatched;
  std::vector<std::string> expired;
};

class WaiverStore {
 public:
  static constexpr std::string_view TEMP_PREFIX = ".waiver_";

  // `waivers_dir` is normally .murdal/waivers; writers lock ".lock" in its
  // parent folder (the state folder). Touches nothing on disk. The clock must
  // outlive the store.
  explicit WaiverStore(std::filesystem::path waivers_dir, const Clock& clock = system_clock());

  const std::filesystem::path& waivers_dir() const { return folder_.dir(); }

  void init();
  // Validates (warnings dropped) and writes <id>.json, replacing it.
  std::filesystem::path save(const Waiver& waiver);
  // A new active waiver under the next free id (or the one given). Throws
  // models::ValueError for a scope text out of range, WaiverValidationError,
  // state::StateStoreError for a given id whose file exists.
  Waiver create(const NewWaiver& args);
  // Absent when there is no such file; absent with a warning when it cannot
  // be read or names another waiver.
  std::optional<Waiver> get(const std::string& waiver_id) const;
  // Every waiver file in file-name order; files that cannot be read or name
  // another waiver than their file name are skipped with a warning.
  std::vector<Waiver> list_all() const;
  // Active waivers for the baseline, in file-name order. With auto_expire,
  // waivers whose expiry has passed are marked "expired" on disk first.
  std::vector<Waiver> get_active_waivers(const std::optional<std::string>& baseline_id = {},
                                         bool auto_expire = true);
  // The same selection over waivers already read with list_all, so a caller
  // that needs every waiver reads the folder once.
  std::vector<Waiver> select_active(std::vector<Waiver> waivers,
                                    const std::optional<std::string>& baseline_id = {},
                                    bool auto_expire = true);
  std::vector<Waiver> get_expired_waivers() const;
  // Marks the waiver revoked (rationale extended by " [REVOKED: reason]" when
  // a reason is given); absent when there is no such waiver.
  std::optional<Waiver> revoke(const std::string& waiver_id, const std::string& reason = "");
  WaiverMatch match_violations(const std::vector<models::Violation>& violations,
                               const std::optional<std::string>& baseline_id = {});

  void _atomic_write_json(const std::filesystem::path& path, const Json& data) const;

 private:
  void write_unlocked(const Waiver& waiver) const;
  // Marks a lapsed waiver expired in its file, under `lock` (taken on first
  // use); a write that fails is logged, the waiver stays left out.
  void mark_expired(const Waiver& waiver, std::optional<FileLock>& lock);

  state::RecordFolder folder_;
  const Clock* clock_;
};

}  // namespace murdal::waiver
