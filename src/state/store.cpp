/*
 * Keeps a project's history as run and baseline files plus a manifest that indexes them. Storing a
 * run or baseline takes the lock, reads the manifest afresh, writes the record file and saves the
 * manifest last, so a failure in between leaves a file that a rebuild can index. Queries use a
 * manifest held by the store, backed by a process-wide cache that compares the full text. Gate
 * verdicts and finding locations have their own folders and leave the manifest alone. Manifest
 * counts are checked against the limits on load and on save.
 */
#include "state/store.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/json_text.hpp"
#include "platform/yaml.hpp"

namespace murdal::state {

namespace fs = std::filesystem;

namespace {

// A baseline file's metadata, or nothing when it cannot be read or is invalid
// (an unknown status): one bad file must not stop a rebuild.
std::optional<BaselineMetadata> read_baseline_file(const fs::path& path) {
  std::optional<Json> data = read_record_file(path);
  if (!data) return std::nullopt;
  try {
    return BaselineMetadata::from_dict(*data);
  } catch (const Error&) {
    return std::nullopt;
  }
}

// Null, false, zero and empty strings, arrays or objects count as not given, so callers can fall
// back to another member. The text "0" is not empty and counts as given.
bool truthy(const Json& v) {
  if (v.is_null()) return false;
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number_integer()) return v.get<long long>() != 0;
  if (v.is_number_float()) return v.get<double>() != 0.0;
  if (v.is_string()) return !v.get_ref<const std::string&>().empty();
  return !v.empty();
}

std::string member_text(const Json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? "" : yaml::text_form(*it);
}

// The pointer borrows from `object` and holds as long as that is neither changed nor destroyed.
// Null stands for both a missing key and a value that is no object, so lookups can be chained on
// loosely shaped artifacts.
const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A missing score, or one that whole_number yields nothing for, is recorded as 0 rather than
// failing the run.
long long score_value(const Json* v) { return v ? json_text::whole_number(*v).value_or(0) : 0; }

// Text is not measured: a string where a list of violations belongs counts as 0, not as its number
// of characters.
long long length_of(const Json* v) {
  if (!v || !(v->is_array() || v->is_object())) return 0;
  return static_cast<long long>(v->size());
}

// An explicit null is treated like a missing member. An empty string is a value of its own and
// does not bring in the fallback.
std::string text_or(const Json* v, const std::string& fallback) {
  if (!v || v->is_null()) return fallback;
  return v->is_string() ? v->get<std::string>() : yaml::text_form(*v);
}

template <typename T, typename Key>
std::vector<T> sorted_by(std::vector<T> items, Key key, bool newest_first) {
  // Newest first swaps the operands instead of reversing the result, so items with equal keys keep
  // their incoming order in both directions.
  std::stable_sort(items.begin(), items.end(), [&](const T& a, const T& b) {
    return newest_first ? key(b) < key(a) : key(a) < key(b);
  });
  return items;
}

// A writer killed between creating its temporary file and renaming it leaves
// the file behind for good. Under the lock, those of the state folder and its
// folders are removed; only ones older than a few minutes, so a writer that
// does not take the lock is never robbed of its file mid-write.
void remove_stale_temp_files(const fs::path& murdal_dir) {
  const auto stale_before = fs::file_time_type::clock::now() - std::chrono::minutes(10);
  std::error_code ec;
  std::vector<fs::path> dirs{murdal_dir};
  // is_directory follows links, so the second test is what keeps the cleanup from leaving the
  // state folder through one. Folders one level down are covered, not deeper ones.
  for (const auto& entry : fs::directory_iterator(murdal_dir, ec))
    if (entry.is_directory(ec) && !entry.is_symlink(ec)) dirs.push_back(entry.path());
  for (const fs::path& dir : dirs) {
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
      const std::string name = entry.path().filename().string();
      if (!name.starts_with(atomic_file::DEFAULT_TEMP_PREFIX) || !name.ends_with(".tmp")) continue;
      if (!entry.is_regular_file(ec) || entry.is_symlink(ec)) continue;
      // On failure last_write_time returns the smallest time, which would look stale, so the error
      // is tested after the call and such a file stays. A file written 3 minutes ago stays too;
      // one of 12 minutes is removed.
      if (entry.last_write_time(ec) < stale_before && !ec) fs::remove(entry.path(), ec);
    }
  }
}

}  // namespace

