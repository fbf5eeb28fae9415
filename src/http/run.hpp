// The stand-alone serving entry (`murdal serve`): serves the HTTP application
// on one address until interrupted, logging one line per request.
#pragma once

#include <string>

namespace murdal::http {

struct ServeOptions {
  // Loopback by default: the API reads and writes any folder a request names.
  std::string host = "127.0.0.1";
  int port = 8000;         // 0 takes any free port
  std::string static_dir;  // the web interface; sets MURDAL_STATIC_DIR when given
};

// Blocks until SIGINT or SIGTERM. Returns the exit status: 0 after an
// interrupt, 1 when the address cannot be served or the directory is missing.
int serve(const ServeOptions& options);

}  // namespace murdal::http
