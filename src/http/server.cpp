/*
 * Serves HTTP/1.0 and 1.1 over TCP sockets with one poll thread and a pool of workers. The poll
 * thread owns the connections: it accepts them, buffers what arrives, parses a head and body and
 * queues the whole request as a job. A worker runs the handler, serializes the response and hands
 * the bytes back under the shared mutex, waking the poll thread through a pipe so that it sends
 * them. A connection has one request in work at a time, which keeps pipelined answers in order.
 * bind must come before run, which returns after stop.
 */
#include "http/server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace murdal::http::wire {
namespace {

using Clock = std::chrono::steady_clock;

char lower_char(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The size test comes first because std::equal with three iterators would read past the end of a
// shorter b.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return lower_char(x) == lower_char(y);
         });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The cast matters where char is signed: bytes from 128 up would be negative and pass for control
// characters instead of being tested as high values.
bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 32 || u >= 127 ||
        std::string_view("()<>@,;:\\\"/[]?={}").find(c) != std::string_view::npos)
      return false;
  }
  return true;
}

// Compares whole list elements, so "keep-alive, Close" contains "close" but "closed" does not. On
// the last element comma is npos and substr takes the rest.
bool has_token(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    auto comma = list.find(',');
    if (iequals(trim(list.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

// One line of `text` from `from`: its end (the '\n'), or npos when not yet there.
std::size_t line_end(const std::string& text, std::size_t from) { return text.find('\n', from); }

// The CR is optional, so lines ended by a bare LF are accepted too.
std::string_view without_cr(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// Thrown while a head or body is parsed and caught in advance, which turns the status into an
// error answer.
struct Refusal {
  int status;
};

// The head of a request: its line and headers, checked against the limits.
Request parse_head(std::string_view head, const Limits& limits) {
  Request req;
  std::size_t pos = head.find('\n');
  std::string_view line = without_cr(head.substr(0, pos));
  if (line.size() > limits.max_request_line) throw Refusal{414};
  // "GET /a HTTP/1.1" has sp1 = 3 and sp2 = 6, so the target is the two characters from 4. A
  // missing second space or a third one is refused below.
  const auto sp1 = line.find(' ');
  const auto sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos)
    throw Refusal{400};
  req.method = std::string(line.substr(0, sp1));
  req.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
  req.version = std::string(line.substr(sp2 + 1));
  if (!is_token(req.method) || (req.version != "HTTP/1.1" && req.version != "HTTP/1.0"))
    throw Refusal{400};
  if (req.target.empty() || (req.target[0] != '/' && req.target != "*")) throw Refusal{400};
  for (char c : req.target)
    if (static_cast<unsigned char>(c) <= 32 || c == 127) throw Refusal{400};
  // The path is cut before decoding, so an encoded "%3F" stays part of the path rather than
  // starting a query. A '+' is kept as it is.
  const auto query = req.target.find_first_of("?#");
  req.path = percent_decode(std::string_view(req.target).substr(0, query), false);

  // pos stands on the '\n' that ended the previous line; the empty line that closes the head ends
  // the loop.
  while (pos != std::string_view::npos && pos + 1 < head.size()) {
    const std::size_t start = pos + 1;
    pos = head.find('\n', start);
    std::string_view header = without_cr(head.substr(start, pos - start));
    if (header.empty()) break;
    if (req.headers.size() >= limits.max_header_count) throw Refusal{431};
    const auto colon = header.find(':');
    // The token test also refuses a space before the colon and a continuation line that begins
    // with a blank.
    if (colon == std::string_view::npos || !is_token(header.substr(0, colon))) throw Refusal{400};
    req.headers.emplace_back(std::string(header.substr(0, colon)),
                             std::string(trim(header.substr(colon + 1))));
  }
  return req;
}

// Names its connection by id, not by pointer: the poll thread may close the connection while a
// worker still has the job.
struct Job {
  std::uint64_t conn = 0;
  Request request;
  bool keep_alive = true;
};

struct Done {
  std::uint64_t conn = 0;
  std::string bytes;
  bool close = false;
};

// Decoding goes kSize, kData, kDataEnd and back to kSize for the next chunk; a size of zero leads
// to kTrailer instead.
enum class Chunk { kSize, kData, kDataEnd, kTrailer };

struct Conn {
  std::uint64_t id = 0;
  int fd = -1;
  std::string remote_addr;
  int remote_port = 0;
  std::string in;                  // received and not yet taken
  std::size_t head_scan = 0;       // where the search for the end of the head goes on
  std::optional<Request> request;  // head read, body still coming
  bool keep_alive = true;
  bool chunked = false;
  std::size_t content_length = 0;
  Chunk chunk = Chunk::kSize;
  std::size_t chunk_left = 0;
  std::size_t trailers = 0;
  bool started = false;  // some of a request has arrived
  Clock::time_point started_at;
  Clock::time_point idle_since = Clock::now();
  bool busy = false;  // a worker has its request
  // The peer has closed its sending side or a read failed. A request already whole is still
  // answered before the connection is closed.
  bool peer_done = false;
  std::string out;
  std::size_t out_sent = 0;
  Clock::time_point writing_since;
  bool close_after_write = false;
  // Answered and shut for writing: what the peer still sends is read and
  // dropped for a moment, so that closing does not reset the connection
  // before the peer has read the answer.
  bool draining = false;
  Clock::time_point draining_since;
};

// The length and connection headers come from here alone, so copies set by a handler are skipped
// and cannot contradict the real body size. With head_only the length still tells the size of the
// body left out. Keep-alive is spelled out only for HTTP/1.0, since in 1.1 it is the default.
std::string serialize(const Response& res, bool head_only, bool keep_alive, bool http10) {
  std::string out =
      "HTTP/1.1 " + std::to_string(res.status) + " " + reason_phrase(res.status) + "\r\n";
  for (const auto& [name, value] : res.headers) {
    if (iequals(name, "Content-Length") || iequals(name, "Connection")) continue;
    out += name + ": " + value + "\r\n";
  }
  out += "Content-Length: " + std::to_string(res.body.size()) + "\r\n";
  if (!keep_alive)
    out += "Connection: close\r\n";
  else if (http10)
    out += "Connection: keep-alive\r\n";
  out += "\r\n";
  if (!head_only) out += res.body;
  return out;
}

}  // namespace

std::string percent_decode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+' && plus_is_space) {
      // Only done on request, since '+' means a space in form-style query text but is an ordinary
      // character in a path.
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      // "%41" gives 4 * 16 + 1 = 65, the letter A. An incomplete or non-hex escape such as "%4" or
      // "%zz" is copied through unchanged.
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

bool Request::has_header(std::string_view name) const {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& h) { return iequals(h.first, name); });
}

// The first match wins. An absent header and an empty one both give "", so has_header is needed to
// tell them apart.
std::string Request::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return v;
  return "";
}