std::string _extract_verdict_str(const Json& artifact) {
  // A gate_verdict that is an object or a string settles the answer, even when the text it yields
  // is empty. {"gate_verdict": {"verdict": "A"}, "verdict": "B"} gives "A"; "verdict" is looked at
  // when gate_verdict is missing or of another type.
  if (const Json* gv = member(artifact, "gate_verdict")) {
    if (gv->is_object()) return member_text(*gv, "verdict");
    if (gv->is_string()) return gv->get<std::string>();
  }
  if (const Json* v = member(artifact, "verdict")) {
    if (v->is_object()) return member_text(*v, "verdict");
    if (truthy(*v)) return yaml::text_form(*v);
  }
  return "";
}

// The clock is kept by address and must outlive the store. Paths and folders are built from
// members set before them, so their declaration order matters. Runs and baselines have no id_key
// and are returned without an id check; verdicts and locations are checked against run_id, which
// is filled in from the file name when missing.
StateStore::StateStore(fs::path project_root, const Clock& clock, StateLimits limits)
    : project_root_(std::move(project_root)),
      murdal_dir_(project_root_ / MURDAL_DIR),
      runs_dir_(murdal_dir_ / RUNS_DIR),
      baselines_dir_(murdal_dir_ / BASELINES_DIR),
      manifest_path_(murdal_dir_ / MANIFEST_FILE),
      clock_(&clock),
      limits_(limits),
      runs_(runs_dir_, {.kind = "run"}),
      baselines_(baselines_dir_, {.kind = "baseline"}),
      verdicts_(murdal_dir_ / VERDICTS_DIR, {.kind = "gate verdict", .id_key = "run_id"}),
      locations_(murdal_dir_ / LOCATIONS_DIR, {.kind = "finding locations", .id_key = "run_id"}) {}

// The folder must exist before a lock file can be made in it, and the cleanup waits for the lock
// so that it does not run beside another locking writer. The caller keeps the returned lock until
// its last write is done.
FileLock StateStore::lock_for_write() {
  refuse_linked_folder(murdal_dir_, "write");
  atomic_file::create_directories(murdal_dir_);
  FileLock lock(lock_path());
  remove_stale_temp_files(murdal_dir_);
  return lock;
}

// The caller holds the lock. An existing manifest is left alone; a missing one is saved empty,
// which also replaces the store's cached manifest.
void StateStore::init_unlocked() {
  refuse_linked_folder(runs_dir_, "write");
  refuse_linked_folder(baselines_dir_, "write");
  atomic_file::create_directories(runs_dir_);
  atomic_file::create_directories(baselines_dir_);
  if (!fs::exists(manifest_path_)) _save_manifest(Manifest{});
}

void StateStore::init() {
  // Checked before the early return below, so linked folders are refused even when there is
  // nothing to create.
  refuse_linked_folder(runs_dir_, "write");
  refuse_linked_folder(baselines_dir_, "write");
  // Nothing to create: no lock either, so a read-only checkout can be read.
  std::error_code ec;
  if (fs::is_directory(runs_dir_, ec) && fs::is_directory(baselines_dir_, ec) &&
      fs::exists(manifest_path_, ec))
    return;
  FileLock lock = lock_for_write();
  // Tests for the manifest again under the lock: another process may have made one since the check
  // above, and an empty one must not replace it.
  init_unlocked();
}

// A failed lookup counts as not initialized instead of throwing. The folders of runs and baselines
// are not looked at.
bool StateStore::is_initialized() const {
  std::error_code ec;
  return fs::exists(murdal_dir_, ec) && fs::exists(manifest_path_, ec);
}

namespace {

// A count equal to the limit passes: with a limit of 10, a manifest of 10 runs loads and saves,
// and 11 throws. Code about to add an entry therefore tests with >= beforehand.
void check_manifest_counts(std::size_t runs, std::size_t baselines, const StateLimits& limits) {
  if (runs > limits.manifest_runs)
    throw StateLimitError(fmt::format("the manifest indexes {} runs, more than the {} it may hold",
                                      runs, limits.manifest_runs));
  if (baselines > limits.manifest_baselines)
    throw StateLimitError(
        fmt::format("the manifest indexes {} baselines, more than the {} it may hold", baselines,
                    limits.manifest_baselines));
}

std::size_t object_size(const Json& data, const char* key) {
  auto it = data.find(key);
  return (it != data.end() && it->is_object()) ? it->size() : 0;
}

[[noreturn]] void too_many_findings(const fs::path& file, std::size_t limit) {
  throw StateLimitError(
      fmt::format("Run file {} holds more than {} findings", file.string(), limit));
}

}  // namespace

