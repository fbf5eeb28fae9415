/*
 * Runs the HTTP application on a background thread and gives the user its page, in a native window
 * or else in a browser. run() drives the sequence: it takes over the signals, finds and binds a
 * port, polls the server over HTTP, then stays in the window or the browser loop. ServerThread
 * reports its progress through flags under one mutex, and signals reach the loops as bytes in a
 * pipe. The locals of run() are destroyed in reverse order, so the server is stopped and joined
 * before the earlier signal actions return.
 */
#include "gui_app/launcher.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "http/app.hpp"
#include "platform/logging.hpp"
#include "platform/version.hpp"

// Handed to posix_spawnp, so the opener runs with the launcher's own environment.
extern char** environ;

namespace murdal::gui_app {
namespace {

namespace fs = std::filesystem;
using std::chrono::steady_clock;

// The logger is fetched on the first call. C++ makes that initialization thread-safe, which
// matters because the server thread and the launching thread both log.
spdlog::logger& log() {
  static const auto logger = logging::get(LOGGER_NAME);
  return *logger;
}

#ifdef __APPLE__
constexpr const char* BROWSER_OPENER = "open";
#else
constexpr const char* BROWSER_OPENER = "xdg-open";
#endif

// Whether something at host:port accepts a TCP connection within the timeout.
bool accepts_connection(const std::string& host, int port, std::chrono::milliseconds timeout) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  // inet_pton takes only a numeric IPv4 address. For anything else, a host name included, the
  // answer is false without a connection being tried.
  if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) return false;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool accepted = false;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    accepted = true;
  } else if (errno == EINPROGRESS) {
    // A non-blocking connect that cannot finish at once reports EINPROGRESS, and poll then bounds
    // the wait. Any other errno leaves accepted false.
    pollfd waiting{fd, POLLOUT, 0};
    if (::poll(&waiting, 1, static_cast<int>(timeout.count())) == 1) {
      int error = 0;
      socklen_t length = sizeof error;
      // A writable socket means only that the attempt is over. SO_ERROR tells success (0) from a
      // failure such as ECONNREFUSED.
      accepted = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }
  }
  ::close(fd);
  return accepted;
}

// A request that got no response gives a Result that tests false, so it is tested before its
// status is read.
bool answers_200(httplib::Client& client, const char* path) {
  const httplib::Result result = client.Get(path);
  return result && result->status == 200;
}

std::string path_text(const fs::path& p) { return p.string(); }

// The error_code overload turns a missing or unreadable path into false, where the other overload
// would throw.
bool is_dir(const fs::path& p) {
  std::error_code ec;
  return !p.empty() && fs::is_directory(p, ec);
}

}  // namespace

// Free means only that nobody answered: nothing is bound or reserved here, so another program can
// still take the port before ServerThread binds it. With 8001 and 8002 accepting, the result is
// 8003.
int _find_free_port(const std::string& host, int first, int last) {
  for (int port = first; port <= last; ++port) {
    if (!accepts_connection(host, port, PORT_PROBE_TIMEOUT)) return port;
  }
  return first;
}

bool _wait_for_server(const std::string& host, int port, double timeout) {
  httplib::Client client(host, port);
  // These bound a single request, so a server that accepts but never answers cannot hold the loop
  // below. The deadline is checked only between attempts, so the whole call may run somewhat past
  // its timeout.
  client.set_connection_timeout(HEALTH_REQUEST_TIMEOUT);
  client.set_read_timeout(HEALTH_REQUEST_TIMEOUT);
  client.set_write_timeout(HEALTH_REQUEST_TIMEOUT);
  // The cast is needed because a duration in fractional seconds does not convert implicitly to the
  // clock's integer ticks.
  const auto deadline = steady_clock::now() + std::chrono::duration_cast<steady_clock::duration>(
                                                  std::chrono::duration<double>(timeout));
  while (steady_clock::now() < deadline) {
    if (answers_200(client, "/gate/health")) {
      log().info("Server health check passed");
      return true;
    }
    std::this_thread::sleep_for(HEALTH_POLL_INTERVAL);
  }
  // This runs once after the deadline. A timeout of zero skips the loop and leaves only this
  // attempt.
  if (answers_200(client, "/")) {
    log().info("Server root responds (health endpoint may not exist)");
    return true;
  }
  return false;
}

std::string base_address(const std::string& host, int port) {
  return "http://" + host + ":" + std::to_string(port) + "/";
}

