// The HTTP application over loopback: the gate-check endpoints, error bodies,
// request validation, cross-origin handling, the refusals that keep other
// sites and other folders out, and the web interface's files.
#include "http/app.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <set>

#include "../support/project_fixture.hpp"
#include "http_fixture.hpp"
#include "platform/logging.hpp"

namespace murdal::http {
namespace {

namespace fs = std::filesystem;
using murdal::testing::body_of;
using murdal::testing::keys_of;
using murdal::testing::query;
using murdal::testing::read_text;
using murdal::testing::ScopedEnv;
using murdal::testing::TempDir;
using murdal::testing::TestServer;
using murdal::testing::write_small_project;
using murdal::testing::write_text;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Entries of extra are assigned after project_root, so a caller may add fields or replace the root
// itself. An empty path gives "project_root": "", the value behind the 400 case further down.
Json check_body(const fs::path& root, Json extra = Json::object()) {
  Json body = Json::object();
  body["project_root"] = root.string();
  for (auto it = extra.begin(); it != extra.end(); ++it) body[it.key()] = it.value();
  return body;
}

// {"status":"ok","version":"0.4.0"}: the version is the tool's.
std::string health_body() {
  // Built as text and not through Json, so a comparison with it also pins the key order and the
  // absence of whitespace.
  return std::string(R"({"status":"ok","version":")") + APP_VERSION + "\"}";
}

// Sends the body with the JSON content type, which these endpoints need: the same bytes sent as
// text/plain are answered with 415.
httplib::Result post_json(httplib::Client& c, const std::string& path, const Json& body) {
  return c.Post(path.c_str(), body.dump(), "application/json");
}

TEST(HttpApp, HealthAnswersStatusAndVersionInOrder) {
  TestServer server;
  auto res = server.client()->Get("/gate/health");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, health_body());
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
}

TEST(HttpApp, CheckAnswersTheSevenKeysOfTheResponse) {
  TempDir project;
  // The score of 54, the FAIL verdict and the five violations expected below depend on what this
  // fixture writes, so a change to it has to be matched here.
  write_small_project(project.path());
  TestServer server;
  auto c = server.client();

  auto res = post_json(*c, "/gate/check", check_body(project.path()));
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  Json body = body_of(res);
  // ElementsAre compares the order as well as the names, so moving a key in the response fails the
  // test too.
  EXPECT_THAT(keys_of(body), ElementsAre("run_id", "score", "verdict", "gate_verdict", "delta",
                                         "violations_count", "decision_trace"));
  EXPECT_EQ(body["score"], 54);
  EXPECT_EQ(body["verdict"], "FAIL");
  EXPECT_TRUE(body["delta"].is_null());
  EXPECT_EQ(body["violations_count"], 5);
  // The run_id in the answer is also the name of the stored run: the check must have written
  // .murdal/runs/<run_id>.json by the time it answers.
  EXPECT_TRUE(fs::exists(project.path() / ".murdal" / "runs" /
                         (body["run_id"].get<std::string>() + ".json")));

  // fail_on_new_errors is accepted and changes nothing.
  auto again =
      post_json(*c, "/gate/check", check_body(project.path(), {{"fail_on_new_errors", true}}));
  ASSERT_EQ(again->status, 200) << again->body;
  Json second = body_of(again);
  // Only the score and the gate verdict are compared. The run_id is left out because it names a
  // single run, not the state of the project.
  EXPECT_EQ(second["score"], body["score"]);
  EXPECT_EQ(second["gate_verdict"], body["gate_verdict"]);
}

TEST(HttpApp, CheckFailuresAnswerWithTheirStatusAndDetail) {
  // no_config exists but holds no .murdal.yml, so it gets past the existence check and fails only
  // when the configuration is loaded.
  TempDir project, no_config;
  write_small_project(project.path());
  TestServer server;
  auto c = server.client();
  // A name below a fresh temporary folder that nothing creates, so it is certain to be absent.
  const std::string missing = (project.path() / "nowhere").string();
  struct Case {
    Json body;
    int status;
    std::string detail;
  };
  // One case for each stage a check can fail at: no root given (400), a root that is not on disk
  // (404), and a root that is there but cannot be loaded (500). The details carry the full path,
  // so they are put together at run time.
  const std::vector<Case> cases = {
      {check_body(""), 400, "project_root is required"},
      {check_body(missing), 404, "Project root does not exist: " + missing},
      {check_body(no_config.path()), 500,
       "Config load failed: Config file not found: " + (no_config.path() / ".murdal.yml").string()},
  };
  // One capture spans the whole loop, because the assertions after it look for a line from the 500
  // case and for the absence of one from the 400 case.
  logging::Capture log;
  for (const Case& k : cases) {
    auto res = post_json(*c, "/gate/check", k.body);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, k.status) << k.detail;
    Json body = body_of(res);
    EXPECT_THAT(keys_of(body), ElementsAre("detail"));
    EXPECT_EQ(body["detail"], k.detail);
  }
  EXPECT_THAT(log.text(),
              HasSubstr(" [ERROR] src.api.routes: Gate check error: Config load failed: "
                        "Config file not found: "));
  EXPECT_THAT(log.text(), ::testing::Not(HasSubstr("project_root is required")));
  // A check that fails while loading the configuration must not leave a state folder behind in the
  // project.
  EXPECT_FALSE(fs::exists(no_config.path() / ".murdal"));
}

