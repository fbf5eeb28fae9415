// `murdal`: command-line front end. Exit status: the verdict's exit code,
// 1 when the work could not be done, 2 for a bad command line.
#include <iostream>
#include <vector>

#include "cli/commands.hpp"
#include "platform/allocator.hpp"
#include "platform/version.hpp"

int main(int argc, char** argv) {
  using namespace murdal::cli;
  CLI::App app{"MURDAL Quality Gate: consistency checks over BOM, design FMEA and schematic"};
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string("murdal ") + murdal::TOOL_VERSION,
                       "Print the version and exit");
  struct Command {
    const char* name;
    Runner run;
  };
  const std::vector<Command> commands = {
      {"check", add_check_command(app)},     {"review", add_review_command(app)},
      {"serve", add_serve_command(app)},     {"history", add_history_command(app)},
      {"run", add_run_command(app)},         {"baselines", add_baselines_command(app)},
      {"comment", add_comment_command(app)}, {"diff", add_diff_command(app)},
      {"waiver", add_waiver_command(app)},   {"signoff", add_signoff_command(app)},
      {"repair", add_repair_command(app)},   {"inspect", add_inspect_command(app)},
      {"init", add_init_command(app)},
  };
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return 2;
  }
  // The server lives long; every other command runs one batch and exits.
  if (!app.got_subcommand("serve")) murdal::allocator::tune_for_batch_run();
  try {
    int status = 2;
    for (const Command& command : commands) {
      if (app.got_subcommand(command.name)) {
        status = command.run();
        break;
      }
    }
    // A report that did not reach its reader is no verdict (a full disk, a
    // closed pipe).
    if (!std::cout.flush()) {
      std::cerr << "Error: Cannot write the report to standard output\n";
      return 1;
    }
    return status;
  } catch (const std::exception& e) {
    std::cerr << "Error: " << e.what() << "\n";
    return 1;
  }
}
