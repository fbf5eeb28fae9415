// The launcher's parts one by one: port search, health wait, resource
// lookup, the server thread and the dialog operations.
#include "gui_app/launcher.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "../support/temp_files.hpp"
#include "platform/logging.hpp"

namespace fs = std::filesystem;
namespace gui_app = murdal::gui_app;
namespace logging = murdal::logging;
using murdal::testing::TempDir;
using namespace std::chrono_literals;

namespace {

// Exercises the launcher's functions in-process against real loopback sockets and HTTP servers,
// with no child process and no display. Socket occupies ports and StubServer answers with chosen
// statuses from its own thread; both release what they hold in their destructors, so a port stays
// taken exactly as long as the helper is in scope. Tests that start the launcher's own server
// change process-wide environment variables, so they create a RestoreEnv first. Where a test
// checks log lines, a Capture has to exist before the action that writes them.
constexpr const char* HOST = "127.0.0.1";

// A TCP socket on a loopback port (any free one for port 0), listening or
// only bound. Nothing is ever accepted or answered.
class Socket {
 public:
  // Port 0 lets the kernel pick a free port. A failed bind or listen does not throw: it leaves
  // ok() false and port() 0, so callers check ok() before they rely on the port being held.
  explicit Socket(int port = 0, bool listening = true) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, HOST, &address.sin_addr);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        (listening && ::listen(fd_, 16) != 0)) {
      ::close(fd_);
      // Marks the descriptor as gone, so the destructor does not close the same number a second
      // time after it may have been reused.
      fd_ = -1;
      return;
    }
    // Reads the address back, because with port 0 the number is known only after the bind.
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would own the same descriptor, and both destructors would close it.
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  bool ok() const { return fd_ >= 0; }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A loopback port that nothing uses at the moment.
int unused_port() {
  // The probe is closed on return, so the number is free but not reserved: another program could
  // still take it before the caller binds it.
  Socket probe;
  return probe.port();
}

