// The history endpoints over loopback: runs, one stored run, baselines.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../support/project_fixture.hpp"
#include "http_fixture.hpp"
#include "platform/logging.hpp"
#include "signoff/signoff.hpp"
#include "waiver/waiver.hpp"

namespace murdal::http {
namespace {

namespace fs = std::filesystem;
using murdal::testing::body_of;
using murdal::testing::keys_of;
using murdal::testing::query;
using murdal::testing::read_text;
using murdal::testing::TempDir;
using murdal::testing::TestServer;
using murdal::testing::write_small_project;
using murdal::testing::write_text;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

std::string checked_run(httplib::Client& c, const fs::path& root) {
  Json body = Json::object();
  body["project_root"] = root.string();
  auto res = c.Post("/gate/check", body.dump(), "application/json");
  if (!res || res->status != 200) throw std::runtime_error("check failed");
  return body_of(res)["run_id"];
}

std::string at(const fs::path& root) { return query({{"project_root", root.string()}}); }

TEST(HistoryEndpoints, AFolderWithoutStateAnswersEmptyListsAndCreatesNothing) {
  TempDir project;
  TestServer server;
  auto c = server.client();
  auto history = c->Get("/gate/history" + at(project.path()));
  EXPECT_EQ(history->status, 200);
  EXPECT_EQ(history->body, R"({"runs":[]})");
  auto baselines = c->Get("/gate/baselines" + at(project.path()));
  EXPECT_EQ(baselines->body, R"({"baselines":[]})");
  EXPECT_TRUE(fs::is_empty(project.path()));
}

TEST(HistoryEndpoints, ThreeChecksAreListedOldestFirstInOneBaseline) {
  TempDir project;
  write_small_project(project.path());
  TestServer server;
  auto c = server.client();
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i) ids.push_back(checked_run(*c, project.path()));

  Json runs = body_of(c->Get("/gate/history" + at(project.path())))["runs"];
  ASSERT_EQ(runs.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(runs[i]["run_id"], ids[i]);
  EXPECT_THAT(keys_of(runs[0]), ElementsAre("run_id", "timestamp", "project_id", "baseline_id",
                                            "score", "verdict", "violations_count"));
  EXPECT_EQ(runs[0]["project_id"], "mini-psu");
  EXPECT_EQ(runs[0]["score"], 54);
  EXPECT_EQ(runs[0]["verdict"], "FAIL");
  EXPECT_EQ(runs[0]["violations_count"], 5);

  Json baselines = body_of(c->Get("/gate/baselines" + at(project.path())))["baselines"];
  ASSERT_EQ(baselines.size(), 1u);
  EXPECT_THAT(keys_of(baselines[0]), ElementsAre("baseline_id", "project_id", "status",
                                                 "created_at", "source_run_id", "run_count"));
  EXPECT_EQ(baselines[0]["baseline_id"], runs[0]["baseline_id"]);
  EXPECT_EQ(baselines[0]["status"], "active");
  EXPECT_EQ(baselines[0]["run_count"], 3);
}

TEST(HistoryEndpoints, ARunIsAnsweredExactlyAsStored) {
  TempDir project;
  write_small_project(project.path());
  TestServer server;
  auto c = server.client();
  const std::string id = checked_run(*c, project.path());

  auto res = c->Get("/gate/run/" + id + at(project.path()));
  ASSERT_EQ(res->status, 200);
  const std::string stored = read_text(project.path() / ".murdal" / "runs" / (id + ".json"));
  EXPECT_EQ(res->body, json_text::parse(stored).dump());  // same content, same key order
  EXPECT_EQ(body_of(res)["gate_verdict"]["requires_human_signoff"], false);
}

TEST(HistoryEndpoints, FailuresAnswerWithTheirStatusAndDetail) {
  TempDir project, damaged;
  write_text(damaged.path() / ".murdal" / "manifest.json", "{broken");
  write_text(project.path() / "outside.json", "{}");
  fs::create_directories(project.path() / ".murdal" / "runs");
  TestServer server;
  auto c = server.client();
  const std::string missing = (project.path() / "nowhere").string();
  struct Case {
    std::string target;
    int status;
    std::string detail;
  };
  const std::vector<Case> cases = {
      {"/gate/history", 400, "project_root is required"},
      {"/gate/history" + query({{"project_root", ""}}), 400, "project_root is required"},
      {"/gate/history" + at(missing), 404, "Project root does not exist: " + missing},
      {"/gate/baselines", 400, "project_root is required"},
      {"/gate/run/run-1", 400, "project_root is required"},
      {"/gate/run/run-20260101-000000-abcdef" + at(project.path()), 404,
       "Run not found: run-20260101-000000-abcdef"},
      // Ids that would leave runs/ name nothing.
      {"/gate/run/..%2F..%2Foutside" + at(project.path()), 404, "Run not found: ../../outside"},
      {"/gate/run/..%5Coutside" + at(project.path()), 404, "Run not found: ..\\outside"},
  };
  for (const Case& k : cases) {
    auto res = c->Get(k.target);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, k.status) << k.target;
    EXPECT_EQ(body_of(res)["detail"], k.detail) << k.target;
  }

