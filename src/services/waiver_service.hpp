// WaiverService: creating, listing, reading and revoking waivers, over the
// waiver store in .murdal/waivers. Used by the waiver endpoints and `murdal
// waiver`. Bad input and unknown waivers raise InvalidArgumentError; the
// store's WaiverValidationError and every other failure pass through.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/clock.hpp"
#include "platform/json_text.hpp"
#include "services/errors.hpp"
#include "state/store.hpp"
#include "waiver/waiver.hpp"

namespace murdal::services {

class WaiverService {
 public:
  explicit WaiverService(std::filesystem::path project_root, const Clock& clock = system_clock());
  virtual ~WaiverService() = default;

  // The active waivers (of one baseline, or all), expired ones marked on disk
  // first: waiver_id, check_id, entity, state, approved_by, created_at,
  // expires_at, rationale, scope.
  Json list_waivers(const std::optional<std::string>& baseline_id = std::nullopt);
  // waiver_id, check_id, entity, state, approved_by, created_at.
  // InvalidArgumentError for an expires_at that is no ISO 8601 date or
  // date-time (it would never expire) or that has already passed.
  Json create_waiver(const std::string& check_id, const std::optional<std::string>& entity_id,
                     const std::string& approved_by = "", const std::string& rationale = "",
                     const std::optional<std::string>& expires_at = std::nullopt,
                     const std::string& scope = "entity",
                     const std::optional<std::string>& baseline_id = std::nullopt);
  // The summary keys, then expires_at and rationale; absent when unknown.
  std::optional<Json> get_waiver(const std::string& waiver_id);
  // Marks the waiver revoked, the reason appended to its rationale;
  // `revoked_by` reaches the action hooks only.
  Json revoke_waiver(const std::string& waiver_id, const std::string& revoked_by,
                     const std::string& reason = "");

  // Every waiver, whatever its state, and what each covers in a stored run
  // (absent or "latest": the latest): run_id and baseline_id of that run
  // (null without runs), expiring_within_days, and waivers, each with the
  // list entry keys, then baseline_id, life ("active"; "expiring" within
  // EXPIRING_WITHIN of its expiry; "expired", by status or by time; "revoked")
  // and, for the active and expiring ones, covered_count, applied_count and
  // covered: at most `findings_limit` of the run's findings it matches
  // (finding_key, check_id, entity_id, severity, message, applied: the
  // run's kept gate verdict applied this waiver to it). Marks nothing on
  // disk. NotFoundError "Run not found: ..." for a run that is not stored.
  Json list_all_waivers(const std::optional<std::string>& run_id = std::nullopt,
                        std::size_t findings_limit = 20);

  static constexpr std::chrono::hours EXPIRING_WITHIN{24 * 14};

 protected:
  // Called around each changing action; they do nothing yet. They are where
  // authentication, authorisation, audit or notification would go.
  virtual void _pre_action_hook(const std::string& /*action*/, const Json& /*context*/) {}
  virtual void _post_action_hook(const std::string& /*action*/, const Json& /*context*/) {}

 private:
  waiver::WaiverStore& store();

  std::filesystem::path project_root_;
  const Clock* clock_;
  state::StateStore state_;
  std::optional<waiver::WaiverStore> store_;
};

}  // namespace murdal::services
