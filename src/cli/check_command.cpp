#include <iostream>

#include "cli/commands.hpp"

namespace murdal::cli {

// Placeholder until the gate-check service lands.
std::function<int()> add_check_command(CLI::App& app) {
  app.add_subcommand("check", "Run the quality gate on a project folder");
  return [] {
    std::cerr << "check: not implemented yet\n";
    return 1;
  };
}

}  // namespace murdal::cli
