// The subcommands of the `murdal` front end. Each registers its options on the
// CLI11 app and returns the process exit status when run.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>

namespace murdal::cli {

// Registers `check`; the returned callable runs it and gives the exit status.
std::function<int()> add_check_command(CLI::App& app);
std::function<int()> add_review_command(CLI::App& app);
std::function<int()> add_inspect_command(CLI::App& app);
std::function<int()> add_init_command(CLI::App& app);

}  // namespace murdal::cli
