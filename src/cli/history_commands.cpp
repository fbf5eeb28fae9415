// `murdal history`, `murdal run show` and `murdal baselines`: a project's
// recorded runs, one stored run, and its baselines, read through the history
// service (nothing is written). --format json prints what the HTTP interface
// answers.
#include <iostream>
#include <memory>

#include "cli/commands.hpp"
#include "cli/output.hpp"
#include "services/history_service.hpp"

namespace murdal::cli {
namespace {

// Turns command-line words into calls on the history service and prints the answers as tables,
// labelled text or JSON. Each `add_..._command` function binds fields of a shared Options to the
// parser and hands back a runner. main parses first and calls the chosen runner afterwards, so by
// then the fields hold either the user's words or the defaults set here. The runner opens a
// HistoryService on the checked project folder, fetches Json and branches on the format. It
// returns 0 once it has printed; failures leave as exceptions.
struct Options {
  std::string project_root = ".";
  std::string format = "console";
  std::string run_id;
  std::string baseline;
};

// Maps an option that was left out, or given as empty text, to nullopt, so that compute_diff can
// tell a missing id from a real one.
std::optional<std::string> given(const std::string& text) {
  if (text.empty()) return std::nullopt;
  return text;
}

Json with_key(const char* key, Json value) {
  Json o = Json::object();
  o[key] = std::move(value);
  return o;
}

int show_history(const Options& o) {
  services::HistoryService history(existing_project_root(o.project_root));
  Json runs = history.get_run_history();
  // The format is tested before emptiness, so a project without runs still answers a JSON caller
  // with JSON and not with the sentence below.
  if (o.format == "json") {
    print_json(with_key("runs", runs));
    return 0;
  }
  if (runs.empty()) {
    std::cout << "No runs recorded.\n";
    return 0;
  }
  // Both lists follow the manifest's order of runs.
  const Json gates = history.get_gate_verdicts();
  std::vector<std::vector<std::string>> rows;
  // Pairs entry i of one list with entry i of the other. With three runs and only two gate
  // entries, the third run gets a null gate and shows "-".
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const Json& r = runs[i];
    // The conditional yields a Json by value; binding it to a const reference keeps that temporary
    // alive for the rest of the loop body.
    const Json& gate = i < gates.size() ? gates[i]["gate_verdict"] : Json();
    rows.push_back({cell(r["run_id"]), cell(r["timestamp"]), cell(r["baseline_id"]),
                    cell(r["score"]), gate.is_string() ? cell(gate) : "-", cell(r["verdict"]),
                    cell(r["violations_count"])});
  }
  print_table(std::cout, {"RUN", "TIMESTAMP", "BASELINE", "SCORE", "GATE", "CHECKER", "VIOLATIONS"},
              rows);
  return 0;
}

// A lookup that neither throws nor inserts: a value that is no object, or lacks the key, gives one
// shared null. Calls can therefore nest: without "scoring" the inner call gives null, the outer
// one gives null again, and cell prints it as "". The result refers into the object passed in, so
// that object must outlive it.
const Json& member(const Json& object, const char* key) {
  static const Json none;
  if (!object.is_object()) return none;
  auto it = object.find(key);
  return it == object.end() ? none : *it;
}

// "CONDITIONAL (approval APPROVED)", or "-" for a run whose check kept none.
std::string gate_text(const std::optional<Json>& gate) {
  if (!gate) return "-";
  std::string text = cell(member(member(*gate, "gate_verdict"), "verdict"));
  const Json& approval = member(*gate, "approval_state");
  // A missing state and NOT_APPLICABLE add no suffix, which leaves the bare verdict.
  if (approval.is_string() && approval != "NOT_APPLICABLE")
    text += " (approval " + cell(approval) + ")";
  return text;
}

// Prints two verdicts from two sources: Gate comes from the separately fetched gate record,
// Checker from the "gate_verdict" stored inside the run. Fields are read through member, so a run
// that lacks some of them prints blanks there.
void print_run(const Json& a, const std::optional<Json>& gate) {
  const Json& project = member(a, "project");
  std::cout << "Run:        " << cell(member(a, "run_id")) << "\n"
            << "Timestamp:  " << cell(member(a, "timestamp")) << "\n"
            << "Project:    " << cell(member(project, "name")) << "\n"
            << "Baseline:   " << cell(member(project, "baseline_id")) << "\n"
            << "Score:      " << cell(member(member(a, "scoring"), "score")) << "\n"
            << "Gate:       " << gate_text(gate) << "\n"
            << "Checker:    " << cell(member(member(a, "gate_verdict"), "verdict")) << "\n";
  const Json& violations = member(a, "violations");
  // Without an array the count line is left out as well, so missing data does not read as 0
  // violations.
  if (!violations.is_array()) return;
  std::cout << "Violations: " << violations.size() << "\n";
  for (const Json& v : violations) {
    std::cout << "  [" << cell(member(v, "severity")) << "] " << cell(member(v, "check_id")) << " "
              << cell(member(v, "entity_id")) << " — " << cell(member(v, "message")) << "\n";
  }
  std::cout << std::flush;
}

int show_run(const Options& o) {
  services::HistoryService history(existing_project_root(o.project_root));
  std::optional<Json> artifact = history.get_run(o.run_id);
  if (!artifact) throw Error("Run not found: " + o.run_id);
  // JSON prints the stored run alone; the gate record is looked up for the console only.
  if (o.format == "json") {
    print_json(*artifact);
  } else {
    print_run(*artifact, history.get_gate_verdict(o.run_id));
  }
  return 0;
}

int show_baselines(const Options& o) {
  Json baselines = services::HistoryService(existing_project_root(o.project_root)).get_baselines();
  if (o.format == "json") {
    print_json(with_key("baselines", baselines));
    return 0;
  }
  if (baselines.empty()) {
    std::cout << "No baselines recorded.\n";
    return 0;
  }
  std::vector<std::vector<std::string>> rows;
  // b is const, so operator[] cannot add a missing key: each record from the service has to hold
  // the five keys read here.
  for (const Json& b : baselines) {
    rows.push_back({cell(b["baseline_id"]), cell(b["status"]), cell(b["created_at"]),
                    cell(b["source_run_id"]), cell(b["run_count"])});
  }
  print_table(std::cout, {"BASELINE", "STATUS", "CREATED", "SOURCE RUN", "RUNS"}, rows);
  return 0;
}

// Both formats are fed from the same response body, so the console counts match the JSON ones.
int show_diff(const Options& o) {
  Json body =
      services::diff_response(services::HistoryService(existing_project_root(o.project_root))
                                  .compute_diff(given(o.run_id), given(o.baseline)));
  if (o.format == "json") {
    print_json(body);
    return 0;
  }
  std::cout << "Base:    " << cell(body["base_run_id"]) << "\n"
            << "Current: " << cell(body["current_run_id"]) << "\n"
            << "New " << cell(body["new_count"]) << ", resolved " << cell(body["resolved_count"])
            << ", persistent " << cell(body["persistent_count"]) << "\n";
  // Each tuple holds a heading, the list to read and the side of a finding that describes it: a
  // new finding is read from "current", a resolved one from "previous". Persistent findings appear
  // only as a count.
  for (const auto& [title, key, side] : {std::tuple{"New", "new_findings", "current"},
                                         std::tuple{"Resolved", "resolved_findings", "previous"}}) {
    const Json& findings = body[key];
    if (findings.empty()) continue;
    std::cout << title << ":\n";
    for (const Json& f : findings) {
      const Json& v = member(f, side);
      std::cout << "  [" << cell(member(v, "severity")) << "] " << cell(member(v, "check_id"))
                << " " << cell(member(v, "entity_id")) << " — " << cell(member(v, "message"))
                << "\n";
    }
  }
  std::cout << std::flush;
  return 0;
}

}  // namespace