namespace {

[[noreturn]] void cannot_load(const std::string& why) {
  throw StateStoreError("Cannot load manifest: " + why);
}

void check_loaded_counts(std::size_t runs, std::size_t baselines, const StateLimits& limits) {
  try {
    check_manifest_counts(runs, baselines, limits);
  } catch (const StateLimitError& e) {
    // Thrown anew as the same type, so callers can still tell a limit from an unreadable manifest
    // while the message gains the way out.
    throw StateLimitError(std::string("Cannot load manifest: ") + e.what() +
                          " (murdal repair rebuilds it from the run files)");
  }
}

// The manifest of a text, its run records converted one by one as they are
// read: a long history never stands whole as a JSON tree. Past the limit,
// further run ids are only counted, so the refusal names the real number.
Manifest parse_manifest(const std::string& text, const StateLimits& limits) {
  OrderedMap<RunRecord> runs;
  std::unordered_set<std::string> runs_past_limit;
  const json_text::MemberSink sink{
      .restart =
          [&] {
            // What was gathered before a restart must not count, neither as stored runs nor
            // towards the limit.
            runs = {};
            runs_past_limit.clear();
          },
      .member =
          [&](std::string&& id, Json&& record) {
            // An id already held is still replaced at the limit, as it adds no run. With a limit
            // of 2 and the ids a, b, c, c, a, the map holds a and b, the set holds c once, and the
            // count reported is 3.
            if (runs.size() >= limits.manifest_runs && !runs.contains(id)) {
              runs_past_limit.insert(std::move(id));
              return;
            }
            runs.insert_or_assign(id, RunRecord::from_dict(record));
          },
  };
  Json rest;
  try {
    rest = json_text::parse_streaming(text, "runs", sink);
  } catch (const Error& e) {
    cannot_load(e.what());
  }
  if (!rest.is_object()) cannot_load("top level is not an object");
  // The last "runs" of the text was no object: the manifest has no runs.
  if (rest.contains("runs")) runs = {};
  const std::size_t run_count = rest.contains("runs") ? 0 : runs.size() + runs_past_limit.size();
  // Runs before from_dict, so too many baselines are refused before their records are built.
  check_loaded_counts(run_count, object_size(rest, "baselines"), limits);
  Manifest manifest = Manifest::from_dict(rest);
  manifest.runs = std::move(runs);
  return manifest;
}

// Manifests this process has parsed, each beside the text it came from. A
// reader whose file holds the very same bytes takes the parsed copy: a
// server answers many history requests on a project between two writes. The
// bytes are compared in full, so an edit that keeps size and time is seen.
class ParsedManifests {
 public:
  // Returns shared ownership, so a manifest stays alive for its reader even after its entry has
  // been pushed out. A hit needs both the same path and the same bytes.
  std::shared_ptr<const Manifest> find(const fs::path& path, const std::string& text) {
    std::lock_guard guard(mutex_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->path != path || it->text != text) continue;
      // Moves the entry to the front without copying its text, and the iterator stays valid for
      // the return below.
      entries_.splice(entries_.begin(), entries_, it);
      return it->manifest;
    }
    return nullptr;
  }
  void keep(const fs::path& path, std::string text, std::shared_ptr<const Manifest> manifest) {
    // Returning here leaves an older entry for the path in place; it can match nothing but its own
    // bytes, so it cannot answer for the new text.
    if (text.size() > kLargestKept) return;
    std::lock_guard guard(mutex_);
    // One entry per path: the text it replaces is no longer what this process last saw in the
    // file.
    std::erase_if(entries_, [&](const Entry& e) { return e.path == path; });
    entries_.push_front({path, std::move(text), std::move(manifest)});
    if (entries_.size() > kEntries) entries_.pop_back();
  }

 private:
  // Four texts of at most 64 MiB each bound the kept text at 256 MiB, with the parsed manifests on
  // top. A fifth path pushes out the entry unused for longest.
  static constexpr std::size_t kEntries = 4;
  static constexpr std::size_t kLargestKept = std::size_t{64} << 20;
  struct Entry {
    fs::path path;
    std::string text;
    std::shared_ptr<const Manifest> manifest;
  };
  // Guards the list. The manifests themselves are const and can be read without it once handed
  // out.
  std::mutex mutex_;
  std::list<Entry> entries_;  // the most recently used first
};

ParsedManifests& parsed_manifests() {
  // Created on first use, which the language makes thread-safe, and shared by the stores of the
  // process whatever their limits.
  static ParsedManifests kept;
  return kept;
}

}  // namespace