// An HTTP server whose health and root answers the test chooses.
class StubServer {
 public:
  // The health status is a function run for every request, on a server thread, so the answer can
  // change while a test is waiting; the root status is fixed at construction.
  StubServer(std::function<int()> health_status, int root_status) {
    server_.Get("/gate/health", [health_status](const httplib::Request&, httplib::Response& res) {
      res.status = health_status();
      res.set_content("{}", "application/json");
    });
    server_.Get("/", [root_status](const httplib::Request&, httplib::Response& res) {
      res.status = root_status;
      res.set_content("<html></html>", "text/html");
    });
    // Binding here rather than in the thread means port() is valid as soon as the constructor
    // returns.
    port_ = server_.bind_to_any_port(HOST);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  // stop() makes listen_after_bind() return, which lets join() finish. Without the join,
  // destroying a joinable std::thread would terminate the test program.
  ~StubServer() {
    server_.stop();
    thread_.join();
  }
  StubServer(const StubServer&) = delete;
  StubServer& operator=(const StubServer&) = delete;
  int port() const { return port_; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// ---- port search ----

TEST(FindFreePort, SkipsAPortWhereSomethingListens) {
  Socket taken;
  ASSERT_TRUE(taken.ok());
  const int port = gui_app::_find_free_port(HOST, taken.port(), taken.port() + 20);
  EXPECT_GT(port, taken.port());
  EXPECT_LE(port, taken.port() + 20);
}

// A bound socket that does not listen refuses connections, so this pins down that the search tests
// whether something accepts, not whether a bind would succeed. The gap this leaves is what the
// ServeOnFreePort test below covers.
TEST(FindFreePort, ABoundPortNobodyListensOnCountsAsFree) {
  Socket bound(0, /*listening=*/false);
  ASSERT_TRUE(bound.ok());
  EXPECT_EQ(gui_app::_find_free_port(HOST, bound.port(), bound.port() + 5), bound.port());
}

// The range is just the two listening ports, for example 40000 and 40001, and the expected result
// is 40000 although it is taken: the function has no separate value for "none free".
TEST(FindFreePort, FallsBackToTheFirstPortWhenAllAccept) {
  Socket first;
  Socket second(first.port() + 1);
  if (!second.ok()) GTEST_SKIP() << "the port after " << first.port() << " is in use";
  EXPECT_EQ(gui_app::_find_free_port(HOST, first.port(), first.port() + 1), first.port());
}

// ---- health wait ----

TEST(WaitForServer, ReadyWhenTheHealthAddressAnswers200) {
  StubServer server([] { return 200; }, 200);
  logging::Capture log;
  EXPECT_TRUE(gui_app::_wait_for_server(HOST, server.port(), 5.0));
  EXPECT_NE(log.text().find("[INFO] gui_app: Server health check passed"), std::string::npos);
}

TEST(WaitForServer, KeepsPollingUntilTheServerComesUp) {
  // Health answers 503 for the first 700 ms and 200 afterwards. The root answers 404 throughout,
  // so success has to come from a repeated health probe and not from the root.
  const auto up_at = std::chrono::steady_clock::now() + 700ms;
  StubServer server([up_at] { return std::chrono::steady_clock::now() < up_at ? 503 : 200; }, 404);
  EXPECT_TRUE(gui_app::_wait_for_server(HOST, server.port(), 10.0));
}

// Health never gives 200 here, so the wait runs into its limit and the root's 200 decides the
// result.
TEST(WaitForServer, TheLastProbeOfTheRootCountsWhenHealthFails) {
  StubServer server([] { return 500; }, 200);
  logging::Capture log;
  EXPECT_TRUE(gui_app::_wait_for_server(HOST, server.port(), 0.5));
  EXPECT_NE(log.text().find("Server root responds (health endpoint may not exist)"),
            std::string::npos);
  // Tells the two ways of returning true apart: the root fallback must not be logged as a passed
  // health check.
  EXPECT_EQ(log.text().find("health check passed"), std::string::npos);
}

TEST(WaitForServer, NotReadyWhenNothingAnswers) {
  {
    // Two kinds of failure: a server that answers both addresses with an error status, and below
    // it a port with no server at all.
    StubServer server([] { return 500; }, 404);
    EXPECT_FALSE(gui_app::_wait_for_server(HOST, server.port(), 0.5));
  }
  EXPECT_FALSE(gui_app::_wait_for_server(HOST, unused_port(), 0.5));
}

// ---- resource directories ----

struct LayoutCase {
  // Paths are relative to the scratch folder; an empty expected path means that the lookup must
  // return an empty string.
  std::string name;
  std::vector<std::string> dirs;  // made under the scratch folder
  std::string executable;
  std::string expected_static;
  std::string expected_rules;
};

TEST(ResolveDirs, InstalledLayoutFirstThenTheBuildTree) {
  const std::vector<LayoutCase> cases = {
      {"installed",
       {"prefix/bin", "prefix/share/murdal/ui_dist", "prefix/share/murdal/rules", "src/ui/dist"},
       "prefix/bin/murdal-app",
       "prefix/share/murdal/ui_dist",
       "prefix/share/murdal/rules"},
      // An installed program never serves the source tree's build.
      {"installed without ui_dist",
       {"prefix/bin", "prefix/share/murdal", "src/ui/dist"},
       "prefix/bin/murdal-app",
       "",
       ""},
      {"build tree",
       {"build/dev/rules", "src/ui/dist"},
       "build/dev/murdal-app",
       "src/ui/dist",
       "build/dev/rules"},
      {"build tree without the web interface",
       {"build/dev", "src/ui"},
       "build/dev/murdal-app",
       "",
       ""},
  };
  for (const auto& c : cases) {
    TempDir scratch;
    for (const auto& d : c.dirs) fs::create_directories(scratch.path() / d);
    const gui_app::Layout layout{scratch.path() / c.executable, scratch.path() / "src"};
    // Keeps an empty expectation empty; joining it to the scratch path would give the scratch
    // folder itself instead of "not found".
    const auto expected = [&](const std::string& rel) {
      return rel.empty() ? std::string() : (scratch.path() / rel).string();
    };
    EXPECT_EQ(gui_app::_resolve_static_dir(layout), expected(c.expected_static)) << c.name;
    EXPECT_EQ(gui_app::_resolve_rules_dir(layout), expected(c.expected_rules)) << c.name;
  }
}

// ---- the server thread ----

// Restores the variables the server thread sets.
class RestoreEnv {
 public:
  // Also clears both variables, so values inherited from the developer's shell cannot influence
  // the test.
  RestoreEnv() {
    for (const char* name : {"MURDAL_STATIC_DIR", "MURDAL_RULES_DIR"}) {
      const char* value = std::getenv(name);
      // The value is copied before unsetenv, since the pointer from getenv may not survive a
      // change to the environment. nullopt keeps "was not set" distinct from "was set to an empty
      // string".
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
      ::unsetenv(name);
    }
  }
  ~RestoreEnv() {
    for (const auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

std::string env_or_empty(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

TEST(ServerThread, SetsTheDirectoriesAndServesTheWebInterfaceUntilStopped) {
  // Declared first and so destroyed last: the variables are put back after the server object below
  // is gone.
  RestoreEnv restore;
  TempDir scratch;
  murdal::testing::write_text(scratch.path() / "src/ui/dist/index.html", "<p>first screen</p>");
  fs::create_directories(scratch.path() / "build/rules");
  const gui_app::Layout layout{scratch.path() / "build/murdal-app", scratch.path() / "src"};
  logging::Capture log;

  const int port = unused_port();
  gui_app::ServerThread server(HOST, port, layout);
  // Read straight after construction with no waiting, so the variables must be set before the
  // constructor returns.
  EXPECT_EQ(env_or_empty("MURDAL_STATIC_DIR"), (scratch.path() / "src/ui/dist").string());
  EXPECT_EQ(env_or_empty("MURDAL_RULES_DIR"), (scratch.path() / "build/rules").string());
  EXPECT_NE(log.text().find("Static dir: " + (scratch.path() / "src/ui/dist").string()),
            std::string::npos);

  httplib::Client client(HOST, port);
  const auto health = client.Get("/gate/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  // No such file exists in the static folder; a path that belongs to the page's own routing has to
  // be answered with index.html.
  const auto page = client.Get("/some/client/route");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->body, "<p>first screen</p>");
  EXPECT_FALSE(server.ended());

  server.stop();
  // Checked without polling, so stop() must not return before the server has ended.
  EXPECT_TRUE(server.ended());
  EXPECT_FALSE(client.Get("/gate/health"));
}

TEST(ServerThread, EndsWithAnErrorLineWhenThePortIsTaken) {
  RestoreEnv restore;
  const int port = unused_port();
  gui_app::ServerThread first(HOST, port, gui_app::Layout{});
  ASSERT_FALSE(first.ended());
  // Started after the first server is up, so the error line found below comes from the second.
  logging::Capture log;
  // Not even a second server of ours may share the address.
  gui_app::ServerThread second(HOST, port, gui_app::Layout{});
  // The second server ends on its own thread, so this polls for up to 500 × 10 ms, about 5
  // seconds, and leaves early once it has ended.
  for (int i = 0; i < 500 && !second.ended(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(second.ended());
  EXPECT_FALSE(first.ended());
  EXPECT_NE(log.text().find("[ERROR] gui_app: Cannot listen on 127.0.0.1:" + std::to_string(port)),
            std::string::npos);
}

// A port bound by another program after the probe found it free (two launchers starting
// at once) is passed over: the launcher serves on the next one, not on the other's server.
TEST(ServeOnFreePort, PassesOverAPortTakenBetweenTheProbeAndTheBind) {
  RestoreEnv restore;
  Socket taken(0, /*listening=*/false);  // refuses connections, yet holds the address
  ASSERT_TRUE(taken.ok());
  logging::Capture log;
  // Filled in by the call with the port finally served on, which may differ from the first one
  // tried.
  int port = 0;
  auto server =
      gui_app::_serve_on_free_port(HOST, port, taken.port(), taken.port() + 20, gui_app::Layout{});
  ASSERT_FALSE(server->bind_failed());
  EXPECT_GT(port, taken.port());
  httplib::Client client(HOST, port);
  const auto health = client.Get("/gate/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  const std::string text = log.text();
  // Both attempts are logged: with 40000 held and 40001 free, the log has "Using port 40000" and
  // then "Using port 40001". A reader of the log who takes the first match gets the port that was
  // given up.
  EXPECT_NE(text.find("Using port " + std::to_string(taken.port())), std::string::npos);
  EXPECT_NE(text.find("Using port " + std::to_string(port)), std::string::npos);
  server->stop();
}

// ---- the dialog operations ----

class FakeDialogs : public murdal::window_shell::Dialogs {
 public:
  // Left unset, it stands for a cancelled dialog.
  std::optional<std::string> answer;
  std::vector<std::string> calls;
  std::vector<std::string> filters;

  std::optional<std::string> choose_folder() override {
    calls.push_back("folder");
    return answer;
  }
  std::optional<std::string> choose_file(const std::vector<std::string>& f) override {
    calls.push_back("file");
    filters = f;
    return answer;
  }
};

TEST(FileDialogApi, EachOperationOpensItsDialogWithItsFilters) {
  struct Case {
    std::string operation;
    std::string dialog;
    std::vector<std::string> filters;
  };
  const std::vector<Case> cases = {
      {"browse_project_folder", "folder", {}},
      {"browse_fmea_file", "file", {"Excel Files (*.xlsx;*.xlsm)", "All files (*.*)"}},
      {"browse_bom_file",
       "file",
       {"BOM Files (*.csv;*.xlsx)", "CSV (*.csv)", "Excel (*.xlsx)", "All files (*.*)"}},
  };
  // The FileDialogApi is a temporary that is gone after this statement, while the operations are
  // called later, so they must not depend on that object.
  const auto operations = gui_app::FileDialogApi().operations();
  // An assertion rather than an expectation, because the loop indexes both lists with the same i.
  ASSERT_EQ(operations.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(operations[i].name, cases[i].operation);
    // A new fake for each operation, so calls and filters from the previous one cannot satisfy the
    // checks.
    FakeDialogs dialogs;
    dialogs.answer = "/chosen/path";
    EXPECT_EQ(operations[i].call(dialogs), "/chosen/path") << cases[i].operation;
    EXPECT_EQ(dialogs.calls, std::vector<std::string>{cases[i].dialog}) << cases[i].operation;
    EXPECT_EQ(dialogs.filters, cases[i].filters) << cases[i].operation;

    FakeDialogs cancelled;  // the user cancels: the page gets null
    EXPECT_EQ(operations[i].call(cancelled), std::nullopt) << cases[i].operation;
  }
}

TEST(WindowOptions, TheWindowOfTheLauncher) {
  const auto options = gui_app::window_options("http://127.0.0.1:8001/");
  EXPECT_EQ(options.title, "MURDAL Quality Gate");
  EXPECT_EQ(options.url, "http://127.0.0.1:8001/");
  EXPECT_EQ(
      std::vector<int>({options.width, options.height, options.min_width, options.min_height}),
      std::vector<int>({1100, 780, 800, 600}));
  EXPECT_EQ(options.bridge_name, "murdal");
}

}  // namespace