// Each route's failures: the status, the detail and the one log line (or none).
TEST(HttpApp, RouteFailuresAreLoggedAndAnsweredAsEachRouteSays) {
  // The folder stays empty: no configuration, runs, waivers or comments. That is what makes each
  // identifier used below unknown.
  TempDir project;
  TestServer server;
  auto c = server.client();
  const std::string root = project.path().string();
  // For routes that take the project root in the URL. It is appended straight to the path, so
  // query() has to supply the leading question mark.
  const std::string at = query({{"project_root", root}});
  struct Case {
    std::string method, target;
    // For a POST, null selects the call without a body in the loop below, used by the waiver
    // routes that take their arguments from the URL. For GET and DELETE it is not looked at.
    Json body;
    int status;
    std::string detail;
    std::string log_line;  // "" when the route logs nothing
  };
  // The rows differ in ways that are easy to lose in a refactoring. An unknown run is logged as an
  // error by the signoff routes but not at all by /gate/run. An empty comment is a 400 logged as a
  // warning, while a waiver without a rationale is a 500 logged as an error.
  const std::vector<Case> cases = {
      {"POST",
       "/gate/diff",
       {{"project_root", root}},
       404,
       "No runs found for project",
       "[ERROR] src.api.routes: Diff validation error: No runs found for project"},
      {"POST",
       "/gate/signoff",
       {{"project_root", root}, {"run_id", "run-x"}, {"decision", "approved"}, {"reviewer", "A"}},
       404,
       "Run not found: run-x",
       "[ERROR] src.api.routes: Signoff validation error: Run not found: run-x"},
      {"GET", "/gate/signoff/run-x" + at, nullptr, 404, "Run not found: run-x",
       "[ERROR] src.api.routes: Signoff validation error: Run not found: run-x"},
      {"POST",
       "/gate/waiver" + query({{"project_root", root},
                               {"check_id", "COVERAGE_GAP"},
                               {"entity", "R1"},
                               {"approved_by", "A"}}),
       nullptr, 500,
       "Error creating waiver: rationale is required (why is this violation acceptable?)",
       "[ERROR] src.api.routes: Waiver creation error: rationale is required"},
      {"POST", "/gate/waiver/W-2026-404/revoke" + at, nullptr, 404, "Waiver not found: W-2026-404",
       "[ERROR] src.api.routes: Waiver validation error: Waiver not found: W-2026-404"},
      {"POST",
       "/gate/comment",
       {{"project_root", root},
        {"target_type", "general"},
        {"target_id", ""},
        {"author", "A"},
        {"body", "  "}},
       400,
       "Comment body cannot be empty",
       "[WARNING] src.api.routes: Comment validation error: Comment body cannot be empty"},
      {"GET", "/gate/run/run-x" + at, nullptr, 404, "Run not found: run-x", ""},
      {"DELETE", "/gate/comment/C-2026-404" + at, nullptr, 404, "Comment not found: C-2026-404",
       ""},
  };
  for (const Case& k : cases) {
    // A new capture for each case. If it were shared, a line logged by an earlier route could
    // satisfy a later expectation, and the two cases that expect silence would see the lines of
    // the others.
    logging::Capture log;
    httplib::Result res = k.method == "GET"      ? c->Get(k.target)
                          : k.method == "DELETE" ? c->Delete(k.target)
                          : k.body.is_null()     ? c->Post(k.target)
                                                 : post_json(*c, k.target, k.body);
    ASSERT_TRUE(res) << k.target;
    EXPECT_EQ(res->status, k.status) << k.target;
    EXPECT_EQ(body_of(res)["detail"], k.detail) << k.target;
    // Silence is checked for the routes' logger name only, so lines from other loggers do not fail
    // the case. The missing braces are fine with gtest, whose macros guard against a dangling
    // else.
    if (k.log_line.empty())
      EXPECT_THAT(log.text(), ::testing::Not(HasSubstr("src.api.routes"))) << k.target;
    else
      EXPECT_THAT(log.text(), HasSubstr(k.log_line)) << k.target;
  }
}

