/*
 * Answers HTTP requests from a table of routes or from the web interface's files. The connection
 * layer calls App::Impl::handle() for each request, which checks Host, Origin and path before it
 * looks for a route; dispatch() then takes the project's lock, runs the handler and turns its
 * reply or exception into a response. Workers run requests side by side and share ProjectLocks,
 * which orders those that name one project. create_app() reads the environment and configures the
 * object, and bind() must come before listen_after_bind() because it also fixes the accepted Host
 * names.
 */
#include "http/app.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <system_error>

#include "http/models.hpp"
#include "http/routes.hpp"
#include "http/server.hpp"
#include "platform/file_lock.hpp"
#include "platform/input_file.hpp"
#include "platform/json_text.hpp"
#include "platform/logging.hpp"

namespace murdal::http {
namespace {

namespace fs = std::filesystem;

// Requests are read by the connection layer (server.hpp) and run on a few
// workers; requests naming one project run one at a time.
constexpr std::size_t kWorkers = 8;
// 256 shifted left by 20 is 268,435,456 bytes, or 256 MiB. send_file() holds a whole file in
// memory, so this also bounds the body of one file answer.
constexpr std::size_t kMaxStaticFileBytes = std::size_t{256} << 20;
// How long a request waits for its project, behind another request or another
// process holding the project's lock, before it is answered 503.
constexpr std::chrono::milliseconds kProjectWait{10000};

spdlog::logger& app_log() {
  static const auto logger = logging::get("src.api.app");
  return *logger;
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // The lambda takes unsigned char because std::tolower is undefined for the negative values a
  // plain char can hold.
  return text;
}

// The detail of an error answer that no handler wrote.
std::string reason_phrase(int status) {
  switch (status) {
    case 408:
      return "Request Timeout";
    case 431:
      return "Request Header Fields Too Large";
    case 501:
      return "Not Implemented";
    case 503:
      return "Service Unavailable";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 413:
      // The limit is spelled out in this text, while the one enforced comes from MAX_BODY_BYTES
      // through limits(), so the two have to change together.
      return "Request body too large (limit 1 MiB)";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 422:
      return "Unprocessable Entity";
    case 500:
      return "Internal Server Error";
    default:
      return "Error";
  }
}

std::string json_body(const Json& body) { return json_text::dump(body, -1, false); }

void send_json(wire::Response& res, int status, const Json& body) {
  res.status = status;
  res.set_content(json_body(body), "application/json");
}

// detail may be plain text or structured JSON; the 422 answer in dispatch() passes the validation
// error's errors() through here.
void send_detail(wire::Response& res, int status, const Json& detail) {
  Json body = Json::object();
  body["detail"] = detail;
  send_json(res, status, body);
}

// --- query strings (taken from the request line only, never from a form body) ---

std::vector<std::pair<std::string, std::string>> parse_query(const std::string& target) {
  // The pairs keep their order and any repeated names. For "/x?a=1&&b#c" the fragment is cut and
  // the empty item skipped, which leaves a with "1" and b with "".
  std::vector<std::pair<std::string, std::string>> query;
  const auto mark = target.find('?');
  if (mark == std::string::npos) return query;
  std::string_view rest = std::string_view(target).substr(mark + 1);
  if (auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  while (!rest.empty()) {
    auto amp = rest.find('&');
    std::string_view item = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    if (item.empty()) continue;
    auto eq = item.find('=');
    // Decoding comes after the split at & and =, so an encoded %26 or %3D stays inside its name or
    // value.
    std::string key = wire::percent_decode(item.substr(0, eq), true);
    std::string value =
        eq == std::string_view::npos ? "" : wire::percent_decode(item.substr(eq + 1), true);
    query.emplace_back(std::move(key), std::move(value));
  }
  return query;
}

bool is_json_content_type(const std::string& header) {
  // Parameters, letter case and blanks do not count: "Application/JSON; charset=utf-8" is reduced
  // to "application/json". Types such as "application/problem+json" pass by their suffix.
  std::string type = lower(header.substr(0, header.find(';')));
  type.erase(std::remove_if(type.begin(), type.end(), [](char c) { return c == ' ' || c == '\t'; }),
             type.end());
  return type == "application/json" ||
         (type.starts_with("application/") && type.ends_with("+json"));
}

// --- which Host names this server ---

bool is_ipv4(const std::string& text) {
  in_addr a{};
  return inet_pton(AF_INET, text.c_str(), &a) == 1;
}

bool is_ipv6(const std::string& text) {
  in6_addr a{};
  return inet_pton(AF_INET6, text.c_str(), &a) == 1;
}

// Host names a request may carry: the bound address itself, the loopback names
// when bound to loopback or to every interface, and any address literal (which
// no rebinding attack can use) when bound to every interface.
struct HostRule {
  // Names are in lower case and written as a Host header has them, with IPv6 addresses in
  // brackets. allows() lowers the header before it looks here.
  std::set<std::string> names;
  bool any_address_literal = false;
  int port = 0;

  static HostRule for_binding(const std::string& host, int port) {
    HostRule rule;
    rule.port = port;
    std::string h = lower(host);
    const bool v6 = is_ipv6(h);
    rule.names.insert(v6 ? "[" + h + "]" : h);
    const bool wildcard = h.empty() || h == "0.0.0.0" || h == "::";
    const bool loopback = h == "localhost" || h == "::1" || (is_ipv4(h) && h.starts_with("127."));
    if (wildcard || loopback) rule.names.insert({"localhost", "127.0.0.1", "[::1]"});
    rule.any_address_literal = wildcard;
    return rule;
  }

  // For "[::1]:8001" the name is "[::1]" and the tail ":8001" gives the port "8001". The bracket
  // case comes first because the colons inside an IPv6 address would mislead the search for the
  // last colon.
  bool allows(const std::string& host_header) const {
    std::string h = lower(host_header);
    std::string name = h, port_text;
    if (h.starts_with("[")) {
      auto close = h.find(']');
      if (close == std::string::npos) return false;
      name = h.substr(0, close + 1);
      std::string tail = h.substr(close + 1);
      if (!tail.empty()) {
        if (tail[0] != ':') return false;
        port_text = tail.substr(1);
      }
    } else if (auto colon = h.rfind(':'); colon != std::string::npos) {
      name = h.substr(0, colon);
      port_text = h.substr(colon + 1);
    }
    // A header without a port passes. One that is given is compared as text with the bound port,
    // so "08001" does not match 8001.
    if (!port_text.empty() && port_text != std::to_string(port)) return false;
    if (names.count(name)) return true;
    if (!any_address_literal) return false;
    // inet_pton does not take the brackets: for "[::1]", five characters long, the three from
    // position 1 give "::1".
    if (name.starts_with("[")) return is_ipv6(name.substr(1, name.size() - 2));
    return is_ipv4(name);
  }
};

// --- the web interface's files ---

std::string content_type_for(const fs::path& file) {
  static const std::map<std::string, std::string> types = {
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".webmanifest", "application/manifest+json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/vnd.microsoft.icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
      {".xml", "application/xml"},
  };
  // The extension is lowered first, so "LOGO.PNG" finds ".png". An unlisted extension is sent as
  // plain bytes.
  auto it = types.find(lower(file.extension().string()));
  return it == types.end() ? "application/octet-stream" : it->second;
}

// The regular file `relative` names inside `root` (both resolved, symbolic
// links included), or nothing when it would lead anywhere else.
std::optional<fs::path> file_inside(const fs::path& root, std::string_view relative) {
  if (relative.empty() || relative.find('\0') != std::string_view::npos) return std::nullopt;
  std::error_code ec;
  // relative_path() drops a leading slash, which would otherwise make the / operator discard root.
  // weakly_canonical then resolves ".." and symbolic links, so the comparison below sees where the
  // path really leads.
  fs::path candidate = fs::weakly_canonical(root / fs::path(relative).relative_path(), ec);
  if (ec) return std::nullopt;
  // Compares whole path components, not characters: with root /srv/ui, the path /srv/ui2/a shares
  // a text prefix but differs at the second component. All of root must match and something must
  // follow it, so root itself is refused too.
  auto [root_end, inner] =
      std::mismatch(root.begin(), root.end(), candidate.begin(), candidate.end());
  if (root_end != root.end() || inner == candidate.end()) return std::nullopt;
  if (!fs::is_regular_file(candidate, ec)) return std::nullopt;
  return candidate;
}

bool send_file(wire::Response& res, const fs::path& file) {
  std::string bytes;
  try {
    // The file is read in full before res is touched. After a false result the response is
    // unchanged, and the caller can still send index.html or a 404.
    input_file::read_regular_file(file, kMaxStaticFileBytes,
                                  [&](std::string_view chunk) { bytes.append(chunk); });
  } catch (const Error&) {
    return false;
  }
  res.status = 200;
  res.set_content(std::move(bytes), content_type_for(file));
  return true;
}

// Matches a path against a route's template: its one {name} takes the rest
// of the path up to the literal tail, so an id holding a decoded "/" reaches
// its handler, which answers 404 for it, instead of the web interface.
bool match_template(const std::string& path_template, const std::string& path,
                    std::vector<std::string>& params) {
  const auto open = path_template.find('{');
  if (open == std::string::npos) return path == path_template;
  const auto close = path_template.find('}', open);
  const std::string_view head = std::string_view(path_template).substr(0, open);
  const std::string_view tail = std::string_view(path_template).substr(close + 1);
  // For the template "/a/{id}/z", the path "/a/b/c/z" has 8 characters; taking off 3 for the head
  // and 2 for the tail leaves "b/c". The <= refuses an empty parameter and keeps head and tail
  // from overlapping.
  if (path.size() <= head.size() + tail.size() || !path.starts_with(head) || !path.ends_with(tail))
    return false;
  params = {path.substr(head.size(), path.size() - head.size() - tail.size())};
  return true;
}

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// Where a request names its project: the query's project_root, or the JSON
// body's. Empty when it names none.
std::string project_named(const ApiRequest& api, bool json_body) {
  std::string root = api.query_value("project_root");
  // The query wins over the body. A body that does not parse names no project here, and the
  // request still goes on to its handler, only without a project lock.
  if (root.empty() && json_body) {
    try {
      Json body = json_text::parse(api.body);
      if (body.is_object() && body.contains("project_root") && body["project_root"].is_string())
        root = body["project_root"].get<std::string>();
    } catch (const std::exception&) {
    }
  }
  if (root.empty() || has_nul(root)) return "";
  std::error_code ec;
  fs::path absolute = fs::absolute(root, ec);
  // Spellings of one folder have to give one key: /data/./p and /data/x/../p both become /data/p.
  // This works on the text alone and does not resolve symbolic links.
  return (ec ? fs::path(root) : absolute).lexically_normal().string();
}

// One lock per project folder named by requests in flight, made on first use
// and dropped with its last user: requests on one project run one at a time,
// except that requests which only read its records run beside one another
// (a page asks for a big run and a small page of it at once), and a request
// on another project never waits for them.
class ProjectLocks {
 public:
  // Stands for one held lock and one count in Entry::users. A null owner_ means that the lock was
  // not obtained or has been moved away, and the destructor then does nothing.
  class Held {
   public:
    Held(ProjectLocks* owner, std::string key, bool shared)
        : owner_(owner), key_(std::move(key)), shared_(shared) {}
    // Takes owner_ from the source, so only one of the two objects releases the lock.
    Held(Held&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), key_(other.key_), shared_(other.shared_) {}
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    Held& operator=(Held&&) = delete;
    ~Held() {
      if (owner_) owner_->release(key_, shared_ ? Unlock::SHARED : Unlock::ALONE);
    }
    bool locked() const { return owner_ != nullptr; }

   private:
    ProjectLocks* owner_;
    std::string key_;
    bool shared_;
  };

  // Not locked() when the project stayed busy for `wait`.
  Held acquire(const std::string& key, std::chrono::milliseconds wait, bool shared) {
    std::shared_ptr<Entry> entry;
    {
      std::lock_guard lock(mutex_);
      auto& slot = entries_[key];
      if (!slot) slot = std::make_shared<Entry>();
      // Counted before the wait, so the entry stays in the map while anyone waits for it.
      // Otherwise it could be erased and a later request would make a second mutex for the same
      // project.
      ++slot->users;
      entry = slot;
    }
    // Waits without holding mutex_. The present holder needs mutex_ in release(), and requests on
    // other projects need it to find their entries.
    const bool locked =
        shared ? entry->mutex.try_lock_shared_for(wait) : entry->mutex.try_lock_for(wait);
    if (!locked) {
      // Nothing was locked, so this only takes back the count added above.
      release(key, Unlock::NONE);
      return Held(nullptr, key, shared);
    }
    return Held(this, key, shared);
  }

 private:
  struct Entry {
    std::shared_timed_mutex mutex;
    // Counts holders and waiters alike; read and changed only under mutex_.
    int users = 0;
  };
  enum class Unlock { NONE, SHARED, ALONE };

  void release(const std::string& key, Unlock unlock) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return;
    // Unlocks before the entry can be erased, since destroying a mutex that is still locked is
    // undefined. The entry goes when its last user leaves, so the map holds only projects in use.
    if (unlock == Unlock::SHARED) it->second->mutex.unlock_shared();
    if (unlock == Unlock::ALONE) it->second->mutex.unlock();
    if (--it->second->users == 0) entries_.erase(it);
  }

  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Entry>> entries_;
};

// An unset variable and an empty one both give ""; the set flag tells them apart where that
// matters.
std::string env(const char* name, bool* set = nullptr) {
  const char* value = std::getenv(name);
  if (set) *set = value != nullptr;
  return value ? value : "";
}

std::vector<std::string> split_at_commas(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    auto comma = text.find(',', start);
    // When no comma is left, comma - start is a very large count, which substr cuts to the rest of
    // the text. Text without commas gives one part, and blanks around a part are kept.
    parts.push_back(text.substr(start, comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return parts;
}

}  // namespace

const std::vector<std::string>& default_allowed_origins() {
  static const std::vector<std::string> origins = {"http://localhost:5173", "http://localhost:8001",
                                                   "http://127.0.0.1:5173",
                                                   "http://127.0.0.1:8001"};
  return origins;
}

struct App::Impl {
  std::vector<std::string> allowed_origins;
  fs::path static_dir;  // resolved; empty when none
  fs::path assets_dir;  // resolved; empty when none
  std::string openapi_text;
  Json openapi;
  // Starts with no names, so it refuses every Host until App::bind() fills it. Workers read it
  // without a lock, so it has to be in place before serving starts.
  HostRule host_rule;
  ProjectLocks project_locks;
  std::chrono::milliseconds project_wait = kProjectWait;
  bool access_log = false;
  // Declared last, so it is built after and destroyed before the members its callbacks reach
  // through this.
  wire::Server server{[this](const wire::Request& req, wire::Response& res) { handle(req, res); },
                      limits()};

  static wire::Limits limits() {
    wire::Limits l;
    l.max_body_bytes = MAX_BODY_BYTES;
    l.workers = kWorkers;
    return l;
  }

  bool origin_allowed(const std::string& origin) const {
    // An empty origin is refused before the list is searched, so neither "*" nor an empty list
    // entry admits it. Other origins must match an entry exactly.
    if (origin.empty()) return false;
    return std::find(allowed_origins.begin(), allowed_origins.end(), origin) !=
               allowed_origins.end() ||
           std::find(allowed_origins.begin(), allowed_origins.end(), "*") != allowed_origins.end();
  }

  // Host and Origin checks, preflight answers and the cross-origin headers of
  // every answer. True when the request has been answered.
  bool before_routing(const wire::Request& req, wire::Response& res) {
    const std::string host = req.header("Host");
    if (!host_rule.allows(host)) {
      send_detail(res, 403, "Host not allowed: " + host);
      return true;
    }
    const bool has_origin = req.has_header("Origin");
    const std::string origin = req.header("Origin");
    const bool cross_origin_allowed = has_origin && origin_allowed(origin);
    // Preflights are answered here because browsers send them ahead of the real request, and no
    // route has to handle OPTIONS for them.
    if (req.method == "OPTIONS" && has_origin && req.has_header("Access-Control-Request-Method")) {
      preflight(req, res, cross_origin_allowed, origin);
      return true;
    }
    const bool changes_state =
        req.method != "GET" && req.method != "HEAD" && req.method != "OPTIONS";
    if (changes_state && has_origin && origin != "http://" + lower(host) && !cross_origin_allowed) {
      send_detail(res, 403, "Origin not allowed: " + origin);
      return true;
    }
    // A GET under /gate can set a project's records up (or mark waivers
    // expired); any page can make a browser send one (an <img>), so one that
    // another site sent is refused unless its origin is allowed.
    if (!changes_state && lower(req.header("Sec-Fetch-Site")) == "cross-site" &&
        !cross_origin_allowed && req.path.starts_with("/gate/") && req.path != "/gate/health") {
      send_detail(res, 403, "Cross-site request refused: " + req.path);
      return true;
    }
    if (has_nul(req.path)) {
      send_detail(res, 400, "The request path holds a NUL character");
      return true;
    }
    // Set before routing, so error answers from dispatch() carry these headers too. The origin is
    // echoed because browsers reject "*" together with credentials, and Vary keeps caches from
    // giving one origin's answer to another.
    if (cross_origin_allowed) {
      res.set_header("Access-Control-Allow-Origin", origin);
      res.set_header("Access-Control-Allow-Credentials", "true");
      res.set_header("Vary", "Origin");
    }
    return false;
  }

  void preflight(const wire::Request& req, wire::Response& res, bool allowed,
                 const std::string& origin) {
    // Sent with a refusal as well, since the answer depends on the origin in both cases.
    res.set_header("Vary", "Origin");
    if (!allowed) {
      send_detail(res, 400, "Disallowed CORS origin");
      return;
    }
    res.set_header("Access-Control-Allow-Origin", origin);
    res.set_header("Access-Control-Allow-Credentials", "true");
    res.set_header("Access-Control-Allow-Methods", "DELETE, GET, HEAD, OPTIONS, PATCH, POST, PUT");
    if (req.has_header("Access-Control-Request-Headers"))
      res.set_header("Access-Control-Allow-Headers", req.header("Access-Control-Request-Headers"));
    // Lets the browser reuse this answer for 600 seconds, or ten minutes, before it asks again.
    res.set_header("Access-Control-Max-Age", "600");
    res.status = 200;
    res.set_content("OK", "text/plain; charset=utf-8");
  }

  void dispatch(const Route& route, std::vector<std::string> params, const wire::Request& req,
                wire::Response& res) {
    ApiRequest api;
    api.path_params = std::move(params);
    api.query = parse_query(req.target);
    for (const auto& [name, value] : api.query) {
      if (has_nul(name) || has_nul(value)) {
        send_detail(res, 400,
                    "Query parameter " + (has_nul(name) ? std::string("name") : name) +
                        " holds a NUL character");
        return;
      }
    }
    if (route.takes_json_body()) {
      // An empty body needs no Content-Type; the check applies only when there is something to
      // parse.
      if (!req.body.empty() && !is_json_content_type(req.header("Content-Type"))) {
        send_detail(res, 415, "Content-Type must be application/json");
        return;
      }
      api.body = req.body;
    }
    const std::string project = project_named(api, route.takes_json_body());
    // Lives until dispatch() returns, so the lock covers the handler and the building of its
    // response. It stays empty for a request that names no project, which then runs without
    // waiting.
    std::optional<ProjectLocks::Held> held;
    if (!project.empty())
      held.emplace(project_locks.acquire(project, project_wait, route.reads_only));
    if (!project.empty()) {
      if (!held->locked()) {
        send_detail(res, 503,
                    "Project busy: another request on " + project + " has run for over " +
                        std::to_string(project_wait.count()) + " ms; try again later");
        return;
      }
    }
    // Another process holding the project's lock file is waited for no longer;
    // the failure that wait makes is answered 503, the project being busy.
    LockWaitLimit lock_wait(project_wait);
    try {
      ApiReply reply = route.handler(api);
      if (reply.text) {
        res.status = reply.status;
        for (const auto& [name, value] : reply.headers) res.set_header(name, value);
        res.set_content(*reply.text, reply.content_type);
      } else {
        send_json(res, reply.status, reply.body);
      }
    } catch (const HttpError& e) {
      // Only a 500 turns into 503 when the wait for the lock file ran out. Any other status the
      // handler chose, such as 404, is kept.
      send_detail(res, e.status() == 500 && lock_wait.timed_out() ? 503 : e.status(), e.what());
    } catch (const RequestValidationError& e) {
      send_detail(res, 422, e.errors());
    } catch (const std::exception& e) {
      app_log().error(std::string("Unhandled error in ") + route.path + ": " + e.what());
      send_detail(res, lock_wait.timed_out() ? 503 : 500,
                  std::string("Internal error: ") + e.what());
    }
  }

  // GET serves HEAD too; the connection layer leaves the body out.
  static bool method_matches(const std::string& route_method, const std::string& method) {
    return route_method == method || (route_method == "GET" && method == "HEAD");
  }

  void handle(const wire::Request& req, wire::Response& res) {
    if (!before_routing(req, res)) route(req, res);
    // Gives a body to error answers that have none, so clients find a detail in them too.
    if (res.body.empty() && res.status >= 400)
      send_detail(res, res.status, reason_phrase(res.status));
  }

  void route(const wire::Request& req, wire::Response& res) {
    // The search goes on after a path matches with the wrong method, because another route may
    // pair the same path with the right one. If none does, this flag gives 405 and keeps the web
    // interface from answering in its place.
    bool other_method = false;
    for (const Route& r : gate_routes()) {
      std::vector<std::string> params;
      if (!match_template(r.path, req.path, params)) continue;
      if (method_matches(r.method, req.method)) {
        dispatch(r, std::move(params), req, res);
        return;
      }
      other_method = true;
    }
    const bool get = req.method == "GET" || req.method == "HEAD";
    if (get && req.path == "/openapi.json") {
      res.set_content(openapi_text, "application/json");
      return;
    }
    if (get && !static_dir.empty() && !other_method) {
      serve_web_interface(req.path, res);
      return;
    }
    send_detail(res, other_method ? 405 : 404, reason_phrase(other_method ? 405 : 404));
  }

  void serve_web_interface(const std::string& path, wire::Response& res) {
    auto send_index = [&] {
      if (!send_file(res, static_dir / "index.html")) send_detail(res, 404, "Not Found");
    };
    if (!assets_dir.empty() && path.starts_with("/assets/")) {
      // "/assets/" is 8 characters long, so "/assets/app.js" looks up "app.js". A missing asset is
      // a 404, so a script request does not receive the HTML page.
      auto file = file_inside(assets_dir, std::string_view(path).substr(8));
      if (!file || !send_file(res, *file)) send_detail(res, 404, "Not Found");
      return;
    }
    if (path == "/") return send_index();
    auto file = file_inside(static_dir, std::string_view(path).substr(1));
    // A path that names no file gets index.html with status 200, which lets addresses handled
    // inside the page be opened or reloaded directly.
    if (!file || !send_file(res, *file)) send_index();
  }

  void log_access(const wire::Request& req, const wire::Response& res) const {
    if (!access_log) return;
    app_log().info(req.remote_addr + ":" + std::to_string(req.remote_port) + " - \"" + req.method +
                   " " + req.target + " " + req.version + "\" " + std::to_string(res.status));
  }

  void configure() {
    std::error_code ec;
    if (!static_dir.empty() && fs::is_directory(static_dir / "assets", ec))
      assets_dir = fs::canonical(static_dir / "assets", ec);
    // Requests the connection layer refuses by itself do not pass through handle(), so this gives
    // them the same JSON form.
    server.set_refusal(
        [](int status, wire::Response& res) { send_detail(res, status, reason_phrase(status)); });
    server.set_logger(
        [this](const wire::Request& req, const wire::Response& res) { log_access(req, res); });
  }
};

App::App(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
App::~App() { stop(); }

int App::bind(const std::string& host, int port) {
  const int bound = impl_->server.bind(host, port);
  // Uses the port the server reports, not the one asked for, because allows() compares Host ports
  // with it. A failed bind leaves the rule as it was.
  if (bound > 0) impl_->host_rule = HostRule::for_binding(host, bound);
  return bound;
}

bool App::listen_after_bind() { return impl_->server.run(); }

bool App::serve(const std::string& host, int port) {
  // A bind that fails ends the call with false, and the server is not run.
  return bind(host, port) > 0 && listen_after_bind();
}

void App::stop() { impl_->server.stop(); }

bool App::is_running() const { return impl_->server.is_running(); }
void App::set_access_log(bool on) { impl_->access_log = on; }
// Workers read this value without a lock, so it belongs before serving starts.
void App::set_project_wait(std::chrono::milliseconds wait) { impl_->project_wait = wait; }
const std::vector<std::string>& App::allowed_origins() const { return impl_->allowed_origins; }
const fs::path& App::static_dir() const { return impl_->static_dir; }
const Json& App::openapi() const { return impl_->openapi; }

std::unique_ptr<App> create_app() {
  auto impl = std::make_unique<App::Impl>();
  bool origins_set = false;
  const std::string origins = env("ALLOWED_ORIGINS", &origins_set);
  // Unset means the defaults, while a variable that is set replaces them entirely, even when it is
  // empty.
  impl->allowed_origins = origins_set ? split_at_commas(origins) : default_allowed_origins();
  const std::string static_dir = env("MURDAL_STATIC_DIR");
  // static_dir has to be stored resolved, because file_inside() compares it with resolved paths; a
  // root that still held a symbolic link would match none of them. A path that is not a directory
  // leaves it empty, and no web interface is served.
  std::error_code ec;
  if (!static_dir.empty() && fs::is_directory(static_dir, ec))
    impl->static_dir = fs::canonical(static_dir, ec);
  impl->openapi = openapi_document(gate_routes());
  // The document is turned into text once, so each request for /openapi.json sends the same stored
  // string.
  impl->openapi_text = json_body(impl->openapi);
  // Runs after static_dir is set, since it derives assets_dir from it.
  impl->configure();
  return std::unique_ptr<App>(new App(std::move(impl)));
}

}  // namespace murdal::http
