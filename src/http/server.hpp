// The HTTP/1.1 connection layer under App: one thread waits on every
// connection at once and reads each request under a deadline and within size
// limits; a few workers run the complete requests; answers go back in order on
// their connection, so pipelined requests are answered too. A slow or idle
// client costs a connection slot, never a worker. Internal to the http module.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace murdal::http::wire {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method;
  std::string target;  // as sent: path and query
  std::string path;    // percent-decoded, without the query
  std::string version;
  Headers headers;
  std::string body;
  std::string remote_addr;
  int remote_port = 0;

  // Header names compare without regard to case; "" when absent.
  bool has_header(std::string_view name) const;
  std::string header(std::string_view name) const;
};

struct Response {
  int status = 200;
  Headers headers;
  std::string body;

  void set_header(const std::string& name, const std::string& value);
  void set_content(std::string content, const std::string& content_type);
};

struct Limits {
  std::size_t max_request_line = 8192;
  std::size_t max_header_bytes = 64 * 1024;  // request line and headers together
  std::size_t max_header_count = 100;
  std::size_t max_body_bytes = std::size_t{1} << 20;
  // From a request's first byte until it is complete, body included.
  std::chrono::milliseconds request_deadline{10000};
  std::chrono::milliseconds keep_alive_idle{5000};
  std::chrono::milliseconds write_deadline{30000};
  std::size_t workers = 8;
  std::size_t max_connections = 1000;
};

// Runs on a worker; what it throws is answered 500.
using Handler = std::function<void(const Request&, Response&)>;
// Called on a worker after each answer (the access log).
using Logger = std::function<void(const Request&, const Response&)>;

class Server {
 public:
  Server(Handler handler, Limits limits);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  void set_logger(Logger logger);
  // The answer to a request that could not be read (400, 408, 413, 414, 431),
  // given its status; by default an empty body.
  void set_refusal(std::function<void(int status, Response&)> make);

  // Binds and listens; port 0 takes any free port. Returns the port, or -1.
  int bind(const std::string& host, int port);
  // Serves until stop(); false when not bound.
  bool run();
  void stop();
  bool is_running() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

std::string reason_phrase(int status);

// Decodes %XX escapes; a '+' is a space in a query string, itself in a path.
std::string percent_decode(std::string_view text, bool plus_is_space);

}  // namespace murdal::http::wire