TEST(HttpApp, RefusedBodiesAnswer422WithTheValidationList) {
  TempDir project;
  TestServer server;
  auto c = server.client();
  const std::string root = project.path().string();
  struct Case {
    // Kept as raw text and not as Json, since some cases are not valid JSON and one is empty.
    std::string body;
    std::string type;
    // The path to the problem: "body" and the field name for a bad field, "body" alone when the
    // body as a whole is refused, and "body" with a number for the syntax error.
    Json loc;
    std::string msg;
  };
  // "Standard" is refused although "standard" is allowed, so the comparison is case-sensitive. The
  // 7 and the "yes" show that values are not converted to the expected type. The hundred nested
  // arrays are well-formed JSON and are refused for their depth alone.
  const std::vector<Case> cases = {
      {R"({"trace_detail":"summary"})", "missing", {"body", "project_root"}, "Field required"},
      {R"({"project_root":")" + root + R"(","trace_detail":"Standard"})",
       "value_error",
       {"body", "trace_detail"},
       "Value error, trace_detail must be one of ['detailed', 'standard', 'summary'], got "
       "'Standard'"},
      {R"({"project_root":7})",
       "string_type",
       {"body", "project_root"},
       "Input should be a valid string"},
      {R"({"project_root":")" + root + R"(","compare_latest":"yes"})",
       "bool_type",
       {"body", "compare_latest"},
       "Input should be a valid boolean"},
      {R"([1,2])",
       "model_attributes_type",
       {"body"},
       "Input should be a valid dictionary or object to extract fields from"},
      {"", "missing", {"body"}, "Field required"},
      {"{not json", "json_invalid", {"body", 2}, "JSON decode error"},
      {std::string(100, '[') + std::string(100, ']'),
       "json_invalid",
       {"body"},
       "JSON decode error: nested too deeply"},
  };
  for (const Case& k : cases) {
    auto res = c->Post("/gate/check", k.body, "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 422) << k.body;
    Json body = body_of(res);
    ASSERT_THAT(keys_of(body), ElementsAre("detail")) << k.body;
    // Each body has a single problem, so a single entry is expected. This is an ASSERT because the
    // next line indexes the list.
    ASSERT_EQ(body["detail"].size(), 1u) << res->body;
    const Json& e = body["detail"][0];
    EXPECT_THAT(keys_of(e), ElementsAre("type", "loc", "msg", "input"));
    EXPECT_EQ(e["type"], k.type) << k.body;
    EXPECT_EQ(e["loc"], k.loc) << k.body;
    EXPECT_EQ(e["msg"], k.msg) << k.body;
  }
  // Checked after all the cases: validation ends the request before the check writes anything,
  // even where the body names a real project root.
  EXPECT_FALSE(fs::exists(project.path() / ".murdal"));
}

TEST(HttpApp, UnclaimedPathsAndMethodsAnswerTheStandardErrorBody) {
  // With a static folder configured, /index.html could be answered with a file, so the variable is
  // cleared. It is declared before the server so that it is in place when the server is built and
  // outlives it.
  ScopedEnv no_static("MURDAL_STATIC_DIR", std::nullopt);
  TestServer server;
  auto c = server.client();
  auto missing = c->Get("/index.html");
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->body, R"({"detail":"Not Found"})");
  // The path is known but only for GET, which must give 405 and not the 404 of an unknown path.
  auto wrong_method = c->Post("/gate/health", "", "application/json");
  EXPECT_EQ(wrong_method->status, 405);
  EXPECT_EQ(wrong_method->body, R"({"detail":"Method Not Allowed"})");
}

