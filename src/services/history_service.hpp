// HistoryService: a project's recorded history for the HTTP interface and
// `murdal history|run show|baselines|diff`: the runs, one stored artifact,
// the baselines, and the finding delta between two stored runs. Reads only:
// it never creates or changes anything under the project folder.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/json_text.hpp"
#include "services/errors.hpp"
#include "state/store.hpp"

namespace murdal::services {

class HistoryService {
 public:
  explicit HistoryService(std::filesystem::path project_root);

  // Every run of the manifest, oldest first: run_id, timestamp, project_id,
  // baseline_id, score, verdict, violations_count.
  Json get_run_history();
  // {"runs": get_run_history()} as compact JSON text, rendered once for each
  // manifest this process has parsed: a server answers it again and again
  // between two writes.
  std::shared_ptr<const std::string> get_run_history_text();
  // Every baseline of the manifest in its order: baseline_id, project_id,
  // status, created_at, source_run_id, run_count.
  Json get_baselines();
  // The finding delta's object form between two stored runs. The current run
  // defaults to the latest, the base (a run id; "latest" or empty alike) to
  // the run saved just before it. Throws InvalidArgumentError "No runs found
  // for project", "No baseline run found" or "Could not load run artifacts".
  Json compute_diff(const std::optional<std::string>& run_id = std::nullopt,
                    const std::optional<std::string>& baseline = std::nullopt);
  // The stored artifact as stored; absent for a missing, unreadable or empty one.
  std::optional<Json> get_run(const std::string& run_id);
  // The stored artifact with its "violations" left out: read past, never
  // built, so a page that shows a run's score and counts beside its findings
  // gets them at once on a run of many findings. Absent as for get_run.
  std::optional<Json> get_run_without_violations(const std::string& run_id);
  // One page of a stored run's findings, for a table shown before the whole
  // run has arrived: run_id, total, offset and `findings`, each violation
  // with its "index" in the run and, as get_run_with_locations gives it, its
  // "location". In the run's order, or by_severity errors first, then
  // warnings, then the rest, each in the run's order. The run is read past,
  // keeping no more than a page's worth per severity. Absent as for get_run.
  std::optional<Json> get_findings_page(const std::string& run_id, std::size_t offset,
                                        std::size_t limit, bool by_severity);
  // The same with each violation's "location" (BOM line, FMEA row, schematic
  // symbols) added from the record the check kept beside the run; the file on
  // disk is not changed. Violations of runs kept without one have none.
  std::optional<Json> get_run_with_locations(const std::string& run_id);

  // A run's composed gate verdict as the check kept it beside the run
  // ("latest" names the latest run): run_id, checker_verdict, gate_verdict
  // (the composition, its delta as counts), and approval_state and
  // signoff_status as the sign-off records say now. Absent when the run has
  // none kept (runs recorded before verdicts were kept, or unreadable).
  std::optional<Json> get_gate_verdict(const std::string& run_id);
  // Every run of the manifest, oldest first: run_id, checker_verdict, and the
  // kept gate verdict, approval state now and delta (base_run_id and the new,
  // resolved and persistent counts) — each null when no verdict was kept, the
  // delta also when the check compared with no earlier run.
  Json get_gate_verdicts();

 private:
  state::StateStore& store();
  // run_id, checker_verdict and gate_verdict as kept; absent when none is.
  // With `outline`, the record's lists are left unread (null).
  std::optional<Json> kept_verdict(const std::string& run_id, bool outline = false);

  std::filesystem::path project_root_;
  std::optional<state::StateStore> store_;
};

// What POST /gate/diff and `murdal diff --format json` answer, from a finding
// delta's object form: base_run_id, current_run_id, the three counts and the
// three lists (the delta's schema_version left out).
Json diff_response(Json delta);

}  // namespace murdal::services
