// A real server on an ephemeral loopback port, driven with cpp-httplib's
// client, and small helpers for its JSON answers.
#pragma once

#include <httplib.h>
#include <stdlib.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "http/app.hpp"
#include "platform/json_text.hpp"

namespace murdal::testing {

// Sets (or unsets) environment variables for the object's lifetime.
class ScopedEnv {
 public:
  ScopedEnv(const std::string& name, const std::optional<std::string>& value) : name_(name) {
    // The old value is copied before the change, since setenv may invalidate the pointer getenv
    // returned.
    if (const char* old = std::getenv(name.c_str())) old_ = old;
    if (value)
      ::setenv(name.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_.c_str(), old_->c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  // Empty if the variable was not set before, in which case the destructor unsets it instead of
  // leaving an empty value.
  std::optional<std::string> old_;
};

class TestServer {
 public:
  TestServer() : app_(http::create_app()) {
    // Port 0 lets the system choose a free one. Binding happens here and not in the thread, so
    // port_ is known before any client is made.
    port_ = app_->bind("127.0.0.1", 0);
    if (port_ <= 0) throw std::runtime_error("cannot bind a loopback port");
    thread_ = std::thread([this] { app_->listen_after_bind(); });
  }
  // Waits until the server is running, because a stop sent before listening begins could be lost
  // and the join would then never return.
  ~TestServer() {
    while (!app_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    app_->stop();
    thread_.join();
  }
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  int port() const { return port_; }
  http::App& app() { return *app_; }
  std::unique_ptr<httplib::Client> client() const {
    auto c = std::make_unique<httplib::Client>("127.0.0.1", port_);
    c->set_read_timeout(120, 0);  // a gate check on a slow (sanitizer) build
    return c;
  }

 private:
  // Declared before the thread that uses it; the destructor joins that thread before the app goes
  // away.
  std::unique_ptr<http::App> app_;
  int port_ = 0;
  std::thread thread_;
};

// Needs a request that got a response: a failed one leaves the result empty, with nothing to
// dereference.
inline Json body_of(const httplib::Result& res) { return json_text::parse(res->body); }

inline std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

// Query parameters, percent-encoded.
inline std::string query(const std::vector<std::pair<std::string, std::string>>& params) {
  std::string q;
  for (const auto& [k, v] : params) {
    // Only the first parameter gets the question mark; an empty list gives an empty string.
    q += q.empty() ? "?" : "&";
    q += httplib::detail::encode_query_param(k) + "=" + httplib::detail::encode_query_param(v);
  }
  return q;
}

}  // namespace murdal::testing
