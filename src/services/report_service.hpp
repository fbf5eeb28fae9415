// The review pack of a recorded run (`murdal report`, GET /gate/report): the
// run as stored, its kept gate verdict, the project's waivers, the run's
// sign-offs, audit trace and comments, and drawings of the schematic around
// each finding's parts, rendered as one self-contained HTML file. Reads only.
#pragma once

#include <filesystem>
#include <string>

#include "platform/clock.hpp"

namespace murdal::services {

// `run_id` names a recorded run; "latest" or empty the latest. Throws
// NotFoundError "Run not found: {id}" (or "No runs found for project").
// Reads are confined to the project folder.
std::string review_pack_html(const std::filesystem::path& project_root, const std::string& run_id,
                             const Clock& clock = system_clock());

}  // namespace murdal::services
