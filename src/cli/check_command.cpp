// `murdal check`: runs the gate-check service on a project folder and prints
// the console, Markdown, JSON, SARIF or JUnit report. Exit status: the
// composed gate verdict's exit code; 1 (message on stderr) when the check
// cannot run. Waivers that have expired or expire within a week are named on
// stderr.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "cli/commands.hpp"
#include "cli/output.hpp"
#include "platform/error.hpp"
#include "reporters/cli.hpp"
#include "reporters/junit.hpp"
#include "reporters/markdown.hpp"
#include "reporters/sarif.hpp"
#include "services/inspect_service.hpp"
#include "services/service.hpp"

namespace murdal::cli {
namespace {

namespace fs = std::filesystem;

struct CheckOptions {
  std::string project_root = ".";
  std::string bom, fmea, netlist;
  bool compare_latest = false;
  bool strict_no_waiver = false;
  bool strict_version = false;
  std::string trace_detail = "standard";
  std::string format = "console";
  bool no_color = false;
  std::string output;
};

// Paths given on the command line are taken from the current directory, so
// they are made absolute before the service resolves against the project.
std::optional<std::string> from_cwd(const std::string& path) {
  if (path.empty()) return std::nullopt;
  return fs::absolute(path).string();
}

bool stdout_is_terminal() { return isatty(STDOUT_FILENO) == 1; }

bool color_wanted(const CheckOptions& o) {
  if (o.no_color || !o.output.empty()) return false;
  const char* no_color_env = std::getenv("NO_COLOR");
  if (no_color_env != nullptr && *no_color_env != '\0') return false;
  return stdout_is_terminal();
}

// The composed verdict as the reports show it, beside the checker's.
reporters::GateVerdictView gate_view(const verdict::GateVerdictResult& composed) {
  reporters::GateVerdictView view;
  view.verdict = composed.verdict;
  view.requires_human_signoff = composed.requires_human_signoff;
  view.approval_state = composed.approval_state;
  view.signoff_status = composed.signoff_status;
  view.blocking_reasons = composed.blocking_reasons_str();
  for (const auto& d : composed.applied_waiver_details) {
    view.waivers_applied.push_back(
        {d.waiver_id, d.check_id, d.entity_id, d.rationale, d.approved_by, d.expires_at});
  }
  return view;
}

// The findings an applied waiver covers: the CI reports mark them.
reporters::WaivedFindings waived_findings(const verdict::GateVerdictResult& composed) {
  reporters::WaivedFindings waived;
  for (const auto& d : composed.applied_waiver_details)
    waived.emplace(d.finding_key, reporters::WaivedFinding{d.waiver_id, d.rationale});
  return waived;
}

std::string render(const CheckOptions& o, const services::GateCheckRun& run) {
  if (o.format == "sarif" || o.format == "junit") {
    models::GateResult shown = run.gate_result;
    shown.verdict = run.gate_verdict.verdict;  // the verdict the exit status reflects
    const reporters::WaivedFindings waived = waived_findings(run.gate_verdict);
    if (o.format == "sarif")
      return reporters::format_sarif(shown, run.config, o.project_root, run.input_files, waived);
    return reporters::format_junit(shown, run.config, o.project_root, run.input_files, waived);
  }
  const reporters::GateVerdictView view = gate_view(run.gate_verdict);
  if (o.format == "markdown")
    return reporters::format_markdown(run.gate_result, run.config, system_clock(), view);
  return reporters::format_cli(run.gate_result, run.config, color_wanted(o), view);
}

// A lapsed or lapsing waiver is named at every check, whatever the verdict.
void warn_about_waivers(const services::GateCheckRun& run) {
  for (const auto& notice : run.waiver_notices)
    std::cerr << "Warning: " << notice.message() << "\n";
  std::cerr << std::flush;
}

// The report, then a newline. The JSON report goes out as it is written: with many
// findings it is megabytes of text.
void write_output(const CheckOptions& o, const services::GateCheckRun& run) {
  auto put = [&](std::ostream& out) {
    if (o.format == "json")
      json_text::write_text(run.result, [&](std::string_view piece) {
        out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
      });
    else
      out << render(o, run);
    out << '\n';
  };
  if (o.output.empty()) {
    put(std::cout);
    std::cout << std::flush;
    return;
  }
  std::ofstream out(o.output, std::ios::binary | std::ios::trunc);
  if (out) put(out);
  if (!out || !out.flush()) throw Error("Cannot write output file: " + o.output);
}

// A folder without .murdal.yml keeps its error, with a line pointing to `murdal init`.
template <typename F>
services::GateCheckRun with_init_hint(const std::string& project_root, F&& run) {
  try {
    return run();
  } catch (const services::GateCheckError& e) {
    std::error_code ec;
    if (e.stage() != services::GateCheckStage::CONFIG ||
        fs::exists(fs::path(project_root) / ".murdal.yml", ec))
      throw;
    throw services::GateCheckError(e.stage(),
                                   std::string(e.what()) + "\n" + services::missing_config_hint(),
                                   std::current_exception());
  }
}

int run_check(const CheckOptions& o) {
  config::Overrides overrides;
  if (auto p = from_cwd(o.bom)) overrides["bom"] = p;
  if (auto p = from_cwd(o.fmea)) overrides["fmea"] = p;
  if (auto p = from_cwd(o.netlist)) overrides["netlist"] = p;

  services::GateCheckOptions options;
  options.config_overrides = std::move(overrides);
  options.compare_latest = o.compare_latest;
  options.strict_no_waiver = o.strict_no_waiver;
  options.strict_version = o.strict_version;
  options.trace_detail = o.trace_detail;
  // The run is left for the process's exit to reclaim: taking its findings apart one
  // allocation at a time costs more than scoring them. It stays reachable from here.
  static services::GateCheckRun* kept = nullptr;
  kept = new services::GateCheckRun(with_init_hint(
      o.project_root, [&] { return services::run_gate_check_full(o.project_root, options); }));
  const services::GateCheckRun& run = *kept;
  // How the inputs were read goes to standard error; reports and exit codes stay as they are.
  for (const auto& warning : run.warnings) std::cerr << "warning: " << warning << '\n';
  warn_about_waivers(run);
  write_output(o, run);
  return models::exit_code(run.gate_verdict.verdict);
}

}  // namespace

std::function<int()> add_check_command(CLI::App& app) {
  auto options = std::make_shared<CheckOptions>();
  CLI::App* cmd = app.add_subcommand("check", "Run the quality gate on a project folder");
  cmd->add_option("PROJECT_ROOT", options->project_root,
                  "Project folder holding .murdal.yml (default: current directory)");
  cmd->add_option("--bom", options->bom, "BOM CSV (overrides inputs.bom)");
  cmd->add_option("--fmea", options->fmea, "FMEA workbook .xlsx (overrides inputs.fmea)");
  cmd->add_option("--netlist", options->netlist, "KiCad schematic (overrides inputs.netlist)");
  cmd->add_flag("--compare-latest", options->compare_latest,
                "Compare the findings with the previous run");
  cmd->add_flag("--strict-no-waiver", options->strict_no_waiver, "Ignore all waivers");
  cmd->add_flag("--strict-version", options->strict_version,
                "Strict schema-version policy when comparing runs");
  cmd->add_option("--trace-detail", options->trace_detail, "Decision trace detail")
      ->check(CLI::IsMember({"summary", "standard", "detailed"}));
  cmd->add_option("--format", options->format, "Report format")
      ->check(CLI::IsMember({"console", "markdown", "json", "sarif", "junit"}));
  cmd->add_flag("--no-color", options->no_color, "Never colour the console report");
  cmd->add_option("--output", options->output, "Write the report to FILE instead of stdout");
  return [options] {
    options->project_root = project_folder(options->project_root);
    return run_check(*options);
  };
}

}  // namespace murdal::cli
