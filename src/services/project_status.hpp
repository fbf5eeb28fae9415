// What a project folder offers before anything runs on it, for the interface
// to say when the folder is opened rather than at the first check: whether a
// check finds a usable .murdal.yml (the server's check takes no input paths,
// so it needs one), and whether the manifest indexes the run files there.
// Used by GET /gate/project. Reads only.
#pragma once

#include <filesystem>

#include "platform/json_text.hpp"

namespace murdal::services {

// {project_root, config_file, config_present, check_problem, check_hint,
//  manifest_status ("ok", "absent" or "damaged"), manifest_problem,
//  manifest_hint, runs_indexed, run_files}. check_problem is what a check
// would fail with ("Config load failed: ..."), null when the configuration
// loads; manifest_problem says how the manifest is damaged, null otherwise.
Json project_status(const std::filesystem::path& project_root);

}  // namespace murdal::services
