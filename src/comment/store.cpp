/*
 * Saves, finds and marks comments by reading and rewriting their JSON files. save, create and
 * soft_delete take the file lock beside the comments folder and then write through save_unlocked,
 * which checks the id before it becomes a file name. Readers take no lock. The list methods load
 * the folder through list_all on each call and filter the result, as the store keeps no comments
 * in memory.
 */
#include "comment/store.hpp"

#include <algorithm>
#include <system_error>

#include "platform/atomic_file.hpp"
#include "state/store.hpp"

namespace murdal::comment {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTempPrefix = ".comment_";

// Ids become file names; one that could leave the folder names no comment.
bool is_safe_id(const std::string& id) {
  // The explicit length 3 makes the NUL character part of the set; without it the string would end
  // after the backslash.
  return !id.empty() && id.find_first_of(std::string("/\\\0", 3)) == std::string::npos &&
         id != "." && id != "..";
}

// A missing folder gives an empty list, so a project without comments needs no special case in the
// callers.
std::vector<fs::path> json_files(const fs::path& dir) {
  std::vector<fs::path> files;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return files;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    // The length test leaves out a file named just ".json", which has no id.
    if (name.size() > 5 && name.ends_with(".json")) files.push_back(entry.path());
  }
  // Directory order is unspecified, so names are sorted to make listings repeatable. The order is
  // by text, not number: C-2025-1000.json comes before C-2025-999.json.
  std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
    return a.filename().string() < b.filename().string();
  });
  return files;
}

// The file's JSON, or nothing when it cannot be read or parsed.
std::optional<Json> read_file(const fs::path& path) {
  try {
    return state::read_json_file(path);
  } catch (const Error&) {
    return std::nullopt;
  }
}

template <typename Keep>
std::vector<Comment> filtered(std::vector<Comment> all, Keep keep) {
  // Deleted comments are dropped here for every filtered listing, so the keep functions need not
  // test for them. The order of the input is kept.
  std::erase_if(all, [&](const Comment& c) { return !c.is_active() || !keep(c); });
  return all;
}

}  // namespace

CommentStore::CommentStore(fs::path comments_dir, const Clock& clock)
    : comments_dir_(std::move(comments_dir)), clock_(&clock) {}

void CommentStore::init() { atomic_file::create_directories(comments_dir_); }

void CommentStore::_atomic_write_json(const fs::path& path, const Json& data) const {
  state::_atomic_write_json(path, data, kTempPrefix);
}

// The lock file lies in the parent of the comments folder, which must exist before the lock can be
// opened. The lock lasts as long as the returned object, so callers hold it in a local variable.
FileLock CommentStore::lock_for_write() const {
  const fs::path state_dir = comments_dir_.parent_path();
  atomic_file::create_directories(state_dir);
  return FileLock(state_dir / ".lock");
}

// The caller must already hold the lock. Creating the folder here means a write works without an
// earlier init.
void CommentStore::save_unlocked(const Comment& comment) const {
  if (!is_safe_id(comment.comment_id)) throw Error("Invalid comment id: " + comment.comment_id);
  atomic_file::create_directories(comments_dir_);
  _atomic_write_json(comments_dir_ / (comment.comment_id + ".json"), comment.to_dict());
}

fs::path CommentStore::save(const Comment& comment) {
  FileLock lock = lock_for_write();
  save_unlocked(comment);
  return comments_dir_ / (comment.comment_id + ".json");
}

Comment CommentStore::create(const NewComment& args) {
  // Under the lock, so two writers never take the same number.
  FileLock lock = lock_for_write();
  Comment c;
  c.comment_id = args.comment_id.value_or("");
  if (c.comment_id.empty()) {
    std::vector<std::string> ids;
    // Uses list_all, not list_active, so the numbers of deleted comments count and are not handed
    // out again.
    for (const Comment& existing : list_all()) ids.push_back(existing.comment_id);
    c.comment_id = generate_comment_id(ids, *clock_);
  }
  // An unknown target type throws here, before anything has been written for the comment.
  c.target_type = from_string<CommentTarget>(args.target_type);
  c.target_id = args.target_id;
  c.author = args.author;
  c.body = args.body;
  c.created_at = clock_text::format_timestamp(clock_->now());
  c.status = CommentStatus::ACTIVE;
  c.run_id = args.run_id;
  if (args.metadata && args.metadata->is_object()) c.metadata = *args.metadata;
  // save would take the lock a second time; this call relies on the one already held.
  save_unlocked(c);
  return c;
}

std::optional<Comment> CommentStore::get(const std::string& comment_id) const {
  // An unusable id counts as unknown, so a lookup returns nothing where a write would throw.
  if (!is_safe_id(comment_id)) return std::nullopt;
  const fs::path path = comments_dir_ / (comment_id + ".json");
  std::error_code ec;
  if (!fs::exists(path, ec)) return std::nullopt;
  std::optional<Json> data = read_file(path);
  if (!data) return std::nullopt;
  return Comment::from_dict(*data, *clock_);
}

std::vector<Comment> CommentStore::list_all() const {
  std::vector<Comment> comments;
  for (const fs::path& file : json_files(comments_dir_)) {
    std::optional<Json> data = read_file(file);
    // from_dict throws on data that is not an object or has no comment_id, so such files are
    // skipped first and one of them cannot end the whole listing.
    if (!data || !data->is_object() || !data->contains("comment_id")) continue;
    comments.push_back(Comment::from_dict(*data, *clock_));
  }
  return comments;
}

std::vector<Comment> CommentStore::list_active() const {
  return filtered(list_all(), [](const Comment&) { return true; });
}

std::vector<Comment> CommentStore::list_for_target(std::string_view target_type,
                                                   std::string_view target_id) const {
  return filtered(list_all(), [&](const Comment& c) {
    return to_string(c.target_type) == target_type && c.target_id == target_id;
  });
}

std::vector<Comment> CommentStore::list_for_run(std::string_view run_id) const {
  return filtered(list_all(), [&](const Comment& c) { return c.run_id == run_id; });
}

std::optional<Comment> CommentStore::soft_delete(const std::string& comment_id) {
  if (!get(comment_id)) return std::nullopt;  // an unknown id writes nothing, not even the lock
  FileLock lock = lock_for_write();
  // Read again under the lock: another process may have rewritten the file since the first look,
  // and saving the older copy would undo its change.
  std::optional<Comment> c = get(comment_id);
  if (!c) return std::nullopt;
  c->status = CommentStatus::DELETED;
  save_unlocked(*c);  // the file of its own id, refused when that would leave the folder
  return c;
}

}  // namespace murdal::comment