std::shared_ptr<const Manifest> StateStore::read_manifest_file() const {
  refuse_linked_folder(murdal_dir_, "read");
  // No manifest file means an empty history, not an error, so queries work before anything has
  // been stored.
  if (!fs::exists(manifest_path_)) return std::make_shared<const Manifest>();
  std::string text;
  try {
    text = read_state_file_text(manifest_path_);
  } catch (const Error& e) {
    cannot_load(e.what());
  }
  // The same bytes passed the checks before.
  if (auto kept = parsed_manifests().find(manifest_path_, text)) {
    // The cache is shared across stores but the limits belong to this one, so a manifest parsed
    // under wider limits is still counted here.
    check_loaded_counts(kept->runs.size(), kept->baselines.size(), limits_);
    return kept;
  }
  try {
    check_state_file_shape(text, manifest_path_);
  } catch (const Error& e) {
    cannot_load(e.what());
  }
  auto manifest = std::make_shared<const Manifest>(parse_manifest(text, limits_));
  // Comes after the parse, because the text is moved away.
  parsed_manifests().keep(manifest_path_, std::move(text), manifest);
  return manifest;
}

// The reference points into the cached manifest and ends when a save or resolve_baseline replaces
// that. Copy out what must last longer.
const Manifest& StateStore::load_manifest() { return *load_shared_manifest(); }

std::shared_ptr<const Manifest> StateStore::load_shared_manifest() {
  // Read once and then kept: runs stored by another process are not seen until this store replaces
  // its copy. Writers call read_manifest_file instead, under the lock.
  if (!cached_manifest_) cached_manifest_ = read_manifest_file();
  return cached_manifest_;
}

void StateStore::_save_manifest(Manifest manifest) {
  // Throws before anything is touched, so file and cache keep their earlier state.
  check_manifest_counts(manifest.runs.size(), manifest.baselines.size(), limits_);
  // Rendered whole, as _atomic_write_json would write it, and kept with the
  // manifest: this process's next reader of these bytes parses nothing.
  std::string text = json_text::to_text(manifest.to_dict());
  refuse_linked_folder(murdal_dir_, "write");
  atomic_file::create_directories(murdal_dir_);
  atomic_file::write(manifest_path_, text);
  // Set after the write has succeeded; a failed write must not leave the store answering from a
  // manifest that is not on disk.
  cached_manifest_ = std::make_shared<const Manifest>(std::move(manifest));
  parsed_manifests().keep(manifest_path_, std::move(text), cached_manifest_);
}

void StateStore::_atomic_write_json(const fs::path& target, const Json& data) const {
  state::_atomic_write_json(target, data);
}

Manifest StateStore::rebuild_index() { return rebuild_index_reported().manifest; }

RebuildReport StateStore::rebuild_index_reported() {
  FileLock lock = lock_for_write();
  RebuildReport report;
  Manifest previous;
  // The old manifest serves to report what the rebuild loses, nothing else. When it cannot be read
  // the rebuild goes on with an empty one, and the two lists of lost entries stay empty.
  try {
    previous = *read_manifest_file();
  } catch (const Error&) {
    report.previous_manifest_unreadable = true;
  }
  Manifest& manifest = report.manifest;
  std::map<std::string, std::string> file_of_run;
  std::string latest_timestamp;
  refuse_linked_folder(runs_dir_, "read");
  refuse_linked_folder(baselines_dir_, "read");
  for (const fs::path& file : list_json_files(runs_dir_)) {
    const std::string name = file.filename().string();
    std::optional<Json> artifact;
    try {
      // read_record_file lets StateLimitError through; catching it here turns an oversized run
      // file into a skipped one instead of ending the rebuild.
      artifact = read_record_file(file);
    } catch (const StateLimitError&) {
    }
    if (!artifact) {
      report.skipped_run_files.push_back(name);
      continue;
    }
    RunRecord record = _extract_run_record(*artifact, name);
    // Timestamps are compared as text, which orders them as long as they share one format. The
    // comparison is strict, so of two runs with the same timestamp the first in file-name order
    // stays the latest.
    if (manifest.latest_run_id.empty() || record.timestamp > latest_timestamp) {
      manifest.latest_run_id = record.run_id;
      latest_timestamp = record.timestamp;
    }
    auto [at, fresh] = file_of_run.try_emplace(record.run_id, name);
    // When two files hold the same run id, the later name wins. With a.json and b.json both
    // holding run X, the index points to b.json and a.json is reported as replaced.
    if (!fresh) report.replaced_run_files.push_back(std::exchange(at->second, name));
    // Copied first because the record is moved in the next call, and its id must not be read from
    // a moved-from string.
    const std::string run_id = record.run_id;
    manifest.runs.insert_or_assign(run_id, std::move(record));
  }
  for (const fs::path& file : list_json_files(baselines_dir_)) {
    std::optional<BaselineMetadata> baseline = read_baseline_file(file);
    if (!baseline) {
      report.skipped_baseline_files.push_back(file.filename().string());
      continue;
    }
    // With several active baselines the last one in file-name order becomes the latest.
    if (baseline->status == BaselineStatus::ACTIVE)
      manifest.latest_baseline_id = baseline->baseline_id;
    const std::string baseline_id = baseline->baseline_id;
    manifest.baselines.insert_or_assign(baseline_id, std::move(*baseline));
  }
  for (const auto& [id, record] : previous.runs)
    if (!manifest.runs.contains(id)) report.lost_runs.push_back(id);
  for (const auto& [id, baseline] : previous.baselines)
    if (!manifest.baselines.contains(id)) report.lost_baselines.push_back(id);
  // Runs that name a baseline without a usable file stay in the index and are reported.
  for (const auto& [id, record] : manifest.runs)
    if (!record.baseline_id.empty() && !manifest.baselines.contains(record.baseline_id))
      report.runs_without_baseline.push_back(id);
  // Passes a copy, since `manifest` is part of the report returned below.
  _save_manifest(manifest);
  return report;
}

