/*
 * Answers questions about a project's recorded runs as JSON, reading through a state store that is
 * opened at first need. Run lists and baselines come from the manifest, single runs, finding pages
 * and gate verdicts from what the store keeps for a run, and approval states from the sign-off
 * records as they stand at the time of the call. The rendered history texts are shared by the
 * whole process behind a mutex. A single run that cannot be found gives an absent result, while
 * compute_diff throws.
 */
#include "services/history_service.hpp"

#include <deque>
#include <map>
#include <mutex>

#include "delta/delta.hpp"
#include "services/finding_locations.hpp"
#include "signoff/signoff.hpp"

namespace murdal::services {
namespace {

Json run_history_of(const state::Manifest& manifest) {
  Json runs = Json::array();
  for (const auto& [id, r] : manifest.runs) {
    Json entry = Json::object();
    entry["run_id"] = r.run_id;
    entry["timestamp"] = r.timestamp;
    entry["project_id"] = r.project_id;
    entry["baseline_id"] = r.baseline_id;
    entry["score"] = r.score;
    entry["verdict"] = r.verdict;
    entry["violations_count"] = r.violation_count;
    runs.push_back(std::move(entry));
  }
  return runs;
}

// The history texts of the manifests most recently answered. A manifest
// still alive at the address kept is the very one rendered: the weak pointer
// tells a new manifest at an old address apart.
class RenderedHistories {
 public:
  // Looks for an entry of this very manifest, else renders with the mutex released, so that a long
  // rendering does not hold up other callers. Two callers may therefore render the same manifest
  // at the same time; both add an entry, and the one nearer the front answers later calls.
  template <typename Render>
  std::shared_ptr<const std::string> text_of(const std::shared_ptr<const state::Manifest>& manifest,
                                             Render render) {
    {
      std::lock_guard guard(mutex_);
      for (const Entry& e : entries_)
        if (e.manifest.lock() == manifest) return e.text;
    }
    auto text = std::make_shared<const std::string>(render());
    std::lock_guard guard(mutex_);
    // Entries of expired manifests can never match again. They go first, so that the size limit
    // does not push out a live one in their place.
    std::erase_if(entries_, [](const Entry& e) { return e.manifest.expired(); });
    entries_.push_front({manifest, text});
    // New entries go to the front and a hit does not move one, so the order is that of rendering,
    // not of use: a fifth live manifest pushes out the one added earliest.
    if (entries_.size() > kEntries) entries_.pop_back();
    return text;
  }

