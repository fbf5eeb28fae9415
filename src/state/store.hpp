// StateStore keeps a project's history in .murdal/ inside the project folder:
// every run artifact (runs/<run id>.json), the baselines (baselines/<id>.json)
// and manifest.json, an index that rebuild_index can recreate from the record
// files. Run files are only ever added. Every write is atomic and durable, and
// every read-modify-write of the manifest runs under an exclusive lock on
// .murdal/.lock, so several processes may write one project; reads take no lock.
// Callers: the gate-check service and the readers of a project's history.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/atomic_file.hpp"
#include "platform/clock.hpp"
#include "platform/error.hpp"
#include "platform/file_lock.hpp"
#include "platform/json_text.hpp"
#include "state/models.hpp"
#include "state/record_folder.hpp"

namespace murdal::state {

// Limits of the state a project may bring, far above real use (a run a day
// for five hundred years; twice the findings a check makes). Past them, the
// store refuses with StateLimitError rather than spend gigabytes.
inline constexpr std::size_t MAX_MANIFEST_RUNS = 200'000;
inline constexpr std::size_t MAX_MANIFEST_BASELINES = 200'000;
inline constexpr std::size_t MAX_STORED_FINDINGS = 1'000'000;
struct StateLimits {
  std::size_t manifest_runs = MAX_MANIFEST_RUNS;
  std::size_t manifest_baselines = MAX_MANIFEST_BASELINES;
  std::size_t stored_findings = MAX_STORED_FINDINGS;
};

// The verdict text of an artifact: gate_verdict.verdict, a string gate_verdict,
// verdict.verdict, a non-empty verdict, else "".
std::string _extract_verdict_str(const Json& artifact);

// Arguments of create_baseline (all optional): use designated initializers.
struct NewBaseline {
  std::string project_id;
  std::string source_run_id;
  std::optional<InputHashes> input_hashes;
  std::optional<std::string> baseline_id;
  std::string note;
};

// What a rebuild left out of the index. File names are inside runs/ or
// baselines/; the run and baseline files themselves are never touched.
struct RebuildReport {
  Manifest manifest;
  std::vector<std::string> skipped_run_files;       // unreadable, not JSON, no object
  std::vector<std::string> skipped_baseline_files;  // the same, or an invalid baseline
  std::vector<std::string> replaced_run_files;      // a later file has the same run id
  std::vector<std::string> lost_runs;               // indexed before, no run file now
  std::vector<std::string> lost_baselines;          // indexed before, no baseline file now
  std::vector<std::string> runs_without_baseline;   // kept; their baseline has no file
  bool previous_manifest_unreadable = false;
};

class StateStore {
 public:
  static constexpr const char* MURDAL_DIR = ".murdal";
  static constexpr const char* MANIFEST_FILE = "manifest.json";
  static constexpr const char* RUNS_DIR = "runs";
  static constexpr const char* BASELINES_DIR = "baselines";
  static constexpr const char* LOCK_FILE = ".lock";
  static constexpr const char* VERDICTS_DIR = "verdicts";
  static constexpr const char* LOCATIONS_DIR = "locations";

  // Touches nothing on disk. The clock must outlive the store.
  explicit StateStore(std::filesystem::path project_root, const Clock& clock = system_clock(),
                      StateLimits limits = {});

  const std::filesystem::path& project_root() const { return project_root_; }
  const std::filesystem::path& murdal_dir() const { return murdal_dir_; }
  const std::filesystem::path& runs_dir() const { return runs_dir_; }
  const std::filesystem::path& baselines_dir() const { return baselines_dir_; }
  const std::filesystem::path& manifest_path() const { return manifest_path_; }
  std::filesystem::path lock_path() const { return murdal_dir_ / LOCK_FILE; }

  // Creates .murdal/, runs/, baselines/ and, when missing, an empty manifest.
  void init();
  bool is_initialized() const;

  // The cached manifest, else the file's (an empty one when there is no file;
  // nothing is written): its run records converted one by one as they are
  // read, or, for the very bytes this process read before, the copy parsed
  // then. StateStoreError "Cannot load manifest: ..." when the file cannot be
  // read or is not JSON.
  const Manifest& load_manifest();
  // The same manifest, shared: readers that keep what they make of it (the
  // history answer's text) tell by its identity whether it is still the file's.
  std::shared_ptr<const Manifest> load_shared_manifest();
  // Writes the manifest whole and caches it. Takes no lock: the writing
  // operations below call it while they hold theirs.
  void _save_manifest(Manifest manifest);

