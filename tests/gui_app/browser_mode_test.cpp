// murdal-app as a user starts it without a display: it serves on the first
// free port from 8001, opens the address with xdg-open (a stand-in here that
// records its argument) and serves until interrupted. And its one error exit.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "http/app.hpp"
#include "launcher_process.hpp"

namespace fs = std::filesystem;
using namespace murdal::testing;

namespace {

// A listening loopback socket on the given port that never accepts.
class Listener {
 public:
  explicit Listener(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    const int yes = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd_, 64) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~Listener() {
    if (fd_ >= 0) ::close(fd_);
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// The environment of a session without a display, with a stand-in opener.
EnvChanges headless(const TempDir& scratch) {
  const fs::path bin = scratch.path() / "bin";
  write_text(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" +
                                   (scratch.path() / "opened").string() + "\"\n");
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  const char* path = std::getenv("PATH");
  return {{"DISPLAY", std::nullopt},
          {"WAYLAND_DISPLAY", std::nullopt},
          {"PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin")}};
}

// Each needle is found after the one before it.
void expect_in_order(const std::string& text, const std::vector<std::string>& needles) {
  size_t at = 0;
  for (const auto& n : needles) {
    const size_t found = text.find(n, at);
    ASSERT_NE(found, std::string::npos) << "missing in order: " << n << "\n" << text;
    at = found + n.size();
  }
}

TEST(BrowserMode, OpensTheBrowserAndServesUntilInterrupted) {
  TempDir scratch;
  // Occupy the first free port of the range: the launcher moves past it.
  std::unique_ptr<Listener> held;
  int held_port = 8001;
  for (; held_port <= 8099 && !held; ++held_port) {
    auto candidate = std::make_unique<Listener>(held_port);
    if (candidate->ok()) held = std::move(candidate);
  }
  --held_port;
  ASSERT_TRUE(held) << "every port from 8001 to 8099 is in use";

  ChildProcess app({launcher_path().string()}, headless(scratch), scratch.path() / "log");
  ASSERT_TRUE(wait_until([&] { return fs::exists(scratch.path() / "opened"); }, 60s))
      << read_text(scratch.path() / "log");
  const std::string log = read_text(scratch.path() / "log");
  const int port = logged_port(log);
  EXPECT_GT(port, held_port);
  const std::string address = "http://127.0.0.1:" + std::to_string(port) + "/";
  EXPECT_EQ(read_text(scratch.path() / "opened"), address + "\n");

  httplib::Client client("127.0.0.1", port);
  const auto health = client.Get("/gate/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  EXPECT_EQ(health->body,
            std::string(R"({"status":"ok","version":")") + murdal::http::APP_VERSION + "\"}");
  EXPECT_TRUE(app.running());

  app.signal(SIGINT);
  EXPECT_EQ(app.wait(30s), 0);
  expect_in_order(read_text(scratch.path() / "log"),
                  {"[INFO] gui_app: MURDAL Quality Gate v0.4.0 starting...",
                   "[INFO] gui_app: Using port " + std::to_string(port),
                   "[INFO] gui_app: Waiting for server on " + address + " ...",
                   "[INFO] gui_app: Server health check passed",
                   "[INFO] gui_app: Server is ready — opening app window", "[WARNING] gui_app: ",
                   " — falling back to browser", "[INFO] gui_app: Shutting down..."});
  EXPECT_FALSE(client.Get("/gate/health")) << "the server stops with the launcher";
}

TEST(BrowserMode, ExitsWith1WhenTheServerDoesNotComeUp) {
  // Every port of the range accepts, so the launcher takes 8001 anyway, where
  // its server cannot listen and nothing answers HTTP.
  std::vector<std::unique_ptr<Listener>> held;
  for (int port = 8001; port <= 8099; ++port) held.push_back(std::make_unique<Listener>(port));
  if (!held.front()->ok()) GTEST_SKIP() << "port 8001 is in use by another program";

  TempDir scratch;
  ChildProcess app({launcher_path().string()}, headless(scratch), scratch.path() / "log");
  EXPECT_EQ(app.wait(120s), 1);
  const std::string log = read_text(scratch.path() / "log");
  expect_in_order(log, {"[INFO] gui_app: Using port 8001",
                        "[ERROR] gui_app: Server failed to start within timeout\n"
                        "ERROR: MURDAL Quality Gate server failed to start.\n"
                        "Please check the logs for details.\n"});
  EXPECT_NE(log.find("[ERROR] gui_app: Cannot listen on 127.0.0.1:8001"), std::string::npos);
  EXPECT_FALSE(fs::exists(scratch.path() / "opened"));
}

}  // namespace
