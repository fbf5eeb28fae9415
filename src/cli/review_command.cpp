#include <iostream>

#include "cli/commands.hpp"

namespace murdal::cli {

// Placeholder until the revision review lands.
std::function<int()> add_review_command(CLI::App& app) {
  app.add_subcommand("review", "Judge the changes between two revisions of BOM and FMEA");
  return [] {
    std::cerr << "review: not implemented yet\n";
    return 1;
  };
}

}  // namespace murdal::cli
