// `murdal review`: judges the changes between two revisions of a project's BOM
// and design FMEA against the change rules, and exits with the verdict's code.
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "cli/commands.hpp"
#include "reporters/json_out.hpp"
#include "reporters/review_console.hpp"
#include "services/review_service.hpp"

namespace murdal::cli {

namespace {

// Compares two revisions of BOM and FMEA through the review service and prints the result as JSON
// or console text. add_review_command binds the options, the parser fills them, and run_review
// hands them on by position: old BOM, new BOM, old FMEA, new FMEA, rules. The verdict's exit code
// becomes the return value, which main passes on as the process status.
struct ReviewOptions {
  std::string old_bom, new_bom, old_fmea, new_fmea;
  std::optional<std::string> rules;
  std::string format = "console";
};

int run_review(const ReviewOptions& opt) {
  services::ReviewRun run =
      services::run_review({opt.old_bom, opt.new_bom, opt.old_fmea, opt.new_fmea, opt.rules});
  if (opt.format == "json") {
    std::cout << reporters::json_out::format_json(run.result) << "\n";
  } else {
    // The rule file's path comes from the run, because the option stays nullopt unless --rules was
    // given.
    reporters::ReviewSources sources{opt.old_bom, opt.new_bom, opt.old_fmea, opt.new_fmea,
                                     run.rules_path};
    std::cout << reporters::format_review_console(sources, run.result) << "\n";
  }
  return models::exit_code(run.result.verdict);
}

}  // namespace

std::function<int()> add_review_command(CLI::App& app) {
  // Shared with the runner, since the parser writes into it after this function has returned.
  auto opt = std::make_shared<ReviewOptions>();
  CLI::App* cmd =
      app.add_subcommand("review", "Judge the changes between two revisions of BOM and FMEA");
  cmd->add_option("--old-bom", opt->old_bom, "BOM CSV of the old revision")->required();
  cmd->add_option("--new-bom", opt->new_bom, "BOM CSV of the new revision")->required();
  cmd->add_option("--old-fmea", opt->old_fmea, "FMEA workbook (.xlsx) of the old revision")
      ->required();
  cmd->add_option("--new-fmea", opt->new_fmea, "FMEA workbook (.xlsx) of the new revision")
      ->required();
  cmd->add_option("--rules", opt->rules, "Change-rule file (default: the shipped default.yaml)");
  cmd->add_option("--format", opt->format, "Output format")
      ->check(CLI::IsMember({"console", "json"}))
      ->capture_default_str();
  return [opt] { return run_review(*opt); };
}

}  // namespace murdal::cli
