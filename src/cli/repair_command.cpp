// `murdal repair`: rebuilds the state folder's manifest from its run and
// baseline files, under the store's lock, and tells what the new index leaves
// out. Exit status 0, or 1 when there is no usable state folder.
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "cli/commands.hpp"
#include "platform/json_text.hpp"
#include "platform/repr.hpp"
#include "state/store.hpp"

namespace murdal::cli {

namespace {

namespace fs = std::filesystem;

struct RepairOptions {
  std::string project_root = ".";
  std::string format = "console";
};

// One list of the rebuild report under two names: key for the JSON output, label for the console.
// items refers into the report, so a Dropped must not outlive it.
struct Dropped {
  const char* key;
  const char* label;
  const std::vector<std::string>& items;
};

// Both printers walk this table, so a list added here appears in JSON and console alike. Passing a
// temporary report would leave the returned references dangling.
std::vector<Dropped> dropped_lists(const state::RebuildReport& r) {
  return {
      {"skipped_run_files", "unreadable run file", r.skipped_run_files},
      {"skipped_baseline_files", "unreadable or invalid baseline file", r.skipped_baseline_files},
      {"replaced_run_files", "run file superseded by a later file with the same run id",
       r.replaced_run_files},
      {"lost_runs", "run indexed before with no run file", r.lost_runs},
      {"lost_baselines", "baseline indexed before with no baseline file", r.lost_baselines},
      {"runs_without_baseline", "run kept whose baseline has no file", r.runs_without_baseline}};
}

void print_json(const state::StateStore& store, const state::RebuildReport& r) {
  Json out = Json::object();
  out["manifest"] = store.manifest_path().string();
  out["runs_indexed"] = r.manifest.runs.size();
  out["baselines_indexed"] = r.manifest.baselines.size();
  out["previous_manifest_unreadable"] = r.previous_manifest_unreadable;
  // Empty lists are written as well, so the keys of the output do not depend on what was found.
  for (const Dropped& d : dropped_lists(r)) out[d.key] = d.items;
  std::cout << json_text::to_text(out) << "\n";
}

void print_console(const state::StateStore& store, const state::RebuildReport& r) {
  std::cout << "Manifest rebuilt: " << r.manifest.runs.size() << " runs, "
            << r.manifest.baselines.size() << " baselines indexed in "
            << escape_controls(store.manifest_path().string()) << "\n";
  if (r.previous_manifest_unreadable)
    std::cout << "The previous manifest could not be read; it was replaced\n";
  // Adds up the entries of all lists, including runs that were kept although their baseline has no
  // file. One lost run and two unreadable run files give 3, so the closing line is left out. An
  // unreadable previous manifest does not count.
  std::size_t count = 0;
  for (const Dropped& d : dropped_lists(r)) {
    for (const std::string& item : d.items)
      std::cout << "  " << d.label << ": " << escape_controls(item) << "\n";
    count += d.items.size();
  }
  if (count == 0) std::cout << "Nothing was dropped\n";
}

int run_repair(const RepairOptions& opt) {
  state::StateStore store(opt.project_root);
  std::error_code ec;
  // symlink_status does not follow links, so a link to a folder is refused too. The test comes
  // before the rebuild, so none has been started when 1 is returned.
  const fs::file_status status = fs::symlink_status(store.murdal_dir(), ec);
  if (!fs::is_directory(status)) {
    const char* why = !fs::exists(status)      ? " does not exist"
                      : fs::is_symlink(status) ? " is a symbolic link"
                                               : " is not a folder";
    std::cerr << "Error: No usable state folder: " << escape_controls(store.murdal_dir().string())
              << why << "\n";
    return 1;
  }
  const state::RebuildReport report = store.rebuild_index_reported();
  if (opt.format == "json")
    print_json(store, report);
  else
    print_console(store, report);
  return 0;
}

}  // namespace

// The options bind to fields of opt, which the parser fills after this function has returned. The
// returned function holds the last owner of opt, so the caller must keep it until parsing is done.
std::function<int()> add_repair_command(CLI::App& app) {
  auto opt = std::make_shared<RepairOptions>();
  CLI::App* cmd =
      app.add_subcommand("repair", "Rebuild the state folder's manifest from its run files");
  // capture_default_str copies the field's present value into the help text, so the default has to
  // be set before this call.
  cmd->add_option("PROJECT_ROOT", opt->project_root, "Project folder holding .murdal/")
      ->capture_default_str();
  // Only these two values pass the check, which is why run_repair can treat anything but json as
  // console.
  cmd->add_option("--format", opt->format, "Output format")
      ->check(CLI::IsMember({"console", "json"}))
      ->capture_default_str();
  return [opt] { return run_repair(*opt); };
}

}  // namespace murdal::cli
