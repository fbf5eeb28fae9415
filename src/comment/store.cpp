/*
 * Keeps comments as JSON records in one folder and answers queries by reading that folder again,
 * with no cache in between. The writing methods save, create and soft_delete take the folder's
 * lock first and hold it until they return, while the readers take none. The list methods all
 * start from list_all and narrow its result through filtered, and get reads a single record.
 */
#include "comment/store.hpp"

#include <algorithm>

#include "platform/atomic_file.hpp"

namespace murdal::comment {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTempPrefix = ".comment_";

state::RecordForm comment_form() {
  return {.kind = "comment",
          .id_key = "comment_id",
          .id_required = true,
          .temp_prefix = kTempPrefix,
          .logger = "src.comment.store"};
}

// Deleted comments go first, whatever keep says, and keep is asked only about active ones. The
// list is changed in place, so the order of list_all stays.
template <typename Keep>
std::vector<Comment> filtered(std::vector<Comment> all, Keep keep) {
  std::erase_if(all, [&](const Comment& c) { return !c.is_active() || !keep(c); });
  return all;
}

}  // namespace

CommentStore::CommentStore(fs::path comments_dir, const Clock& clock)
    : folder_(std::move(comments_dir), comment_form()), clock_(&clock) {}

void CommentStore::init() {
  // The check comes before the folder is made, so a refusal leaves nothing created.
  state::refuse_linked_folder(folder_.dir(), "write");
  atomic_file::create_directories(folder_.dir());
}

void CommentStore::_atomic_write_json(const fs::path& path, const Json& data) const {
  state::_atomic_write_json(path, data, kTempPrefix);
}

// The lock covers this write only. A caller that read the comment earlier, changed it and saves it
// here overwrites what another writer stored in between; soft_delete avoids that by reading under
// the lock.
fs::path CommentStore::save(const Comment& comment) {
  FileLock lock = folder_.lock();
  return folder_.write(comment.comment_id, comment.to_dict());
}

Comment CommentStore::create(const NewComment& args) {
  // Under the lock, so two writers never take the same number.
  FileLock lock = folder_.lock();
  Comment c;
  c.comment_id = args.comment_id.value_or("");
  if (c.comment_id.empty()) {
    list_all();  // a comment file out of range stops new comments, as it stops listings
    // Every file name counts, readable or not: no new comment takes its place.
    c.comment_id = generate_comment_id(folder_.ids(), *clock_);
  }
  // Unknown text throws here, before anything is written.
  c.target_type = from_string<CommentTarget>(args.target_type);
  c.target_id = args.target_id;
  c.author = args.author;
  c.body = args.body;
  c.created_at = clock_text::format_timestamp(clock_->now());
  c.status = CommentStatus::ACTIVE;
  c.run_id = args.run_id;
  if (args.metadata && args.metadata->is_object()) c.metadata = *args.metadata;
  // With write_new a given id whose file exists is an error; write would replace the older
  // comment.
  folder_.write_new(c.comment_id, c.to_dict());
  return c;
}

std::optional<Comment> CommentStore::get(const std::string& comment_id) const {
  std::optional<Json> data = folder_.read(comment_id);
  if (!data) return std::nullopt;
  return Comment::from_dict(*data, *clock_);
}

std::vector<Comment> CommentStore::list_all() const {
  std::vector<Comment> comments;
  for (const Json& data : folder_.read_all()) comments.push_back(Comment::from_dict(data, *clock_));
  return comments;
}

// The condition accepts everything because filtered already drops the deleted ones.
std::vector<Comment> CommentStore::list_active() const {
  return filtered(list_all(), [](const Comment&) { return true; });
}

std::vector<Comment> CommentStore::list_for_target(std::string_view target_type,
                                                   std::string_view target_id) const {
  // The enum is compared as text, so an unknown target type gives an empty list where from_string
  // would throw.
  return filtered(list_all(), [&](const Comment& c) {
    return to_string(c.target_type) == target_type && c.target_id == target_id;
  });
}

std::vector<Comment> CommentStore::list_for_run(std::string_view run_id) const {
  // An empty run_id selects the active comments that belong to no run.
  return filtered(list_all(), [&](const Comment& c) { return c.run_id == run_id; });
}

std::optional<Comment> CommentStore::soft_delete(const std::string& comment_id) {
  if (!folder_.exists(comment_id)) return std::nullopt;  // writes nothing, not even the lock
  FileLock lock = folder_.lock();
  // Read again under the lock, since the file may have changed or gone after the check above.
  std::optional<Comment> c = get(comment_id);
  if (!c) return std::nullopt;
  c->status = CommentStatus::DELETED;
  folder_.write(comment_id, c->to_dict());  // the file it was read from
  return c;
}

}  // namespace murdal::comment
