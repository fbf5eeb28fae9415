// `murdal serve`: the stand-alone server of the HTTP interface and the web
// interface. Loopback unless --host names another address.
#include <memory>

#include "cli/commands.hpp"
#include "http/run.hpp"

namespace murdal::cli {

std::function<int()> add_serve_command(CLI::App& app) {
  auto options = std::make_shared<http::ServeOptions>();
  CLI::App* cmd = app.add_subcommand("serve", "Serve the HTTP API (and the web interface)");
  cmd->add_option("--host", options->host,
                  "Address to listen on (default 127.0.0.1; another address lets any network "
                  "peer use the API)");
  cmd->add_option("--port", options->port, "Port (default 8000; 0 picks a free one)")
      ->check(CLI::Range(0, 65535));
  cmd->add_option("--static-dir", options->static_dir, "Web interface directory to serve")
      ->check(CLI::ExistingDirectory);
  return [options] { return http::serve(*options); };
}

}  // namespace murdal::cli
