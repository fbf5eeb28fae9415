// `murdal check`: runs the gate-check service on a project folder and prints
// the console, Markdown, JSON, SARIF, JUnit or Code Quality report, and writes
// further reports of the same run to files (--report FORMAT=FILE). Exit
// status: the composed gate verdict's exit code; 1 (message on stderr) when
// the check cannot run; 2 for a bad command line. Waivers that have expired
// or expire within a week are named on stderr.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/commands.hpp"
#include "cli/output.hpp"
#include "platform/error.hpp"
#include "reporters/cli.hpp"
#include "reporters/codequality.hpp"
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
  bool confine = false;
  std::string trace_detail = "standard";
  std::string format = "console";
  bool no_color = false;
  std::string output;
  std::vector<std::string> reports;  // FORMAT=FILE
  std::string path_prefix;
  bool path_prefix_given = false;
  bool no_record = false;
};

const std::vector<std::string> kFormats = {"console", "markdown", "json",
                                           "sarif",   "junit",    "codequality"};

// One more report of the run: its format and the file it goes to.
struct ExtraReport {
  std::string format;
  std::string file;
};

ExtraReport parse_report(const std::string& value) {
  const auto eq = value.find('=');
  if (eq == std::string::npos) return {value, ""};
  return {value.substr(0, eq), value.substr(eq + 1)};
}

// The check of one --report value; "" when it is well formed.
std::string report_value_error(const std::string& value) {
  const ExtraReport r = parse_report(value);
  if (value.find('=') == std::string::npos || r.file.empty())
    return "FORMAT=FILE expected: " + value;
  if (std::find(kFormats.begin(), kFormats.end(), r.format) == kFormats.end())
    return "unknown format " + r.format;
  if (r.file == "-") return "it writes a file; --format and --output choose standard output";
  return "";
}

bool to_stdout(const std::string& output) { return output.empty() || output == "-"; }

// Paths given on the command line are taken from the current directory, so
// they are made absolute before the service resolves against the project.
std::optional<std::string> from_cwd(const std::string& path) {
  if (path.empty()) return std::nullopt;
  return fs::absolute(path).string();
}

bool stdout_is_terminal() { return isatty(STDOUT_FILENO) == 1; }