// --- cross-origin handling ---

TEST(HttpApp, CrossOriginCallersFromTheDefaultList) {
  // nullopt leaves the variable unset, which selects the built-in list. An empty string is a
  // different setting with its own test below.
  ScopedEnv origins("ALLOWED_ORIGINS", std::nullopt);
  TestServer server;
  auto c = server.client();

  auto allowed = c->Get("/gate/health", {{"Origin", "http://localhost:5173"}});
  EXPECT_EQ(allowed->get_header_value("Access-Control-Allow-Origin"), "http://localhost:5173");
  EXPECT_EQ(allowed->get_header_value("Access-Control-Allow-Credentials"), "true");

  // The same host on another port is another origin. The request is still answered with 200;
  // without the allow header it is the browser that withholds the answer from the page.
  auto stranger = c->Get("/gate/health", {{"Origin", "http://localhost:3000"}});
  EXPECT_EQ(stranger->status, 200);
  EXPECT_FALSE(stranger->has_header("Access-Control-Allow-Origin"));

  // What a browser sends before a cross-origin DELETE: the method and the header names it intends
  // to use. The server must answer this itself, as OPTIONS is not a call to the comment route.
  httplib::Headers ask = {{"Origin", "http://127.0.0.1:8001"},
                          {"Access-Control-Request-Method", "DELETE"},
                          {"Access-Control-Request-Headers", "content-type,x-trace"}};
  auto preflight = c->Options("/gate/comment/C-2026-001", ask);
  EXPECT_EQ(preflight->status, 200);
  EXPECT_EQ(preflight->get_header_value("Access-Control-Allow-Origin"), "http://127.0.0.1:8001");
  EXPECT_THAT(preflight->get_header_value("Access-Control-Allow-Methods"), HasSubstr("DELETE"));
  // The requested header names come back exactly as they were sent.
  EXPECT_EQ(preflight->get_header_value("Access-Control-Allow-Headers"), "content-type,x-trace");
  EXPECT_EQ(preflight->get_header_value("Access-Control-Allow-Credentials"), "true");

  // httplib keeps headers in a multimap, so emplace alone would add a second Origin beside the
  // allowed one. The old one has to be erased first.
  ask.erase("Origin");
  ask.emplace("Origin", "http://evil.example");
  auto refused = c->Options("/gate/check", ask);
  // A refused preflight is an error status, unlike the plain GET from an unlisted origin above,
  // which gets 200 without the allow header.
  EXPECT_EQ(refused->status, 400);
  EXPECT_FALSE(refused->has_header("Access-Control-Allow-Origin"));
}

TEST(HttpApp, AllowedOriginsAreSplitAtCommasWithoutTrimming) {
  ScopedEnv origins("ALLOWED_ORIGINS", "http://a.example, http://b.example");
  TestServer server;
  EXPECT_THAT(server.app().allowed_origins(), ElementsAre("http://a.example", " http://b.example"));
  auto c = server.client();
  auto first = c->Get("/gate/health", {{"Origin", "http://a.example"}});
  EXPECT_EQ(first->get_header_value("Access-Control-Allow-Origin"), "http://a.example");
  auto second = c->Get("/gate/health", {{"Origin", "http://b.example"}});
  EXPECT_FALSE(second->has_header("Access-Control-Allow-Origin"));
}

TEST(HttpApp, SetButEmptyAllowedOriginsAllowsNoCrossOriginCaller) {
  // Set but empty means an empty list, not the default one: the origin used below is accepted when
  // the variable is unset.
  ScopedEnv origins("ALLOWED_ORIGINS", "");
  TestServer server;
  auto res = server.client()->Get("/gate/health", {{"Origin", "http://localhost:5173"}});
  EXPECT_EQ(res->status, 200);
  EXPECT_FALSE(res->has_header("Access-Control-Allow-Origin"));
}

// --- refusals that keep other sites and other folders out ---

