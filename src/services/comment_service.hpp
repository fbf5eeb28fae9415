// CommentService: checks review-comment input and calls the comment store on
// .murdal/comments of the project folder. Used by the comment endpoints and
// `murdal comment`. Creating the first comment creates .murdal/comments only;
// listing and withdrawing create nothing.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "comment/store.hpp"
#include "platform/error.hpp"
#include "platform/json_text.hpp"

namespace murdal::services {

// Rejected comment input ("Comment body cannot be empty", ...).
class CommentServiceError : public Error {
 public:
  using Error::Error;
};

class CommentService {
 public:
  explicit CommentService(const std::filesystem::path& project_root,
                          const Clock& clock = system_clock());

  // The new comment's object form. The body is stored trimmed, the author as sent.
  Json create_comment(const std::string& target_type, const std::string& target_id,
                      const std::string& author, const std::string& body,
                      const std::string& run_id = "");
  // One filter: target type and id when both are given, else the run id,
  // else none; active comments only, in the store's order.
  Json list_comments(const std::string& target_type = "", const std::string& target_id = "",
                     const std::string& run_id = "");
  // The withdrawn comment's object form, or absent when there is none.
  std::optional<Json> delete_comment(const std::string& comment_id);

 private:
  comment::CommentStore store_;
};

}  // namespace murdal::services