const char* env_value(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

// Colour only on standard output: never with --no-color or NO_COLOR; always
// with FORCE_COLOR (unless "0"); else on a terminal other than TERM=dumb.
bool color_wanted(const CheckOptions& o) {
  if (o.no_color || !to_stdout(o.output) || env_value("NO_COLOR")) return false;
  if (const char* force = env_value("FORCE_COLOR")) return std::string_view(force) != "0";
  const char* term = env_value("TERM");
  if (term != nullptr && std::string_view(term) == "dumb") return false;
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

// How the composed verdict treated the findings: the CI reports mark waived
// ones and fail only blocking ones.
reporters::GateOutcome gate_outcome(const verdict::GateVerdictResult& composed) {
  reporters::GateOutcome gate;
  gate.verdict = composed.verdict;
  for (const auto& d : composed.applied_waiver_details)
    gate.waived.emplace(d.finding_key, reporters::WaivedFinding{d.waiver_id, d.rationale});
  for (const auto& reason : composed.blocking_reasons)
    if (reason.code == verdict::BlockingCode::FAIL_ON_CHECK && !reason.check_id.empty())
      gate.fail_on_checks.push_back(reason.check_id);
  gate.blocking_reasons = composed.blocking_reasons_str();
  return gate;
}

// A lapsed or lapsing waiver is named at every check, whatever the verdict.
void warn_about_waivers(const services::GateCheckRun& run) {
  for (const auto& notice : run.waiver_notices)
    std::cerr << "Warning: " << notice.message() << "\n";
  std::cerr << std::flush;
}

// What every report of one run is made from.
struct Rendering {
  const services::GateCheckRun& run;
  const std::string& project_root;
  reporters::PathBase base;  // the CI reports name paths from it
  reporters::GateOutcome gate;
};

// One report in `format`, then a newline. The JSON report goes out as it is
// written: with many findings it is megabytes of text.
void put_report(std::ostream& out, const std::string& format, bool color, const Rendering& r) {
  const services::GateCheckRun& run = r.run;
  if (format == "json") {
    json_text::write_text(run.result, [&](std::string_view piece) {
      out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    });
  } else if (format == "sarif") {
    out << reporters::format_sarif(run.gate_result, run.config, r.project_root,
                                   {r.base, r.gate, reporters::SARIF_MAX_RESULTS, run.input_files});
  } else if (format == "junit") {
    out << reporters::format_junit(run.gate_result, run.config, r.project_root, run.input_files,
                                   r.base, r.gate);
  } else if (format == "codequality") {
    out << reporters::format_codequality(run.gate_result, run.config, r.project_root,
                                         run.input_files, r.base, r.gate);
  } else if (format == "markdown") {
    out << reporters::format_markdown(run.gate_result, run.config, system_clock(),
                                      gate_view(run.gate_verdict));
  } else {
    out << reporters::format_cli(run.gate_result, run.config, color, gate_view(run.gate_verdict));
  }
  out << '\n';
}

void write_file(const std::string& file, const std::string& format, const Rendering& r) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (out) put_report(out, format, false, r);
  if (!out || !out.flush()) throw Error("Cannot write output file: " + file);
}

// The files first, then standard output, which a pipe may be waiting on.
void write_reports(const CheckOptions& o, const Rendering& r) {
  if (!to_stdout(o.output)) write_file(o.output, o.format, r);
  for (const auto& value : o.reports) {
    const ExtraReport extra = parse_report(value);
    write_file(extra.file, extra.format, r);
  }
  if (to_stdout(o.output)) {
    put_report(std::cout, o.format, color_wanted(o), r);
    std::cout << std::flush;
  }
}

// Two reports into one file would keep only the last: refused before the check runs.
std::optional<std::string> clashing_file(const CheckOptions& o) {
  std::vector<fs::path> files;
  if (!to_stdout(o.output)) files.push_back(fs::absolute(o.output).lexically_normal());
  for (const auto& value : o.reports) {
    fs::path file = fs::absolute(parse_report(value).file).lexically_normal();
    if (std::find(files.begin(), files.end(), file) != files.end()) return file.string();
    files.push_back(std::move(file));
  }
  return std::nullopt;
}

reporters::PathBase path_base(const CheckOptions& o) {
  if (o.path_prefix_given) return reporters::given_path_base(o.project_root, o.path_prefix);
  return reporters::find_path_base(o.project_root);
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
  if (auto file = clashing_file(o)) {
    std::cerr << "Error: two reports would be written to " << *file << "\n";
    return 2;
  }
  const reporters::PathBase base = path_base(o);
  config::Overrides overrides;
  if (auto p = from_cwd(o.bom)) overrides["bom"] = p;
  if (auto p = from_cwd(o.fmea)) overrides["fmea"] = p;
  if (auto p = from_cwd(o.netlist)) overrides["netlist"] = p;

  services::GateCheckOptions options;
  options.config_overrides = std::move(overrides);
  options.compare_latest = o.compare_latest;
  options.strict_no_waiver = o.strict_no_waiver;
  options.strict_version = o.strict_version;
  options.confine_inputs = o.confine;
  options.trace_detail = o.trace_detail;
  options.record = !o.no_record;
  // With both required inputs on the command line the defaults serve for the rest.
  options.config_optional = !o.bom.empty() && !o.fmea.empty();
  // The run is left for the process's exit to reclaim: taking its findings apart one
  // allocation at a time costs more than scoring them. It stays reachable from here.
  static services::GateCheckRun* kept = nullptr;
  kept = new services::GateCheckRun(with_init_hint(
      o.project_root, [&] { return services::run_gate_check_full(o.project_root, options); }));
  const services::GateCheckRun& run = *kept;
  // How the inputs were read goes to standard error; reports and exit codes stay as they are.
  for (const auto& warning : run.warnings) std::cerr << "warning: " << warning << '\n';
  warn_about_waivers(run);
  write_reports(o, Rendering{run, o.project_root, base, gate_outcome(run.gate_verdict)});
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
  cmd->add_flag("--confine", options->confine,
                "Refuse inputs (and schematic sheets) outside the project folder, links "
                "resolved (also inputs.confine in .murdal.yml)");
  cmd->add_option("--trace-detail", options->trace_detail, "Decision trace detail")
      ->check(CLI::IsMember({"summary", "standard", "detailed"}));
  cmd->add_option("--format", options->format, "Report format")->check(CLI::IsMember(kFormats));
  cmd->add_flag("--no-color", options->no_color, "Never colour the console report");
  cmd->add_option("--output", options->output,
                  "Write the report to FILE instead of stdout (-: stdout)");
  cmd->add_option("--report", options->reports,
                  "Also write the run's report in FORMAT to FILE (repeatable)")
      ->type_name("FORMAT=FILE")
      ->check(CLI::Validator([](std::string& value) { return report_value_error(value); }, ""));
  cmd->add_option("--path-prefix", options->path_prefix,
                  "The project folder's path in the repository, for the file paths of the "
                  "SARIF, JUnit and Code Quality reports (default: found from the git work tree)")
      ->check(CLI::Validator(
          [](std::string& value) {
            try {
              reporters::given_path_base("/", value);
              return std::string();
            } catch (const std::exception& e) {
              return std::string(e.what());
            }
          },
          ""))
      ->type_name("PATH")
      ->each([options](const std::string&) { options->path_prefix_given = true; });
  cmd->add_flag("--no-record", options->no_record,
                "Write nothing under .murdal/ (the records there are still read)");
  return [options] {
    options->project_root = project_folder(options->project_root);
    return run_check(*options);
  };
}

}  // namespace murdal::cli
