/*
 * Builds one JSON object about a project folder from two independent probes, each writing its own
 * keys into it. One tries to load the configuration; the other loads the run manifest and compares
 * its number of runs with the run files on disk. A standard exception from either load becomes
 * text in the answer, so a broken project is still described.
 */
#include "services/project_status.hpp"

#include <fmt/format.h>

#include <cstddef>
#include <exception>
#include <string>
#include <system_error>

#include "config/loader.hpp"
#include "services/inspect_service.hpp"
#include "state/store.hpp"

namespace murdal::services {
namespace {

namespace fs = std::filesystem;

constexpr const char* kRepairHint =
    "Run `murdal repair` in the project folder: it rebuilds the manifest from the run files";

// The run files a manifest should index; links are not followed.
std::size_t count_run_files(const fs::path& runs_dir) {
  // A folder that cannot be opened sets ec and ends the loop before its first pass, giving 0, so a
  // project without runs needs no case of its own.
  std::error_code ec;
  std::size_t n = 0;
  for (fs::directory_iterator it(runs_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::file_status status = it->symlink_status(ec);
    if (!ec && fs::is_regular_file(status) && it->path().extension() == ".json") ++n;
  }
  return n;
}

void describe_config(Json& out, const fs::path& root) {
  const fs::path file = root / ".murdal.yml";
  std::error_code ec;
  const bool present = fs::exists(file, ec);
  out["config_file"] = file.string();
  out["config_present"] = present;
  out["check_problem"] = nullptr;
  out["check_hint"] = nullptr;
  // The load is tried even when the file is absent: the exception text becomes check_problem, and
  // absence merely adds the hint.
  try {
    config::load_config(file);
  } catch (const std::exception& e) {
    out["check_problem"] = std::string("Config load failed: ") + e.what();
    if (!present) out["check_hint"] = missing_config_hint();
  }
}

void describe_manifest(Json& out, const fs::path& root) {
  state::StateStore store(root);
  std::error_code ec;
  const bool manifest_present = fs::exists(store.manifest_path(), ec);
  const std::size_t files = count_run_files(store.runs_dir());
  std::size_t indexed = 0;
  std::string problem;
  // If load_manifest throws, indexed stays 0 while files keeps the count taken above. With 5 run
  // files and 4 indexed runs, the mismatch text is set and the status becomes "damaged".
  try {
    indexed = store.load_manifest().runs.size();
    if (!manifest_present && files > 0)
      problem =
          fmt::format("No manifest, but {} holds {} run files", store.runs_dir().string(), files);
    else if (indexed != files)
      problem = fmt::format("The manifest indexes {} runs, but {} holds {} run files", indexed,
                            store.runs_dir().string(), files);
  } catch (const std::exception& e) {
    problem = e.what();
  }
  // A problem outranks presence: "absent" needs both no manifest and nothing to complain about.
  const char* status = !problem.empty() ? "damaged" : manifest_present ? "ok" : "absent";
  out["manifest_status"] = status;
  out["manifest_problem"] = problem.empty() ? Json(nullptr) : Json(problem);
  out["manifest_hint"] = problem.empty() ? Json(nullptr) : Json(kRepairHint);
  out["runs_indexed"] = indexed;
  out["run_files"] = files;
}

}  // namespace

Json project_status(const fs::path& project_root) {
  Json out = Json::object();
  out["project_root"] = project_root.string();
  describe_config(out, project_root);
  describe_manifest(out, project_root);
  return out;
}

}  // namespace murdal::services
