/*
 * Gathers what the project knows about one component into a single JSON answer. The source lookup
 * comes first, because the FMEA row ids it finds decide, together with the reference, which
 * findings belong to the component. The newest runs are then replayed oldest first to build each
 * finding's life, and the last run that could be read supplies the current findings. The finding
 * keys and waiver ids collected on the way select the waivers and comments at the end.
 */
#include "services/trace_service.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "adapters/kicad_schematic.hpp"
#include "config/loader.hpp"
#include "platform/input_file.hpp"
#include "services/comment_service.hpp"
#include "services/history_service.hpp"
#include "services/source_service.hpp"
#include "state/store.hpp"
#include "waiver/waiver.hpp"

namespace murdal::services {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxPartsPerNet = 50;

std::string upper(std::string s) {
  // Taking unsigned char matters: passing a negative char to toupper is undefined behaviour.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

// Which findings are about the component: it is their entity, an end of their connection,
// or they are about an FMEA row that links it.
class Belongs {
 public:
  Belongs(std::string reference, std::set<std::string> fmea_ids)
      : ref_(upper(std::move(reference))), fmea_ids_(std::move(fmea_ids)) {}

  // Needs a non-empty reference, which component_trace ensures: absent fields read as "", so an
  // empty one would match findings that have no from_ref or to_ref.
  bool operator()(const Json& v) const {
    if (!v.is_object()) return false;
    const std::string entity = v.value("entity_id", "");
    if (upper(entity) == ref_) return true;
    const Json& e = v.value("evidence", Json::object());
    if (e.is_object() &&
        (upper(e.value("from_ref", "")) == ref_ || upper(e.value("to_ref", "")) == ref_))
      return true;
    // The entity type is tested as well, so that another kind of entity whose id happens to equal
    // a row id is not taken for that row.
    return v.value("entity_type", "") == "fmea_row" && fmea_ids_.count(entity);
  }

 private:
  std::string ref_;
  std::set<std::string> fmea_ids_;
};

// A null "fmea" in the source answer gives an empty set, which leaves matching to the reference
// alone.
std::set<std::string> fmea_ids_of(const Json& source) {
  std::set<std::string> ids;
  const Json& fmea = source.value("fmea", Json());
  if (fmea.is_object())
    for (const Json& row : fmea.value("rows", Json::array()))
      if (row.is_object() && row.contains("id") && row["id"].is_string()) ids.insert(row["id"]);
  return ids;
}

// Failures stay inside: an exception becomes the text in error and a null result, so the rest of
// the trace is still answered. A component that is on no net gives an empty array and no error.
Json nets_of(const fs::path& root, const std::string& reference, std::string& error) {
  try {
    input_file::Confinement confined(root);
    const config::Config config = config::load_config(root / ".murdal.yml");
    const config::InputFiles files = config::resolve_inputs(root, config.inputs);
    if (files.netlist.empty()) {
      error = "No schematic is configured";
      return nullptr;
    }
    const auto reading = adapters::read_schematic(files.netlist, false);
    Json nets = Json::array();
    const std::string ref = upper(reference);
    for (const models::Net& net : reading.nets) {
      // The set drops repeats and sorts by name. For R1 on a net with R1 pin 1 and U1 pins 3 and
      // 4, pins is ["1"] and parts is ["U1"], with a total of 1.
      std::set<std::string> others;
      std::vector<std::string> pins;
      for (const auto& [r, pin] : net.pins) {
        if (upper(r) == ref)
          pins.push_back(pin);
        else
          others.insert(r);
      }
      if (pins.empty()) continue;
      Json n = Json::object();
      n["name"] = net.name;
      n["pins"] = pins;
      // A power net meets most of the board: the first parts, and how many there are.
      std::vector<std::string> parts(others.begin(), others.end());
      // Taken before the list is cut: a net with 120 other parts reports 120 and lists 50.
      n["parts_total"] = parts.size();
      if (parts.size() > kMaxPartsPerNet) parts.resize(kMaxPartsPerNet);
      n["parts"] = std::move(parts);
      nets.push_back(std::move(n));
    }
    return nets;
  } catch (const std::exception& e) {
    error = e.what();
    return nullptr;
  }
}

// One finding's course over the runs read, with run ids in the string fields after check_id. An
// empty resolved_in means it was present in the last of them.
struct Life {
  std::string check_id, first_seen, last_seen, resolved_in;
  std::size_t runs = 0;
};

}  // namespace

TraceService::TraceService(fs::path project_root) : project_root_(std::move(project_root)) {}

Json TraceService::component_trace(const std::string& reference, std::size_t max_runs) {
  if (reference.empty()) throw InvalidArgumentError("reference is required");
  Json answer = Json::object();
  answer["reference"] = reference;
  Json source = SourceService(project_root_).get_source({reference, "", ""});
  // Has to be built before source is moved into the answer on the next statement, as it takes the
  // row ids from it.
  const Belongs belongs(reference, fmea_ids_of(source));
  answer["source"] = std::move(source);

  std::string nets_error;
  answer["nets"] = nets_of(project_root_, reference, nets_error);
  if (!nets_error.empty()) answer["nets_error"] = nets_error;

  // The findings' life over the newest runs, oldest first.
  state::StateStore store(project_root_);
  HistoryService history(project_root_);
  const Json runs = history.get_run_history();
  // Skips the oldest runs beyond the limit: 250 runs with max_runs 200 start at index 50. The
  // comparison keeps the unsigned subtraction from wrapping when there are fewer runs.
  const std::size_t from = runs.size() > max_runs ? runs.size() - max_runs : 0;
  std::map<std::string, Life> lives;
  std::vector<std::string> order;
  std::string first_seen, latest_run_id;
  std::vector<Json> latest;
  for (std::size_t i = from; i < runs.size(); ++i) {
    const std::string run_id = runs[i].value("run_id", "");
    std::vector<Json> mine;
    // Findings are filtered as they stream in, so those of other components are not held in
    // memory.
    json_text::ArraySink sink{[&] { mine.clear(); },
                              [&](Json&& v) {
                                if (belongs(v)) mine.push_back(std::move(v));
                              }};
    // A run whose violations cannot be obtained is passed over entirely: it neither resolves a
    // finding nor becomes the latest run.
    if (!store.get_run_streamed(run_id, "violations", sink)) continue;
    std::set<std::string> seen;
    for (const Json& v : mine) {
      const std::string key = v.value("finding_key", "");
      // A key counts once per run however often it occurs. Findings without a key have no life to
      // follow, yet they stay in mine and can appear among the latest findings.
      if (key.empty() || !seen.insert(key).second) continue;
      auto [it, fresh] = lives.try_emplace(key);
      if (fresh) {
        order.push_back(key);
        it->second.check_id = v.value("check_id", "");
        it->second.first_seen = run_id;
      }
      it->second.last_seen = run_id;
      // A finding that returns is open again. Present in run A, absent in B and present in C, it
      // gets resolved_in B after the second run, loses it in the third and ends with runs 2, first
      // seen A, last seen C.
      it->second.resolved_in.clear();
      ++it->second.runs;
    }
    // Marks the first run in which a known finding is missing; later absences leave that run id in
    // place.
    for (auto& [key, life] : lives)
      if (!seen.count(key) && life.resolved_in.empty() && life.last_seen != run_id)
        life.resolved_in = run_id;
    if (first_seen.empty() && !mine.empty()) first_seen = run_id;
    // Moves on even when the run has no finding for the component, so a component whose findings
    // are all gone gets an empty list, not its last known findings. mine is moved away last, after
    // its uses above.
    latest_run_id = run_id;
    latest = std::move(mine);
  }

  // The latest run's findings with the waiver its gate applied to each.
  std::map<std::string, std::string> applied;
  if (!latest_run_id.empty()) {
    if (std::optional<Json> kept = history.get_gate_verdict(latest_run_id))
      for (const Json& d : (*kept)["gate_verdict"].value("applied_waiver_details", Json::array()))
        if (d.is_object() && d.contains("finding_key"))
          applied[d.value("finding_key", "")] = d.value("waiver_id", "");
  }
  Json findings = Json::array();
  std::set<std::string> waiver_ids;
  for (const Json& v : latest) {
    Json f = Json::object();
    for (const char* k :
         {"finding_key", "check_id", "severity", "entity_id", "message", "recommended_action"})
      f[k] = v.value(k, "");
    auto w = applied.find(v.value("finding_key", ""));
    // Null when the gate applied no waiver to the finding. The ids gathered here pick the waiver
    // records below.
    f["waived_by"] = w == applied.end() ? Json(nullptr) : Json(w->second);
    if (w != applied.end()) waiver_ids.insert(w->second);
    findings.push_back(std::move(f));
  }
  answer["latest_run_id"] = latest_run_id.empty() ? Json(nullptr) : Json(latest_run_id);
  answer["findings"] = std::move(findings);

  Json waivers = Json::array();
  const std::string ref = upper(reference);
  for (const waiver::Waiver& w : waiver::WaiverStore(store.murdal_dir() / "waivers").list_all()) {
    Json d = w.to_dict();
    const Json entity = d.value("entity", Json());
    // Either reason is enough, and a waiver that meets both is listed once. The entity can be
    // something other than a string, hence the type test before get.
    if (waiver_ids.count(d.value("waiver_id", "")) ||
        (entity.is_string() && upper(entity.get<std::string>()) == ref))
      waivers.push_back(std::move(d));
  }
  answer["waivers"] = std::move(waivers);

  Json life = Json::array();
  // Follows the order of first appearance; iterating over the map would sort by key instead.
  for (const std::string& key : order) {
    const Life& l = lives[key];
    Json e = Json::object();
    e["finding_key"] = key;
    e["check_id"] = l.check_id;
    e["first_seen"] = l.first_seen;
    e["last_seen"] = l.last_seen;
    e["runs"] = l.runs;
    e["resolved_in"] = l.resolved_in.empty() ? Json(nullptr) : Json(l.resolved_in);
    life.push_back(std::move(e));
  }
  Json h = Json::object();
  h["runs_total"] = runs.size();
  // The size of the window, counting runs in it that were passed over.
  h["runs_read"] = runs.size() - from;
  h["first_seen"] = first_seen.empty() ? Json(nullptr) : Json(first_seen);
  h["findings"] = std::move(life);
  answer["history"] = std::move(h);

  Json comments = Json::array();
  for (const Json& c : CommentService(project_root_).list_comments()) {
    const std::string target = c.value("target_id", "");
    // lives covers the whole window, so comments on findings resolved since then are included too.
    if (lives.count(target) || upper(target) == ref) comments.push_back(c);
  }
  answer["comments"] = std::move(comments);
  return answer;
}

}  // namespace murdal::services
