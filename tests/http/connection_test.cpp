// The connection layer against clients that misbehave: slow, oversized,
// chunked, pipelined, without a length. Raw sockets, so every byte is ours.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "http/server.hpp"

namespace murdal::http::wire {
namespace {

using namespace std::chrono_literals;

// A server whose handler echoes the method, the path and the body.
class EchoServer {
 public:
  // Returns only once the server is running, so a test can connect at once. The handler answers
  // whole requests; the refusal callback fills the body when the server turns a request down
  // itself, which lets the tests tell the two apart.
  explicit EchoServer(Limits limits)
      : server_(
            [](const Request& req, Response& res) {
              res.set_content(req.method + " " + req.path + " [" + req.body + "]", "text/plain");
            },
            limits) {
    server_.set_refusal([](int status, Response& res) {
      res.set_content("refused " + std::to_string(status), "text/plain");
    });
    // Port 0 lets the system pick a free port, so tests can run side by side; bind returns the one
    // chosen.
    port_ = server_.bind("127.0.0.1", 0);
    // run() occupies its thread until stop() is called, hence a thread of its own.
    thread_ = std::thread([this] { server_.run(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~EchoServer() {
    // stop() has to come first, as join() waits for run() to return.
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }

 private:
  Server server_;
  int port_ = 0;
  std::thread thread_;
};

// Owns one raw socket for its lifetime. Copying is deleted because two copies would both close the
// same descriptor.
class Client {
 public:
  explicit Client(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~Client() { ::close(fd_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return connected_; }
  // send() may take only part of the bytes, so the loop goes on from where it stopped.
  // MSG_NOSIGNAL turns a write to a closed connection into an error; without it SIGPIPE would end
  // the test process.
  void send(const std::string& bytes) const {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;  // the server may close early; what it answered is read later
      sent += static_cast<std::size_t>(n);
    }
  }
  // Everything until the server closes the connection, or until `answers`
  // answers are in, or the wait runs out.
  std::string receive(int answers = 1000, std::chrono::milliseconds wait = 20s) const {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < deadline && count_answers(got) < answers) {
      pollfd p{fd_, POLLIN, 0};
      // Waits in slices of 50 ms, so the deadline is looked at again even when no data arrives.
      if (::poll(&p, 1, 50) <= 0) continue;
      char buffer[65536];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      // Zero means that the server closed the connection and a negative value is an error; what
      // was received so far is returned in both cases.
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }
  // Counts occurrences of "HTTP/1.1 " in the text, so a request whose echoed path or body
  // contained it would be counted as an extra answer.
  static int count_answers(const std::string& text) {
    int n = 0;
    for (auto at = text.find("HTTP/1.1 "); at != std::string::npos;
         at = text.find("HTTP/1.1 ", at + 1))
      ++n;
    return n;
  }

 private:
  int fd_;
  bool connected_ = false;
};

TEST(Connections, HostileRequestsAreRefusedWithinTheirLimits) {
  Limits limits;
  limits.max_body_bytes = 1000;
  limits.max_header_count = 20;
  limits.max_header_bytes = 4000;
  // Short enough that the two unfinished requests get their 408 quickly, and far below the 20
  // seconds that receive() waits.
  limits.request_deadline = 300ms;
  EchoServer server(limits);
  struct Case {
    const char* name;
    std::string request;
    std::string answer_starts;
    std::string body_part;
  };
  std::string many_headers = "GET / HTTP/1.1\r\n";
  // 21 headers, one more than the limit of 20, while their total size stays well below 4000 bytes,
  // so it is the count that is refused.
  for (int i = 0; i < 21; ++i) many_headers += "X-" + std::to_string(i) + ": x\r\n";
  // 3e8 is hexadecimal for 1000, exactly the body limit, so the one-byte chunk after it makes 1001
  // and is refused. The chunk size of sixteen f is the largest 64-bit number and would overflow if
  // added to a running total; it must be refused on the size line, as no data follows. Likewise
  // the length of 1001 is refused with no body sent. In the chunked case, ";x=y" is an extension
  // that is skipped.
  const std::vector<Case> cases = {
      {"plain", "GET /a%20b?x=1 HTTP/1.1\r\nHost: h\r\n\r\n", "HTTP/1.1 200 OK", "GET /a b []"},
      {"body by length", "POST /p HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", "HTTP/1.1 200",
       "POST /p [abc]"},
      {"no length: no body, no waiting", "POST /p HTTP/1.1\r\nHost: h\r\n\r\n", "HTTP/1.1 200",
       "POST /p []"},
      {"chunked",
       "POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2;x=y\r\nde\r\n0\r\n\r\n",
       "HTTP/1.1 200", "POST /c [abcde]"},
      {"chunked over the body limit",
       "POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string("3e8\r\n") +
           std::string(1000, 'a') + "\r\n1\r\nb\r\n0\r\n\r\n",
       "HTTP/1.1 413", "refused 413"},
      {"huge chunk size",
       "POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffff\r\n", "HTTP/1.1 413",
       "refused 413"},
      {"length over the body limit", "POST /p HTTP/1.1\r\nContent-Length: 1001\r\n\r\n",
       "HTTP/1.1 413", "refused 413"},
      {"length and chunked at once",
       "POST /p HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\nabc",
       "HTTP/1.1 400", "refused 400"},
      {"two lengths that differ",
       "POST /p HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd", "HTTP/1.1 400",
       "refused 400"},
      {"too many headers", many_headers + "\r\n", "HTTP/1.1 431", "refused 431"},
      {"headers too large", "GET / HTTP/1.1\r\nX: " + std::string(5000, 'x') + "\r\n\r\n",
       "HTTP/1.1 431", "refused 431"},
      {"request line too long", "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n",
       "HTTP/1.1 414", "refused 414"},
      {"no version", "GET /\r\n\r\n", "HTTP/1.1 400", "refused 400"},
      {"headers never finished", "GET / HTTP/1.1\r\nHost: h\r\n", "HTTP/1.1 408", "refused 408"},
      {"body never finished", "POST /p HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc", "HTTP/1.1 408",
       "refused 408"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Client client(server.port());
    ASSERT_TRUE(client.connected());
    client.send(c.request);
    const std::string answer = client.receive(1);
    // rfind with position 0 looks only at the start of the text, so this is a test for a prefix.
    EXPECT_EQ(answer.rfind(c.answer_starts, 0), 0u) << answer.substr(0, 200);
    EXPECT_NE(answer.find(c.body_part), std::string::npos) << answer.substr(0, 200);
  }
}

TEST(Connections, PipelinedRequestsAreAnsweredInOrder) {
  EchoServer server(Limits{});
  Client client(server.port());
  // All three go out in one write. The body "x" is followed directly by the next request line, so
  // the server must take exactly the one byte that Content-Length names and keep the rest.
  client.send(
      "GET /one HTTP/1.1\r\nHost: h\r\n\r\nPOST /two HTTP/1.1\r\nContent-Length: 1\r\n\r\nx"
      "GET /three HTTP/1.1\r\nConnection: close\r\n\r\n");
  const std::string answers = client.receive(3);
  const auto one = answers.find("GET /one []");
  const auto two = answers.find("POST /two [x]");
  const auto three = answers.find("GET /three []");
  // Only the last answer needs an ASSERT. find() returns npos, the largest value, for a missing
  // one, so the comparisons below fail if either of the others is absent.
  ASSERT_NE(three, std::string::npos) << answers;
  EXPECT_LT(one, two);
  EXPECT_LT(two, three);
}

// Idle and half-sent connections hold no worker: with two workers and many
// clients sending their headers a byte at a time, a whole request is answered.
TEST(Connections, SlowClientsDoNotHoldWorkers) {
  Limits limits;
  limits.workers = 2;
  EchoServer server(limits);
  std::vector<std::unique_ptr<Client>> slow;
  for (int i = 0; i < 64; ++i) {
    slow.push_back(std::make_unique<Client>(server.port()));
    // Stops in the middle of a header name, so all 64 connections are still waiting for the rest
    // of their headers, against two workers.
    slow.back()->send("GET /slow HTTP/1.1\r\nHo");
  }
  for (int round = 0; round < 3; ++round) {
    // One more byte on each connection keeps it active but never completes a header line, so none
    // of these requests can reach a worker as a whole.
    for (auto& c : slow) c->send("s");
    Client quick(server.port());
    quick.send("GET /quick HTTP/1.1\r\nConnection: close\r\n\r\n");
    EXPECT_NE(quick.receive(1).find("GET /quick []"), std::string::npos);
  }
}

}  // namespace
}  // namespace murdal::http::wire