// Overwrites the first header of that name whatever its case, keeping the spelling already there,
// and appends only when none matches.
void Response::set_header(const std::string& name, const std::string& value) {
  for (auto& h : headers) {
    if (iequals(h.first, name)) {
      h.second = value;
      return;
    }
  }
  headers.emplace_back(name, value);
}

void Response::set_content(std::string content, const std::string& content_type) {
  body = std::move(content);
  set_header("Content-Type", content_type);
}

std::string reason_phrase(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 422:
      return "Unprocessable Entity";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

// The poll thread and the workers share only what the mutex guards, the atomics, the wake pipe and
// the callbacks. The handler and logger run on several workers at once, and refusal also runs on
// the poll thread, so the callbacks must stand concurrent calls.
struct Server::Impl {
  Handler handler;
  Limits limits;
  Logger logger;
  std::function<void(int, Response&)> refusal;

  int listen_fd = -1;
  int wake_read = -1, wake_write = -1;
  std::atomic<bool> running{false};
  std::atomic<bool> stopping{false};

  std::map<std::uint64_t, Conn> conns;  // the poll thread's alone
  // Ids are counted up and not reused when a connection closes, so a late answer cannot reach a
  // newer connection.
  std::uint64_t next_id = 1;

  std::mutex mutex;  // guards jobs, done and workers_stop
  std::condition_variable job_ready;
  std::deque<Job> jobs;
  std::vector<Done> done;
  bool workers_stop = false;
  std::vector<std::thread> workers;

  Impl(Handler h, Limits l) : handler(std::move(h)), limits(l) {}

  ~Impl() {
    if (listen_fd >= 0) ::close(listen_fd);
    if (wake_read >= 0) ::close(wake_read);
    if (wake_write >= 0) ::close(wake_write);
  }

  // The pipe is non-blocking. When it is full the write fails, which does no harm: the bytes
  // already in it wake poll.
  void wake() const {
    const char byte = 1;
    [[maybe_unused]] auto n = ::write(wake_write, &byte, 1);
  }

  // --- workers ---

  void work() {
    while (true) {
      Job job;
      {
        std::unique_lock lock(mutex);
        job_ready.wait(lock, [&] { return workers_stop || !jobs.empty(); });
        // Reached with an empty queue only when stopping, so jobs queued before the stop are still
        // run.
        if (jobs.empty()) return;
        job = std::move(jobs.front());
        jobs.pop_front();
      }
      Response res;
      try {
        handler(job.request, res);
      } catch (...) {
        // A fresh response drops whatever the handler had filled in before it threw.
        res = Response{};
        res.status = 500;
        if (refusal) refusal(500, res);
      }
      if (logger) logger(job.request, res);
      Done d{job.conn,
             serialize(res, job.request.method == "HEAD", job.keep_alive,
                       job.request.version == "HTTP/1.0"),
             !job.keep_alive};
      {
        std::lock_guard lock(mutex);
        done.push_back(std::move(d));
      }
      wake();
    }
  }

  // --- reading requests ---

  void refuse(Conn& c, int status) {
    Response res;
    res.status = status;
    if (refusal) refusal(status, res);
    // After a refusal the start of the next request cannot be found reliably, so the rest of the
    // buffer goes and the connection closes after the answer.
    c.in.clear();
    c.request.reset();
    queue_answer(c, serialize(res, false, false, false), true);
  }

  // Only stores the bytes; send_out does the writing. The write deadline counts from here, not
  // from the last progress made.
  void queue_answer(Conn& c, std::string bytes, bool close) {
    c.out = std::move(bytes);
    c.out_sent = 0;
    c.writing_since = Clock::now();
    c.close_after_write = close;
  }

  void dispatch(Conn& c, Request req) {
    req.remote_addr = c.remote_addr;
    req.remote_port = c.remote_port;
    // Keeps advance from taking another request and the poll loop from reading until take_answers
    // clears it.
    c.busy = true;
    {
      std::lock_guard lock(mutex);
      jobs.push_back({c.id, std::move(req), c.keep_alive});
    }
    job_ready.notify_one();
  }

  // Takes what the buffer holds of the next request; dispatches it when whole.
  void advance(Conn& c) {
    // One request at a time: bytes of later ones stay in the buffer until the current answer is
    // out.
    if (c.busy || !c.out.empty() || c.close_after_write) return;
    if (c.in.empty() && !c.request) return;
    if (!c.started) {
      // The request deadline runs from the first bytes handled and covers head and body together.
      c.started = true;
      c.started_at = Clock::now();
    }
    try {
      // A request already present means an earlier call took the head and only the body is
      // awaited.
      if (!c.request && !read_head(c)) return;
      if (c.chunked) {
        if (!read_chunks(c)) return;
      } else if (c.content_length > 0) {
        if (c.in.size() < c.content_length) return;
        // Takes exactly the declared length; bytes beyond it belong to the next request.
        c.request->body = c.in.substr(0, c.content_length);
        c.in.erase(0, c.content_length);
      }
    } catch (const Refusal& r) {
      refuse(c, r.status);
      return;
    }
    Request req = std::move(*c.request);
    c.request.reset();
    c.started = false;
    dispatch(c, std::move(req));
  }

  bool read_head(Conn& c) {
    std::size_t end = std::string::npos;
    // Goes on at the line where the last call stopped, so a head arriving in small pieces is not
    // searched from the start again.
    std::size_t from = c.head_scan;
    while (true) {
      const std::size_t nl = line_end(c.in, from);
      if (nl == std::string::npos) break;
      // A line with nothing but an optional CR ends the head.
      const std::size_t line_start = from;
      if (nl == line_start || (nl == line_start + 1 && c.in[line_start] == '\r')) {
        if (line_start == 0) {  // blank lines before a request are skipped
          c.in.erase(0, nl + 1);
          from = 0;
          continue;
        }
        end = nl + 1;
        break;
      }
      from = nl + 1;
    }
    if (end == std::string::npos) {
      // Saves the start of the unfinished line, not the end of the buffer. If "\r" comes in one
      // read and "\n" in the next, the line is still seen whole and recognised as blank.
      c.head_scan = from;
      const std::size_t first_line = c.in.find('\n');
      // Refuses an oversized line or head before its end arrives, so the buffer does not grow
      // while waiting for it. The 2 leaves room for CR LF.
      if (first_line == std::string::npos && c.in.size() > limits.max_request_line + 2)
        throw Refusal{414};
      if (c.in.size() > limits.max_header_bytes) throw Refusal{431};
      return false;
    }
    // With a limit of 10, ten characters and a CR put '\n' at offset 11, which still passes.
    // parse_head checks the length again without the CR.
    if (c.in.find('\n') > limits.max_request_line + 1) throw Refusal{414};
    if (end > limits.max_header_bytes) throw Refusal{431};
    Request req = parse_head(std::string_view(c.in).substr(0, end), limits);
    c.in.erase(0, end);
    c.head_scan = 0;
    // HTTP/1.1 connections stay open unless the client says close; HTTP/1.0 ones close unless it
    // asks for keep-alive.
    c.keep_alive = req.version == "HTTP/1.1" ? !has_token(req.header("Connection"), "close")
                                             : has_token(req.header("Connection"), "keep-alive");
    c.chunked = false;
    c.content_length = 0;
    const bool has_te = req.has_header("Transfer-Encoding");
    const bool has_length = req.has_header("Content-Length");
    // The two headers could give different ends for the body, and with them different starts for
    // the next request.
    if (has_te && has_length) throw Refusal{400};
    if (has_te) {
      if (!iequals(trim(req.header("Transfer-Encoding")), "chunked")) throw Refusal{501};
      c.chunked = true;
      c.chunk = Chunk::kSize;
      c.chunk_left = 0;
      c.trailers = 0;
    } else if (has_length) {
      std::string text;
      for (const auto& [k, v] : req.headers) {
        if (!iequals(k, "Content-Length")) continue;
        // Repeated lengths are accepted when they agree: 5 and 5 pass, 5 and 6 are refused.
        if (!text.empty() && text != v) throw Refusal{400};
        text = v;
      }
      // Nineteen digits are at most 9999999999999999999, which fits in 64 bits, so stoull cannot
      // overflow.
      if (text.empty() || text.size() > 19 ||
          !std::all_of(text.begin(), text.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
        throw Refusal{400};
      c.content_length = std::stoull(text);
      if (c.content_length > limits.max_body_bytes) throw Refusal{413};
    }
    const bool body_coming = c.chunked || c.content_length > 0;
    if (body_coming && iequals(trim(req.header("Expect")), "100-continue")) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      // Sent directly rather than through c.out, which is empty here because advance returns early
      // while an answer is pending.
      [[maybe_unused]] auto n = ::send(c.fd, kContinue.data(), kContinue.size(), MSG_NOSIGNAL);
    }
    c.request = std::move(req);
    return true;
  }

  // Decodes chunks from the buffer as they come, counting them against the
  // body limit; true when the last chunk and the trailers are in.
  bool read_chunks(Conn& c) {
    std::string& body = c.request->body;
    // p counts the bytes used so far. They are erased once at the end, which avoids shifting the
    // buffer for each chunk, and the state kept in c lets the next call resume.
    std::size_t p = 0;
    bool complete = false;
    while (!complete) {
      if (c.chunk == Chunk::kData) {
        // With 10 bytes due and 6 buffered, takes 6, leaves chunk_left at 4 and waits for more
        // input.
        const std::size_t take = std::min(c.chunk_left, c.in.size() - p);
        body.append(c.in, p, take);
        p += take;
        c.chunk_left -= take;
        if (c.chunk_left > 0) break;
        c.chunk = Chunk::kDataEnd;
        continue;
      }
      if (c.chunk == Chunk::kDataEnd) {
        if (p + 1 > c.in.size()) break;
        if (c.in[p] == '\n') {
          p += 1;
        } else if (c.in[p] == '\r') {
          // A lone CR at the end of the buffer is left unconsumed until the byte after it can be
          // checked.
          if (p + 2 > c.in.size()) break;
          if (c.in[p + 1] != '\n') throw Refusal{400};
          p += 2;
        } else {
          throw Refusal{400};
        }
        c.chunk = Chunk::kSize;
        continue;
      }
      const std::size_t nl = c.in.find('\n', p);
      if (nl == std::string::npos) {
        // Bounds a line that never ends. The status depends on whether it is a chunk size or a
        // trailer.
        if (c.in.size() - p > 4096) throw Refusal{c.chunk == Chunk::kSize ? 400 : 431};
        break;
      }
      std::string_view line = without_cr(std::string_view(c.in).substr(p, nl - p));
      p = nl + 1;
      if (c.chunk == Chunk::kTrailer) {
        if (line.empty()) {
          // Trailer lines are counted but not kept; the empty line after them completes the body.
          complete = true;
        } else if (++c.trailers > limits.max_header_count) {
          throw Refusal{431};
        }
        continue;
      }
      // Chunk extensions after ';' are ignored: "1a;x" leaves "1a", which is 1 * 16 + 10 = 26
      // bytes.
      std::string_view digits = trim(line.substr(0, line.find(';')));
      if (digits.empty() || digits.size() > 8) throw Refusal{digits.empty() ? 400 : 413};
      std::size_t size = 0;
      for (char ch : digits) {
        const int v = hex_value(ch);
        if (v < 0) throw Refusal{400};
        size = size * 16 + static_cast<std::size_t>(v);
      }
      // Checked before any data of the chunk is taken. The body therefore stays within the limit
      // and the subtraction cannot wrap below zero.
      if (size > limits.max_body_bytes - body.size()) throw Refusal{413};
      if (size == 0) {
        c.chunk = Chunk::kTrailer;
      } else {
        c.chunk = Chunk::kData;
        c.chunk_left = size;
      }
    }
    c.in.erase(0, p);
    return complete;
  }

  // --- the poll thread ---

  void accept_all() {
    // Accepts until the non-blocking call fails, normally because no connection is waiting.
    while (true) {
      sockaddr_storage addr{};
      socklen_t len = sizeof addr;
      const int fd = ::accept4(listen_fd, reinterpret_cast<sockaddr*>(&addr), &len,
                               SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) return;
      // Over the limit the new socket is closed without an answer, and the loop goes on to clear
      // the rest of the backlog.
      if (conns.size() >= limits.max_connections) {
        ::close(fd);
        continue;
      }
      // Without it a kept-alive connection's answer waits for the peer's
      // delayed acknowledgement (about 40 ms). Answers are never compressed:
      // compressing a multi-megabyte answer costs more than loopback saves.
      int yes = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
      Conn c;
      c.id = next_id++;
      c.fd = fd;
      char host[NI_MAXHOST] = "", port[NI_MAXSERV] = "";
      // The numeric flags give the address as text without a DNS lookup, which could stall the
      // poll thread.
      if (::getnameinfo(reinterpret_cast<sockaddr*>(&addr), len, host, sizeof host, port,
                        sizeof port, NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
        c.remote_addr = host;
        c.remote_port = std::atoi(port);
      }
      const std::uint64_t id = c.id;
      conns.emplace(id, std::move(c));
    }
  }

  void receive(Conn& c) {
    char buffer[16384];
    if (c.draining) {
      ssize_t n;
      while ((n = ::recv(c.fd, buffer, sizeof buffer, 0)) > 0) {
      }
      // EAGAIN only means there is nothing to read now; a zero or another error means no more will
      // come.
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) c.peer_done = true;
      return;
    }
    while (true) {
      const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
      if (n > 0) {
        c.in.append(buffer, static_cast<std::size_t>(n));
        // Stops reading past the largest head and body together; the rest waits in the socket
        // until advance has used some.
        if (c.in.size() > limits.max_header_bytes + limits.max_body_bytes) break;
        continue;
      }
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) c.peer_done = true;
      break;
    }
    // Also called when the peer has just closed, since its last bytes may complete a request.
    advance(c);
  }

  // false when the connection is finished with.
  bool send_out(Conn& c) {
    while (c.out_sent < c.out.size()) {
      const ssize_t n =
          ::send(c.fd, c.out.data() + c.out_sent, c.out.size() - c.out_sent, MSG_NOSIGNAL);
      if (n > 0) {
        c.out_sent += static_cast<std::size_t>(n);
        continue;
      }
      // A full socket buffer is not a failure: out_sent marks where to resume and the poll loop
      // asks for POLLOUT.
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
      return false;
    }
    c.out.clear();
    c.out_sent = 0;
    if (c.close_after_write) {
      if (c.draining) return true;
      ::shutdown(c.fd, SHUT_WR);
      // The connection is kept for now; expired closes it once the peer is done or the draining
      // time is over.
      c.draining = true;
      c.draining_since = Clock::now();
      return true;
    }
    c.idle_since = Clock::now();
    advance(c);  // a pipelined request may be waiting in the buffer
    return true;
  }

  void take_answers() {
    char drain[256];
    // The pipe is emptied before done is swapped. An answer added after the swap then leaves a new
    // byte and wakes the next poll; the other order could swallow that byte.
    while (::read(wake_read, drain, sizeof drain) > 0) {
    }
    std::vector<Done> finished;
    {
      std::lock_guard lock(mutex);
      finished.swap(done);
    }
    for (Done& d : finished) {
      auto it = conns.find(d.conn);
      // The connection was closed while the worker ran, so its answer is dropped.
      if (it == conns.end()) continue;
      Conn& c = it->second;
      c.busy = false;
      queue_answer(c, std::move(d.bytes), d.close);
      if (!send_out(c)) close_conn(it);
    }
  }

  void close_conn(std::map<std::uint64_t, Conn>::iterator it) {
    ::close(it->second.fd);
    conns.erase(it);
  }

  // Deadlines: a request that is not whole in time is answered 408; an idle
  // connection, or one whose peer does not read its answer, is closed.
  bool expired(Conn& c, Clock::time_point now) {
    // The order of these tests matters. Pending output and a busy worker come before peer_done, so
    // a peer that closed only its sending side still gets its answer. A running handler has no
    // deadline here.
    if (c.draining) return c.peer_done || now - c.draining_since > std::chrono::seconds(2);
    if (!c.out.empty()) return now - c.writing_since > limits.write_deadline;
    if (c.busy) return false;
    if (c.started && now - c.started_at > limits.request_deadline) {
      refuse(c, 408);
      // Tries to send the 408 at once; the connection is dropped now only if that send fails.
      return !send_out(c);
    }
    if (c.peer_done) return true;
    return !c.started && now - c.idle_since > limits.keep_alive_idle;
  }

  bool serve() {
    if (listen_fd < 0) return false;
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_NONBLOCK | O_CLOEXEC) != 0) return false;
    wake_read = pipe_fds[0];
    wake_write = pipe_fds[1];
    for (std::size_t i = 0; i < limits.workers; ++i) workers.emplace_back([this] { work(); });
    running = true;
    std::vector<pollfd> fds;
    std::vector<std::uint64_t> ids;
    while (!stopping) {
      fds.clear();
      ids.clear();
      // The wake pipe and the listener take slots 0 and 1, so the connection ids[i] is at fds[i +
      // 2].
      fds.push_back({wake_read, POLLIN, 0});
      fds.push_back({listen_fd, POLLIN, 0});
      for (const auto& [id, c] : conns) {
        short events = 0;
        if (!c.out.empty()) events |= POLLOUT;
        // A connection with a request in work or an answer pending is not read, so a fast sender
        // is held back by TCP flow control instead of filling memory.
        if (c.draining || (!c.busy && c.out.empty() && !c.peer_done && !c.close_after_write))
          events |= POLLIN;
        fds.push_back({c.fd, events, 0});
        ids.push_back(id);
      }
      ::poll(fds.data(), fds.size(), 100);
      // Connections accepted here are not in ids yet and are polled from the next round on.
      if (fds[1].revents & POLLIN) accept_all();
      for (std::size_t i = 0; i < ids.size(); ++i) {
        auto it = conns.find(ids[i]);
        if (it == conns.end()) continue;
        const short revents = fds[i + 2].revents;
        bool keep = true;
        if (revents & POLLOUT) keep = send_out(it->second);
        if (keep && (revents & (POLLIN | POLLHUP | POLLERR))) receive(it->second);
        // receive may have queued a refusal; sending it now saves a round through poll.
        if (keep && !it->second.out.empty() && !(revents & POLLOUT)) keep = send_out(it->second);
        if (!keep) close_conn(it);
      }
      take_answers();
      const auto now = Clock::now();
      for (auto it = conns.begin(); it != conns.end();) {
        // Taken before a possible close, because erasing invalidates the iterator to the erased
        // entry.
        auto next = std::next(it);
        if (expired(it->second, now)) close_conn(it);
        it = next;
      }
    }
    {
      // Set under the mutex so that a worker between testing its condition and going to sleep
      // cannot miss the notification.
      std::lock_guard lock(mutex);
      workers_stop = true;
    }
    job_ready.notify_all();
    // Waits for running handlers and queued jobs to finish; answers not sent by then go with their
    // connections.
    for (auto& w : workers) w.join();
    workers.clear();
    while (!conns.empty()) close_conn(conns.begin());
    ::close(listen_fd);
    // Marks the socket as closed, so the destructor does not close the same number again.
    listen_fd = -1;
    running = false;
    return true;
  }

  int bind_to(const std::string& host, int port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    // An empty host passes null, which with AI_PASSIVE means the wildcard address.
    if (::getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &found) != 0)
      return -1;
    int bound = -1;
    // Tries the resolved addresses in order and keeps the first that both binds and listens.
    for (addrinfo* a = found; a && bound < 0; a = a->ai_next) {
      const int fd =
          ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
      if (fd < 0) continue;
      // SO_REUSEADDR, not SO_REUSEPORT: a second server must not share the port.
      int yes = 1;
      ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
      if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, 128) != 0) {
        ::close(fd);
        continue;
      }
      sockaddr_storage addr{};
      socklen_t len = sizeof addr;
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
      // Read back from the socket because port 0 lets the system choose; the caller gets the real
      // number.
      bound = addr.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port)
                                         : ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
      listen_fd = fd;
    }
    ::freeaddrinfo(found);
    return bound;
  }
};

Server::Server(Handler handler, Limits limits)
    : impl_(std::make_unique<Impl>(std::move(handler), limits)) {}

// stop does not wait for the loop to end, so run must have returned before the server is
// destroyed.
Server::~Server() { stop(); }

// Both callbacks are read without a lock, so they have to be set before run starts the workers.
void Server::set_logger(Logger logger) { impl_->logger = std::move(logger); }
void Server::set_refusal(std::function<void(int, Response&)> make) {
  impl_->refusal = std::move(make);
}

int Server::bind(const std::string& host, int port) {
  // One listener per server: a second bind is refused while the first is open.
  if (impl_->listen_fd >= 0) return -1;
  return impl_->bind_to(host, port);
}

bool Server::run() { return impl_->serve(); }

void Server::stop() {
  // The flag is set before the wake-up, so the woken loop sees it. Before run there is no pipe
  // yet, and the loop then ends at its first test. Nothing clears the flag, so a stopped server
  // does not serve again.
  impl_->stopping = true;
  if (impl_->wake_write >= 0) impl_->wake();
}

bool Server::is_running() const { return impl_->running; }

}  // namespace murdal::http::wire
