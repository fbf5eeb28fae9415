// `murdal`: command-line front end. Exit status: the verdict's exit code,
// 1 when the work could not be done, 2 for a bad command line.
#include <iostream>

#include "cli/commands.hpp"

int main(int argc, char** argv) {
  CLI::App app{"MURDAL Quality Gate: consistency checks over BOM, design FMEA and schematic"};
  app.require_subcommand(1);
  auto run_check = murdal::cli::add_check_command(app);
  auto run_review = murdal::cli::add_review_command(app);
  auto run_inspect = murdal::cli::add_inspect_command(app);
  auto run_init = murdal::cli::add_init_command(app);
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
  try {
    if (app.got_subcommand("check")) return run_check();
    if (app.got_subcommand("review")) return run_review();
    if (app.got_subcommand("inspect")) return run_inspect();
    if (app.got_subcommand("init")) return run_init();
  } catch (const std::exception& e) {
    std::cerr << "Error: " << e.what() << "\n";
    return 1;
  }
  return 2;
}
