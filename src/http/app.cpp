#include "http/app.hpp"

#include <arpa/inet.h>
#include <httplib.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <system_error>

#include "http/models.hpp"
#include "http/routes.hpp"
#include "platform/input_file.hpp"
#include "platform/json_text.hpp"
#include "platform/logging.hpp"

namespace murdal::http {
namespace {

namespace fs = std::filesystem;

// Connections are read and written on a few threads so that an idle
// keep-alive connection never holds up another client; the handlers
// themselves run one at a time under App::Impl::handler_mutex.
constexpr std::size_t kConnectionThreads = 8;
constexpr std::size_t kMaxStaticFileBytes = std::size_t{256} << 20;

spdlog::logger& app_log() {
  static const auto logger = logging::get("src.api.app");
  return *logger;
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string reason_phrase(int status) {
  switch (status) {
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 413:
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

void send_json(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  res.set_content(json_body(body), "application/json");
}

void send_detail(httplib::Response& res, int status, const Json& detail) {
  Json body = Json::object();
  body["detail"] = detail;
  send_json(res, status, body);
}

// --- query strings (taken from the request line only, never from a form body) ---

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> parse_query(const std::string& target) {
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
    std::string key = percent_decode(item.substr(0, eq));
    std::string value = eq == std::string_view::npos ? "" : percent_decode(item.substr(eq + 1));
    query.emplace_back(std::move(key), std::move(value));
  }
  return query;
}

bool is_json_content_type(const std::string& header) {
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

// A peer on this machine: 127.0.0.0/8, ::1, or IPv4 loopback mapped into IPv6.
bool is_loopback_peer(const std::string& address) {
  return address == "::1" || address.starts_with("127.") || address.starts_with("::ffff:127.");
}

// Host names a request may carry: the bound address itself, the loopback names
// when bound to loopback or to every interface, and any address literal (which
// no rebinding attack can use) when bound to every interface.
struct HostRule {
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
    if (!port_text.empty() && port_text != std::to_string(port)) return false;
    if (names.count(name)) return true;
    if (!any_address_literal) return false;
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
  auto it = types.find(lower(file.extension().string()));
  return it == types.end() ? "application/octet-stream" : it->second;
}

// The regular file `relative` names inside `root` (both resolved, symbolic
// links included), or nothing when it would lead anywhere else.
std::optional<fs::path> file_inside(const fs::path& root, std::string_view relative) {
  if (relative.empty() || relative.find('\0') != std::string_view::npos) return std::nullopt;
  std::error_code ec;
  fs::path candidate = fs::weakly_canonical(root / fs::path(relative).relative_path(), ec);
  if (ec) return std::nullopt;
  auto [root_end, inner] =
      std::mismatch(root.begin(), root.end(), candidate.begin(), candidate.end());
  if (root_end != root.end() || inner == candidate.end()) return std::nullopt;
  if (!fs::is_regular_file(candidate, ec)) return std::nullopt;
  return candidate;
}

bool send_file(httplib::Response& res, const fs::path& file) {
  std::string bytes;
  try {
    input_file::read_regular_file(file, kMaxStaticFileBytes,
                                  [&](std::string_view chunk) { bytes.append(chunk); });
  } catch (const Error&) {
    return false;
  }
  res.status = 200;
  res.set_content(std::move(bytes), content_type_for(file).c_str());
  return true;
}

std::string path_pattern(const std::string& path_template) {
  // {name} takes the rest of the path, so an id holding a decoded "/" reaches
  // its handler, which answers 404 for it, instead of the web interface.
  static const std::regex param("\\{[^}]+\\}");
  return std::regex_replace(path_template, param, "(.+)");
}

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
  httplib::Server server;
  std::vector<std::string> allowed_origins;
  fs::path static_dir;  // resolved; empty when none
  std::string openapi_text;
  Json openapi;
  HostRule host_rule;
  std::mutex handler_mutex;
  bool access_log = false;

  bool origin_allowed(const std::string& origin) const {
    if (origin.empty()) return false;
    return std::find(allowed_origins.begin(), allowed_origins.end(), origin) !=
               allowed_origins.end() ||
           std::find(allowed_origins.begin(), allowed_origins.end(), "*") != allowed_origins.end();
  }

  // Host and Origin checks, preflight answers and the cross-origin headers of
  // every answer. Runs before the body is read.
  httplib::Server::HandlerResponse before_routing(const httplib::Request& req,
                                                  httplib::Response& res) {
    using R = httplib::Server::HandlerResponse;
    if (is_loopback_peer(req.remote_addr)) answer_uncompressed(req);
    const std::string host = req.get_header_value("Host");
    if (!host_rule.allows(host)) {
      send_detail(res, 403, "Host not allowed: " + host);
      return R::Handled;
    }
    const bool has_origin = req.has_header("Origin");
    const std::string origin = req.get_header_value("Origin");
    const bool cross_origin_allowed = has_origin && origin_allowed(origin);
    if (req.method == "OPTIONS" && has_origin && req.has_header("Access-Control-Request-Method")) {
      return preflight(req, res, cross_origin_allowed, origin);
    }
    const bool changes_state =
        req.method != "GET" && req.method != "HEAD" && req.method != "OPTIONS";
    if (changes_state && has_origin && origin != "http://" + lower(host) && !cross_origin_allowed) {
      send_detail(res, 403, "Origin not allowed: " + origin);
      return R::Handled;
    }
    if (cross_origin_allowed) {
      res.set_header("Access-Control-Allow-Origin", origin);
      res.set_header("Access-Control-Allow-Credentials", "true");
      res.set_header("Vary", "Origin");
    }
    return R::Unhandled;
  }

  // Compressing a multi-megabyte answer costs several times what sending it
  // over loopback does, so a local peer gets it plain. The library compresses
  // whatever the request accepts; the request it hands us is its own mutable
  // object, so dropping the header here is safe.
  static void answer_uncompressed(const httplib::Request& req) {
    const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
  }

  httplib::Server::HandlerResponse preflight(const httplib::Request& req, httplib::Response& res,
                                             bool allowed, const std::string& origin) {
    res.set_header("Vary", "Origin");
    if (!allowed) {
      send_detail(res, 400, "Disallowed CORS origin");
      return httplib::Server::HandlerResponse::Handled;
    }
    res.set_header("Access-Control-Allow-Origin", origin);
    res.set_header("Access-Control-Allow-Credentials", "true");
    res.set_header("Access-Control-Allow-Methods", "DELETE, GET, HEAD, OPTIONS, PATCH, POST, PUT");
    if (req.has_header("Access-Control-Request-Headers"))
      res.set_header("Access-Control-Allow-Headers",
                     req.get_header_value("Access-Control-Request-Headers"));
    res.set_header("Access-Control-Max-Age", "600");
    res.status = 200;
    res.set_content("OK", "text/plain; charset=utf-8");
    return httplib::Server::HandlerResponse::Handled;
  }

  void dispatch(const Route& route, const httplib::Request& req, httplib::Response& res) {
    ApiRequest api;
    for (std::size_t i = 1; i < req.matches.size(); ++i) api.path_params.push_back(req.matches[i]);
    api.query = parse_query(req.target);
    if (route.takes_json_body()) {
      if (!req.body.empty() && !is_json_content_type(req.get_header_value("Content-Type"))) {
        send_detail(res, 415, "Content-Type must be application/json");
        return;
      }
      api.body = req.body;
    }
    std::lock_guard lock(handler_mutex);
    try {
      ApiReply reply = route.handler(api);
      send_json(res, reply.status, reply.body);
    } catch (const HttpError& e) {
      send_detail(res, e.status(), e.what());
    } catch (const RequestValidationError& e) {
      send_detail(res, 422, e.errors());
    } catch (const std::exception& e) {
      app_log().error(std::string("Unhandled error in ") + route.path + ": " + e.what());
      send_detail(res, 500, std::string("Internal error: ") + e.what());
    }
  }

  void add_routes() {
    for (const Route& route : gate_routes()) {
      const std::string pattern = path_pattern(route.path);
      auto handler = [this, &route](const httplib::Request& req, httplib::Response& res) {
        dispatch(route, req, res);
      };
      if (route.method == "GET") server.Get(pattern, handler);
      if (route.method == "POST") server.Post(pattern, handler);
      if (route.method == "DELETE") server.Delete(pattern, handler);
    }
    server.Get("/openapi.json", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(openapi_text, "application/json");
    });
  }

  void add_web_interface() {
    const fs::path index = static_dir / "index.html";
    auto send_index = [index](httplib::Response& res) {
      if (!send_file(res, index)) send_detail(res, 404, "Not Found");
    };
    std::error_code ec;
    if (fs::is_directory(static_dir / "assets", ec)) {
      const fs::path assets = fs::canonical(static_dir / "assets", ec);
      server.Get("/assets/(.*)", [assets](const httplib::Request& req, httplib::Response& res) {
        auto file = file_inside(assets, req.matches[1].str());
        if (!file || !send_file(res, *file)) send_detail(res, 404, "Not Found");
      });
    }
    server.Get("/",
               [send_index](const httplib::Request&, httplib::Response& res) { send_index(res); });
    server.Get("/(.*)", [this, send_index](const httplib::Request& req, httplib::Response& res) {
      auto file = file_inside(static_dir, req.matches[1].str());
      if (!file || !send_file(res, *file)) send_index(res);
    });
  }

  // Error answers the library made itself get the standard error body.
  httplib::Server::HandlerResponse on_error(const httplib::Request& req, httplib::Response& res) {
    if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    if (res.status == 404 && path_has_other_methods(req)) {
      res.status = 405;
    }
    send_detail(res, res.status, reason_phrase(res.status));
    return httplib::Server::HandlerResponse::Handled;
  }

  bool path_has_other_methods(const httplib::Request& req) const {
    for (const Route& route : gate_routes()) {
      if (route.method != req.method &&
          std::regex_match(req.path, std::regex(path_pattern(route.path))))
        return true;
    }
    return false;
  }

  void log_access(const httplib::Request& req, const httplib::Response& res) const {
    if (!access_log) return;
    app_log().info(req.remote_addr + ":" + std::to_string(req.remote_port) + " - \"" + req.method +
                   " " + req.target + " " + req.version + "\" " + std::to_string(res.status));
  }

  void configure() {
    server.new_task_queue = [] { return new httplib::ThreadPool(kConnectionThreads); };
    server.set_payload_max_length(MAX_BODY_BYTES);
    // Without it a kept-alive connection's answer waits for the peer's delayed
    // acknowledgement (about 40 ms); accepted sockets inherit the option.
    server.set_tcp_nodelay(true);
    // The library's default (SO_REUSEPORT) would let a second server bind the
    // same port and take a share of its connections; the address stays ours.
    server.set_socket_options([](socket_t sock) {
      int yes = 1;
      ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      return before_routing(req, res);
    });
    add_routes();
    if (!static_dir.empty()) add_web_interface();
    server.set_error_handler(httplib::Server::HandlerWithResponse(
        [this](const httplib::Request& req, httplib::Response& res) {
          return on_error(req, res);
        }));
    server.set_exception_handler(
        [](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
          send_detail(res, 500, "Internal Server Error");
        });
    server.set_logger([this](const httplib::Request& req, const httplib::Response& res) {
      log_access(req, res);
    });
  }
};

App::App(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
App::~App() { stop(); }

int App::bind(const std::string& host, int port) {
  int bound = port == 0 ? impl_->server.bind_to_any_port(host)
                        : (impl_->server.bind_to_port(host, port) ? port : -1);
  if (bound > 0) impl_->host_rule = HostRule::for_binding(host, bound);
  return bound;
}

bool App::listen_after_bind() { return impl_->server.listen_after_bind(); }

bool App::serve(const std::string& host, int port) {
  return bind(host, port) > 0 && listen_after_bind();
}

void App::stop() {
  if (impl_->server.is_running()) impl_->server.stop();
}

bool App::is_running() const { return impl_->server.is_running(); }
void App::set_access_log(bool on) { impl_->access_log = on; }
const std::vector<std::string>& App::allowed_origins() const { return impl_->allowed_origins; }
const fs::path& App::static_dir() const { return impl_->static_dir; }
const Json& App::openapi() const { return impl_->openapi; }

std::unique_ptr<App> create_app() {
  auto impl = std::make_unique<App::Impl>();
  bool origins_set = false;
  const std::string origins = env("ALLOWED_ORIGINS", &origins_set);
  impl->allowed_origins = origins_set ? split_at_commas(origins) : default_allowed_origins();
  const std::string static_dir = env("MURDAL_STATIC_DIR");
  std::error_code ec;
  if (!static_dir.empty() && fs::is_directory(static_dir, ec))
    impl->static_dir = fs::canonical(static_dir, ec);
  impl->openapi = openapi_document(gate_routes());
  impl->openapi_text = json_body(impl->openapi);
  impl->configure();
  return std::unique_ptr<App>(new App(std::move(impl)));
}

}  // namespace murdal::http