std::string StateStore::save_run(Json& artifact, const std::string& project_id,
                                 const std::string& baseline_id,
                                 const std::optional<InputHashes>& input_hashes) {
  FileLock lock = lock_for_write();
  init_unlocked();
  // Re-read under the lock: another process may have stored runs since.
  Manifest manifest = *read_manifest_file();
  // Tested before the artifact is changed or a file written, so a full manifest leaves both as
  // they were.
  if (manifest.runs.size() >= limits_.manifest_runs)
    throw StateLimitError(fmt::format(
        "Cannot store the run: the manifest holds {} runs, the most it may", manifest.runs.size()));

  // Ids are a function of the clock reading; never overwrite a stored run
  // that got the same one (same microsecond in another process, fixed clocks).
  TimePoint now = clock_->now();
  std::string run_id = generate_run_id_at(now);
  // The folder is asked as well as the manifest, because a run file can exist without being
  // indexed. The id moves on by one microsecond per try, while the timestamp below keeps the real
  // reading: with two ids taken, the third belongs to now + 2 microseconds.
  for (TimePoint t = now; manifest.runs.contains(run_id) || runs_.exists(run_id);) {
    t += std::chrono::microseconds(1);
    run_id = generate_run_id_at(t);
  }
  const std::string timestamp = clock_text::format_timestamp(now);

  // The caller's artifact is changed in place, so it carries the same id and timestamp as the
  // stored file.
  artifact["run_id"] = run_id;
  artifact["timestamp"] = timestamp;
  if (auto it = artifact.find("project"); it != artifact.end() && it->is_object())
    (*it)["baseline_id"] = baseline_id;

  // The file comes before the index. If saving the manifest fails, the run is on disk and a
  // rebuild finds it; the other order could index a run that does not exist.
  const std::string file_name = runs_.write_new(run_id, artifact).filename().string();

  RunRecord record;
  record.run_id = run_id;
  record.timestamp = timestamp;
  record.project_id = project_id;
  record.baseline_id = baseline_id;
  // A scoring object decides alone, giving 0 when it holds no score. The top-level score is used
  // when scoring is missing or is no object.
  const Json* scoring = member(artifact, "scoring");
  record.score = (scoring && scoring->is_object()) ? score_value(member(*scoring, "score"))
                                                   : score_value(member(artifact, "score"));
  record.verdict = _extract_verdict_str(artifact);
  record.violation_count = length_of(member(artifact, "violations"));
  record.tool_version = text_or(member(artifact, "tool_version"), DEFAULT_TOOL_VERSION);
  if (input_hashes) record.input_hashes = *input_hashes;
  record.artifact_path = file_name;

  manifest.runs.insert_or_assign(run_id, std::move(record));
  manifest.latest_run_id = run_id;
  // An empty project id leaves the one already in the manifest.
  if (!project_id.empty()) manifest.project_id = project_id;
  if (!baseline_id.empty()) {
    // A baseline the manifest does not know is not created here: the run record still names it,
    // but no baseline lists the run.
    if (BaselineMetadata* baseline = manifest.baselines.find(baseline_id)) {
      auto& ids = baseline->run_ids;
      // Appended at the end, so the list stays in the order of storing; latest_run_id relies on
      // that when it takes the last entry.
      if (std::find(ids.begin(), ids.end(), run_id) == ids.end()) ids.push_back(run_id);
    }
  }
  _save_manifest(std::move(manifest));
  return run_id;
}

