// `murdal inspect` shows how each input of a project is read; `murdal init` finds the
// inputs of a new project folder, writes .murdal.yml and shows the same. Exit status 0
// when every input was read, 1 when one was refused or the work could not be done.
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "cli/commands.hpp"
#include "cli/output.hpp"
#include "reporters/inspect_console.hpp"
#include "services/inspect_service.hpp"

namespace murdal::cli {
namespace {

namespace fs = std::filesystem;

struct InspectOptions {
  std::string project_root = ".";
  std::string format = "console";
  std::string bom;  // init: the BOM among several CSV files
};

int show_inspection(const InspectOptions& o) {
  Json inspection = services::inspect_project(o.project_root);
  if (o.format == "json")
    std::cout << json_text::to_text(inspection) << '\n';
  else
    std::cout << reporters::format_inspect_console(inspection) << '\n';
  std::cout << std::flush;
  return services::all_inputs_read(inspection) ? 0 : 1;
}

// The folder's own name, else the absolute path's last part ("." names nothing).
std::string project_name(const fs::path& root) {
  std::error_code ec;
  fs::path absolute = fs::weakly_canonical(fs::absolute(root), ec);
  std::string name = absolute.filename().string();
  return name.empty() ? "unnamed_project" : name;
}

int run_init(const InspectOptions& o) {
  services::FoundInputs found = services::find_inputs(o.project_root, o.bom);
  fs::path written = services::write_new_config(
      o.project_root, services::config_text(project_name(o.project_root), found));
  // The report goes to standard output for scripts; what init did goes to standard error.
  std::cerr << "Wrote " << written.string() << '\n';
  if (auto ignore = services::write_state_gitignore(o.project_root))
    std::cerr << "Wrote " << ignore->string() << '\n';
  for (const auto& note : found.notes) std::cerr << "note: " << note << '\n';
  return show_inspection(o);
}

CLI::App* add_common(CLI::App& app, const char* name, const char* help, InspectOptions& o) {
  CLI::App* cmd = app.add_subcommand(name, help);
  cmd->add_option("project_root", o.project_root, "Project folder")->capture_default_str();
  cmd->add_option("--format", o.format, "Output format")
      ->check(CLI::IsMember({"console", "json"}))
      ->capture_default_str();
  return cmd;
}

}  // namespace

std::function<int()> add_inspect_command(CLI::App& app) {
  auto opt = std::make_shared<InspectOptions>();
  add_common(app, "inspect", "Show how each input of the project is read", *opt);
  return [opt] {
    opt->project_root = project_folder(opt->project_root);
    return show_inspection(*opt);
  };
}

std::function<int()> add_init_command(CLI::App& app) {
  auto opt = std::make_shared<InspectOptions>();
  CLI::App* cmd = add_common(app, "init",
                             "Find the project's inputs, write .murdal.yml and inspect them", *opt);
  cmd->add_option("--bom", opt->bom, "The BOM CSV in the folder, when several could be");
  return [opt] {
    opt->project_root = project_folder(opt->project_root);
    return run_init(*opt);
  };
}

}  // namespace murdal::cli
