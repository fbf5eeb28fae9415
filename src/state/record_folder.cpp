/*
 * Loads, checks and stores JSON records, one file per record. A read runs in a fixed order: the
 * text is loaded under a byte cap, scanned for depth and number of values, and then parsed, so an
 * oversized or deeply nested file is refused before a tree is built from it. RecordFolder turns
 * ids into paths after checking them and compares a record's own id with its file name. Most read
 * errors end as an absent record, while StateLimitError is rethrown to the caller. Writes refuse a
 * linked folder, create the folder, then replace the file atomically.
 */
#include "state/record_folder.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/input_file.hpp"
#include "platform/logging.hpp"

namespace murdal::state {

namespace fs = std::filesystem;

namespace {

constexpr int kMaxJsonDepth = 512;

// EFBIG stands for the byte cap and becomes StateLimitError, which readers rethrow. Other errors
// become a plain Error, which they turn into an absent record.
[[noreturn]] void read_failure(const fs::path& path, int err) {
  if (err == EFBIG)
    throw StateLimitError(
        fmt::format("State file {} is larger than {} bytes", path.string(), MAX_STATE_FILE_BYTES));
  throw Error(std::string(std::strerror(err)) + ": '" + path.string() + "'");
}

// Reads a whole regular file, not through a link; the size cap bounds memory.
std::string read_file_text(const fs::path& path) {
  std::string out;
  std::error_code ec;
  // The size is just a hint for the allocation: when it cannot be had or is over the cap, nothing
  // is reserved and the read below decides what happens.
  if (const auto size = fs::file_size(path, ec); !ec && size <= MAX_STATE_FILE_BYTES)
    out.reserve(static_cast<std::size_t>(size));
  try {
    input_file::read_regular_file(
        path, MAX_STATE_FILE_BYTES, [&](std::string_view chunk) { out.append(chunk); },
        /*follow_link=*/false);
  } catch (const input_file::ReadError& e) {
    read_failure(path, e.error_number());
  }
  return out;
}

// Refuses absurd nesting, before the parser and later writers recurse into
// it, and more values than any state file holds, before the parser builds
// them: separators and containers outside strings count them from above.
// A string is skipped to its closing quote at once (a quote after an odd run
// of backslashes is escaped): state files are mostly strings.
void check_shape(const std::string& text, const fs::path& path) {
  int depth = 0;
  // Starts at one for the top-level value; each comma and each opening bracket adds one. "[1,2,3]"
  // gives 1 + 1 + 2 = 4, the array and its three numbers, while "[]" gives 2 for a single value,
  // hence a count from above.
  std::size_t values = 1;
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    const char c = *p++;
    if (c == '"') {
      while (true) {
        const auto* quote =
            static_cast<const char*>(std::memchr(p, '"', static_cast<std::size_t>(end - p)));
        if (quote == nullptr) {
          p = end;
          break;
        }
        // The walk back stops at p, so it stays inside the string. One backslash before the quote
        // is odd and the search goes on; two are an escaped backslash and the quote closes the
        // string.
        const char* b = quote;
        while (b > p && b[-1] == '\\') --b;
        p = quote + 1;
        if ((quote - b) % 2 == 0) break;
      }
    } else if (c == '[' || c == '{') {
      // 512 open containers pass and the 513th throws at once, as a plain Error rather than a
      // StateLimitError.
      if (++depth > kMaxJsonDepth) throw Error("JSON nested too deeply");
      ++values;
    } else if (c == ']' || c == '}') {
      --depth;
    } else if (c == ',') {
      ++values;
    }
  }
  if (values > MAX_STATE_FILE_VALUES)
    throw StateLimitError(fmt::format("State file {} holds more than {} JSON values", path.string(),
                                      MAX_STATE_FILE_VALUES));
}

Json parse_plain(const std::string& text) { return json_text::parse(text); }

// A state file's object, read, checked and parsed; throws murdal::Error.
Json parse_state_file(const fs::path& path, const RecordFolder::Parse& parse) {
  std::string text = read_file_text(path);
  check_shape(text, path);
  return parse(text);
}

// Looks at the entry itself, not at what it points to. A path that does not exist is no link, so a
// folder still to be created passes.
bool is_link(const fs::path& p) {
  std::error_code ec;
  return fs::is_symlink(fs::symlink_status(p, ec));
}

// The number a file name carries after `prefix`, when the rest is one.
std::optional<unsigned long long> sequence_of(std::string_view id, std::string_view prefix) {
  if (!id.starts_with(prefix)) return std::nullopt;
  std::string_view rest = id.substr(prefix.size());
  // Longer numbers than any real sequence are skipped rather than overflowing.
  if (rest.empty() || rest.size() > 18) return std::nullopt;
  // With at most 18 digits the largest value is 10^18 - 1, so neither this sum nor the "highest +
  // 1" of next_sequence_id can overflow.
  unsigned long long n = 0;
  for (char c : rest) {
    // One other character rules the id out: with prefix "W-", the id "W-2026-007" leaves
    // "2026-007" and the dash makes it no number.
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<unsigned long long>(c - '0');
  }
  return n;
}

}  // namespace