std::optional<Json> StateStore::get_run(const std::string& run_id) const {
  std::optional<Json> run = runs_.read(run_id);
  if (run) {
    auto it = run->find("violations");
    // Applies to the finished tree, after the whole file has been parsed. get_run_streamed
    // enforces the same limit while the elements arrive.
    if (it != run->end() && it->is_array() && it->size() > limits_.stored_findings)
      too_many_findings(runs_.file_of(run_id), limits_.stored_findings);
  }
  return run;
}

void StateStore::save_gate_verdict(const std::string& run_id, const Json& record) {
  // This folder's lock file lies in the state folder itself, so it is shared with the other record
  // folders there. A verdict stored earlier for the same run is replaced.
  FileLock lock = verdicts_.lock();
  verdicts_.write(run_id, record);
}

std::optional<Json> StateStore::get_gate_verdict(const std::string& run_id) const {
  return verdicts_.read(run_id);
}

std::optional<Json> StateStore::get_gate_verdict_outline(const std::string& run_id) const {
  // The named members are left out of the result. run_id must not join them: RecordFolder would
  // then take the id from the file name, and a file holding another run's verdict would go
  // unnoticed.
  return verdicts_.read(run_id, [](const std::string& text) {
    return json_text::parse_without(
        text, {"blocking_reasons", "waiver_refs", "matched_waivers", "unmatched_waivers",
               "expired_waivers", "applied_waiver_details", "decision_trace"});
  });
}

void StateStore::save_locations(const std::string& run_id, const Json& record) {
  FileLock lock = locations_.lock();
  locations_.write(run_id, record);
}

std::optional<Json> StateStore::get_locations(const std::string& run_id) const {
  return locations_.read(run_id);
}

// The sink can have received elements even when the result is empty or an error is thrown, because
// a syntax error may come late and the check for an object follows the parse. Callers must then
// drop what they gathered.
std::optional<Json> StateStore::get_run_streamed(const std::string& run_id, std::string_view key,
                                                 const json_text::ArraySink& sink) const {
  // Counted as they come, so a run of millions of findings is refused before
  // they are all built.
  std::size_t count = 0;
  const json_text::ArraySink counted{
      .restart =
          [&] {
            // Without this reset, elements delivered again after a restart would count twice and a
            // run within the limit could be refused.
            count = 0;
            sink.restart();
          },
      .element =
          [&](Json&& element) {
            // Thrown before the element is passed on: with a limit of 3, the sink gets three
            // elements and the fourth ends the read. RecordFolder rethrows this error rather than
            // reporting the run as absent.
            if (++count > limits_.stored_findings)
              too_many_findings(runs_.file_of(run_id), limits_.stored_findings);
            sink.element(std::move(element));
          },
  };
  return runs_.read(run_id, [&](const std::string& text) {
    return json_text::parse_streaming(text, key, counted);
  });
}

namespace {

// The id of the latest run, of one baseline or of the whole manifest.
std::optional<std::string> latest_run_id(const Manifest& manifest,
                                         const std::optional<std::string>& baseline_id) {
  // An empty id means the same as none. For a baseline the answer is the run stored last, whatever
  // its timestamp says.
  if (baseline_id && !baseline_id->empty()) {
    const BaselineMetadata* baseline = manifest.baselines.find(*baseline_id);
    if (!baseline || baseline->run_ids.empty()) return std::nullopt;
    return baseline->run_ids.back();
  }
  if (manifest.latest_run_id.empty()) return std::nullopt;
  return manifest.latest_run_id;
}

}  // namespace

std::optional<RunRecord> StateStore::get_latest_run_record(
    const std::optional<std::string>& baseline_id) {
  const Manifest& manifest = load_manifest();
  auto run_id = latest_run_id(manifest, baseline_id);
  if (!run_id) return std::nullopt;
  // The index can name a run it holds no record of; that gives nothing rather than an error. The
  // record is copied, so it outlives the cached manifest.
  if (const RunRecord* record = manifest.runs.find(*run_id)) return *record;
  return std::nullopt;
}

std::optional<Json> StateStore::get_latest_run(const std::optional<std::string>& baseline_id) {
  auto run_id = latest_run_id(load_manifest(), baseline_id);
  if (!run_id) return std::nullopt;
  // Can still give nothing when the manifest knows the run but its file is gone or unreadable.
  return get_run(*run_id);
}

