/*
 * Turns comments into JSON records and back, and makes the ids that new ones get. The two tables
 * are the single source for the words of status and target type, read in both directions by
 * to_string and from_string. CommentStore passes each record it reads through from_dict and each
 * one it writes through to_dict, so both must agree on the keys.
 */
#include <algorithm>

#include "comment/store.hpp"
#include "models/canonical.hpp"
#include "models/enum_text.hpp"

namespace murdal::comment {
namespace {

// Missing and null both read as empty text. A value of another type comes back as its JSON text,
// so an author given as the number 7 becomes "7".
std::string text_field(const Json& data, const char* key) {
  auto it = data.find(key);
  if (it == data.end() || it->is_null()) return "";
  return it->is_string() ? it->get<std::string>() : it->dump();
}

}  // namespace

constexpr models::EnumTable<CommentStatus, 2> kStatuses{{
    {CommentStatus::ACTIVE, "active"},
    {CommentStatus::DELETED, "deleted"},
}};

constexpr models::EnumTable<CommentTarget, 3> kTargets{{
    {CommentTarget::VIOLATION, "violation"},
    {CommentTarget::RUN, "run"},
    {CommentTarget::GENERAL, "general"},
}};

std::string_view to_string(CommentStatus s) { return models::enum_text(kStatuses, s); }

std::string_view to_string(CommentTarget t) { return models::enum_text(kTargets, t); }

template <>
CommentStatus from_string<CommentStatus>(std::string_view text) {
  return models::enum_from_text(kStatuses, text, "CommentStatus");
}

template <>
CommentTarget from_string<CommentTarget>(std::string_view text) {
  return models::enum_from_text(kTargets, text, "CommentTarget");
}

Json Comment::to_dict() const {
  Json o = Json::object();
  o["comment_id"] = comment_id;
  o["target_type"] = to_string(target_type);
  o["target_id"] = target_id;
  o["author"] = author;
  o["body"] = body;
  o["created_at"] = created_at;
  o["status"] = to_string(status);
  o["run_id"] = run_id;
  o["metadata"] = metadata;
  return o;
}

Comment Comment::from_dict(const Json& data, const Clock& clock) {
  if (!data.is_object() || !data.contains("comment_id")) throw Error("'comment_id'");
  Comment c;
  c.comment_id = text_field(data, "comment_id");
  // An absent key keeps the default GENERAL, but a key holding null reads as empty text, which is
  // no known target type, and throws.
  if (data.contains("target_type"))
    c.target_type = from_string<CommentTarget>(text_field(data, "target_type"));
  c.target_id = text_field(data, "target_id");
  c.author = text_field(data, "author");
  c.body = text_field(data, "body");
  c.created_at = text_field(data, "created_at");
  // This is the time of reading, not of writing: until the record is saved again, each read of it
  // gives a new time.
  if (c.created_at.empty()) c.created_at = clock_text::format_timestamp(clock.now());
  if (data.contains("status")) c.status = from_string<CommentStatus>(text_field(data, "status"));
  c.run_id = text_field(data, "run_id");
  // Metadata that is not an object is dropped, and the default empty object stays.
  if (auto it = data.find("metadata"); it != data.end() && it->is_object()) c.metadata = *it;
  return c;
}

std::string generate_comment_id(const std::vector<std::string>& existing_ids, const Clock& clock) {
  // The year is part of the prefix, so C-2024-017 does not count towards the numbers of 2025.
  return state::next_sequence_id("C-" + clock_text::format_utc(clock.now(), "%Y") + "-",
                                 existing_ids);
}

}  // namespace murdal::comment
