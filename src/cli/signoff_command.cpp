// `murdal signoff add|status|list|transition|lock`: human sign-offs of a run
// and its approval workflow, through the same sign-off service as the HTTP
// interface.
#include <iostream>
#include <memory>

#include "cli/commands.hpp"
#include "cli/output.hpp"
#include "services/signoff_service.hpp"

namespace murdal::cli {
namespace {

// Records and reads sign-offs of runs, with one SignoffService call per command.
// add_signoff_command creates the subcommands, lets them write into one shared Options and keeps
// their CLI::App pointers there. After parsing, run asks those pointers which subcommand was used,
// so it relies on that setup having replaced the null defaults. Sharing fields such as run_id
// between subcommands works because exactly one of them is accepted per command line.
struct Options {
  std::string project_root = ".";
  std::string format = "console";
  std::string run_id, decision, reviewer, rationale, to_state;
  std::vector<std::string> waiver_refs, conditions;
  CLI::App* add = nullptr;
  CLI::App* status = nullptr;
  CLI::App* list = nullptr;
  CLI::App* transition = nullptr;
  CLI::App* lock = nullptr;
};

// The fields of the first line must exist, because operator[] on a const Json needs the key to be
// there. The rationale is optional: absent, null or empty, its line is left out.
void print_record(const Json& s) {
  std::cout << cell(s["signoff_id"]) << "  " << cell(s["run_id"]) << "  " << cell(s["decision"])
            << " → " << cell(s["state"]) << "  by " << cell(s["reviewer"]) << " at "
            << cell(s["timestamp"]) << "\n";
  if (s.contains("rationale") && !cell(s["rationale"]).empty())
    std::cout << "  " << cell(s["rationale"]) << "\n";
  std::cout << std::flush;
}

void print_status(const Json& status) {
  std::cout << "Run:     " << cell(status["run_id"]) << "\n"
            << "Status:  " << cell(status["status"]) << "\n";
  const Json& s = status["signoff"];
  // With a null sign-off the output ends after the run id and the status.
  if (!s.is_null()) {
    std::cout << "State:   " << cell(s["state"]) << "\n"
              << "Latest:  " << cell(s["signoff_id"]) << " " << cell(s["decision"]) << " by "
              << cell(s["reviewer"]) << " at " << cell(s["timestamp"]) << "\n";
    if (!cell(s["rationale"]).empty()) std::cout << "         " << cell(s["rationale"]) << "\n";
  }
  std::cout << std::flush;
}

// The caller passes the printer that fits the shape of its answer: print_status for the status
// object, print_record for a single record. JSON output ignores it.
void show(const Options& o, const Json& value, void (*console)(const Json&)) {
  if (o.format == "json") {
    print_json(value);
  } else {
    console(value);
  }
}

int run(const Options& o) {
  services::SignoffService service(existing_project_root(o.project_root));
  if (o.add->parsed()) {
    show(o,
         service.create_signoff(o.run_id, o.decision, o.reviewer, o.rationale, o.waiver_refs,
                                o.conditions),
         print_record);
  } else if (o.status->parsed()) {
    show(o, service.get_signoff_status(o.run_id), print_status);
  } else if (o.list->parsed()) {
    Json signoffs = service.list_signoffs();
    // The list does not go through show: JSON wraps the array under "signoffs", while the console
    // prints one record after another or a sentence when there is none.
    if (o.format == "json") {
      Json body = Json::object();
      body["signoffs"] = signoffs;
      print_json(body);
    } else if (signoffs.empty()) {
      std::cout << "No sign-offs.\n";
    } else {
      for (const Json& s : signoffs) print_record(s);
    }
  } else if (o.transition->parsed()) {
    show(o,
         service.transition_state(o.run_id, o.to_state, o.reviewer, o.rationale, o.waiver_refs,
                                  o.conditions),
         print_record);
  } else {
    // lock is reached by elimination. A new subcommand needs its own branch above this one, or it
    // would lock the run's approval.
    show(o, service.lock_approval(o.run_id, o.reviewer, o.rationale), print_record);
  }
  return 0;
}

}  // namespace

Runner add_signoff_command(CLI::App& app) {
  auto o = std::make_shared<Options>();
  CLI::App* cmd = app.add_subcommand("signoff", "Human sign-offs of runs");
  cmd->require_subcommand(1);

  o->add = cmd->add_subcommand("add", "Record a decision on a run");
  o->add->add_option("--run-id", o->run_id, "The run")->required();
  o->add->add_option("--decision", o->decision, "approved, rejected or deferred")->required();
  o->add->add_option("--reviewer", o->reviewer, "Who decides")->required();
  o->add->add_option("--rationale", o->rationale, "Why");
  o->add->add_option("--waiver-ref", o->waiver_refs, "A waiver the decision relies on (repeat)");
  // A repeated option appends to the vector: `--condition a --condition b` gives {a, b}.
  o->add->add_option("--condition", o->conditions, "A condition of the decision (repeat)");

  o->status = cmd->add_subcommand("status", "The run's latest sign-off");
  o->status->add_option("RUN_ID", o->run_id, "The run")->required();

  o->list = cmd->add_subcommand("list", "Every sign-off record");

  o->transition = cmd->add_subcommand("transition", "Move a run's approval state");
  o->transition->add_option("RUN_ID", o->run_id, "The run")->required();
  o->transition
      ->add_option("--to", o->to_state, "pending, approved, rejected, deferred, locked or rework")
      ->required();
  o->transition->add_option("--reviewer", o->reviewer, "Who moves it")->required();
  o->transition->add_option("--rationale", o->rationale, "Why");
  o->transition->add_option("--waiver-ref", o->waiver_refs, "A waiver relied on (repeat)");
  o->transition->add_option("--condition", o->conditions, "A condition (repeat)");

  o->lock = cmd->add_subcommand("lock", "Lock an approved run's approval");
  o->lock->add_option("RUN_ID", o->run_id, "The run")->required();
  o->lock->add_option("--reviewer", o->reviewer, "Who locks it")->required();
  o->lock->add_option("--rationale", o->rationale, "Why");

  // Has to come after the RUN_ID positionals, as positionals fill in the order they are added:
  // `signoff status R7 board` reads run R7 in folder board. `add` takes its run through --run-id,
  // so its only positional is the folder.
  for (CLI::App* sub : {o->add, o->status, o->list, o->transition, o->lock}) {
    add_project_root(sub, o->project_root);
    add_format_option(sub, o->format);
  }
  return [o] { return run(*o); };
}

}  // namespace murdal::cli