std::vector<RunRecord> StateStore::list_runs(const std::optional<std::string>& baseline_id,
                                             std::size_t limit) {
  const Manifest& manifest = load_manifest();
  std::vector<RunRecord> records;
  if (baseline_id && !baseline_id->empty()) {
    const BaselineMetadata* baseline = manifest.baselines.find(*baseline_id);
    if (!baseline) return records;
    // Ids the baseline lists without a matching run record are passed over, so the result can be
    // shorter than its list.
    for (const auto& id : baseline->run_ids)
      if (const RunRecord* r = manifest.runs.find(id)) records.push_back(*r);
  } else {
    for (const auto& [id, r] : manifest.runs) records.push_back(r);
  }
  records = sorted_by(
      std::move(records), [](const RunRecord& r) -> const std::string& { return r.timestamp; },
      /*newest_first=*/true);
  // Cut after sorting, so the newest runs remain. A limit of 0 gives an empty list.
  if (records.size() > limit) records.resize(limit);
  return records;
}

std::optional<std::string> StateStore::get_previous_run_id(const std::string& current_run_id) {
  const Manifest& manifest = load_manifest();
  // Pointers spare copying the records; they stay valid because nothing here replaces the cached
  // manifest.
  std::vector<const RunRecord*> records;
  for (const auto& [id, r] : manifest.runs) records.push_back(&r);
  std::stable_sort(records.begin(), records.end(), [](const RunRecord* a, const RunRecord* b) {
    return a->timestamp < b->timestamp;
  });
  for (std::size_t i = 0; i < records.size(); ++i) {
    // Runs of every baseline take part. With A at 10:00, B at 11:00 and C at 12:00, B gives A,
    // while A and an unknown id give nothing.
    if (records[i]->run_id != current_run_id) continue;
    if (i == 0) return std::nullopt;
    return records[i - 1]->run_id;
  }
  return std::nullopt;
}

// The caller holds the lock and saves the manifest afterwards; here the baseline file is written
// and the manifest is changed in memory.
BaselineMetadata StateStore::create_baseline_unlocked(Manifest& manifest, const NewBaseline& args) {
  if (manifest.baselines.size() >= limits_.manifest_baselines)
    throw StateLimitError(
        fmt::format("Cannot create a baseline: the manifest holds {} baselines, the most it may",
                    manifest.baselines.size()));
  std::string id = args.baseline_id.value_or("");
  if (id.empty()) {
    // Files the index has lost still hold their number.
    std::vector<std::string> existing = baselines_.ids();
    for (const auto& [bid, b] : manifest.baselines) existing.push_back(bid);
    id = generate_baseline_id(args.project_id, existing, *clock_);
  }
  if (!is_safe_id(id)) throw StateStoreError("Invalid baseline id: " + id);

  BaselineMetadata baseline;
  baseline.baseline_id = id;
  // Without input hashes the fingerprint stays empty, so the baseline carries nothing that ties it
  // to particular inputs.
  baseline.baseline_fingerprint = (args.input_hashes && !args.input_hashes->empty())
                                      ? compute_input_fingerprint(*args.input_hashes)
                                      : "";
  baseline.project_id = args.project_id;
  baseline.created_at = clock_text::format_timestamp(clock_->now());
  baseline.source_run_id = args.source_run_id;
  baseline.status = BaselineStatus::ACTIVE;
  baseline.note = args.note;

  // Throws when the file exists, before the manifest is changed, so a baseline file the index has
  // lost is not overwritten.
  baselines_.write_new(id, baseline.to_dict());
  manifest.baselines.insert_or_assign(id, baseline);
  manifest.latest_baseline_id = id;
  return baseline;
}

// Puts a baseline file that the index lacks back into it. False means there is no such file and
// the caller may create one; a file that is unreadable or holds another id throws, because
// creating over it would destroy it.
bool StateStore::adopt_baseline_file(Manifest& manifest, const std::string& baseline_id) {
  if (!baselines_.exists(baseline_id)) return false;
  const fs::path file = baselines_.file_of(baseline_id);
  std::optional<BaselineMetadata> baseline = read_baseline_file(file);
  if (!baseline || baseline->baseline_id != baseline_id)
    throw StateStoreError("Baseline file " + file.string() + " cannot be read as baseline " +
                          baseline_id + "; it is left as it is");
  manifest.baselines.insert_or_assign(baseline_id, std::move(*baseline));
  manifest.latest_baseline_id = baseline_id;
  return true;
}

BaselineMetadata StateStore::create_baseline(const NewBaseline& args) {
  FileLock lock = lock_for_write();
  init_unlocked();
  // Read after taking the lock, not from the cache, so baselines stored by other processes since
  // then are kept by the save below.
  Manifest manifest = *read_manifest_file();
  BaselineMetadata baseline = create_baseline_unlocked(manifest, args);
  _save_manifest(std::move(manifest));
  return baseline;
}

