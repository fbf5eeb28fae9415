/*
 * Decides what a single waiver means: whether it is in force, which violations it covers, whether
 * it may be stored and when its holder should be warned. It works on values in memory and on JSON
 * objects, and leaves files to the store. Activity and expiry notices both read the date through
 * expiry() and share one boundary: a waiver whose date equals the current moment has expired.
 * Matching looks at neither status nor date, so callers must pick the active waivers first.
 */
#include <array>
#include <utility>

#include "models/enum_text.hpp"
#include "platform/json_text.hpp"
#include "platform/unicode.hpp"
#include "waiver/waiver.hpp"

namespace murdal::waiver {
namespace {

// These texts are what to_dict stores and from_dict parses, so changing one makes records already
// on disk unreadable.
constexpr std::array<std::pair<WaiverScope, std::string_view>, 3> kScopes{{
    {WaiverScope::ENTITY, "entity"},
    {WaiverScope::PROJECT, "project"},
    {WaiverScope::BASELINE, "baseline"},
}};
constexpr std::array<std::pair<WaiverStatus, std::string_view>, 3> kStatuses{{
    {WaiverStatus::ACTIVE, "active"},
    {WaiverStatus::EXPIRED, "expired"},
    {WaiverStatus::REVOKED, "revoked"},
}};

// Text of spaces only counts as missing. This serves the fields a person must fill in; the ids are
// merely tested for being empty.
bool is_blank(const std::string& text) { return unicode::trim_view(text).empty(); }

// Treats an absent value and an empty string alike, as the matching and expiry rules need.
bool non_empty(const std::optional<std::string>& text) { return text && !text->empty(); }

// Keeps the difference that non_empty drops: an absent value becomes null, an empty string stays
// "".
Json optional_text(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

using json_text::text_of;
using json_text::text_or;

std::string repr_quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    // Only the backslash and the single quote are escaped, so it's becomes 'it\'s' while a line
    // break passes through as it is.
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  return out + "'";
}

}  // namespace

std::string_view to_string(WaiverScope scope) { return models::enum_text(kScopes, scope); }
WaiverScope waiver_scope_from_string(std::string_view text) {
  return models::enum_from_text(kScopes, text, "WaiverScope");
}
std::string_view to_string(WaiverStatus status) { return models::enum_text(kStatuses, status); }
WaiverStatus waiver_status_from_string(std::string_view text) {
  return models::enum_from_text(kStatuses, text, "WaiverStatus");
}

std::string WaiverValidationWarning::to_string() const { return "[" + code + "] " + message; }

std::string WaiverValidationWarning::repr() const {
  return "WaiverValidationWarning(code=" + repr_quoted(code) + ", message=" + repr_quoted(message) +
         ")";
}

std::optional<TimePoint> Waiver::expiry() const {
  if (!non_empty(expires_at)) return std::nullopt;
  return clock_text::parse_iso_datetime(*expires_at);
}

bool Waiver::is_active(const Clock& clock) const {
  // Status comes first: a revoked or expired waiver stays inactive even when its date lies in the
  // future.
  if (status != WaiverStatus::ACTIVE) return false;
  std::optional<TimePoint> until = expiry();
  // The comparison is strict: with an expiry of 12:00:00 the waiver is active at 11:59:59 and
  // inactive at 12:00:00. Without a date it does not run out.
  return !until || *until > clock.now();
}

bool Waiver::matches_violation(const std::string& violation_check_id,
                               const std::optional<std::string>& violation_entity_id,
                               const std::optional<std::string>& run_baseline_id) const {
  if (check_id != violation_check_id) return false;
  switch (scope) {
    case WaiverScope::ENTITY:
      // Only two ids that are both present and differ rule out a match. A waiver for E1 rejects
      // E2, but a waiver or a violation without an entity id matches on the check alone.
      return !(non_empty(entity_id) && non_empty(violation_entity_id) &&
               *entity_id != *violation_entity_id);
    case WaiverScope::BASELINE:
      // The same rule applied to baselines; the entity plays no part in this scope, even if the
      // waiver names one.
      return !(non_empty(baseline_id) && non_empty(run_baseline_id) &&
               *baseline_id != *run_baseline_id);
    case WaiverScope::PROJECT:
      return true;
  }
  // Reached only when scope holds a value outside the enum; such a waiver covers nothing.
  return false;
}

Json Waiver::to_dict() const {
  Json out = Json::object();
  out["waiver_id"] = waiver_id;
  out["check_id"] = check_id;
  out["entity_id"] = optional_text(entity_id);
  out["rationale"] = rationale;
  out["approved_by"] = approved_by;
  out["created_at"] = created_at;
  out["expires_at"] = optional_text(expires_at);
  out["scope"] = to_string(scope);
  out["status"] = to_string(status);
  out["baseline_id"] = optional_text(baseline_id);
  return out;
}

Waiver Waiver::from_dict(const Json& data, const Clock& clock) {
  Waiver w;
  if (!data.is_object()) throw Error("A waiver record must be a JSON object");
  w.waiver_id = text_or(data, "waiver_id", "");
  w.check_id = text_or(data, "check_id", "");
  w.entity_id = json_text::optional_text(data, "entity_id");
  w.rationale = text_or(data, "rationale", "");
  w.approved_by = text_or(data, "approved_by", "");
  w.created_at = text_or(data, "created_at", "");
  w.expires_at = json_text::optional_text(data, "expires_at");
  // A missing scope reads as entity and a missing status as active, while unknown text throws.
  // Required fields are not checked here; that is left to validate_waiver at write time.
  w.scope = waiver_scope_from_string(text_or(data, "scope", "entity"));
  w.status = waiver_status_from_string(text_or(data, "status", "active"));
  w.baseline_id = json_text::optional_text(data, "baseline_id");
  if (w.created_at.empty()) w.created_at = clock_text::format_timestamp(clock.now());
  return w;
}

// Stops at the first missing required field with an exception. Warnings do not stop a write, and a
// PROJECT waiver can earn both of them at once.
std::vector<WaiverValidationWarning> validate_waiver(const Waiver& waiver) {
  if (waiver.waiver_id.empty()) throw WaiverValidationError("waiver_id is required");
  if (waiver.check_id.empty()) throw WaiverValidationError("check_id is required");
  if (is_blank(waiver.approved_by))
    throw WaiverValidationError("approved_by is required (who approved this waiver?)");
  if (is_blank(waiver.rationale))
    throw WaiverValidationError("rationale is required (why is this violation acceptable?)");

  std::vector<WaiverValidationWarning> warnings;
  if (waiver.scope != WaiverScope::PROJECT) return warnings;
  if (!non_empty(waiver.expires_at)) {
    warnings.push_back({"PROJECT_NO_EXPIRY",
                        "PROJECT scope waiver without expires_at is dangerous. Consider setting an "
                        "expiration date to limit blast radius."});
  }
  if (non_empty(waiver.entity_id)) {
    warnings.push_back({"PROJECT_WITH_ENTITY",
                        "PROJECT scope waiver has entity_id set. PROJECT scope applies to all "
                        "entities; entity_id is ignored."});
  }
  return warnings;
}

std::string generate_waiver_id(const std::vector<std::string>& existing_ids, const Clock& clock) {
  // The year is taken in UTC, giving a prefix such as "W-2026-". The result is only as fresh as
  // existing_ids, so create lists the ids and writes under one lock.
  return state::next_sequence_id("W-" + clock_text::format_utc(clock.now(), "%Y") + "-",
                                 existing_ids);
}

std::string ExpiryNotice::message() const {
  std::string subject = "Waiver " + waiver_id + " (" + check_id +
                        (non_empty(entity_id) ? " " + *entity_id : std::string()) + ")";
  if (!expired) return subject + " expires at " + expires_at;
  // A waiver can be expired by status alone and carry no date, hence the separate wording.
  if (expires_at.empty()) return subject + " has expired; it no longer covers its findings";
  return subject + " expired at " + expires_at + "; it no longer covers its findings";
}

std::vector<ExpiryNotice> expiry_notices(const std::vector<Waiver>& waivers,
                                         const std::optional<std::string>& baseline_id,
                                         const Clock& clock, std::chrono::seconds window) {
  const TimePoint now = clock.now();
  std::vector<ExpiryNotice> notices;
  for (const auto& w : waivers) {
    if (w.status == WaiverStatus::REVOKED) continue;
    // Skips waivers tied to another baseline; if either side names none, the waiver is still
    // reported.
    if (w.scope == WaiverScope::BASELINE && non_empty(w.baseline_id) && non_empty(baseline_id) &&
        *w.baseline_id != *baseline_id)
      continue;
    const std::optional<TimePoint> until = w.expiry();
    // The date counts beside the status, so a waiver past its date is reported even while its
    // record still says active.
    const bool expired = w.status == WaiverStatus::EXPIRED || (until && *until <= now);
    // Both ends are settled here: with a window of 7 days, an expiry exactly 7 days ahead is
    // reported and one a second later is not.
    const bool expiring = !expired && until && *until <= now + window;
    if (!expired && !expiring) continue;
    notices.push_back({w.waiver_id, w.check_id, w.entity_id, w.expires_at.value_or(""), expired});
  }
  return notices;
}

}  // namespace murdal::waiver
