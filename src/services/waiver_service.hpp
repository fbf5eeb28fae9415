// WaiverService: creating, listing, reading and revoking waivers, over the
// waiver store in .murdal/waivers. Used by the waiver endpoints and `murdal
// waiver`. Bad input and unknown waivers raise InvalidArgumentError; the
// store's WaiverValidationError and every other failure pass through.
#pragma once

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