// ---- resource directories ----

Layout Layout::of_this_process() {
  Layout layout;
  std::error_code ec;
  // With an error code the call does not throw. On failure executable stays empty, which the
  // resolvers below take as having no installed layout.
  layout.executable = fs::read_symlink("/proc/self/exe", ec);
  layout.source_dir = MURDAL_SOURCE_DIR;
  return layout;
}

fs::path _resource_dir(const Layout& layout) {
  if (layout.executable.empty()) return {};
  // Two parent steps drop the program's name and its bin directory: /opt/app/bin/murdal-app leads
  // to /opt/app/share/murdal.
  const fs::path resources = layout.executable.parent_path().parent_path() / "share" / "murdal";
  return is_dir(resources) ? resources : fs::path();
}

std::string _resolve_static_dir(const Layout& layout) {
  const fs::path resources = _resource_dir(layout);
  if (!resources.empty()) {
    // An installed resource directory decides alone. When it exists without ui_dist the answer is
    // "", and the source tree is not tried.
    return is_dir(resources / "ui_dist") ? path_text(resources / "ui_dist") : "";
  }
  const fs::path built = layout.source_dir / "ui" / "dist";
  // The test for an empty source_dir matters: without it "ui/dist" would be looked up relative to
  // the current directory.
  return !layout.source_dir.empty() && is_dir(built) ? path_text(built) : "";
}

std::string _resolve_rules_dir(const Layout& layout) {
  const fs::path resources = _resource_dir(layout);
  if (!resources.empty()) {
    return is_dir(resources / "rules") ? path_text(resources / "rules") : "";
  }
  // Without the program's path, "rules" would likewise be relative to the current directory.
  if (layout.executable.empty()) return "";
  const fs::path beside = layout.executable.parent_path() / "rules";
  return is_dir(beside) ? path_text(beside) : "";
}

// ---- the server thread ----

ServerThread::ServerThread(std::string host, int port, Layout layout) {
  // host and layout are moved into the closure, so the references that _start_server() takes stay
  // valid for as long as the thread runs.
  thread_ = std::thread([this, host = std::move(host), port, layout = std::move(layout)] {
    _start_server(host, port, layout);
  });
  // A connection queues from the moment the socket is bound, so the first
  // health probe after this finds the server.
  std::unique_lock lock(mutex_);
  // ended_ is part of the condition because a thread that fails before the bind never sets bound_;
  // the constructor would otherwise sit out the full 15 s.
  changed_.wait_for(lock, std::chrono::duration<double>(HEALTH_WAIT_SECONDS),
                    [this] { return bound_ || ended_; });
}

// The join in stop() is required here, since destroying a joinable std::thread terminates the
// program.
ServerThread::~ServerThread() { stop(); }

// The body of the server thread. Exceptions are caught inside it because one leaving a thread
// function would terminate the program. After success, failure or a caught exception it sets
// ended_, which stop() relies on to leave its loop.
void ServerThread::_start_server(const std::string& host, int port, const Layout& layout) {
  try {
    // Both variables are set before create_app(), which reads MURDAL_STATIC_DIR once while it
    // builds the application.
    const std::string static_dir = _resolve_static_dir(layout);
    if (!static_dir.empty()) {
      ::setenv("MURDAL_STATIC_DIR", static_dir.c_str(), 1);
      log().info("Static dir: " + static_dir);
    }
    const std::string rules_dir = _resolve_rules_dir(layout);
    if (!rules_dir.empty()) ::setenv("MURDAL_RULES_DIR", rules_dir.c_str(), 1);

    std::unique_ptr<http::App> app = http::create_app();
    http::App* serving = nullptr;
    {
      // Checking for a stop and publishing app_ under one lock leaves two outcomes: stop() finds
      // an application to stop, or its request is seen here and nothing is served.
      std::lock_guard lock(mutex_);
      if (!stop_requested_) {
        app_ = std::move(app);
        // app_ keeps the ownership and is not reset while the thread runs, so this pointer may be
        // used without the lock. Serving under the lock would block stop() and ended().
        serving = app_.get();
      }
    }
    const bool bound = serving != nullptr && serving->bind(host, port) > 0;
    {
      std::lock_guard lock(mutex_);
      bound_ = true;  // or failed to: either way the health wait may begin
      // A stop request that came before the bind is not a failed bind, so the flag stays false for
      // it.
      bind_failed_ = serving != nullptr && !bound;
    }
    changed_.notify_all();
    if (serving != nullptr && !bound) {
      log().error("Cannot listen on " + host + ":" + std::to_string(port));
    } else if (serving != nullptr && !serving->listen_after_bind()) {
      log().error("Server stopped with an error");
    }
  } catch (const std::exception& e) {
    log().error(std::string("Server thread failed: ") + e.what());
  }
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
  }
  changed_.notify_all();
}