std::optional<BaselineMetadata> StateStore::get_baseline(const std::string& baseline_id) {
  if (const BaselineMetadata* b = load_manifest().baselines.find(baseline_id)) return *b;
  return std::nullopt;
}

std::vector<BaselineMetadata> StateStore::list_baselines(std::size_t limit) {
  std::vector<BaselineMetadata> items;
  for (const auto& [id, b] : load_manifest().baselines) items.push_back(b);
  items = sorted_by(
      std::move(items),
      [](const BaselineMetadata& b) -> const std::string& { return b.created_at; },
      /*newest_first=*/true);
  if (items.size() > limit) items.resize(limit);
  return items;
}

std::string StateStore::resolve_baseline(const std::optional<std::string>& explicit_id,
                                         const std::string& project_id,
                                         const std::optional<InputHashes>& input_hashes) {
  // The whole choice runs under the lock, so two writers with the same new
  // inputs end in one baseline rather than two.
  FileLock lock = lock_for_write();
  Manifest manifest = *read_manifest_file();
  std::optional<std::string> chosen;
  bool created = false;

  if (explicit_id && !explicit_id->empty()) {
    // An explicit id that is already indexed is taken as it is; the input hashes are not compared
    // with its fingerprint.
    if (!manifest.baselines.contains(*explicit_id)) {
      // Delayed until something is to be written. It is fine after reading the manifest: where
      // none existed, both the file made here and `manifest` are empty.
      init_unlocked();
      if (!adopt_baseline_file(manifest, *explicit_id))
        create_baseline_unlocked(
            manifest,
            {.project_id = project_id, .input_hashes = input_hashes, .baseline_id = *explicit_id});
      // Adopting a file changes the manifest just as creating one does, so both need the save.
      created = true;
    }
    chosen = *explicit_id;
  } else if (input_hashes && !input_hashes->empty()) {
    const std::string fingerprint = compute_input_fingerprint(*input_hashes);
    for (const auto& [id, b] : manifest.baselines) {
      // The first match in manifest order wins. A baseline with the same inputs but another status
      // is not reused, and a new one is created instead.
      if (b.baseline_fingerprint == fingerprint && b.status == BaselineStatus::ACTIVE) {
        chosen = id;
        break;
      }
    }
  }
  // Reached without an explicit id when no active baseline matches or no hashes were given; in the
  // latter case each call makes a new baseline.
  if (!chosen) {
    init_unlocked();
    chosen =
        create_baseline_unlocked(manifest, {.project_id = project_id, .input_hashes = input_hashes})
            .baseline_id;
    created = true;
  }
  if (created) {
    _save_manifest(std::move(manifest));
  } else {
    // Nothing changed, so the file is not rewritten, but the fresh copy replaces an older cached
    // one.
    cached_manifest_ = std::make_shared<const Manifest>(std::move(manifest));
  }
  return *chosen;
}

RunRecord StateStore::_extract_run_record(const Json& artifact, const std::string& file_name) {
  RunRecord r;
  const Json* run_id = member(artifact, "run_id");
  // Without a run_id the file name stands in: "r-1.json" gives "r-1". Cutting the suffix is
  // possible because list_json_files returns names that are longer than ".json" and end in it.
  r.run_id = run_id ? text_or(run_id, "")
                    : file_name.substr(0, file_name.size() - std::string_view(".json").size());
  r.timestamp = text_or(member(artifact, "timestamp"), "");

  const Json* project = member(artifact, "project");
  if (project && project->is_object()) {
    const Json* pid = member(*project, "project_id");
    // A project_id that is missing, null, zero or empty gives way to the project's name.
    r.project_id = (pid && truthy(*pid)) ? text_or(pid, "") : text_or(member(*project, "name"), "");
    r.baseline_id = text_or(member(*project, "baseline_id"), "");
  }

  const Json* scoring = member(artifact, "scoring");
  // A score inside scoring goes first, then the top-level one. When scoring is present but no
  // object, neither is read.
  if (!scoring || scoring->is_object()) {
    const Json* inner = scoring ? member(*scoring, "score") : nullptr;
    r.score = score_value(inner ? inner : member(artifact, "score"));
  }
  r.verdict = _extract_verdict_str(artifact);
  r.violation_count = length_of(member(artifact, "violations"));
  r.tool_version = text_or(member(artifact, "tool_version"), "");
  r.artifact_path = file_name;
  return r;
}

}  // namespace murdal::state
