#include "services/history_service.hpp"

#include "delta/delta.hpp"
#include "signoff/signoff.hpp"

namespace murdal::services {
namespace {

// The approval state and sign-off status of a run as its sign-off records say
// now; a run that needs no sign-off keeps what its check recorded.
void set_approval_now(Json& answer, const std::filesystem::path& murdal_dir) {
  const Json& gate = answer["gate_verdict"];
  std::string approval = gate.value("approval_state", "NOT_APPLICABLE");
  std::string status = gate.value("signoff_status", "NOT_REQUIRED");
  if (gate.value("requires_human_signoff", false)) {
    const std::string run_id = answer.value("run_id", "");
    signoff::SignoffStore signoffs(murdal_dir / "signoffs");
    std::optional<signoff::SignoffState> state = signoffs.get_current_state(run_id);
    approval = state ? std::string(signoff::to_string(*state)) : "PENDING";
    std::optional<signoff::SignoffRecord> latest = signoffs.get_latest_for_run(run_id);
    status = latest ? std::string(signoff::to_string(latest->decision)) : "PENDING";
  }
  answer["approval_state"] = std::move(approval);
  answer["signoff_status"] = std::move(status);
}

}  // namespace

HistoryService::HistoryService(std::filesystem::path project_root)
    : project_root_(std::move(project_root)) {}

state::StateStore& HistoryService::store() {
  if (!store_) store_.emplace(project_root_);
  return *store_;
}

Json HistoryService::get_run_history() {
  Json runs = Json::array();
  for (const auto& [id, r] : store().load_manifest().runs) {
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

std::optional<Json> HistoryService::get_gate_verdict(const std::string& run_id) {
  const std::string id = run_id == "latest" ? store().load_manifest().latest_run_id : run_id;
  if (id.empty()) return std::nullopt;
  std::optional<Json> kept = store().get_gate_verdict(id);
  if (!kept || !kept->contains("gate_verdict") || !(*kept)["gate_verdict"].is_object())
    return std::nullopt;
  Json answer = Json::object();
  answer["run_id"] = id;
  answer["checker_verdict"] = kept->value("checker_verdict", "");
  answer["gate_verdict"] = std::move((*kept)["gate_verdict"]);
  set_approval_now(answer, store().murdal_dir());
  return answer;
}

Json HistoryService::get_gate_verdicts() {
  Json out = Json::array();
  for (const auto& [id, r] : store().load_manifest().runs) {
    Json entry = Json::object();
    entry["run_id"] = r.run_id;
    entry["checker_verdict"] = r.verdict;
    entry["gate_verdict"] = nullptr;
    entry["approval_state"] = nullptr;
    if (std::optional<Json> kept = get_gate_verdict(r.run_id)) {
      entry["gate_verdict"] = (*kept)["gate_verdict"].value("verdict", "");
      entry["approval_state"] = (*kept)["approval_state"];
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
  if (base.empty() || base == "latest") {
    std::optional<std::string> previous = store().get_previous_run_id(current);
    if (!previous) throw InvalidArgumentError("No baseline run found");
    base = *previous;
  }
  delta::StoredRun current_run(store(), current);
  delta::StoredRun base_run(store(), base);
  if (!current_run.found() || !base_run.found())
    throw InvalidArgumentError("Could not load run artifacts");
  return delta::compute_delta(base_run.take_violations(), current_run.take_violations(), base,
                              current)
      .to_dict();
}

Json diff_response(Json delta) {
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