bool ServerThread::ended() {
  std::lock_guard lock(mutex_);
  return ended_;
}

bool ServerThread::bind_failed() {
  std::lock_guard lock(mutex_);
  return bind_failed_;
}

std::unique_ptr<ServerThread> _serve_on_free_port(const std::string& host, int& port, int first,
                                                  int last, const Layout& layout) {
  std::unique_ptr<ServerThread> server;
  // If 8002 looks free but is lost before the bind, the next probe starts at 8003. When every port
  // accepts, _find_free_port() gives back from, and a failed bind moves the search on by one. A
  // first above last tries nothing and returns null.
  for (int from = first; from <= last; from = port + 1) {
    port = _find_free_port(host, from, last);
    log().info("Using port " + std::to_string(port));
    server = std::make_unique<ServerThread>(host, port, layout);
    if (!server->bind_failed()) break;
  }
  return server;
}

// May be called again, as the destructor does after an explicit stop: ended_ is then already true
// and the thread no longer joinable.
void ServerThread::stop() {
  {
    std::unique_lock lock(mutex_);
    stop_requested_ = true;
    // The server may be between binding and listening, when stopping it does
    // nothing yet: ask again until the thread has ended.
    while (!ended_) {
      if (app_) app_->stop();
      // The wait releases the mutex, which the server thread needs in order to set ended_.
      changed_.wait_for(lock, std::chrono::milliseconds(20));
    }
  }
  if (thread_.joinable()) thread_.join();
}

// ---- the window's file dialogs ----

const std::vector<std::string>& fmea_file_filters() {
  static const std::vector<std::string> filters = {"Excel Files (*.xlsx;*.xlsm)",
                                                   "All files (*.*)"};
  return filters;
}

const std::vector<std::string>& bom_file_filters() {
  static const std::vector<std::string> filters = {"BOM Files (*.csv;*.xlsx)", "CSV (*.csv)",
                                                   "Excel (*.xlsx)", "All files (*.*)"};
  return filters;
}

std::optional<std::string> FileDialogApi::browse_project_folder(
    window_shell::Dialogs& dialogs) const {
  return dialogs.choose_folder();
}

std::optional<std::string> FileDialogApi::browse_fmea_file(window_shell::Dialogs& dialogs) const {
  return dialogs.choose_file(fmea_file_filters());
}

std::optional<std::string> FileDialogApi::browse_bom_file(window_shell::Dialogs& dialogs) const {
  return dialogs.choose_file(bom_file_filters());
}

std::vector<window_shell::BridgeOperation> FileDialogApi::operations() const {
  // Each operation holds its own copy of this object, so it can outlive the original.
  // window_options() depends on that, as it takes the operations from a temporary.
  const FileDialogApi api = *this;
  return {
      {"browse_project_folder", [api](auto& d) { return api.browse_project_folder(d); }},
      {"browse_fmea_file", [api](auto& d) { return api.browse_fmea_file(d); }},
      {"browse_bom_file", [api](auto& d) { return api.browse_bom_file(d); }},
  };
}

window_shell::WindowOptions window_options(const std::string& url) {
  window_shell::WindowOptions options;
  options.title = WINDOW_TITLE;
  options.url = url;
  options.width = WINDOW_WIDTH;
  options.height = WINDOW_HEIGHT;
  options.min_width = WINDOW_MIN_WIDTH;
  options.min_height = WINDOW_MIN_HEIGHT;
  options.bridge_name = BRIDGE_NAME;
  options.operations = FileDialogApi().operations();
  return options;
}

// ---- browser and interrupts ----

std::optional<int> open_in_browser(const std::string& url) {
  std::string program = BROWSER_OPENER;
  std::string argument = url;
  // argv wants mutable characters, hence the copies above. The url goes to the opener as one
  // argument with no shell between, so an & in it has no special meaning.
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t pid = 0;
  // posix_spawnp returns the error number itself and searches PATH for the program. The caller has
  // to reap the child, which serve_for_browser() does.
  if (posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0)
    return std::nullopt;
  return static_cast<int>(pid);
}

