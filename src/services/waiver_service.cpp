/*
 * Answers waiver requests as JSON, over the waiver store and the stored runs. The JSON views build
 * on one another, so a key added to the summary also shows up in the detail and list views.
 * Creating and revoking wrap the store call between two hooks, the second of which runs only after
 * success. The full listing takes another path: it reads the waivers through a temporary store,
 * loads one stored run and matches each waiver still in force against that run's findings.
 */
#include "services/waiver_service.hpp"

#include <set>
#include <utility>

#include "delta/delta.hpp"

namespace murdal::services {
namespace {

// Absent text becomes a JSON null, so the key is still written. Text that is present but empty
// stays an empty string.
Json optional_text(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

// The smallest view, which create and revoke answer with. The other views start from it, so its
// keys come first in them.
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

// An expiry the store could not read never expires the waiver; one already
// past makes a waiver that covers nothing. Both are mistakes of the caller.
void check_expiry(const std::optional<std::string>& expires_at, const Clock& clock) {
  // Absent and empty both pass here as "no expiry given"; the checks below apply only to text that
  // was really supplied.
  if (!expires_at || expires_at->empty()) return;
  std::optional<TimePoint> until = clock_text::parse_iso_datetime(*expires_at);
  if (!until)
    throw InvalidArgumentError("expires_at is not an ISO 8601 date or date-time: " + *expires_at);
  // An expiry equal to the current time is refused too, in step with life_of, which counts such a
  // waiver as expired.
  if (*until <= clock.now())
    throw InvalidArgumentError("expires_at has already passed: " + *expires_at);
}

// The order of the tests decides the answer: a revoked waiver stays "revoked" even when its expiry
// has passed too. With now at 1 March 12:00, an expiry of 10 March 12:00 gives "expiring", 15
// March 12:00 (exactly 14 days) still gives "expiring", and 20 March gives "active". The results
// are string literals, so the returned view stays valid.
std::string_view life_of(const waiver::Waiver& w, TimePoint now) {
  if (w.status == waiver::WaiverStatus::REVOKED) return "revoked";
  const std::optional<TimePoint> until = w.expiry();
  // Both the status and the time are tested, because list_all_waivers marks nothing: a waiver past
  // its expiry can still carry its old status.
  if (w.status == waiver::WaiverStatus::EXPIRED || (until && *until <= now)) return "expired";
  if (until && *until <= now + WaiverService::EXPIRING_WITHIN) return "expiring";
  return "active";
}

// The stored run a coverage is measured on: its id, baseline and findings,
// and which finding each waiver had applied to it by the gate.
struct CoveredRun {
  std::string run_id;
  std::optional<std::string> baseline_id;
  std::vector<models::Violation> findings;
  // The pair is needed because one waiver can be applied to several findings, and one finding can
  // be matched by several waivers.
  std::set<std::pair<std::string, std::string>> applied;  // waiver id, finding key
};

// Returns nothing only when no particular run was asked for and the manifest names no latest one.
// A run that is named, by the caller or by the manifest, but is not stored throws instead.
std::optional<CoveredRun> covered_run(state::StateStore& store,
                                      const std::optional<std::string>& run_id) {
  CoveredRun run;
  const bool latest = !run_id || run_id->empty() || *run_id == "latest";
  run.run_id = latest ? store.load_manifest().latest_run_id : *run_id;
  if (run.run_id.empty()) return std::nullopt;
  delta::StoredRun stored(store, run.run_id);
  if (!stored.found()) throw NotFoundError("Run not found: " + run.run_id);
  run.findings = stored.take_violations();
  const Json& project = stored.rest().value("project", Json::object());
  // A baseline that is missing, null or not text leaves baseline_id absent, and the waivers are
  // then matched without one.
  if (project.is_object() && project.contains("baseline_id") && project["baseline_id"].is_string())
    run.baseline_id = project["baseline_id"].get<std::string>();
  // Without a kept verdict the applied set stays empty: findings still count as covered, but each
  // shows applied as false.
  if (std::optional<Json> kept = store.get_gate_verdict(run.run_id)) {
    const Json gate = kept->value("gate_verdict", Json::object());
    const Json details =
        gate.is_object() ? gate.value("applied_waiver_details", Json::array()) : Json::array();
    for (const Json& d : details)
      if (d.is_object())
        run.applied.emplace(json_text::text_or(d, "waiver_id", ""),
                            json_text::text_or(d, "finding_key", ""));
  }
  return run;
}

// Matching is done afresh from the waiver's own rule, while "applied" comes from the kept verdict,
// so the two counts can differ. A null run still writes all three keys, with zero counts and an
// empty list.
void add_coverage(Json& entry, const waiver::Waiver& w, const CoveredRun* run,
                  std::size_t findings_limit) {
  std::size_t count = 0;
  std::size_t applied_count = 0;
  Json covered = Json::array();
  // A named empty vector lets the loop below bind to either list by reference, without copying the
  // findings.
  static const std::vector<models::Violation> kNone;
  for (const models::Violation& v : run ? run->findings : kNone) {
    const std::optional<std::string> entity =
        v.entity_id.empty() ? std::nullopt : std::optional(v.entity_id);
    // Reading through run is sound here: when it is null the loop walks the empty vector and never
    // reaches this line.
    if (!w.matches_violation(v.check_id, entity, run->baseline_id)) continue;
    const bool applied = run->applied.count({w.waiver_id, v.finding_key}) > 0;
    ++count;
    applied_count += applied ? 1 : 0;
    // The limit cuts the list, not the counts, so it has to come after them. With 25 matches and a
    // limit of 20, covered_count is 25 and 20 findings are listed; a limit of 0 gives counts
    // alone.
    if (covered.size() >= findings_limit) continue;
    Json f = Json::object();
    f["finding_key"] = v.finding_key;
    f["check_id"] = v.check_id;
    f["entity_id"] = v.entity_id;
    f["severity"] = models::to_string(v.severity);
    f["message"] = v.message;
    f["applied"] = applied;
    covered.push_back(std::move(f));
  }
  entry["covered_count"] = count;
  entry["applied_count"] = applied_count;
  entry["covered"] = std::move(covered);
}

}  // namespace

// state_ is built from the member project_root_, since the parameter has been moved from by then.
// This relies on project_root_ being declared before state_. The clock is kept by pointer and must
// outlive the service.
WaiverService::WaiverService(std::filesystem::path project_root, const Clock& clock)
    : project_root_(std::move(project_root)), clock_(&clock), state_(project_root_, clock) {}

// Opens the store on first use, after initialising the state folder, so even get_waiver and
// list_waivers can touch the disk. If init throws, store_ stays empty and the next call tries
// again.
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
  // approved_by defaults to empty in the declaration, so a caller that leaves it out ends here.
  if (check_id.empty() || approved_by.empty())
    throw InvalidArgumentError("check_id and approved_by are required");
  // Runs before the hook, so hooks see only requests that passed these checks. The store can still
  // refuse the waiver afterwards, and then the second hook does not run.
  check_expiry(expires_at, *clock_);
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
  // Called before the id is looked at, so an override must cope with ids that belong to no waiver.
  _pre_action_hook("revoke_waiver", {{"waiver_id", waiver_id}, {"revoked_by", revoked_by}});
  std::optional<waiver::Waiver> w;
  // An unsafe id never reaches the store and ends in the same not-found error as an unknown one.
  if (state::is_safe_id(waiver_id)) w = store().revoke(waiver_id, reason);
  if (!w) throw NotFoundError("Waiver not found: " + waiver_id);
  _post_action_hook("revoke_waiver",
                    {{"waiver_id", w->waiver_id}, {"status", waiver::to_string(w->status)}});
  return summary(*w);
}

Json WaiverService::list_all_waivers(const std::optional<std::string>& run_id,
                                     std::size_t findings_limit) {
  // Read where they are: listing marks nothing and creates no state folder.
  const std::vector<waiver::Waiver> all =
      waiver::WaiverStore(state_.murdal_dir() / "waivers", *clock_).list_all();
  // A run that is asked for and not stored fails the whole listing, even when there are no
  // waivers.
  const std::optional<CoveredRun> run = covered_run(state_, run_id);
  // Read once, so all the waivers are judged against the same instant.
  const TimePoint now = clock_->now();
  Json waivers = Json::array();
  for (const waiver::Waiver& w : all) {
    Json entry = list_entry(w);
    entry["baseline_id"] = optional_text(w.baseline_id);
    const std::string_view life = life_of(w, now);
    entry["life"] = life;
    const bool covers = life == "active" || life == "expiring";
    // Revoked and expired waivers are given no run, so their counts are zero whatever their rule
    // would match.
    add_coverage(entry, w, covers && run ? &*run : nullptr, findings_limit);
    waivers.push_back(std::move(entry));
  }
  Json answer = Json::object();
  answer["run_id"] = run ? Json(run->run_id) : Json(nullptr);
  answer["baseline_id"] = run ? optional_text(run->baseline_id) : Json(nullptr);
  // The constant is in hours: 336 / 24 gives 14.
  answer["expiring_within_days"] = EXPIRING_WITHIN.count() / 24;
  answer["waivers"] = std::move(waivers);
  return answer;
}

}  // namespace murdal::services