bool is_safe_id(std::string_view id) {
  if (id.empty() || id.size() > MAX_ID_BYTES || id.front() == '.') return false;
  return std::none_of(id.begin(), id.end(), [](char c) {
    // Where char is signed, bytes from 0x80 up would be negative and count as below 0x20; the cast
    // lets UTF-8 names through.
    const auto byte = static_cast<unsigned char>(c);
    return c == '/' || c == '\\' || byte < 0x20 || byte == 0x7f;
  });
}

std::string next_sequence_id(std::string_view prefix, const std::vector<std::string>& ids) {
  unsigned long long highest = 0;
  for (const std::string& id : ids)
    highest = std::max(highest, sequence_of(id, prefix).value_or(0));
  // Without a numbered id the result ends in 001. Three digits are a minimum width: after 999
  // comes 1000.
  return fmt::format("{}{:03d}", prefix, highest + 1);
}

void refuse_linked_folder(const fs::path& dir, std::string_view doing) {
  // The folder and its ancestors up to the state folder itself (never above:
  // the project folder may well be reached through a link).
  std::vector<fs::path> chain;
  for (fs::path p = dir; !p.empty(); p = p.parent_path()) {
    chain.push_back(p);
    if (p.filename() == STATE_DIR_NAME) break;
    // The parent of a root is the root itself, so without this test the loop would not end for an
    // absolute path outside a state folder.
    if (p == p.parent_path()) {
      chain.resize(1);  // not under a state folder: only the folder itself
      break;
    }
  }
  for (const fs::path& p : chain) {
    if (is_link(p))
      throw StateStoreError(
          fmt::format("Refusing to {} through a symbolic link: {}", doing, p.string()));
  }
}

Json read_json_file(const fs::path& path) { return parse_state_file(path, parse_plain); }

std::string read_state_file_text(const fs::path& path) { return read_file_text(path); }

void check_state_file_shape(const std::string& text, const fs::path& path) {
  check_shape(text, path);
}

std::optional<Json> read_record_file(const fs::path& path) {
  try {
    Json data = read_json_file(path);
    if (data.is_object()) return data;
  } catch (const StateLimitError&) {
    // StateLimitError derives from Error, so it has to be caught first or the handler below would
    // swallow it.
    throw;
  } catch (const Error&) {
  }
  return std::nullopt;
}

std::vector<fs::path> list_json_files(const fs::path& dir) {
  std::vector<fs::path> files;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    // A file named just ".json" has no id in front of the suffix and is left out.
    if (name.size() > 5 && name.ends_with(".json")) files.push_back(entry.path());
  }
  // Folder iteration has no fixed order. The index rebuild lets file order settle ties and
  // duplicate ids, so it needs the sorted list.
  std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
    return a.filename().string() < b.filename().string();
  });
  return files;
}

void _atomic_write_json(const fs::path& target, const Json& data, std::string_view temp_prefix) {
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  // Comes before the folder is created, since creating it could already follow a link.
  refuse_linked_folder(dir, "write");
  atomic_file::create_directories(dir);
  // Written as it is made: a run of many findings is megabytes of text.
  atomic_file::write_pieces(
      target, [&](const atomic_file::Pieces& piece) { json_text::write_text(data, piece); },
      temp_prefix);
}

RecordFolder::RecordFolder(fs::path dir, RecordForm form)
    : dir_(std::move(dir)), form_(std::move(form)) {}

fs::path RecordFolder::file_of(std::string_view id) const {
  if (!is_safe_id(id)) throw StateStoreError(fmt::format("Invalid {} id: {}", form_.kind, id));
  return dir_ / (std::string(id) + form_.suffix);
}

bool RecordFolder::exists(std::string_view id) const {
  if (!is_safe_id(id)) return false;
  refuse_linked_folder(dir_, "read");
  std::error_code ec;
  // The link itself is tested, so a link to nothing still counts as a file: write_new refuses its
  // id and next_id passes over it.
  return fs::exists(fs::symlink_status(file_of(id), ec));
}

