/*
 * Runs the application on one address and turns SIGINT or SIGTERM into an orderly stop. serve
 * checks the static directory, creates the app and binds, and only then sets up SignalStop and
 * listens, so a failed check or bind returns 1 before signal handling is touched. The listening
 * call holds the calling thread while a watcher thread waits for the signal and calls stop on the
 * app.
 */
#include "http/run.hpp"

#include <pthread.h>
#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "http/app.hpp"
#include "platform/logging.hpp"

namespace murdal::http {
namespace {

namespace fs = std::filesystem;

spdlog::logger& log() {
  static const auto logger = logging::get("src.api.run");
  return *logger;
}

bool is_loopback(const std::string& host) {
  return host == "localhost" || host == "::1" || host.starts_with("127.");
}

std::string base_address(const std::string& host, int port) {
  const bool v6 = host.find(':') != std::string::npos;
  return "http://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port) + "/";
}

// Stops the server when SIGINT or SIGTERM arrives. The signals are blocked in
// every thread and taken by sigwait here, so stopping runs as ordinary code.
class SignalStop {
 public:
  explicit SignalStop(App& app) {
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGINT);
    sigaddset(&signals_, SIGTERM);
    // Threads started after this inherit the blocked mask, so the signal stays pending for sigwait
    // instead of ending the process.
    pthread_sigmask(SIG_BLOCK, &signals_, &previous_);
    watcher_ = std::thread([this, &app] {
      int received = 0;
      sigwait(&signals_, &received);
      if (!done_) log().info("Shutting down...");
      app.stop();
    });
  }
  ~SignalStop() {
    // Set before the wake-up signal, so the watcher skips its log line when no interrupt came.
    done_ = true;
    pthread_kill(watcher_.native_handle(), SIGTERM);
    watcher_.join();
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  SignalStop(const SignalStop&) = delete;
  SignalStop& operator=(const SignalStop&) = delete;

 private:
  sigset_t signals_{};
  sigset_t previous_{};
  std::atomic<bool> done_{false};
  std::thread watcher_;
};

}  // namespace

int serve(const ServeOptions& options) {
  if (!options.static_dir.empty()) {
    std::error_code ec;
    if (!fs::is_directory(options.static_dir, ec)) {
      log().error("Static directory not found: " + options.static_dir);
      return 1;
    }
    ::setenv("MURDAL_STATIC_DIR", fs::absolute(options.static_dir).c_str(), 1);
    log().info("Static dir: " + options.static_dir);
  }
  std::unique_ptr<App> app = create_app();
  app->set_access_log(true);
  const int port = app->bind(options.host, options.port);
  if (port <= 0) {
    log().error("Cannot listen on " + options.host + ":" + std::to_string(options.port));
    return 1;
  }
  if (!is_loopback(options.host)) {
    log().warn("Serving on " + options.host +
               ": any peer on the network can now reach the API, which reads and writes any "
               "project folder a request names");
  }
  log().info("Serving " + std::string(APP_TITLE) + " on " + base_address(options.host, port) +
             " (Ctrl-C to stop)");
  // Declared after app, so it is destroyed first and its thread is joined while the app still
  // exists.
  SignalStop stop_on_signal(*app);
  const bool served = app->listen_after_bind();
  return served ? 0 : 1;
}

}  // namespace murdal::http
