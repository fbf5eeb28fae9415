// Requests meant to reach what the caller may not: a file cut short by a NUL,
// a number no parser can hold, a GET another site makes a browser send, and a
// project held busy by another process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "../support/project_fixture.hpp"
#include "http/app.hpp"
#include "http_fixture.hpp"
#include "platform/file_lock.hpp"

namespace murdal::http {
namespace {

namespace fs = std::filesystem;
using murdal::testing::body_of;
using murdal::testing::query;
using murdal::testing::TempDir;
using murdal::testing::TestServer;
using murdal::testing::write_small_project;
using murdal::testing::write_text;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

TEST(HostileRequests, AreRefusedWithoutReadingOrWriting) {
  TempDir dir;
  // The marker text must not turn up in any refused answer, which shows that the file's content
  // did not leak.
  write_text(dir.path() / "secret.json", R"({"secret": "do not tell"})");
  const std::string root = dir.path().string();
  // A percent-encoded NUL. Code that treats the decoded value as a C string would stop there, so
  // secret.json followed by it would name the real file.
  const std::string cut = "%00";
  TestServer server;
  auto c = server.client();
  // One raw request with the status and a part of the answer it must get; the name labels failures
  // in the loop.
  struct Case {
    const char* name;
    std::string method, target, body;
    httplib::Headers headers;
    int status;
    std::string detail_part;
  };
  // The NUL cases cover the query, the path and a JSON body, where it is written as an escape.
  // 1e400 is past the largest double, about 1.8e308, and 5,000 digits fit no built-in integer;
  // both are answered 422 even though the key x is not one the check needs.
  const std::vector<Case> cases = {
      {"NUL in project_root",
       "GET",
       "/gate/run/x?project_root=" + root + "/secret.json" + cut,
       "",
       {},
       400,
       "NUL"},
      {"NUL in a folder", "GET", "/gate/comments?project_root=" + root + cut, "", {}, 400, "NUL"},
      {"NUL in another parameter",
       "GET",
       "/gate/comments?project_root=" + root + "&target_id=a" + cut + "b",
       "",
       {},
       400,
       "NUL"},
      {"NUL in the path", "GET", "/gate/run/x" + cut + "?project_root=" + root, "", {}, 400, "NUL"},
      {"NUL in a body's project_root",
       "POST",
       "/gate/check",
       R"({"project_root": ")" + root + R"(/secret.json\u0000"})",
       {},
       400,
       "NUL"},
      {"number beyond a double",
       "POST",
       "/gate/check",
       R"({"project_root": ")" + root + R"(", "x": 1e400})",
       {},
       422,
       "out of range"},
      {"integer of 5,000 digits",
       "POST",
       "/gate/check",
       R"({"project_root": ")" + root + R"(", "x": )" + std::string(5000, '7') + "}",
       {},
       422,
       "out of range"},
      {"GET from another site",
       "GET",
       "/gate/waivers" + query({{"project_root", root}}),
       "",
       {{"Sec-Fetch-Site", "cross-site"}},
       403,
       "Cross-site request refused"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The request is built by hand so that the target goes in already encoded and the method and
    // headers can vary by row.
    httplib::Request req;
    req.method = k.method;
    req.path = k.target;
    req.headers = k.headers;
    // Only requests with a body get a JSON content type; the GET rows stay plain.
    if (!k.body.empty()) {
      req.body = k.body;
      req.headers.emplace("Content-Type", "application/json");
    }
    auto res = c->send(req);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, k.status) << res->body;
    EXPECT_THAT(res->body, HasSubstr(k.detail_part));
    EXPECT_THAT(res->body, Not(HasSubstr("do not tell")));
  }
  // Must stand before the last request of this test, which is allowed to create records in the
  // same folder.
  EXPECT_FALSE(fs::exists(dir.path() / ".murdal"));
  // A project naming an input outside its folder has it refused.
  const fs::path project = dir.path() / "project";
  write_small_project(project);
  // Replaces the project's settings so that bom climbs one level, from project/ to the secret.json
  // written above. The file exists, so the refusal is about where it lies and not about a missing
  // input.
  write_text(project / ".murdal.yml",
             "inputs:\n  bom: ../secret.json\n  fmea: dfmea.xlsx\n  netlist: board.kicad_sch\n");
  httplib::Request check;
  check.method = "POST";
  check.path = "/gate/check";
  check.body = Json({{"project_root", project.string()}}).dump();
  check.headers.emplace("Content-Type", "application/json");
  auto refused = c->send(check);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 500);
  EXPECT_THAT(refused->body, HasSubstr("it lies outside the project folder"));
  EXPECT_THAT(refused->body, Not(HasSubstr("do not tell")));
  // The same GET from the server's own page sets the records up, as it should.
  auto own = c->Get("/gate/waivers" + query({{"project_root", root}}),
                    {{"Sec-Fetch-Site", "same-origin"}});
  // Only the Sec-Fetch-Site value differs from the refused row, so that header alone decides
  // between 403 and 200.
  EXPECT_EQ(own->status, 200);
}

// Another process holding one project's lock holds up that project alone, and
// only for the wait the server allows before answering 503.
TEST(HostileRequests, ABusyProjectHoldsUpNoOtherRequest) {
  TempDir busy, other;
  write_small_project(busy.path());
  write_small_project(other.path());
  // The lock file lives in .murdal, so the folder is made before the test takes the lock.
  fs::create_directories(busy.path() / ".murdal");
  TestServer server;
  // A short wait keeps the test quick; the two blocked requests have to run into it.
  server.app().set_project_wait(500ms);
  // Each call makes its own client, so the requests sent from other threads do not queue behind
  // one another on a shared one.
  auto waive = [&](const fs::path& root) {
    return server.client()->Post("/gate/waiver" + query({{"project_root", root.string()},
                                                         {"check_id", "COVERAGE_GAP"},
                                                         {"entity", "R1"},
                                                         {"approved_by", "lead"},
                                                         {"rationale", "accepted"}}));
  };
  {
    // Held by the test in place of another process. The inner block sets how long: the lock is
    // released at its closing brace.
    FileLock held(busy.path() / ".murdal" / ".lock");
    auto first = std::async(std::launch::async, [&] { return waive(busy.path()); });
    auto second = std::async(std::launch::async, [&] { return waive(busy.path()); });
    // Sent while the two waivers are under way, so a server stalled by the busy project would show
    // here and in the next request.
    auto health = server.client()->Get("/gate/health");
    EXPECT_EQ(health->status, 200);
    auto elsewhere = waive(other.path());
    EXPECT_EQ(elsewhere->status, 200) << elsewhere->body;
    // Both answers are collected while the lock is still held; released earlier, it could let a
    // waiter through with 200. Either message will do for either request.
    for (auto* f : {&first, &second}) {
      auto res = f->get();
      ASSERT_TRUE(res);
      EXPECT_EQ(res->status, 503) << res->body;
      EXPECT_THAT(res->body, ::testing::AnyOf(HasSubstr("Project busy"),
                                              HasSubstr("Timed out waiting for the lock")));
    }
  }
  // With the lock gone the same request succeeds, so the timeouts left nothing stuck behind them.
  EXPECT_EQ(waive(busy.path())->status, 200);
}

}  // namespace
}  // namespace murdal::http
