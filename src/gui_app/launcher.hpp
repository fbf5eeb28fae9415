// The desktop launcher (`murdal-app`): finds a free loopback port, serves the
// HTTP application there from a background thread, waits until it answers,
// then shows it in the native window, or in the user's browser when there is
// no window to be had. main.cpp strings these steps together; the tests call
// them one by one.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/window_shell.hpp"

namespace murdal::http {
class App;
}

namespace murdal::gui_app {

inline constexpr const char* DEFAULT_HOST = "127.0.0.1";
inline constexpr int DEFAULT_PORT = 8001;
inline constexpr int LAST_PORT = 8099;
inline constexpr std::chrono::milliseconds PORT_PROBE_TIMEOUT{500};
inline constexpr double HEALTH_WAIT_SECONDS = 15.0;
inline constexpr std::chrono::seconds HEALTH_REQUEST_TIMEOUT{2};
inline constexpr std::chrono::milliseconds HEALTH_POLL_INTERVAL{300};
inline constexpr std::chrono::milliseconds WAIT_LOOP_INTERVAL{1000};
inline constexpr const char* WINDOW_TITLE = "MURDAL Quality Gate";
inline constexpr int WINDOW_WIDTH = 1100;
inline constexpr int WINDOW_HEIGHT = 780;
inline constexpr int WINDOW_MIN_WIDTH = 800;
inline constexpr int WINDOW_MIN_HEIGHT = 600;
inline constexpr const char* BRIDGE_NAME = "murdal";
inline constexpr const char* LOGGER_NAME = "gui_app";

// The first port from first to last (inclusive) at which nothing accepts a
// TCP connection within 0.5 s; first when every port accepts.
int _find_free_port(const std::string& host, int first = DEFAULT_PORT, int last = LAST_PORT);

// Polls http://host:port/gate/health until it answers 200 or the timeout
// passes, then tries / once. True when the server answered.
bool _wait_for_server(const std::string& host, int port, double timeout = HEALTH_WAIT_SECONDS);

// "http://host:port/".
std::string base_address(const std::string& host, int port);

// Where the launcher looks for its data: an installed layout keeps it in
// <prefix>/share/murdal beside <prefix>/bin/murdal-app (the packaged
// application's resources); a run from the build tree finds the web interface
// in the source tree and the rules the build copied beside the program.
struct Layout {
  std::filesystem::path executable;
  std::filesystem::path source_dir;
  static Layout of_this_process();
};
// <prefix>/share/murdal when it is a directory, else empty.
std::filesystem::path _resource_dir(const Layout& layout);
// The web interface directory, or "" when none.
std::string _resolve_static_dir(const Layout& layout = Layout::of_this_process());
// The rules directory, or "" when none.
std::string _resolve_rules_dir(const Layout& layout = Layout::of_this_process());

// The HTTP application serving on host and port in a thread of its own.
// Construction returns once the thread has set MURDAL_STATIC_DIR and
// MURDAL_RULES_DIR (so no other thread reads the environment meanwhile) and
// has bound the address, or failed to.
class ServerThread {
 public:
  ServerThread(std::string host, int port, Layout layout = Layout::of_this_process());
  ~ServerThread();
  ServerThread(const ServerThread&) = delete;
  ServerThread& operator=(const ServerThread&) = delete;

  // True once the server has stopped, or failed to start.
  bool ended();
  // True when it tried its port and could not bind it (another program holds it).
  bool bind_failed();
  // Stops the server, letting a request in progress finish, and joins.
  void stop();

 private:
  void _start_server(const std::string& host, int port, const Layout& layout);

  std::mutex mutex_;
  std::condition_variable changed_;
  bool bound_ = false;  // the bind was tried
  bool bind_failed_ = false;
  bool stop_requested_ = false;
  bool ended_ = false;
  std::unique_ptr<http::App> app_;
  std::thread thread_;
};

// The server on the first free port from `first` to `last`, logging "Using port N" for each
// port tried. A port that another program binds between the probe and the bind (two
// launchers starting at once) is passed over, so the launcher never waits on another
// program's server; `port` is set to the one served. The server has ended when no port of
// the range could be bound.
std::unique_ptr<ServerThread> _serve_on_free_port(const std::string& host, int& port,
                                                  int first = DEFAULT_PORT, int last = LAST_PORT,
                                                  const Layout& layout = Layout::of_this_process());

// The operations the window gives the page: the three file dialogs.
class FileDialogApi {
 public:
  std::optional<std::string> browse_project_folder(window_shell::Dialogs& dialogs) const;
  std::optional<std::string> browse_fmea_file(window_shell::Dialogs& dialogs) const;
  std::optional<std::string> browse_bom_file(window_shell::Dialogs& dialogs) const;
  std::vector<window_shell::BridgeOperation> operations() const;
};

// Filters of the two file dialogs, in the order offered.
const std::vector<std::string>& fmea_file_filters();
const std::vector<std::string>& bom_file_filters();

// The window's options for the page at url.
window_shell::WindowOptions window_options(const std::string& url);

// Starts the system's opener for url without waiting for it (`open` on macOS,
// `xdg-open` elsewhere). Returns its process id, or nothing when it could not
// be started.
std::optional<int> open_in_browser(const std::string& url);

// SIGINT and SIGTERM, taken as ordinary events while the object lives: the
// handler only notes them, and wait() (browser mode) or an InterruptWatch
// (window mode) acts on them. No signal mask is changed, so the programs the
// launcher starts keep the usual dispositions.
class Interrupts {
 public:
  Interrupts();
  ~Interrupts();
  Interrupts(const Interrupts&) = delete;
  Interrupts& operator=(const Interrupts&) = delete;
  // True when an interrupt arrived before the wait passed (or wake() was called
  // and an interrupt had arrived too).
  bool wait(std::chrono::milliseconds wait);
  // Ends a wait() in progress.
  void wake();

 private:
  struct Saved;
  std::unique_ptr<Saved> saved_;
};

// Runs on_interrupt on a thread of its own when an interrupt arrives. Stops
// listening when destroyed.
class InterruptWatch {
 public:
  InterruptWatch(Interrupts& interrupts, std::function<void()> on_interrupt);
  ~InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

 private:
  Interrupts& interrupts_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// The whole launcher; the program's exit status.
int run();

// The program's command line: no argument runs the launcher; --help and
// --version print and exit 0; anything else is refused with exit status 2.
// Returns the exit status, or nothing when the launcher is to run.
std::optional<int> handle_command_line(const std::vector<std::string>& args, std::FILE* out,
                                       std::FILE* err);

}  // namespace murdal::gui_app
