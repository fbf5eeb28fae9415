// `murdal`: command-line front end. Exit status: the verdict's exit code,
// 1 when the work could not be done, 2 for a bad command line.
#include <algorithm>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands.hpp"
#include "platform/allocator.hpp"
#include "platform/version.hpp"

namespace {

// Edits (insert, delete, replace, swap of neighbours) that turn `a` into `b`.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

// The first word that is no option, when it names no subcommand: the
// message, with the nearest subcommands (at most two edits away, or starting
// with the word) as suggestions.
std::optional<std::string> unknown_command(const CLI::App& app, int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    if (word.starts_with("-")) continue;
    std::vector<std::string> names;
    for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; }))
      names.push_back(sub->get_name());
    if (std::find(names.begin(), names.end(), word) != names.end()) return std::nullopt;
    std::vector<std::string> near;
    for (const auto& name : names)
      if (edit_distance(word, name) <= 2 || (word.size() >= 2 && name.starts_with(word)))
        near.push_back(name);
    std::string message = "unknown command \"" + std::string(word) + "\"";
    for (std::size_t k = 0; k < near.size(); ++k)
      message += (k == 0 ? "; did you mean \"" : " or \"") + near[k] + "\"";
    return message + (near.empty() ? "" : "?");
  }
  return std::nullopt;
}

}  // namespace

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
      {"init", add_init_command(app)},       {"report", add_report_command(app)},
  };
  if (auto message = unknown_command(app, argc, argv)) {
    std::cerr << "Error: " << *message << "\nRun with --help for more information.\n";
    return 2;
  }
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
