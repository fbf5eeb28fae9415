#include "services/waiver_service.hpp"

namespace murdal::services {
namespace {

Json optional_text(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

Json summary(const waiver::Waiver& w) {
  Json o = Json::object();
  o["waiver_id"] = w.waiver_id;
  o["check_id"] = w.check_id;
  o["entity"] = optional_text(w.entity_id);
  o["state"] = waiver::to_string(w.status);
  o["approved_by"] = w.approved_by;
  o["created_at"] = w.created_at;
  return o;
}

Json detail(const waiver::Waiver& w) {
  Json o = summary(w);
  o["expires_at"] = optional_text(w.expires_at);
  o["rationale"] = w.rationale;
  return o;
}

Json list_entry(const waiver::Waiver& w) {
  Json o = detail(w);
  o["scope"] = waiver::to_string(w.scope);
  return o;
}

}  // namespace

WaiverService::WaiverService(std::filesystem::path project_root, const Clock& clock)
    : project_root_(std::move(project_root)), clock_(&clock), state_(project_root_, clock) {}

waiver::WaiverStore& WaiverService::store() {
  if (!store_) {
    state_.init();
    store_.emplace(state_.murdal_dir() / "waivers", *clock_);
  }
  return *store_;
}

Json WaiverService::list_waivers(const std::optional<std::string>& baseline_id) {
  Json list = Json::array();
  for (const auto& w : store().get_active_waivers(baseline_id, /*auto_expire=*/true))
    list.push_back(list_entry(w));
  return list;
}

Json WaiverService::create_waiver(const std::string& check_id,
                                  const std::optional<std::string>& entity_id,
                                  const std::string& approved_by, const std::string& rationale,
                                  const std::optional<std::string>& expires_at,
                                  const std::string& scope,
                                  const std::optional<std::string>& baseline_id) {
  if (check_id.empty() || approved_by.empty())
    throw InvalidArgumentError("check_id and approved_by are required");
  _pre_action_hook("create_waiver", {{"check_id", check_id},
                                     {"entity_id", optional_text(entity_id)},
                                     {"approved_by", approved_by}});
  waiver::Waiver w = store().create({.check_id = check_id,
                                     .entity_id = entity_id,
                                     .rationale = rationale,
                                     .approved_by = approved_by,
                                     .expires_at = expires_at,
                                     .scope = scope,
                                     .baseline_id = baseline_id});
  _post_action_hook("create_waiver", {{"waiver_id", w.waiver_id}, {"check_id", w.check_id}});
  return summary(w);
}

std::optional<Json> WaiverService::get_waiver(const std::string& waiver_id) {
  if (!state::is_safe_id(waiver_id)) return std::nullopt;  // no file has that name
  std::optional<waiver::Waiver> w = store().get(waiver_id);
  if (!w) return std::nullopt;
  return detail(*w);
}

Json WaiverService::revoke_waiver(const std::string& waiver_id, const std::string& revoked_by,
                                  const std::string& reason) {
  _pre_action_hook("revoke_waiver", {{"waiver_id", waiver_id}, {"revoked_by", revoked_by}});
  std::optional<waiver::Waiver> w;
  if (state::is_safe_id(waiver_id)) w = store().revoke(waiver_id, reason);
  if (!w) throw NotFoundError("Waiver not found: " + waiver_id);
  _post_action_hook("revoke_waiver",
                    {{"waiver_id", w->waiver_id}, {"status", waiver::to_string(w->status)}});
  return summary(*w);
}

}  // namespace murdal::services