TEST(HttpApp, ARequestForAnotherHostIsRefused) {
  TestServer server;
  auto c = server.client();
  const std::string port = std::to_string(server.port());
  struct Case {
    std::string host;
    int status;
  };
  // Every request goes to the same loopback server and only the Host header changes. This is the
  // situation of DNS rebinding, where a foreign name resolves to the local address and the browser
  // still sends that name. LOCALHOST is accepted because host names are compared without regard to
  // case.
  for (const Case& k : std::vector<Case>{{"rebound.example:" + port, 403},
                                         {"127.0.0.1:" + port, 200},
                                         {"localhost:" + port, 200},
                                         {"LOCALHOST:" + port, 200},
                                         {"[::1]:" + port, 200},
                                         {"127.0.0.1:1", 403},
                                         {"10.0.0.8:" + port, 403}}) {
    httplib::Request req;
    req.method = "GET";
    req.path = "/gate/health";
    req.set_header("Host", k.host);
    auto res = c->send(req);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, k.status) << k.host;
  }
}

TEST(HttpApp, AChangeFromAForeignPageIsRefusedAndWritesNothing) {
  ScopedEnv origins("ALLOWED_ORIGINS", std::nullopt);
  TempDir project;
  write_small_project(project.path());
  TestServer server;
  auto c = server.client();
  const Json body = check_body(project.path());

  auto foreign =
      c->Post("/gate/check", {{"Origin", "http://evil.example"}}, body.dump(), "application/json");
  EXPECT_EQ(foreign->status, 403);
  EXPECT_EQ(body_of(foreign)["detail"], "Origin not allowed: http://evil.example");
  // This has to come before the accepted requests below, since those checks do create the .murdal
  // folder.
  EXPECT_FALSE(fs::exists(project.path() / ".murdal"));

  // A sandboxed page sends "null".
  auto opaque = c->Post("/gate/check", {{"Origin", "null"}}, body.dump(), "application/json");
  EXPECT_EQ(opaque->status, 403);

  // The web interface served by this server, and an allowed development server, work.
  const std::string own = "http://127.0.0.1:" + std::to_string(server.port());
  // The server's own origin is built from its port at run time, so it has to be accepted without
  // being named in ALLOWED_ORIGINS.
  auto same = c->Post("/gate/check", {{"Origin", own}}, body.dump(), "application/json");
  EXPECT_EQ(same->status, 200) << same->body;
  auto dev = c->Post("/gate/check", {{"Origin", "http://localhost:5173"}}, body.dump(),
                     "application/json");
  EXPECT_EQ(dev->status, 200) << dev->body;
}

TEST(HttpApp, BodiesNeedAJsonContentTypeAndAreCapped) {
  TempDir project;
  write_small_project(project.path());
  TestServer server;
  auto c = server.client();
  const std::string body = check_body(project.path()).dump();

  // The body is the one accepted two lines below, so the content type alone causes the refusal. A
  // browser lets any page post text/plain to another origin without a preflight, but must ask
  // first for application/json.
  auto plain = c->Post("/gate/check", body, "text/plain");
  EXPECT_EQ(plain->status, 415);
  EXPECT_THAT(keys_of(body_of(plain)), ElementsAre("detail"));
  // Parameters after the media type are ignored when it is compared.
  auto with_charset = c->Post("/gate/check", body, "application/json; charset=utf-8");
  EXPECT_EQ(with_charset->status, 200) << with_charset->body;

  // The value alone fills MAX_BODY_BYTES; the 17 characters before it and the 2 after it put the
  // body 19 bytes over the limit.
  std::string huge = R"({"project_root":")" + std::string(MAX_BODY_BYTES, 'x') + "\"}";
  auto too_big = c->Post("/gate/check", huge, "application/json");
  // If the connection broke during the upload there would be no response to read, so the result is
  // tested before it is used.
  ASSERT_TRUE(too_big);
  EXPECT_EQ(too_big->status, 413);
  EXPECT_THAT(keys_of(body_of(too_big)), ElementsAre("detail"));
}

