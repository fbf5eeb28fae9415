// ActivityService: who did what in a project, and when, newest first: the gate
// checks (from their audit traces), waivers created, expired and revoked,
// sign-offs, and comments added and withdrawn. Used by GET /gate/activity.
// Reads only. Bounded: of the audit traces, one per run, only the newest few
// are read, so the answer stays cheap however many runs a project has.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "platform/clock.hpp"
#include "platform/json_text.hpp"
#include "services/errors.hpp"

namespace murdal::services {

class ActivityService {
 public:
  static constexpr std::size_t DEFAULT_LIMIT = 50;
  static constexpr std::size_t MAX_LIMIT = 500;

  explicit ActivityService(std::filesystem::path project_root, const Clock& clock = system_clock());

  // {"events": [...], "truncated": bool}: at most `limit` events (1 to
  // MAX_LIMIT), newest first, of one kind ("check", "waiver", "signoff",
  // "comment") or of all when `kind` is empty. Each event: kind, action, at
  // (UTC timestamp), at_estimated (true when the record keeps no time of the
  // action and the file's modification time stands in), who (null when the
  // record names nobody), id (the record's), run_id (or null) and details.
  // InvalidArgumentError for a limit or kind out of range.
  Json recent(std::size_t limit = DEFAULT_LIMIT, const std::string& kind = "");

 private:
  std::filesystem::path murdal_dir_;
  const Clock* clock_;
};

}  // namespace murdal::services
