// A folder of records under .murdal/ (runs, baselines, waivers, sign-offs,
// comments, audit traces): one JSON file per record, named by its id. This
// type owns what every such folder shares: which ids may name a file, the
// next number of a numbered id, reading records (a file whose own id is not
// its name names no record), the lock of the state folder and the atomic,
// durable write. Folders that are symbolic links are neither read nor
// written. Callers: the state store and the waiver, sign-off, comment and
// audit stores.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/atomic_file.hpp"
#include "platform/error.hpp"
#include "platform/file_lock.hpp"
#include "platform/json_text.hpp"

namespace murdal::state {

class StateStoreError : public Error {
 public:
  using Error::Error;
};

// Ids become file names. A safe id is a plain name: not empty, not starting
// with "." (so neither "." nor ".." nor a hidden file), without "/", "\",
// NUL or other control characters, and at most MAX_ID_BYTES long.
inline constexpr std::size_t MAX_ID_BYTES = 200;
bool is_safe_id(std::string_view id);

// `prefix` followed by one more than the highest number that follows it in
// any of `ids` (ids whose rest is no number are skipped), zero-padded to at
// least three digits: "W-2026-" and {"W-2026-007", "W-2026-abc"} give W-2026-008.
std::string next_sequence_id(std::string_view prefix, const std::vector<std::string>& ids);

// A state file past one of the limits below: refused with this error, never
// taken for a file that merely cannot be read.
class StateLimitError : public StateStoreError {
 public:
  using StateStoreError::StateStoreError;
};

// Limits of every state file, far above what the gate writes (a run of
// 500,000 findings, the most a check makes, is a few hundred MB and a few
// million values), so that a hostile one costs bounded memory and time.
inline constexpr std::size_t MAX_STATE_FILE_BYTES = std::size_t{1} << 30;
inline constexpr std::size_t MAX_STATE_FILE_VALUES = 20'000'000;

// Atomic JSON write shared by every store under .murdal/: creates the parent
// folder, renders the stored text form (values JSON cannot hold are written as
// text rather than failing), then writes through atomic_file::write.
void _atomic_write_json(const std::filesystem::path& target, const Json& data,
                        std::string_view temp_prefix = atomic_file::DEFAULT_TEMP_PREFIX);

// Reads a JSON state file: regular files only, size-capped, nesting checked.
// Throws murdal::Error when it cannot be read or is not JSON.
Json read_json_file(const std::filesystem::path& path);
// The two steps of read_json_file before the parse: the text of a state file
// (regular files only, size-capped), and the check of its nesting and number
// of values (StateLimitError past the limit of values).
std::string read_state_file_text(const std::filesystem::path& path);
void check_state_file_shape(const std::string& text, const std::filesystem::path& path);

// The JSON object a record file holds, or nothing when it cannot be read, is
// not JSON or is not an object (size and nesting are bounded).
std::optional<Json> read_record_file(const std::filesystem::path& path);

// The files of `dir` whose names end in ".json", sorted by name; none when
// `dir` is not a folder. Throws when the folder cannot be listed.
std::vector<std::filesystem::path> list_json_files(const std::filesystem::path& dir);

inline constexpr std::string_view STATE_DIR_NAME = ".murdal";

// Throws StateStoreError naming the link when `dir` or one of its ancestors up
// to the state folder is a symbolic link: a cloned project (version control
// keeps links) could point them anywhere.
void refuse_linked_folder(const std::filesystem::path& dir, std::string_view doing);

// How the records of one folder are named and what they say of themselves.
struct RecordForm {
  std::string kind;    // in messages: "waiver", "sign-off", "comment", "run", ...
  std::string id_key;  // key of a record's own id in its file; "" when not checked
  // True: a file without that key names no record. False: a file without it
  // (or with an empty id) is the record its file name says.
  bool id_required = false;
  std::string suffix = ".json";  // file name = id + suffix
  std::string_view temp_prefix = atomic_file::DEFAULT_TEMP_PREFIX;
  std::string logger = "src.state.store";  // where skipped files are named
};

class RecordFolder {
 public:
  // `dir` is the folder of records; its parent is the state folder, whose
  // ".lock" guards every writer. Touches nothing on disk.
  RecordFolder(std::filesystem::path dir, RecordForm form);

  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path state_dir() const { return dir_.parent_path(); }
  const RecordForm& form() const { return form_; }

  // The file of an id; StateStoreError "Invalid {kind} id: ..." for an unsafe one.
  std::filesystem::path file_of(std::string_view id) const;
  // Whether the file of a safe id exists (an unsafe id names nothing).
  bool exists(std::string_view id) const;
  // The ids of the files present, readable or not, in file-name order.
  std::vector<std::string> ids() const;
  // next_sequence_id over the ids of the files present, readable or not: a
  // name that no file has.
  std::string next_id(std::string_view prefix) const;

  // The record of an id: absent for an unsafe id or no file; absent with a
  // warning when the file cannot be read or holds another record's id.
  std::optional<Json> read(std::string_view id) const;
  // As read, the text parsed by `parse` (a streaming reader, say).
  using Parse = std::function<Json(const std::string& text)>;
  std::optional<Json> read(std::string_view id, const Parse& parse) const;
  // Every record in file-name order; files that cannot be read or hold
  // another record's id (or, when ids are required, none) are skipped with
  // a warning naming the file.
  std::vector<Json> read_all() const;

  // The exclusive lock of the state folder, created when missing.
  FileLock lock() const;
  // Writes the record to the file of `id`, replacing it; the caller holds
  // the lock and has read the record from that file (or made it anew).
  std::filesystem::path write(std::string_view id, const Json& data) const;
  // As write, for a new record: refuses an id whose file exists, so no
  // record is ever overwritten by another.
  std::filesystem::path write_new(std::string_view id, const Json& data) const;
  // As write, with the bytes already rendered.
  std::filesystem::path write_text(std::string_view id, std::string_view text) const;

 private:
  std::optional<Json> read_file(const std::filesystem::path& file, const std::string& id,
                                const Parse& parse) const;
  void warn_skipped(const std::filesystem::path& file, const std::string& why) const;

  std::filesystem::path dir_;
  RecordForm form_;
};

}  // namespace murdal::state