namespace {

// The write end of the interrupt pipe, for the signal handler.
std::atomic<int> interrupt_pipe{-1};

// Runs in signal context, so it keeps to an atomic load and write(), and puts errno back for the
// code it interrupted. The byte 'i' marks a signal, as opposed to the 'w' of wake().
extern "C" void note_interrupt(int) {
  const int saved_errno = errno;
  const char byte = 'i';
  const int fd = interrupt_pipe.load();
  if (fd >= 0) [[maybe_unused]]
    auto written = ::write(fd, &byte, 1);
  errno = saved_errno;
}

}  // namespace

// A negative pipe[0] means the pipe could not be made; wait() and the destructor test for it. The
// two actions are what the destructor puts back.
struct Interrupts::Saved {
  int pipe[2] = {-1, -1};
  struct sigaction int_action {};
  struct sigaction term_action {};
};

Interrupts::Interrupts() : saved_(std::make_unique<Saved>()) {
  // Close-on-exec keeps the pipe out of the opener's process. Non-blocking ends let wait() read
  // until empty and keep a full pipe from hanging the handler. If this fails, the signals keep
  // their earlier actions.
  if (::pipe2(saved_->pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  // Published before the handlers are installed, so that the first signal already finds the pipe.
  interrupt_pipe = saved_->pipe[1];
  struct sigaction action {};
  action.sa_handler = note_interrupt;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, &saved_->int_action);
  ::sigaction(SIGTERM, &action, &saved_->term_action);
}

// The earlier actions are put back first, and the descriptors the handler writes to are closed
// last.
Interrupts::~Interrupts() {
  if (saved_->pipe[0] < 0) return;
  ::sigaction(SIGINT, &saved_->int_action, nullptr);
  ::sigaction(SIGTERM, &saved_->term_action, nullptr);
  interrupt_pipe = -1;
  ::close(saved_->pipe[0]);
  ::close(saved_->pipe[1]);
}

bool Interrupts::wait(std::chrono::milliseconds wait) {
  // With no pipe to poll, sleeping keeps the loop in serve_for_browser() from spinning.
  if (saved_->pipe[0] < 0) {
    std::this_thread::sleep_for(wait);
    return false;
  }
  pollfd readable{saved_->pipe[0], POLLIN, 0};
  // A timeout gives 0, and a signal taken on this thread gives -1, since poll is not restarted by
  // SA_RESTART. Either way a byte the handler wrote stays in the pipe, and the next call returns
  // at once.
  if (::poll(&readable, 1, static_cast<int>(wait.count())) != 1) return false;
  char bytes[16];
  bool interrupted = false;
  // Drains the pipe, so several signals count as one interrupt and old wake bytes do not end the
  // next wait. The bytes "wi" give true, "w" alone gives false.
  for (ssize_t n; (n = ::read(saved_->pipe[0], bytes, sizeof bytes)) > 0;) {
    for (ssize_t i = 0; i < n; ++i) interrupted = interrupted || bytes[i] == 'i';
  }
  return interrupted;
}

void Interrupts::wake() {
  const char byte = 'w';
  if (saved_->pipe[1] >= 0) [[maybe_unused]]
    auto written = ::write(saved_->pipe[1], &byte, 1);
}

InterruptWatch::InterruptWatch(Interrupts& interrupts, std::function<void()> on_interrupt)
    : interrupts_(interrupts) {
  thread_ = std::thread([this, on_interrupt = std::move(on_interrupt)] {
    while (!done_) {
      // The hour is only an upper bound, as wake() ends the wait early. done_ is tested again so
      // that an interrupt arriving during destruction does not run the callback, and the return
      // limits it to one run.
      if (interrupts_.wait(std::chrono::hours(1)) && !done_) {
        on_interrupt();
        return;
      }
    }
  });
}

InterruptWatch::~InterruptWatch() {
  // Set before wake(), so the woken thread finds it true. In the other order it could go back to
  // waiting for up to an hour.
  done_ = true;
  interrupts_.wake();
  thread_.join();
}

// ---- the launcher ----

namespace {

// Shows the page in the native window until it is closed; false when there
// is no window to be had.
bool show_window(const std::string& url, Interrupts& interrupts) {
  if (!window_shell::available()) {
    log().warn("Native window shell not available — falling back to browser");
    return false;
  }
  try {
    std::unique_ptr<window_shell::Window> window = window_shell::make_window(window_options(url));
    log().info("Using the native window shell");
    // Declared after window and so destroyed before it: the watching thread has been joined by the
    // time the window its callback closes goes away.
    InterruptWatch watch(interrupts, [&window] {
      log().info("Shutting down...");
      window->close();
    });
    window->run();
    return true;
  } catch (const std::exception& e) {
    log().warn(std::string(e.what()) + " — falling back to browser");
    return false;
  }
}

// Opens the page in the user's browser and serves until the server ends or
// the user interrupts.
void serve_for_browser(const std::string& url, ServerThread& server, Interrupts& interrupts) {
  std::optional<int> opener = open_in_browser(url);
  if (!opener) {
    // Serving goes on without an opener, since the user can still open the logged address by hand.
    log().warn(std::string("Cannot start ") + BROWSER_OPENER + "; open " + url + " in a browser");
  }
  while (!server.ended()) {
    if (interrupts.wait(WAIT_LOOP_INTERVAL)) {
      log().info("Shutting down...");
      return;
    }
    // Reaps the opener without blocking, so it does not stay a zombie. waitpid gives 0 while it
    // runs; any other result ends the checks, so a process id reused later is not asked about.
    if (opener && ::waitpid(*opener, nullptr, WNOHANG) != 0) opener.reset();
  }
}

}  // namespace

int run() {
  log().info(std::string("MURDAL Quality Gate v") + TOOL_VERSION + " starting...");
  // Taken before the slow steps: a Ctrl-C during startup stays in the pipe until the window's
  // watch or the browser loop reads it.
  Interrupts interrupts;

  const std::string host = DEFAULT_HOST;
  int port = DEFAULT_PORT;
  const std::unique_ptr<ServerThread> server = _serve_on_free_port(host, port);
  // The call above set port to the one served, which may differ from DEFAULT_PORT, so the address
  // can be built only now.
  const std::string url = base_address(host, port);
  log().info("Waiting for server on " + url + " ...");
  // A server that could not bind would find another program's at its address.
  if (server->bind_failed() || !_wait_for_server(host, port)) {
    log().error("Server failed to start within timeout");
    std::fputs("ERROR: MURDAL Quality Gate server failed to start.\n", stderr);
    std::fputs("Please check the logs for details.\n", stderr);
    return 1;
  }

  log().info("Server is ready — opening app window");
  if (show_window(url, interrupts)) {
    log().info("Window closed — shutting down");
    return 0;
  }
  serve_for_browser(url, *server, interrupts);
  return 0;
}

namespace {

// The port range and the 15 s are written out here, so they have to change together with
// DEFAULT_PORT, LAST_PORT and HEALTH_WAIT_SECONDS.
constexpr const char* USAGE = R"(Usage: murdal-app [--help] [--version]

MURDAL Quality Gate in a desktop window: serves the gate's HTTP interface and
web interface on the first free loopback port from 8001 to 8099 and shows them
in a window of its own. Without a window (no WebKitGTK, no display) it opens
the address in the default browser and serves until interrupted (Ctrl-C).

Options:
  -h, --help     Print this help and exit
  --version      Print the version and exit

Exit status: 0 when the window was closed or the server stopped; 1 when the
server did not come up within 15 s; 2 for a bad command line.
)";

}  // namespace

std::optional<int> handle_command_line(const std::vector<std::string>& args, std::FILE* out,
                                       std::FILE* err) {
  if (args.empty()) return std::nullopt;
  const auto is_help = [](const std::string& a) { return a == "--help" || a == "-h"; };
  const std::string& first = args.front();
  if (args.size() == 1 && is_help(first)) {
    std::fputs(USAGE, out);
    return 0;
  }
  if (args.size() == 1 && first == "--version") {
    std::fprintf(out, "murdal-app %s\n", TOOL_VERSION);
    return 0;
  }
  // The first argument that is not one of the two options alone.
  const bool known = is_help(first) || first == "--version";
  // Both "--version x" and "x --version" name x as the culprit. args[1] exists because a known
  // option standing alone has already returned.
  const std::string& bad = known ? args[1] : first;
  // A lone "-" and a repeated known option are reported as unexpected arguments, not as unknown
  // options.
  const bool option = bad.size() > 1 && bad[0] == '-' && !is_help(bad) && bad != "--version";
  std::fprintf(err, "murdal-app: %s: %s\nRun with --help for more information.\n",
               option ? "unknown option" : "unexpected argument", bad.c_str());
  return 2;
}

}  // namespace murdal::gui_app