TEST(HttpApp, RequestsAreHandledOneAtATimeSoConcurrentChecksAreAllRecorded) {
  TempDir project;
  write_small_project(project.path());
  TestServer server;
  const std::string body = check_body(project.path()).dump();
  // Declared after the server and the body, which the tasks use by reference. The future of a
  // std::async task waits in its destructor, so even on an early exit the tasks end before those
  // two are destroyed.
  std::vector<std::future<std::string>> runs;
  for (int i = 0; i < 4; ++i) {
    // launch::async forces real threads. With the default policy the calls could be deferred and
    // run one after another in get(), and nothing would overlap.
    runs.push_back(std::async(std::launch::async, [&] {
      auto res = server.client()->Post("/gate/check", body, "application/json");
      // A failed request yields an empty string and does not assert in the worker thread; the
      // check for "" below reports it.
      return (res && res->status == 200) ? body_of(res)["run_id"].get<std::string>() : "";
    }));
  }
  // A set folds duplicates, so two checks that were given the same run id would leave fewer than
  // four entries.
  std::set<std::string> ids;
  for (auto& r : runs) ids.insert(r.get());
  EXPECT_EQ(ids.size(), 4u);
  EXPECT_FALSE(ids.count(""));
  // Read from disk and not through the server. If two checks read the manifest and then both wrote
  // it back, one entry would be lost and the count would fall below four.
  Json manifest = json_text::parse(read_text(project.path() / ".murdal" / "manifest.json"));
  EXPECT_EQ(manifest["runs"].size(), 4u);
  for (const std::string& id : ids) {
    EXPECT_TRUE(manifest["runs"].contains(id));
    EXPECT_TRUE(fs::exists(project.path() / ".murdal" / "runs" / (id + ".json")));
  }
  // The project does not change between the checks, so all four runs must be filed under one
  // baseline, the latest.
  const std::string baseline = manifest["latest_baseline_id"];
  EXPECT_EQ(manifest["baselines"][baseline]["run_ids"].size(), 4u);
}

// --- the web interface's files ---

class WebInterface : public ::testing::Test {
 protected:
  // The secret lies beside the served ui folder, not in it, so a path that climbs one level would
  // reach it. link.txt lies inside but points at the secret, so looking at the text of the path
  // alone would not catch it.
  WebInterface() {
    write_text(root.path() / "secret.txt", "outside");
    write_text(ui() / "index.html", "<!doctype html><title>index</title>");
    write_text(ui() / "favicon.ico", "icon");
    write_text(ui() / "assets" / "app.js", "console.log(1)");
    fs::create_symlink(root.path() / "secret.txt", ui() / "link.txt");
  }
  fs::path ui() const { return root.path() / "ui"; }

  TempDir root;
};

TEST_F(WebInterface, ServesFilesIndexFallbackAndNeverLeavesTheDirectory) {
  ScopedEnv dir("MURDAL_STATIC_DIR", ui().string());
  TestServer server;
  auto c = server.client();
  const std::string index = "<!doctype html><title>index</title>";
  struct Case {
    std::string path;
    int status;
    std::string body;
    std::string type;
  };
  // Unknown paths get the index with 200, so that a client-side route survives a reload, but
  // anything unresolved below /assets is a 404. /assets/%2e%2e/index.html is refused although it
  // would end at a file inside the folder. The last path starts with two slashes: an absolute path
  // joined to a folder with std::filesystem replaces that folder.
  const std::vector<Case> cases = {
      {"/", 200, index, "text/html; charset=utf-8"},
      {"/some/client/route", 200, index, "text/html; charset=utf-8"},
      {"/favicon.ico", 200, "icon", "image/vnd.microsoft.icon"},
      {"/assets/app.js", 200, "console.log(1)", "text/javascript; charset=utf-8"},
      {"/assets/missing.js", 404, R"({"detail":"Not Found"})", "application/json"},
      {"/gate/health", 200, health_body(), "application/json"},
      {"/../secret.txt", 200, index, "text/html; charset=utf-8"},
      {"/%2e%2e/secret.txt", 200, index, "text/html; charset=utf-8"},
      {"/%2e%2e%2fsecret.txt", 200, index, "text/html; charset=utf-8"},
      {"/assets/..%2f..%2fsecret.txt", 404, R"({"detail":"Not Found"})", "application/json"},
      {"/assets/%2e%2e/index.html", 404, R"({"detail":"Not Found"})", "application/json"},
      {"/link.txt", 200, index, "text/html; charset=utf-8"},
      {"/" + (root.path() / "secret.txt").string(), 200, index, "text/html; charset=utf-8"},
  };
  for (const Case& k : cases) {
    httplib::Request req;
    req.method = "GET";
    req.path = k.path;
    auto res = c->send(req);
    ASSERT_TRUE(res) << k.path;
    EXPECT_EQ(res->status, k.status) << k.path;
    // The exact body matters more than the status here: paths aimed at the secret are answered
    // with 200 too, and only the text shows that it was the index and not "outside".
    EXPECT_EQ(res->body, k.body) << k.path;
    EXPECT_EQ(res->get_header_value("Content-Type"), k.type) << k.path;
  }
}

