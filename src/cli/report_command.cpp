// `murdal report`: the review pack of a recorded run as one HTML file.
#include <fstream>
#include <iostream>
#include <memory>

#include "cli/commands.hpp"
#include "cli/output.hpp"
#include "platform/error.hpp"
#include "services/report_service.hpp"

namespace murdal::cli {
namespace {

// Fetches the HTML of one recorded run and sends it to standard output or to a file.
// add_report_command binds the options, the parser fills them, and make_report reads them when
// main calls the runner. The page is complete in memory before the output file is opened, so a
// failed lookup leaves an existing file untouched.
struct ReportOptions {
  std::string project_root = ".";
  std::string run_id = "latest";
  std::string output = "-";
};

int make_report(const ReportOptions& o) {
  const std::string html =
      services::review_pack_html(existing_project_root(o.project_root), o.run_id);
  if (o.output.empty() || o.output == "-") {
    std::cout << html << std::flush;
    return 0;
  }
  std::ofstream out(o.output, std::ios::binary | std::ios::trunc);
  // The flush brings a late write failure, such as a full disk, into this test; the stream's
  // destructor would swallow it.
  if (!out || !out.write(html.data(), static_cast<std::streamsize>(html.size())) || !out.flush())
    throw Error("Cannot write output file: " + o.output);
  std::cerr << "Review pack written to " << o.output << "\n";
  return 0;
}

}  // namespace

Runner add_report_command(CLI::App& app) {
  auto o = std::make_shared<ReportOptions>();
  CLI::App* cmd = app.add_subcommand(
      "report", "Write the review pack of a recorded run: one self-contained HTML file");
  add_project_root(cmd, o->project_root);
  cmd->add_option("--run", o->run_id, "Run id (default: the latest run)");
  cmd->add_option("--output,-o", o->output, "HTML file to write ('-' or none: standard output)");
  return [o] { return make_report(*o); };
}

}  // namespace murdal::cli
