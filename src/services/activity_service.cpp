/*
 * Merges gate checks, waivers, sign-offs and comments into one list by reading their records
 * afresh on each call. recent() validates its arguments, then runs a collector for each wanted
 * kind, and these append to one shared vector. An event pairs a time to sort by with the JSON
 * object the caller will see. Sorting comes after all collectors and before the cut to the limit,
 * because the collectors append kind by kind.
 */
#include "services/activity_service.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "comment/store.hpp"
#include "signoff/signoff.hpp"
#include "state/record_folder.hpp"
#include "waiver/waiver.hpp"

namespace murdal::services {
namespace {

namespace fs = std::filesystem;

// A new kind also needs its collector call in recent() and its name in the error text there, which
// spells the list out again.
constexpr std::array<std::string_view, 4> kKinds{"check", "waiver", "signoff", "comment"};

// The time is held beside the body because the body has it only as formatted text; recent() sorts
// on this one and drops it.
struct Event {
  TimePoint at;
  Json body;
};

// An event's object, keys in their documented order; details filled later.
Event event(std::string_view kind, std::string_view action, TimePoint at, bool estimated,
            const std::string& who, const std::string& id, const std::string& run_id) {
  Json o = Json::object();
  o["kind"] = kind;
  o["action"] = action;
  o["at"] = clock_text::format_timestamp(at);
  o["at_estimated"] = estimated;
  o["who"] = who.empty() ? Json(nullptr) : Json(who);
  o["id"] = id;
  o["run_id"] = run_id.empty() ? Json(nullptr) : Json(run_id);
  // Starting as an object rather than null lets collect_signoffs fill single keys in place; the
  // other collectors replace it whole.
  o["details"] = Json::object();
  return {at, std::move(o)};
}

// Records keep their times as text; one that is no date sorts oldest.
TimePoint time_of(const std::string& text) {
  // The fallback is the clock's epoch, so such an event ends up last in the list and is the first
  // to fall to the limit.
  return clock_text::parse_iso_datetime(text).value_or(TimePoint{});
}

// When a record keeps no time of a change (a revocation, a withdrawal), the
// last write of its file is the best stand-in: that change rewrote it.
std::optional<TimePoint> modified_at(const fs::path& file) {
  std::error_code ec;
  // The error_code overload does not throw, so a file that is gone or unreadable gives nullopt and
  // the callers fall back to the creation time.
  const fs::file_time_type t = fs::last_write_time(file, ec);
  if (ec) return std::nullopt;
  return std::chrono::time_point_cast<std::chrono::microseconds>(
      std::chrono::file_clock::to_sys(t));
}

Json optional_text(const std::optional<std::string>& text) {
  return text && !text->empty() ? Json(*text) : Json(nullptr);
}

// --- gate checks, from their audit traces ---

const Json* output_of(const Json& step) {
  // The pointer refers into `step` and is valid only as long as that is.
  auto it = step.find("output_state");
  return it != step.end() && it->is_object() ? &*it : nullptr;
}

// What the trace says the gate decided: the verdict of its determination,
// replaced by any policy step that changed it, and the counts on the way.
Json check_details(const Json& trace) {
  Json d = Json::object();
  d["verdict"] = nullptr;
  d["reason"] = nullptr;
  d["blocking_count"] = nullptr;
  d["waived_count"] = nullptr;
  // A trace that is no array still yields all four keys, as nulls.
  if (!trace.is_array()) return d;
  for (const Json& step : trace) {
    const Json* out = step.is_object() ? output_of(step) : nullptr;
    if (!out) continue;
    const bool applied = step.value("applied", false);
    // Later steps overwrite earlier ones. A determination of FAIL followed by an applied step with
    // new_verdict WARN ends as WARN; had that step not been applied, FAIL would stand.
    if (out->contains("verdict") && (*out)["verdict"].is_string()) {
      d["verdict"] = (*out)["verdict"];
      if (out->contains("reason")) d["reason"] = (*out)["reason"];
    }
    if (applied && out->contains("new_verdict") && (*out)["new_verdict"].is_string()) {
      d["verdict"] = (*out)["new_verdict"];
      if (out->contains("adjustment_reason")) d["reason"] = (*out)["adjustment_reason"];
    }
    if (out->contains("blocking_violations_count"))
      d["blocking_count"] = (*out)["blocking_violations_count"];
    if (out->contains("waived_violations_count"))
      d["waived_count"] = (*out)["waived_violations_count"];
  }
  return d;
}

// The ids of the newest `limit` traces by file name (run ids begin with
// their UTC time to the second), with any others of the last one's second,
// whose order the name does not tell.
std::vector<std::string> newest_trace_ids(std::vector<std::string> ids, std::size_t limit) {
  if (ids.size() <= limit) return ids;
  // Needs `ids` in ascending order, as the newest are taken from the end. With limit 2 and ids of
  // seconds 10, 11, 11, 12, `first` starts at 2, steps back to 1 because that id shares second 11,
  // and three ids are returned. recent() then settles their order by timestamp and cuts the
  // surplus.
  std::size_t first = ids.size() - limit;
  constexpr std::size_t kSecondPrefix = std::string_view("run-YYYYMMDD-HHMMSS").size();
  const std::string boundary = ids[first].substr(0, kSecondPrefix);
  while (first > 0 && ids[first - 1].substr(0, kSecondPrefix) == boundary) --first;
  return {ids.begin() + static_cast<std::ptrdiff_t>(first), ids.end()};
}

// Returns whether there are more traces than `limit`, which recent() cannot tell from the events,
// since older traces are never read.
bool collect_checks(const fs::path& murdal_dir, std::size_t limit, std::vector<Event>& out) {
  state::RecordFolder audit(murdal_dir / "audit", {.kind = "audit trace",
                                                   .id_key = "run_id",
                                                   .suffix = "_decision_trace.json",
                                                   .logger = "src.api.activity"});
  const std::vector<std::string> all = audit.ids();
  for (const std::string& run_id : newest_trace_ids(all, limit)) {
    std::optional<Json> record = audit.read(run_id);
    if (!record) continue;
    // A check has no person to name, so `who` becomes null, and the run id serves as the record id
    // too.
    Event e = event("check", "checked", time_of(json_text::text_or(*record, "timestamp", "")),
                    false, "", run_id, run_id);
    e.body["details"] = check_details(record->value("trace", Json()));
    out.push_back(std::move(e));
  }
  return all.size() > limit;
}

// --- waivers ---

// The reason of the last revocation, as the store appends it to the rationale.
Json revocation_reason(const std::string& rationale) {
  constexpr std::string_view kMark = "[REVOKED: ";
  const std::size_t at = rationale.rfind(kMark);
  if (at == std::string::npos || rationale.empty() || rationale.back() != ']') return nullptr;
  // For "ok [REVOKED: late]" the mark is at 3 and is 10 long, so `from` is 13; the length 18 - 1 -
  // 13 = 4 gives "late" without the bracket. The mark ends in a space and the text in ']', so the
  // length cannot go below zero.
  const std::size_t from = at + kMark.size();
  return rationale.substr(from, rationale.size() - 1 - from);
}

Json waiver_details(const waiver::Waiver& w) {
  Json d = Json::object();
  d["check_id"] = w.check_id;
  d["entity_id"] = optional_text(w.entity_id);
  d["scope"] = waiver::to_string(w.scope);
  d["expires_at"] = optional_text(w.expires_at);
  d["rationale"] = w.rationale;
  return d;
}

void collect_waivers(const fs::path& murdal_dir, const Clock& clock, std::vector<Event>& out) {
  const fs::path dir = murdal_dir / "waivers";
  for (const waiver::Waiver& w : waiver::WaiverStore(dir, clock).list_all()) {
    // Every listed waiver gives a created event, and at most one more for how it ended.
    Event created =
        event("waiver", "created", time_of(w.created_at), false, w.approved_by, w.waiver_id, "");
    created.body["details"] = waiver_details(w);
    out.push_back(std::move(created));

    const std::optional<TimePoint> expiry = w.expiry();
    const fs::path file = dir / (w.waiver_id + ".json");
    // Tested before expiry, so a revoked waiver whose date has also passed is reported as revoked
    // only.
    if (w.status == waiver::WaiverStatus::REVOKED) {
      Event e = event("waiver", "revoked", modified_at(file).value_or(time_of(w.created_at)), true,
                      "", w.waiver_id, "");
      e.body["details"] = waiver_details(w);
      e.body["details"]["reason"] = revocation_reason(w.rationale);
      out.push_back(std::move(e));
    } else if (w.status == waiver::WaiverStatus::EXPIRED || (expiry && *expiry <= clock.now())) {
      // The stored status may not say expired yet, so a date at or before now counts as well. With
      // a usable date the time is exact; only a waiver marked expired without one needs the file's
      // time.
      const bool estimated = !expiry;
      const TimePoint at = expiry ? *expiry : modified_at(file).value_or(time_of(w.created_at));
      Event e = event("waiver", "expired", at, estimated, "", w.waiver_id, "");
      e.body["details"] = waiver_details(w);
      out.push_back(std::move(e));
    }
  }
}

// --- sign-offs and comments ---

void collect_signoffs(const fs::path& murdal_dir, const Clock& clock, std::vector<Event>& out) {
  for (const signoff::SignoffRecord& s :
       signoff::SignoffStore(murdal_dir / "signoffs", clock).list_all()) {
    // One event per record: the state is the action, and the time is the record's own, so nothing
    // is estimated.
    Event e = event("signoff", signoff::to_string(s.state), time_of(s.timestamp), false, s.reviewer,
                    s.signoff_id, s.run_id);
    e.body["details"]["decision"] = signoff::to_string(s.decision);
    e.body["details"]["state"] = signoff::to_string(s.state);
    e.body["details"]["rationale"] = s.rationale;
    out.push_back(std::move(e));
  }
}

Json comment_details(const comment::Comment& c) {
  Json d = Json::object();
  d["target_type"] = comment::to_string(c.target_type);
  d["target_id"] = c.target_id;
  d["body"] = c.body;
  return d;
}

void collect_comments(const fs::path& murdal_dir, const Clock& clock, std::vector<Event>& out) {
  const fs::path dir = murdal_dir / "comments";
  for (const comment::Comment& c : comment::CommentStore(dir, clock).list_all()) {
    Event created =
        event("comment", "created", time_of(c.created_at), false, c.author, c.comment_id, c.run_id);
    created.body["details"] = comment_details(c);
    out.push_back(std::move(created));
    // An active comment has no second event; any other gets a withdrawal, with the same details.
    if (c.is_active()) continue;
    const fs::path file = dir / (c.comment_id + ".json");
    Event e = event("comment", "withdrawn", modified_at(file).value_or(time_of(c.created_at)), true,
                    "", c.comment_id, c.run_id);
    e.body["details"] = comment_details(c);
    out.push_back(std::move(e));
  }
}

}  // namespace

// The clock is kept by address and must outlive the service.
ActivityService::ActivityService(std::filesystem::path project_root, const Clock& clock)
    : murdal_dir_(std::move(project_root) / state::STATE_DIR_NAME), clock_(&clock) {}

Json ActivityService::recent(std::size_t limit, const std::string& kind) {
  // A limit of 0 must not get through: newest_trace_ids would then index one past the last id.
  if (limit < 1 || limit > MAX_LIMIT)
    throw InvalidArgumentError("limit must be between 1 and " + std::to_string(MAX_LIMIT));
  if (!kind.empty() && std::find(kKinds.begin(), kKinds.end(), kind) == kKinds.end())
    throw InvalidArgumentError("kind must be one of check, waiver, signoff, comment; got '" + kind +
                               "'");
  auto wanted = [&](std::string_view k) { return kind.empty() || kind == k; };

  std::vector<Event> events;
  bool more = false;
  // The limit bounds the reading of traces only; the other kinds are read in full and cut after
  // the sort.
  if (wanted("check")) more = collect_checks(murdal_dir_, limit, events);
  if (wanted("waiver")) collect_waivers(murdal_dir_, *clock_, events);
  if (wanted("signoff")) collect_signoffs(murdal_dir_, *clock_, events);
  if (wanted("comment")) collect_comments(murdal_dir_, *clock_, events);

  // Newest first; of one instant, the later record id first.
  std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
    if (a.at != b.at) return a.at > b.at;
    // event() always stores the id as a string, which get_ref relies on. Events equal in time and
    // id keep the order they were collected in.
    return a.body["id"].get_ref<const std::string&>() > b.body["id"].get_ref<const std::string&>();
  });
  if (events.size() > limit) {
    events.resize(limit);
    more = true;
  }
  Json list = Json::array();
  // Moves the bodies out, so this must follow the sort, which reads their ids.
  for (Event& e : events) list.push_back(std::move(e.body));
  Json answer = Json::object();
  answer["events"] = std::move(list);
  answer["truncated"] = more;
  return answer;
}

}  // namespace murdal::services