TEST_F(WebInterface, WithoutIndexFileTheFallbackIsNotFound) {
  // The folder itself stays configured; only the file that the fallback would send is gone.
  fs::remove(ui() / "index.html");
  ScopedEnv dir("MURDAL_STATIC_DIR", ui().string());
  TestServer server;
  auto res = server.client()->Get("/client/route");
  EXPECT_EQ(res->status, 404);
  EXPECT_EQ(res->body, R"({"detail":"Not Found"})");
}

// Compressing costs far more than loopback saves: a local peer gets every
// answer plain, whatever it accepts.
TEST_F(WebInterface, AnswersToALocalPeerAreSentUncompressed) {
  ScopedEnv dir("MURDAL_STATIC_DIR", ui().string());
  TestServer server;
  auto c = server.client();
  // Otherwise httplib would unpack a compressed body on arrival, and its size could no longer be
  // compared with Content-Length.
  c->set_decompress(false);
  const httplib::Headers accepts = {{"Accept-Encoding", "br, gzip, deflate"}};
  // A mix of API answers, a static file and the index, because each kind could be compressed in a
  // different place. The status is not compared, as the rule holds for every answer.
  for (const std::string path :
       {"/gate/health", "/assets/app.js", "/openapi.json", "/gate/history?project_root=", "/"}) {
    auto res = c->Get(path.c_str(), accepts);
    ASSERT_TRUE(res) << path;
    EXPECT_FALSE(res->has_header("Content-Encoding")) << path;
    // The announced length must equal the bytes received, which also rules out an answer sent in
    // chunks without a length.
    EXPECT_EQ(res->get_header_value("Content-Length"), std::to_string(res->body.size())) << path;
  }
  EXPECT_EQ(c->Get("/gate/health", accepts)->body, health_body());
}

// --- the interface description ---

TEST(HttpApp, OpenApiDescribesTheApplication) {
  TestServer server;
  auto res = server.client()->Get("/openapi.json");
  ASSERT_EQ(res->status, 200);
  Json doc = body_of(res);
  EXPECT_EQ(doc["openapi"], "3.1.0");
  EXPECT_EQ(doc["info"]["title"], "MURDAL Quality Gate API");
  EXPECT_EQ(doc["info"]["version"], APP_VERSION);
  EXPECT_EQ(doc["info"]["description"], "Deterministic consistency checker for HW FMEA & BOM");
  const Json& paths = doc["paths"];
  EXPECT_EQ(paths["/gate/health"]["get"]["tags"], Json::array({"quality-gate"}));
  const Json& check = paths["/gate/check"]["post"];
  EXPECT_EQ(check["requestBody"]["content"]["application/json"]["schema"]["$ref"],
            "#/components/schemas/CheckRequest");
  // The three failure statuses that the check route answers itself share one schema. The 422 from
  // validation has a different shape and is not part of this loop.
  for (const char* status : {"400", "404", "500"}) {
    EXPECT_EQ(check["responses"][status]["content"]["application/json"]["schema"]["$ref"],
              "#/components/schemas/ErrorResponse");
  }
  // The Japanese texts are part of the expected document and are compared exactly, so rewording
  // one in the application needs the same change here.
  EXPECT_EQ(paths["/gate/comment"]["post"]["summary"], "コメント作成");
  EXPECT_EQ(paths["/gate/comments"]["get"]["description"],
            "プロジェクトのコメントを取得する。target_type/target_id/run_id でフィルタ可能。");
  EXPECT_EQ(paths["/gate/comment/{comment_id}"]["delete"]["summary"], "コメント削除");
  EXPECT_EQ(doc["components"]["schemas"]["ErrorResponse"]["required"],
            Json::array({"error", "detail"}));
}

}  // namespace
}  // namespace murdal::http