Runner add_diff_command(CLI::App& app) {
  // The parser writes into these fields after this function has returned. The runner's copy of the
  // shared pointer keeps them alive until then; a capture by reference would dangle.
  auto o = std::make_shared<Options>();
  CLI::App* cmd =
      app.add_subcommand("diff", "Findings new, resolved and persistent between two stored runs");
  add_project_root(cmd, o->project_root);
  cmd->add_option("--run", o->run_id, "The current run (default: the latest)");
  cmd->add_option("--baseline", o->baseline,
                  "The run to compare against (default: the run saved before the current one)");
  add_format_option(cmd, o->format);
  return [o] { return show_diff(*o); };
}

Runner add_history_command(CLI::App& app) {
  auto o = std::make_shared<Options>();
  CLI::App* cmd = app.add_subcommand("history", "List the recorded runs, oldest first");
  add_project_root(cmd, o->project_root);
  add_format_option(cmd, o->format);
  return [o] { return show_history(*o); };
}

Runner add_run_command(CLI::App& app) {
  auto o = std::make_shared<Options>();
  CLI::App* run = app.add_subcommand("run", "Stored runs");
  run->require_subcommand(1);
  CLI::App* show = run->add_subcommand("show", "Show one stored run (--format json: as stored)");
  // Positionals fill in the order they are added: `run show R7 board` reads run R7 in folder
  // board. Adding the folder first would swap the two.
  show->add_option("RUN_ID", o->run_id, "Run id")->required();
  add_project_root(show, o->project_root);
  add_format_option(show, o->format);
  // The runner need not ask which subcommand was used, since one is required and show is the only
  // one. A second subcommand would need a test here.
  return [o] { return show_run(*o); };
}

Runner add_baselines_command(CLI::App& app) {
  auto o = std::make_shared<Options>();
  CLI::App* cmd = app.add_subcommand("baselines", "List the baselines with their run counts");
  add_project_root(cmd, o->project_root);
  add_format_option(cmd, o->format);
  return [o] { return show_baselines(*o); };
}

}  // namespace murdal::cli
