// The HTTP application: the /gate endpoints over the services, cross-origin
// handling, the web interface's files, and the interface description at
// /openapi.json. create_app builds one; the launcher and `murdal serve` bind
// it to an address and serve it over the connection layer (server.hpp).
//
// Requests on one project are handled one at a time, each to completion;
// requests on other projects, and health checks, go on meanwhile. Slow
// clients are cut off by deadlines and never hold a worker (server.hpp). A
// request is refused with 403 when its Host header does
// not name this server (DNS rebinding), when it changes something (POST,
// DELETE) and carries an Origin that is neither the server's own nor allowed,
// and when it is a GET under /gate that another site sent (Sec-Fetch-Site:
// cross-site), since such a GET can set a project's records up. A NUL in the
// path or a query parameter is answered 400.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/json_text.hpp"
#include "platform/version.hpp"

namespace murdal::http {

inline constexpr const char* APP_TITLE = "MURDAL Quality Gate API";
// The interface has the tool's version (the health answer's "0.4.0").
inline constexpr const char* APP_VERSION = TOOL_VERSION;
inline constexpr const char* APP_DESCRIPTION =
    "Deterministic consistency checker for HW FMEA & BOM";
inline constexpr const char* APP_TAG = "quality-gate";

// The cross-origin callers allowed when ALLOWED_ORIGINS is not set.
const std::vector<std::string>& default_allowed_origins();

// Request bodies above this size are refused with 413.
inline constexpr std::size_t MAX_BODY_BYTES = std::size_t{1} << 20;

class App {
 public:
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Binds the listening socket; port 0 takes any free port. Returns the port,
  // or -1 when the address cannot be bound.
  int bind(const std::string& host, int port);
  // Serves on the bound socket until stop(); false when serving failed.
  bool listen_after_bind();
  // bind, then listen_after_bind.
  bool serve(const std::string& host, int port);
  void stop();
  bool is_running() const;

  // One info line per request under "src.api.app" (the stand-alone entry).
  void set_access_log(bool on);
  // How long a request waits for its project (another request on it, or
  // another process holding its lock) before it is answered 503; 10 s.
  void set_project_wait(std::chrono::milliseconds wait);

  const std::vector<std::string>& allowed_origins() const;
  // Empty when no web interface is served.
  const std::filesystem::path& static_dir() const;
  const Json& openapi() const;

 private:
  struct Impl;
  explicit App(std::unique_ptr<Impl> impl);
  friend std::unique_ptr<App> create_app();
  std::unique_ptr<Impl> impl_;
};

// Builds a new application, reading ALLOWED_ORIGINS (split at each comma,
// blanks kept) and MURDAL_STATIC_DIR now.
std::unique_ptr<App> create_app();

}  // namespace murdal::http
