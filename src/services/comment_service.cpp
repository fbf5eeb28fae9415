/*
 * Checks review-comment input before it reaches the comment store and turns what the store returns
 * into JSON. Creating a comment tests body, author and target type in that order and throws at the
 * first that fails, so refused input never gets as far as the store. Listing runs one store query
 * chosen from the filters, and deleting goes through the store's soft delete.
 */
#include "services/comment_service.hpp"

#include "platform/unicode.hpp"
#include "state/store.hpp"

namespace murdal::services {
namespace {

// Blanks include the ideographic space that Japanese input methods type.
std::string trimmed(const std::string& text) { return unicode::trim(text); }

Json as_list(const std::vector<comment::Comment>& comments) {
  Json list = Json::array();
  for (const auto& c : comments) list.push_back(c.to_dict());
  return list;
}

}  // namespace

CommentService::CommentService(const std::filesystem::path& project_root, const Clock& clock)
    : store_(project_root / state::StateStore::MURDAL_DIR / "comments", clock) {}

Json CommentService::create_comment(const std::string& target_type, const std::string& target_id,
                                    const std::string& author, const std::string& body,
                                    const std::string& run_id) {
  const std::string text = trimmed(body);
  if (text.empty()) throw CommentServiceError("Comment body cannot be empty");
  if (trimmed(author).empty()) throw CommentServiceError("Author cannot be empty");
  // The match is exact, with no trimming or change of case: "Run" is refused.
  if (target_type != "violation" && target_type != "run" && target_type != "general") {
    throw CommentServiceError("Invalid target_type: " + target_type +
                              ". Must be 'violation', 'run', or 'general'.");
  }
  return store_
      .create({.target_type = target_type,
               .target_id = target_id,
               .author = author,
               .body = text,
               .run_id = run_id})
      .to_dict();
}

Json CommentService::list_comments(const std::string& target_type, const std::string& target_id,
                                   const std::string& run_id) {
  // Half a target is no filter: a type without an id, or an id without a type, falls through to
  // run_id. When both are given, run_id is ignored.
  if (!target_type.empty() && !target_id.empty())
    return as_list(store_.list_for_target(target_type, target_id));
  if (!run_id.empty()) return as_list(store_.list_for_run(run_id));
  return as_list(store_.list_active());
}

std::optional<Json> CommentService::delete_comment(const std::string& comment_id) {
  std::optional<comment::Comment> c = store_.soft_delete(comment_id);
  if (!c) return std::nullopt;
  return c->to_dict();
}

}  // namespace murdal::services