  logging::Capture log;
  auto history = c->Get("/gate/history" + at(damaged.path()));
  EXPECT_EQ(history->status, 500);
  EXPECT_THAT(body_of(history)["detail"].get<std::string>(),
              StartsWith("Error reading history: Cannot load manifest: "));
  auto baselines = c->Get("/gate/baselines" + at(damaged.path()));
  EXPECT_EQ(baselines->status, 500);
  EXPECT_THAT(body_of(baselines)["detail"].get<std::string>(),
              StartsWith("Error reading baselines: Cannot load manifest: "));
  EXPECT_THAT(log.text(), HasSubstr("[ERROR] src.api.routes: History retrieval error: Cannot load "
                                    "manifest: "));
  EXPECT_THAT(log.text(), HasSubstr("[ERROR] src.api.routes: Baselines retrieval error: "));
}

// The composed verdict outlives the check's answer: kept beside the run and
// served with the approval state the sign-offs give now.
TEST(HistoryEndpoints, TheGateVerdictIsKeptPerRunAndFollowsTheSignoff) {
  TempDir project;
  write_small_project(project.path());
  waiver::WaiverStore waivers(project.path() / ".murdal" / "waivers");
  waivers.create({.check_id = "COVERAGE_GAP",
                  .entity_id = "D1",
                  .rationale = "Supplier FMEA",
                  .approved_by = "lead"});
  waivers.create({.check_id = "COMPONENT_MISMATCH",
                  .entity_id = "C1",
                  .rationale = "Renamed part",
                  .approved_by = "lead"});
  TestServer server;
  auto c = server.client();
  const std::string run_id = checked_run(*c, project.path());

  Json latest = body_of(c->Get("/gate/run/latest/verdict" + at(project.path())));
  EXPECT_EQ(latest["run_id"], run_id);
  EXPECT_EQ(latest["checker_verdict"], "FAIL");
  EXPECT_EQ(latest["gate_verdict"]["verdict"], "CONDITIONAL");
  ASSERT_EQ(latest["gate_verdict"]["blocking_reasons"].size(), 2u);
  EXPECT_EQ(latest["gate_verdict"]["blocking_reasons"][0]["code"], "WAIVED_ERROR");
  EXPECT_EQ(latest["approval_state"], "PENDING");
  // The artifact keeps the checker's verdict.
  EXPECT_EQ(body_of(c->Get("/gate/run/" + run_id + at(project.path())))["gate_verdict"]["verdict"],
            "FAIL");

  signoff::SignoffStore signoffs(project.path() / ".murdal" / "signoffs");
  signoffs.transition(
      {.run_id = run_id, .to_state = signoff::SignoffState::APPROVED, .reviewer = "lead"});
  Json now = body_of(c->Get("/gate/run/" + run_id + "/verdict" + at(project.path())));
  EXPECT_EQ(now["approval_state"], "approved");
  EXPECT_EQ(now["gate_verdict"]["approval_state"], "PENDING");  // as the check composed it

  Json listed = body_of(c->Get("/gate/verdicts" + at(project.path())))["verdicts"];
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].dump(), R"({"run_id":")" + run_id +
                                  R"(","checker_verdict":"FAIL","gate_verdict":"CONDITIONAL",)"
                                  R"("approval_state":"approved"})");

  fs::remove(project.path() / ".murdal" / "verdicts" / (run_id + ".json"));
  auto gone = c->Get("/gate/run/" + run_id + "/verdict" + at(project.path()));
  EXPECT_EQ(gone->status, 404);
  EXPECT_EQ(gone->body, R"({"detail":"Gate verdict not found: )" + run_id + R"("})");
}

}  // namespace
}  // namespace murdal::http