std::vector<std::string> RecordFolder::ids() const {
  refuse_linked_folder(dir_, "read");
  std::vector<std::string> out;
  std::error_code ec;
  if (!fs::is_directory(dir_, ec)) return out;
  for (const auto& entry : fs::directory_iterator(dir_)) {
    const std::string name = entry.path().filename().string();
    // Unsafe names are kept here; read_all reports them.
    if (name.size() > form_.suffix.size() && name.ends_with(form_.suffix))
      out.push_back(name.substr(0, name.size() - form_.suffix.size()));
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string RecordFolder::next_id(std::string_view prefix) const {
  std::string id = next_sequence_id(prefix, ids());
  // The numbers say the name is free; the folder has the last word.
  while (exists(id)) id = next_sequence_id(prefix, {id});
  return id;
}

void RecordFolder::warn_skipped(const fs::path& file, const std::string& why) const {
  logging::get(form_.logger)->warn("Skipping {} file {}: {}", form_.kind, file.string(), why);
}

std::optional<Json> RecordFolder::read_file(const fs::path& file, const std::string& id,
                                            const Parse& parse) const {
  Json data;
  try {
    data = parse_state_file(file, parse);
  } catch (const StateLimitError&) {
    throw;
  } catch (const Error& e) {
    warn_skipped(file, e.what());
    return std::nullopt;
  }
  if (!data.is_object()) {
    warn_skipped(file, "it holds no JSON object");
    return std::nullopt;
  }
  if (form_.id_key.empty()) return data;
  auto it = data.find(form_.id_key);
  // read passes such a record on as it is, while read_all skips it with a warning.
  if (it == data.end() && form_.id_required) return data;  // the caller names what is missing
  const bool unnamed = it == data.end() || it->is_null() ||
                       (it->is_string() && it->get_ref<const std::string&>().empty());
  if (unnamed && !form_.id_required) {
    // Set in the returned copy; the file stays as it was.
    data[form_.id_key] = id;  // a record without an id is the one its name says
    return data;
  }
  // The iterator is valid here: a missing key has returned above in both cases. A number does not
  // match either, so an id of 7 in "7.json" is refused.
  if (!it->is_string() || it->get_ref<const std::string&>() != id) {
    warn_skipped(file, fmt::format("it holds {} \"{}\", not its file name", form_.id_key,
                                   json_text::text_of(*it)));
    return std::nullopt;
  }
  return data;
}

std::optional<Json> RecordFolder::read(std::string_view id) const { return read(id, parse_plain); }

std::optional<Json> RecordFolder::read(std::string_view id, const Parse& parse) const {
  // An unsafe id ends here as absent, before file_of would throw on it.
  if (!exists(id)) return std::nullopt;
  return read_file(file_of(id), std::string(id), parse);
}

std::vector<Json> RecordFolder::read_all() const {
  std::vector<Json> records;
  for (const std::string& id : ids()) {
    // Joined by hand because file_of throws on an unsafe id, and the warning below needs the path.
    const fs::path file = dir_ / (id + form_.suffix);
    if (!is_safe_id(id)) {
      warn_skipped(file, "its name is no record id");
      continue;
    }
    std::optional<Json> data = read_file(file, id, parse_plain);
    if (!data) continue;
    if (form_.id_required && !data->contains(form_.id_key)) {
      warn_skipped(file, "it holds no " + form_.id_key);
      continue;
    }
    records.push_back(std::move(*data));
  }
  return records;
}

FileLock RecordFolder::lock() const {
  refuse_linked_folder(dir_, "write");
  // The lock file lies in the state folder, so that folder must exist first. Record folders side
  // by side share this one lock.
  atomic_file::create_directories(state_dir());
  return FileLock(state_dir() / ".lock");
}

fs::path RecordFolder::write(std::string_view id, const Json& data) const {
  const fs::path file = file_of(id);
  _atomic_write_json(file, data, form_.temp_prefix);
  return file;
}

fs::path RecordFolder::write_new(std::string_view id, const Json& data) const {
  // The test and the write are two steps; the caller's lock keeps another locking writer from
  // taking the id in between.
  if (exists(id))
    throw StateStoreError(
        fmt::format("A {} record {} exists already: {}", form_.kind, id, file_of(id).string()));
  return write(id, data);
}

fs::path RecordFolder::write_text(std::string_view id, std::string_view text) const {
  const fs::path file = file_of(id);
  refuse_linked_folder(dir_, "write");
  atomic_file::create_directories(dir_);
  atomic_file::write(file, text, form_.temp_prefix);
  return file;
}

}  // namespace murdal::state
