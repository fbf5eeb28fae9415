// Review comments: reviewers' notes on a finding, a run or the project, one
// file per comment in .murdal/comments/. Comments are never removed: deleting
// one marks it deleted in its file. Writes are atomic and durable and run
// under the state folder's lock (.murdal/.lock), so ids stay unique with
// several writing processes. Callers: the comment service of the HTTP
// interface and `murdal comment`.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.hpp"
#include "platform/file_lock.hpp"
#include "platform/json_text.hpp"
#include "state/record_folder.hpp"

namespace murdal::comment {

enum class CommentStatus { ACTIVE, DELETED };
enum class CommentTarget { VIOLATION, RUN, GENERAL };

std::string_view to_string(CommentStatus s);
std::string_view to_string(CommentTarget t);
// Unknown text throws models::ValueError.
template <typename E>
E from_string(std::string_view text);
template <>
CommentStatus from_string<CommentStatus>(std::string_view text);
template <>
CommentTarget from_string<CommentTarget>(std::string_view text);
inline bool operator==(CommentStatus a, std::string_view b) { return to_string(a) == b; }
inline bool operator==(CommentTarget a, std::string_view b) { return to_string(a) == b; }

struct Comment {
  std::string comment_id;
  CommentTarget target_type = CommentTarget::GENERAL;
  std::string target_id;  // a finding key, a run id, or free text
  std::string author;
  std::string body;
  std::string created_at;  // filled with the current UTC time when empty
  CommentStatus status = CommentStatus::ACTIVE;
  std::string run_id;
  Json metadata = Json::object();  // stored unchanged

  bool is_active() const { return status == CommentStatus::ACTIVE; }

  // Keys in order: comment_id, target_type, target_id, author, body,
  // created_at, status, run_id, metadata.
  Json to_dict() const;
  // Lenient but for comment_id (missing: murdal::Error); an unknown target
  // type or status throws models::ValueError.
  static Comment from_dict(const Json& data, const Clock& clock = system_clock());
};

// C-YYYY-NNN: one more than the highest number of this UTC year among
// `existing_ids`, zero-padded to at least three digits.
std::string generate_comment_id(const std::vector<std::string>& existing_ids,
                                const Clock& clock = system_clock());

// Arguments of CommentStore::create; use designated initializers.
struct NewComment {
  std::string target_type;  // "violation", "run" or "general"
  std::string target_id;
  std::string author;
  std::string body;
  std::string run_id;
  std::optional<Json> metadata;
  std::optional<std::string> comment_id;  // generated when absent or empty
};

class CommentStore {
 public:
  // Touches nothing on disk. The clock must outlive the store.
  explicit CommentStore(std::filesystem::path comments_dir, const Clock& clock = system_clock());

  const std::filesystem::path& comments_dir() const { return folder_.dir(); }

  void init();
  // Writes <comments dir>/<comment id>.json atomically; returns the path.
  std::filesystem::path save(const Comment& comment);
  // A new comment under the next free id (or the one given: StateStoreError
  // when its file exists).
  Comment create(const NewComment& args);
  // Absent when there is no file; absent with a warning when it cannot be
  // read or names another comment; murdal::Error when it names none.
  std::optional<Comment> get(const std::string& comment_id) const;
  // Every comment file in name order, deleted ones included; files that
  // cannot be read, name no comment or another one are skipped with a warning.
  std::vector<Comment> list_all() const;
  std::vector<Comment> list_active() const;
  std::vector<Comment> list_for_target(std::string_view target_type,
                                       std::string_view target_id) const;
  std::vector<Comment> list_for_run(std::string_view run_id) const;
  // Marks the comment deleted and rewrites its file; absent when unknown.
  std::optional<Comment> soft_delete(const std::string& comment_id);

  void _atomic_write_json(const std::filesystem::path& path, const Json& data) const;

 private:
  state::RecordFolder folder_;
  const Clock* clock_;
};

}  // namespace murdal::comment