 private:
  static constexpr std::size_t kEntries = 4;
  struct Entry {
    // Weak also so that the cache does not keep a manifest in memory once its other owners have
    // let go of it.
    std::weak_ptr<const state::Manifest> manifest;
    // Shared, so that a caller still using the text keeps it after the entry is dropped.
    std::shared_ptr<const std::string> text;
  };
  std::mutex mutex_;
  std::deque<Entry> entries_;
};

RenderedHistories& rendered_history() {
  // A function-local static is set up once, even when first calls come from several threads, and
  // is shared by the HistoryService objects of the process.
  static RenderedHistories kept;
  return kept;
}

// The approval state and sign-off status of a run as its latest sign-off
// record says now; a run that needs no sign-off keeps what its check recorded.
void set_approval_now(Json& answer, const std::optional<signoff::SignoffRecord>& latest) {
  // The answer must hold gate_verdict as an object, which kept_verdict makes sure of. This
  // reference leads into the answer, so it is not used once new keys are added below, which may
  // move the members.
  const Json& gate = answer["gate_verdict"];
  std::string approval = gate.value("approval_state", "NOT_APPLICABLE");
  std::string status = gate.value("signoff_status", "NOT_REQUIRED");
  // When sign-off is required and no record exists, both values are PENDING, whatever the check
  // recorded.
  if (gate.value("requires_human_signoff", false)) {
    approval = latest ? std::string(signoff::to_string(latest->state)) : "PENDING";
    status = latest ? std::string(signoff::to_string(latest->decision)) : "PENDING";
  }
  answer["approval_state"] = std::move(approval);
  answer["signoff_status"] = std::move(status);
}

// Each run's latest sign-off record from one reading of the folder: of the
// greatest timestamps the first in file order, as the store's own lookup.
std::map<std::string, signoff::SignoffRecord> latest_signoffs(
    const std::filesystem::path& murdal_dir) {
  std::map<std::string, signoff::SignoffRecord> latest;
  for (signoff::SignoffRecord& r : signoff::SignoffStore(murdal_dir / "signoffs").list_all()) {
    auto it = latest.find(r.run_id);
    // The key is copied before the record is moved from, because a pair builds its first member
    // first.
    if (it == latest.end())
      latest.emplace(r.run_id, std::move(r));
    else if (r.timestamp > it->second.timestamp)
      it->second = std::move(r);
  }
  return latest;
}

// The kept verdict's delta as its three counts, or null when the check
// compared with no earlier run.
Json delta_counts(const Json& gate) {
  auto it = gate.find("delta");
  if (it == gate.end() || !it->is_object()) return nullptr;
  Json counts = Json::object();
  // A key the delta lacks is written as null, so the four keys are there in any case.
  for (const char* key : {"base_run_id", "new_count", "resolved_count", "persistent_count"})
    counts[key] = it->value(key, Json());
  return counts;
}

}  // namespace

HistoryService::HistoryService(std::filesystem::path project_root)
    : project_root_(std::move(project_root)) {}

state::StateStore& HistoryService::store() {
  if (!store_) store_.emplace(project_root_);
  return *store_;
}

Json HistoryService::get_run_history() { return run_history_of(*store().load_shared_manifest()); }

std::shared_ptr<const std::string> HistoryService::get_run_history_text() {
  // Held until the text is returned: the cache recognises a manifest by its address and keeps no
  // owning pointer itself.
  const std::shared_ptr<const state::Manifest> manifest = store().load_shared_manifest();
  return rendered_history().text_of(manifest, [&] {
    Json answer = Json::object();
    answer["runs"] = run_history_of(*manifest);
    return json_text::dump(answer, -1, false);
  });
}

Json HistoryService::get_baselines() {
  Json baselines = Json::array();
  for (const auto& [id, b] : store().load_manifest().baselines) {
    Json entry = Json::object();
    entry["baseline_id"] = b.baseline_id;
    entry["project_id"] = b.project_id;
    entry["status"] = state::to_string(b.status);
    entry["created_at"] = b.created_at;
    entry["source_run_id"] = b.source_run_id;
    entry["run_count"] = b.run_ids.size();
    baselines.push_back(std::move(entry));
  }
  return baselines;
}

std::optional<Json> HistoryService::get_run(const std::string& run_id) {
  std::optional<Json> artifact = store().get_run(run_id);
  if (!artifact || artifact->empty()) return std::nullopt;
  return artifact;
}

std::optional<Json> HistoryService::get_run_without_violations(const std::string& run_id) {
  // An artifact that holds nothing but violations comes back empty, because they are read past.
  // The flag tells that case from an artifact that is really empty.
  bool any_violation = false;
  std::optional<Json> artifact = store().get_run_streamed(
      run_id, "violations", {.restart = [] {}, .element = [&](Json&&) { any_violation = true; }});
  if (!artifact || (artifact->empty() && !any_violation)) return std::nullopt;
  return artifact;
}

namespace {

// 0 errors, 1 warnings, 2 anything else: the table's order of severities.
std::size_t severity_rank(const Json& violation) {
  const auto it = violation.is_object() ? violation.find("severity") : violation.end();
  // A violation that is no object, or whose severity is missing or not text, goes last. The match
  // is case-sensitive, so "ERROR" goes last too.
  if (it == violation.end() || !it->is_string()) return 2;
  const auto& text = it->get_ref<const std::string&>();
  return text == "error" ? 0 : text == "warning" ? 1 : 2;
}

}  // namespace

// Reads the run once, sorting violations into up to three lists by rank, then walks the lists in
// order and cuts the page out. Locations are fetched afterwards, since the total is needed to tell
// whether their record fits the run.
std::optional<Json> HistoryService::get_findings_page(const std::string& run_id, std::size_t offset,
                                                      std::size_t limit, bool by_severity) {
  // Only the first offset + limit of each rank can reach the page.
  const std::size_t wanted = offset + limit;
  // With offset 20 and limit 10, a rank keeps at most 30. For 5 errors and 100 warnings that is 5
  // and 30 entries, at positions 0 to 34; the page takes positions 20 to 29, which are warnings 15
  // to 24 counted from 0. Without by_severity the first list alone is used.
  std::vector<Json> kept[3];
  std::size_t total = 0;
  std::optional<Json> artifact = store().get_run_streamed(
      run_id, "violations",
      {.restart =
           [&] {
             // A reading that starts over must begin from nothing, or its violations would be
             // counted and kept twice.
             for (auto& rank : kept) rank.clear();
             total = 0;
           },
       .element =
           [&](Json&& violation) {
             // Counted before the limit is tested, so the total covers dropped violations as well
             // and the index is the place in the run, not in the list.
             const std::size_t index = total++;
             std::vector<Json>& rank = kept[by_severity ? severity_rank(violation) : 0];
             if (rank.size() >= wanted) return;
             // A violation that is no object becomes an empty one, so that it can carry its index
             // and still takes its place in the table.
             Json entry = violation.is_object() ? std::move(violation) : Json::object();
             entry["index"] = index;
             rank.push_back(std::move(entry));
           }});
  if (!artifact || (artifact->empty() && total == 0)) return std::nullopt;

  std::optional<Json> record = store().get_locations(run_id);
  const Json* locations =
      record && record->contains("locations") ? &(*record)["locations"] : nullptr;
  // One location per violation is required. This also keeps the lookup by index below within the
  // array.
  if (locations && !(locations->is_array() && locations->size() == total)) locations = nullptr;
  Json findings = Json::array();
  std::size_t position = 0;
  for (auto& rank : kept) {
    for (Json& entry : rank) {
      // The position runs on from one rank to the next, so the offset counts in the sorted order
      // and not within a severity.
      if (position++ < offset || findings.size() >= limit) continue;
      // The conditional makes a temporary, which the reference keeps alive for this pass; the
      // entry gets a copy and the record stays as it is.
      const Json& at = locations ? (*locations)[entry["index"].get<std::size_t>()] : Json();
      if (at.is_object()) entry["location"] = at;
      findings.push_back(std::move(entry));
    }
  }
  Json page = Json::object();
  page["run_id"] = run_id;
  page["total"] = total;
  page["offset"] = offset;
  page["findings"] = std::move(findings);
  return page;
}

std::optional<Json> HistoryService::get_run_with_locations(const std::string& run_id) {
  std::optional<Json> artifact = get_run(run_id);
  if (!artifact) return std::nullopt;
  if (std::optional<Json> kept = store().get_locations(run_id)) add_locations(*artifact, *kept);
  return artifact;
}

std::optional<Json> HistoryService::kept_verdict(const std::string& run_id, bool outline) {
  std::optional<Json> kept =
      outline ? store().get_gate_verdict_outline(run_id) : store().get_gate_verdict(run_id);
  // set_approval_now and delta_counts read gate_verdict as an object, so a record without one
  // counts as no verdict.
  if (!kept || !kept->contains("gate_verdict") || !(*kept)["gate_verdict"].is_object())
    return std::nullopt;
  Json answer = Json::object();
  answer["run_id"] = run_id;
  answer["checker_verdict"] = kept->value("checker_verdict", "");
  answer["gate_verdict"] = std::move((*kept)["gate_verdict"]);
  return answer;
}

std::optional<Json> HistoryService::get_gate_verdict(const std::string& run_id) {
  // The name "latest" is resolved once, so the verdict and the sign-off looked up below belong to
  // the same run even if another is saved meanwhile.
  const std::string id = run_id == "latest" ? store().load_manifest().latest_run_id : run_id;
  if (id.empty()) return std::nullopt;
  std::optional<Json> answer = kept_verdict(id);
  if (!answer) return std::nullopt;
  signoff::SignoffStore signoffs(store().murdal_dir() / "signoffs");
  set_approval_now(*answer, signoffs.get_latest_for_run(id));
  return answer;
}

Json HistoryService::get_gate_verdicts() {
  // Read once before the loop, so that one reading of the sign-off folder serves the whole list.
  const std::map<std::string, signoff::SignoffRecord> signed_off =
      latest_signoffs(store().murdal_dir());
  Json out = Json::array();
  for (const auto& [id, r] : store().load_manifest().runs) {
    Json entry = Json::object();
    entry["run_id"] = r.run_id;
    entry["checker_verdict"] = r.verdict;
    // Set to null first, so that a run without a kept verdict still has these keys. Its
    // checker_verdict comes from the manifest and is there either way.
    entry["gate_verdict"] = nullptr;
    entry["approval_state"] = nullptr;
    entry["delta"] = nullptr;
    if (std::optional<Json> kept = kept_verdict(r.run_id, /*outline=*/true)) {
      auto latest = signed_off.find(r.run_id);
      set_approval_now(*kept, latest == signed_off.end()
                                  ? std::nullopt
                                  : std::optional<signoff::SignoffRecord>(latest->second));
      entry["gate_verdict"] = (*kept)["gate_verdict"].value("verdict", "");
      entry["approval_state"] = (*kept)["approval_state"];
      entry["delta"] = delta_counts((*kept)["gate_verdict"]);
    }
    out.push_back(std::move(entry));
  }
  return out;
}

Json HistoryService::compute_diff(const std::optional<std::string>& run_id,
                                  const std::optional<std::string>& baseline) {
  std::string current = run_id.value_or("");
  if (current.empty()) {
    current = store().load_manifest().latest_run_id;
    if (current.empty()) throw InvalidArgumentError("No runs found for project");
  }
  std::string base = baseline.value_or("");
  // For the base, "latest" means the run before the current one, since the latest compared with
  // itself would show no change. With runs A, B and C, current C gives base B, and current B gives
  // base A.
  if (base.empty() || base == "latest") {
    std::optional<std::string> previous = store().get_previous_run_id(current);
    if (!previous) throw InvalidArgumentError("No baseline run found");
    base = *previous;
  }
  delta::StoredRun current_run(store(), current);
  delta::StoredRun base_run(store(), base);
  if (!current_run.found() || !base_run.found())
    throw InvalidArgumentError("Could not load run artifacts");
  // Base stands before current in both pairs of arguments. Swapping them would turn new findings
  // into resolved ones.
  return delta::compute_delta(base_run.take_violations(), current_run.take_violations(), base,
                              current)
      .to_dict();
}

Json diff_response(Json delta) {
  // Moves the value out of the delta, which this function owns, so a key may be taken just once.
  // The fallback keeps the answer's eight keys present when the delta lacks one.
  auto take = [&](const char* key, Json fallback) {
    auto it = delta.find(key);
    return it == delta.end() ? fallback : std::move(*it);
  };
  Json r = Json::object();
  r["base_run_id"] = take("base_run_id", "");
  r["current_run_id"] = take("current_run_id", "");
  r["new_count"] = take("new_count", 0);
  r["resolved_count"] = take("resolved_count", 0);
  r["persistent_count"] = take("persistent_count", 0);
  r["new_findings"] = take("new_findings", Json::array());
  r["resolved_findings"] = take("resolved_findings", Json::array());
  r["persistent_findings"] = take("persistent_findings", Json::array());
  return r;
}

}  // namespace murdal::services