  // Re-indexes runs/ and baselines/ (unreadable files skipped) and saves it.
  Manifest rebuild_index();
  // The same, telling what the new index leaves out.
  RebuildReport rebuild_index_reported();

  // The writing operations (init, save_run, create_baseline, resolve_baseline,
  // rebuild_index) take the lock and re-read the manifest under it, so a change
  // made by another process in between is kept; the result becomes the cache.

  // Stamps the store's run id, the time and the baseline id into `artifact`
  // (the caller sees them), writes runs/<id>.json, indexes it, returns the id.
  std::string save_run(Json& artifact, const std::string& project_id = "",
                       const std::string& baseline_id = "",
                       const std::optional<InputHashes>& input_hashes = std::nullopt);

  // Absent for unsafe ids (is_safe_id), missing, unreadable or invalid files;
  // StateStoreError when the state or runs folder is a symbolic link.
  std::optional<Json> get_run(const std::string& run_id) const;
  // get_run, with the array under `key` (a run's "violations") handed to `sink`
  // element by element as the file is read rather than kept in the run
  // returned. Elements may have reached the sink when the run proves invalid.
  std::optional<Json> get_run_streamed(const std::string& run_id, std::string_view key,
                                       const json_text::ArraySink& sink) const;
  std::optional<Json> get_latest_run(const std::optional<std::string>& baseline_id = std::nullopt);
  std::optional<RunRecord> get_latest_run_record(
      const std::optional<std::string>& baseline_id = std::nullopt);
  // Newest first by timestamp text (stable), at most `limit`.
  std::vector<RunRecord> list_runs(const std::optional<std::string>& baseline_id = std::nullopt,
                                   std::size_t limit = 50);
  // The composed gate verdict of a run, kept beside its artifact in
  // verdicts/<run id>.json: the artifact keeps the checker's verdict only.
  // The record names its run under "run_id".
  void save_gate_verdict(const std::string& run_id, const Json& record);
  std::optional<Json> get_gate_verdict(const std::string& run_id) const;
  // The same record with its lists (blocking reasons, waivers, trace) read
  // past and null: what a listing of many runs' verdicts needs.
  std::optional<Json> get_gate_verdict_outline(const std::string& run_id) const;
  // Where each finding of a run stands in its inputs, kept beside the run in
  // locations/<run id>.json (the artifact names no file line): "run_id" and
  // "locations", one entry per finding in the artifact's order.
  void save_locations(const std::string& run_id, const Json& record);
  std::optional<Json> get_locations(const std::string& run_id) const;

  // The run before `current_run_id` in timestamp order over all runs.
  std::optional<std::string> get_previous_run_id(const std::string& current_run_id);

  // A new baseline; StateStoreError for an id whose file exists already.
  BaselineMetadata create_baseline(const NewBaseline& args = {});
  std::optional<BaselineMetadata> get_baseline(const std::string& baseline_id);
  // Newest first by created_at text (stable), at most `limit`.
  std::vector<BaselineMetadata> list_baselines(std::size_t limit = 50);
  // Explicit id (created when unknown; a file of it the manifest has lost is
  // indexed again rather than overwritten), else the first active baseline with the
  // inputs' fingerprint, else a new baseline. Never empty.
  std::string resolve_baseline(const std::optional<std::string>& explicit_id = std::nullopt,
                               const std::string& project_id = "",
                               const std::optional<InputHashes>& input_hashes = std::nullopt);

  void _atomic_write_json(const std::filesystem::path& target, const Json& data) const;
  static RunRecord _extract_run_record(const Json& artifact, const std::string& file_name);

 private:
  FileLock lock_for_write();
  // The file's manifest, parsed, or this process's parsed copy of the same bytes.
  std::shared_ptr<const Manifest> read_manifest_file() const;
  void init_unlocked();
  BaselineMetadata create_baseline_unlocked(Manifest& manifest, const NewBaseline& args);
  // Indexes the baseline file of an id the manifest has lost, rather than
  // writing a new one over it; false when there is no such file.
  bool adopt_baseline_file(Manifest& manifest, const std::string& baseline_id);

  std::filesystem::path project_root_;
  std::filesystem::path murdal_dir_;
  std::filesystem::path runs_dir_;
  std::filesystem::path baselines_dir_;
  std::filesystem::path manifest_path_;
  const Clock* clock_;
  StateLimits limits_;
  std::shared_ptr<const Manifest> cached_manifest_;
  RecordFolder runs_;
  RecordFolder baselines_;
  RecordFolder verdicts_;
  RecordFolder locations_;
};

}  // namespace murdal::state
