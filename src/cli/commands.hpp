// The subcommands of the `murdal` front end. Each registers its options on the
// CLI11 app and returns the process exit status when run.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>

namespace murdal::cli {

// A registered subcommand and what runs it once it was chosen.
using Runner = std::function<int()>;

// Registers `check`; the returned callable runs it and gives the exit status.
Runner add_check_command(CLI::App& app);
Runner add_review_command(CLI::App& app);
Runner add_serve_command(CLI::App& app);
// The records of a project, over the same services as the HTTP interface.
Runner add_history_command(CLI::App& app);    // history
Runner add_run_command(CLI::App& app);        // run show
Runner add_baselines_command(CLI::App& app);  // baselines
Runner add_comment_command(CLI::App& app);    // comment add|list|delete
Runner add_diff_command(CLI::App& app);       // diff
Runner add_waiver_command(CLI::App& app);     // waiver list|add|show|revoke
Runner add_signoff_command(CLI::App& app);    // signoff add|status|list|transition|lock
Runner add_repair_command(CLI::App& app);     // repair
Runner add_inspect_command(CLI::App& app);    // inspect
Runner add_init_command(CLI::App& app);       // init
Runner add_report_command(CLI::App& app);     // report

}  // namespace murdal::cli
