// The history endpoints over loopback: runs, one stored run, baselines.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../support/project_fixture.hpp"
#include "comment/store.hpp"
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

// Runs one gate check over HTTP and returns the id of the run it made, which later requests and
// paths under .murdal are built from.
std::string checked_run(httplib::Client& c, const fs::path& root) {
  Json body = Json::object();
  body["project_root"] = root.string();
  auto res = c.Post("/gate/check", body.dump(), "application/json");
  // gtest's ASSERT macros need a void function, so a failed check throws; gtest reports the
  // exception as a failure and ends the test before an empty id is used.
  if (!res || res->status != 200) throw std::runtime_error("check failed");
  return body_of(res)["run_id"];
}

// The result starts with "?", so callers add further parameters with "&", as in at(root) +
// "&limit=2".
std::string at(const fs::path& root) { return query({{"project_root", root.string()}}); }

// Both endpoints are asked before the folder is inspected, so the last check covers history and
// baselines alike: reading must not create .murdal.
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

// The project's files stay the same between the checks, so the three runs share one baseline while
// each gets its own entry in the history.
TEST(HistoryEndpoints, ThreeChecksAreListedOldestFirstInOneBaseline) {
  TempDir project;
  write_small_project(project.path());
  TestServer server;
  auto c = server.client();
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < 3; ++i) {
    ids.push_back(checked_run(*c, project.path()));
    // Asked again and again, the answer follows the manifest as it stands.
    for (int ask = 0; ask < 2; ++ask) {
      auto res = c->Get("/gate/history" + at(project.path()));
      // An answer left over from the previous pass would be one run short: with i = 1 two checks
      // are done, so the list must hold two runs on both asks.
      EXPECT_EQ(body_of(res)["runs"].size(), i + 1);
      // Parsing and dumping drops optional whitespace, so the texts match only if the server sent
      // none.
      EXPECT_EQ(res->body, body_of(res).dump());  // compact, keys in order
    }
  }

  Json runs = body_of(c->Get("/gate/history" + at(project.path())))["runs"];
  // The indexed reads below need all three entries, so a wrong size has to end the test here.
  ASSERT_EQ(runs.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(runs[i]["run_id"], ids[i]);
  // ElementsAre compares position by position, so this fixes the order of the keys as well as
  // their names.
  EXPECT_THAT(keys_of(runs[0]), ElementsAre("run_id", "timestamp", "project_id", "baseline_id",
                                            "score", "verdict", "violations_count"));
  EXPECT_EQ(runs[0]["project_id"], "mini-psu");
  // The score, the verdict and the count of violations follow from the files write_small_project
  // lays down; changing that fixture means changing these numbers too.
  EXPECT_EQ(runs[0]["score"], 54);
  EXPECT_EQ(runs[0]["verdict"], "FAIL");
  EXPECT_EQ(runs[0]["violations_count"], 5);

  Json baselines = body_of(c->Get("/gate/baselines" + at(project.path())))["baselines"];
  ASSERT_EQ(baselines.size(), 1u);
  EXPECT_THAT(keys_of(baselines[0]), ElementsAre("baseline_id", "project_id", "status",
                                                 "created_at", "source_run_id", "run_count"));
  // A run points to its baseline by id, and both endpoints have to give the same one.
  EXPECT_EQ(baselines[0]["baseline_id"], runs[0]["baseline_id"]);
  EXPECT_EQ(baselines[0]["status"], "active");
  // The count covers the runs sharing the baseline, so three checks give 3 though only one
  // baseline is listed.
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
  // A run is stored as one JSON file named after its id, which lets the test compare the answer
  // with the disk instead of with another endpoint.
  const std::string stored = read_text(project.path() / ".murdal" / "runs" / (id + ".json"));
  // The file may be laid out with other whitespace than the answer, so it is parsed and dumped
  // again before the texts are compared.
  EXPECT_EQ(res->body, json_text::parse(stored).dump());  // same content, same key order
  EXPECT_EQ(body_of(res)["gate_verdict"]["requires_human_signoff"], false);
}

// A client showing a big run asks for it in parts: the check's answer with
// the delta as counts, the run without its violations, and pages of findings.
TEST(HistoryEndpoints, ARunComesInPartsToClientsThatAskForThem) {
  TempDir project;
  write_small_project(project.path());
  TestServer server;
  auto c = server.client();
  Json ask = Json::object();
  ask["project_root"] = project.path().string();
  ask["compare_latest"] = true;
  // compare_latest needs an earlier run to compare with, and this check supplies it; its id is not
  // needed.
  checked_run(*c, project.path());
  // Each POST stores a new run. This one is compared with the first check, and the summary below
  // is compared with this one, so the two deltas have different base runs.
  const Json whole = body_of(c->Post("/gate/check", ask.dump(), "application/json"));
  const Json summary = body_of(c->Post("/gate/check?summary=true", ask.dump(), "application/json"));
  // The short form keeps the same top-level keys in the same order; what shrinks is the content of
  // the delta.
  EXPECT_EQ(keys_of(summary), keys_of(whole));
  EXPECT_THAT(keys_of(summary["delta"]), ElementsAre("base_run_id", "current_run_id", "new_count",
                                                     "resolved_count", "persistent_count"));
  // The counts can be compared across two different runs because the project does not change
  // between the checks.
  for (const char* key : {"new_count", "resolved_count", "persistent_count"})
    EXPECT_EQ(summary["delta"][key], whole["delta"][key]) << key;
  // The summary came from the third check, whose latest earlier run is the one behind the whole
  // answer.
  EXPECT_EQ(summary["delta"]["base_run_id"], whole["run_id"]);
  EXPECT_EQ(summary["violations_count"], whole["violations_count"]);
  EXPECT_EQ(summary["gate_verdict"], whole["gate_verdict"]);

  const std::string id = summary["run_id"];
  // Asking for a summary shortens only the answer: the stored run still has its full violations,
  // and they are the reference for all the parts below.
  const Json stored =
      json_text::parse(read_text(project.path() / ".murdal" / "runs" / (id + ".json")));
  Json head = stored;
  head.erase("violations");
  // With violations=false the key is left out altogether, not sent as an empty list, so it is
  // erased from the expected value too.
  EXPECT_EQ(body_of(c->Get("/gate/run/" + id + at(project.path()) + "&violations=false")), head);

  const Json& all = stored["violations"];
  // The page table below is written for exactly five findings; with another number its index lists
  // would be wrong.
  ASSERT_EQ(all.size(), 5u);
  // Holds positions in the stored list, not findings. Severities error, warning, error, warning,
  // error, for example, would give 0, 2, 4, 1, 3. A finding with some third severity would be left
  // out, and the page with all five would then fail on its size.
  std::vector<std::size_t> by_severity;  // errors first, then warnings, each in stored order
  for (const char* severity : {"error", "warning"})
    for (std::size_t i = 0; i < all.size(); ++i)
      if (all[i]["severity"] == severity) by_severity.push_back(i);
  // One request and its expected page: the offset echoed in the answer, and the stored positions
  // of the findings in the order they must arrive.
  struct Page {
    std::string query;
    std::size_t offset;
    std::vector<std::size_t> indices;
  };
  // The rows cover the edges of paging. Offset 3 with limit 5 reaches past the end and gives only
  // findings 3 and 4; offset 9 lies beyond all five and gives an empty page, not an error. The
  // last row shows that sorting comes before cutting: offset 1 and limit 2 pick the second and
  // third of the sorted list.
  const std::vector<Page> pages = {
      {"", 0, {0, 1, 2, 3, 4}},
      {"&limit=2", 0, {0, 1}},
      {"&offset=3&limit=5", 3, {3, 4}},
      {"&offset=9", 9, {}},
      {"&order=severity", 0, by_severity},
      {"&order=severity&offset=1&limit=2", 1, {by_severity[1], by_severity[2]}},
  };
  for (const Page& page : pages) {
    const Json got =
        body_of(c->Get("/gate/run/" + id + "/findings" + at(project.path()) + page.query));
    EXPECT_THAT(keys_of(got), ElementsAre("run_id", "total", "offset", "findings")) << page.query;
    // The total counts the whole run, so it stays 5 even for a page of two findings or none.
    EXPECT_EQ(got["total"], 5) << page.query;
    EXPECT_EQ(got["offset"], page.offset) << page.query;
    // The loop reads as many findings as the table names, so a shorter page must stop the test
    // first.
    ASSERT_EQ(got["findings"].size(), page.indices.size()) << page.query;
    for (std::size_t k = 0; k < page.indices.size(); ++k) {
      // A copy, because two keys are erased from it before the comparison.
      Json finding = got["findings"][k];
      // The index is the position in the stored run, not in the page, so a client can still name a
      // finding after sorting or paging.
      EXPECT_EQ(finding["index"], page.indices[k]) << page.query;
      EXPECT_TRUE(finding.contains("location")) << page.query;
      // The endpoint adds index and location to each finding. Once they are removed, the rest must
      // equal the stored violation.
      finding.erase("index");
      finding.erase("location");
      EXPECT_EQ(finding, all[page.indices[k]]) << page.query;
    }
  }
  struct Refused {
    std::string query;
    int status;
    std::string detail;
  };
  const std::string findings = "/gate/run/" + id + "/findings" + at(project.path());
  // The limits 0 and 1001 lie just outside the allowed 1 to 1000. An offset may be 0, so its
  // nearest refused value is -1. Each message repeats the value it received, and the last row
  // shows that an unknown run gives 404 here, not an empty page.
  const std::vector<Refused> refused = {
      {findings + "&limit=0", 400, "limit must be a whole number from 1 to 1000, got '0'"},
      {findings + "&limit=1001", 400, "limit must be a whole number from 1 to 1000, got '1001'"},
      {findings + "&offset=-1", 400, "offset must be a whole number, got '-1'"},
      {findings + "&order=newest", 400, "order must be stored or severity, got 'newest'"},
      {"/gate/run/run-20260101-000000-abcdef/findings" + at(project.path()), 404,
       "Run not found: run-20260101-000000-abcdef"},
  };
  for (const Refused& r : refused) {
    auto res = c->Get(r.query);
    EXPECT_EQ(res->status, r.status) << r.query;
    EXPECT_EQ(body_of(res)["detail"], r.detail) << r.query;
  }
}

TEST(HistoryEndpoints, FailuresAnswerWithTheirStatusAndDetail) {
  TempDir project, damaged;
  // This text cannot be parsed as JSON, so reading the damaged project's manifest fails; the
  // requests after the table rely on it.
  write_text(damaged.path() / ".murdal" / "manifest.json", "{broken");
  // A real file for the ids with dots to aim at: .murdal/runs/../../outside.json is this very
  // path. If the id were simply joined to the folder, the file would be found, and the 404 below
  // would not come.
  write_text(project.path() / "outside.json", "{}");
  // The runs folder has to exist, or a path through it would fail for that reason alone and the
  // cases would prove nothing.
  fs::create_directories(project.path() / ".murdal" / "runs");
  TestServer server;
  auto c = server.client();
  // This folder is never created, so the root itself is missing, unlike a root that exists without
  // any state.
  const std::string missing = (project.path() / "nowhere").string();
  struct Case {
    std::string target;
    int status;
    std::string detail;
  };
  // An empty project_root is treated like an absent one. The details for the encoded ids show them
  // decoded, so %2F comes back as a slash and %5C as a backslash.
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
    // A request without a response leaves nothing to read a status from, so it must stop the test
    // before the next line.
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, k.status) << k.target;
    EXPECT_EQ(body_of(res)["detail"], k.detail) << k.target;
  }

  // The capture starts before the two failing requests, since their log lines are checked at the
  // end of the test.
  logging::Capture log;
  auto history = c->Get("/gate/history" + at(damaged.path()));
  EXPECT_EQ(history->status, 500);
  // Only the start of the detail is fixed; what follows the prefix is left open.
  EXPECT_THAT(body_of(history)["detail"].get<std::string>(),
              StartsWith("Error reading history: Cannot load manifest: "));
  auto baselines = c->Get("/gate/baselines" + at(damaged.path()));
  EXPECT_EQ(baselines->status, 500);
  EXPECT_THAT(body_of(baselines)["detail"].get<std::string>(),
              StartsWith("Error reading baselines: Cannot load manifest: "));
  // Each failure shows up twice: in the answer under the words for clients, and in the log under
  // its own wording for the endpoint that failed.
  EXPECT_THAT(log.text(), HasSubstr("[ERROR] src.api.routes: History retrieval error: Cannot load "
                                    "manifest: "));
  EXPECT_THAT(log.text(), HasSubstr("[ERROR] src.api.routes: Baselines retrieval error: "));
}

// The composed verdict outlives the check's answer: kept beside the run and
// served with the approval state the sign-offs give now.
TEST(HistoryEndpoints, TheGateVerdictIsKeptPerRunAndFollowsTheSignoff) {
  TempDir project;
  write_small_project(project.path());
  // The waivers are written before the check because the gate verdict is composed during it. They
  // cover two errors of the small project, which turns FAIL into CONDITIONAL while the checker's
  // own verdict stays FAIL.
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

  // The word latest stands in for a run id, and the answer has to name the run it resolved to.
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

  // The sign-off is written straight into the project's store while the server runs, so the next
  // GET must pick it up from disk.
  signoff::SignoffStore signoffs(project.path() / ".murdal" / "signoffs");
  signoffs.transition(
      {.run_id = run_id, .to_state = signoff::SignoffState::APPROVED, .reviewer = "lead"});
  Json now = body_of(c->Get("/gate/run/" + run_id + "/verdict" + at(project.path())));
  // The outer state is worked out when asked and now says approved; the copy inside gate_verdict
  // does not change.
  EXPECT_EQ(now["approval_state"], "approved");
  EXPECT_EQ(now["gate_verdict"]["approval_state"], "PENDING");  // as the check composed it

  Json listed = body_of(c->Get("/gate/verdicts" + at(project.path())))["verdicts"];
  ASSERT_EQ(listed.size(), 1u);
  // Comparing the dumped text fixes key order and types together: in this list gate_verdict is a
  // plain string, and the delta is null because the first check compared nothing.
  EXPECT_EQ(listed[0].dump(), R"({"run_id":")" + run_id +
                                  R"(","checker_verdict":"FAIL","gate_verdict":"CONDITIONAL",)"
                                  R"("approval_state":"approved","delta":null})");

  // A check compared with the run before keeps its delta counts.
  Json compare = Json::object();
  compare["project_root"] = project.path().string();
  compare["compare_latest"] = true;
  ASSERT_EQ(c->Post("/gate/check", compare.dump(), "application/json")->status, 200);
  listed = body_of(c->Get("/gate/verdicts" + at(project.path())))["verdicts"];
  ASSERT_EQ(listed.size(), 2u);
  // The sign-off belongs to the first run's id, so a new run of the same project starts as PENDING
  // again.
  EXPECT_EQ(listed[1]["approval_state"], "PENDING");
  // Nothing changed between the two checks, so no violation is new or resolved, and the persistent
  // count equals the first run's violation_count.
  EXPECT_EQ(listed[1]["delta"].dump(),
            R"({"base_run_id":")" + run_id +
                R"(","new_count":0,"resolved_count":0,)"
                R"("persistent_count":)" +
                std::to_string(latest["gate_verdict"]["violation_count"].get<int>()) + "}");

  // Only the verdict file goes; the run itself remains, so the 404 must speak of a missing verdict
  // and not of a missing run.
  fs::remove(project.path() / ".murdal" / "verdicts" / (run_id + ".json"));
  auto gone = c->Get("/gate/run/" + run_id + "/verdict" + at(project.path()));
  EXPECT_EQ(gone->status, 404);
  EXPECT_EQ(gone->body, R"({"detail":"Gate verdict not found: )" + run_id + R"("})");
}

// Sets a file's modification time: a revocation or withdrawal is dated by it.
void touch(const fs::path& file, std::chrono::system_clock::time_point at) {
  // File times use their own clock, so a system time has to be converted before it can be set.
  fs::last_write_time(file, std::chrono::file_clock::from_sys(at));
}

TEST(HistoryEndpoints, ActivityListsWhoDidWhatNewestFirst) {
  TempDir project;
  write_small_project(project.path());
  const fs::path state = project.path() / ".murdal";
  // The steps run in the order waiver, check, sign-off, comment, and the list expected below is
  // that order reversed, after the two later events.
  waiver::WaiverStore waivers(state / "waivers");
  const std::string waiver_id = waivers
                                    .create({.check_id = "COVERAGE_GAP",
                                             .entity_id = "D1",
                                             .rationale = "Supplier FMEA",
                                             .approved_by = "Aiko"})
                                    .waiver_id;
  TestServer server;
  auto c = server.client();
  const std::string run_id = checked_run(*c, project.path());
  const std::string signoff_id = signoff::SignoffStore(state / "signoffs")
                                     .transition({.run_id = run_id,
                                                  .to_state = signoff::SignoffState::APPROVED,
                                                  .reviewer = "Kenji",
                                                  .rationale = "Reviewed"})
                                     .signoff_id;
  comment::CommentStore comments(state / "comments");
  const std::string comment_id =
      comments.create({.target_type = "run", .target_id = run_id, .author = "Mika", .body = "ok"})
          .comment_id;
  // Revoking and withdrawing keep the records, so each of them yields two events: its creation and
  // its end.
  waivers.revoke(waiver_id, "obsolete");
  comments.soft_delete(comment_id);
  const auto now = std::chrono::system_clock::now();
  // The times are set last, as a later write to either file would replace them. One and two hours
  // ahead put the withdrawal first and the revocation second, clear of the events made moments
  // ago.
  touch(state / "waivers" / (waiver_id + ".json"), now + std::chrono::hours(1));
  touch(state / "comments" / (comment_id + ".json"), now + std::chrono::hours(2));

  Json all = body_of(c->Get("/gate/activity" + at(project.path())));
  EXPECT_EQ(all["truncated"], false);
  // Each event becomes one line of kind, action, id and person, so a wrong order shows in a single
  // comparison; a dash stands for a null person.
  std::vector<std::string> seen;
  for (const Json& e : all["events"])
    seen.push_back(e["kind"].get<std::string>() + " " + e["action"].get<std::string>() + " " +
                   e["id"].get<std::string>() + " " +
                   (e["who"].is_null() ? "-" : e["who"].get<std::string>()));
  // Four records give six events. The check, the revocation and the withdrawal name nobody.
  EXPECT_THAT(
      seen,
      ElementsAre("comment withdrawn " + comment_id + " -", "waiver revoked " + waiver_id + " -",
                  "comment created " + comment_id + " Mika",
                  "signoff approved " + signoff_id + " Kenji", "check checked " + run_id + " -",
                  "waiver created " + waiver_id + " Aiko"));
  const Json& events = all["events"];
  EXPECT_THAT(keys_of(events[0]), ElementsAre("kind", "action", "at", "at_estimated", "who", "id",
                                              "run_id", "details"));
  // The withdrawal's time comes from the file's modification time, so it is marked as estimated;
  // the check further down is not.
  EXPECT_EQ(events[0]["at_estimated"], true);
  EXPECT_EQ(events[1]["details"]["reason"], "obsolete");
  EXPECT_EQ(events[3]["details"]["decision"], "approved");
  EXPECT_EQ(events[3]["run_id"], run_id);
  const Json& check = events[4]["details"];
  EXPECT_EQ(check["verdict"], "FAIL");  // the waiver was revoked after the check, not before
  EXPECT_EQ(events[4]["at_estimated"], false);
  EXPECT_THAT(events[4]["at"].get<std::string>(), ::testing::EndsWith("+00:00"));
  EXPECT_GE(check["blocking_count"].get<int>(), 1);

  Json two = body_of(c->Get("/gate/activity" +
                            query({{"project_root", project.path().string()}, {"limit", "2"}})));
  // Six events exist, so a limit of two cuts the list and truncated turns true; without a limit it
  // was false.
  EXPECT_EQ(two["events"].size(), 2u);
  EXPECT_EQ(two["truncated"], true);
  Json signed_off = body_of(c->Get(
      "/gate/activity" + query({{"project_root", project.path().string()}, {"kind", "signoff"}})));
  ASSERT_EQ(signed_off["events"].size(), 1u);
  EXPECT_EQ(signed_off["events"][0]["id"], signoff_id);

  struct Refused {
    std::string param, value, detail;
  };
  // The limits 0 and 501 lie just outside the allowed 1 to 500, and audit is not one of the four
  // kinds. A bad value is refused, not replaced by a default.
  for (const Refused& k : std::vector<Refused>{
           {"limit", "0", "limit must be a whole number from 1 to 500, got '0'"},
           {"limit", "-3", "limit must be a whole number from 1 to 500, got '-3'"},
           {"limit", "501", "limit must be a whole number from 1 to 500, got '501'"},
           {"kind", "audit", "kind must be one of check, waiver, signoff, comment; got 'audit'"}}) {
    auto res = c->Get("/gate/activity" +
                      query({{"project_root", project.path().string()}, {k.param, k.value}}));
    EXPECT_EQ(res->status, 400) << k.value;
    EXPECT_EQ(body_of(res)["detail"], k.detail);
  }
}

TEST(HistoryEndpoints, ActivityReadsOnlyTheNewestAuditTraces) {
  TempDir project;
  const fs::path audit = project.path() / ".murdal" / "audit";
  // Three traces; the oldest is damaged, and a limit of two never reads it.
  write_text(audit / "run-20250101-000000-aaaaaa_decision_trace.json", "{ not json");
  // The date is cut out of the id: for run-20260301-120000-bbbbbb the pieces at 4, 8 and 10 are
  // 2026, 03 and 01. The time is fixed at 12:00:00, which differs from the 235959 in the second
  // id.
  for (const char* id : {"run-20260301-120000-bbbbbb", "run-20261231-235959-cccccc"})
    write_text(audit / (std::string(id) + "_decision_trace.json"),
               R"({"timestamp": ")" + std::string(id).substr(4, 4) + "-" +
                   std::string(id).substr(8, 2) + "-" + std::string(id).substr(10, 2) +
                   R"(T12:00:00", "run_id": ")" + id + R"(", "trace": []})");
  TestServer server;
  auto c = server.client();
  Json two = body_of(c->Get("/gate/activity" +
                            query({{"project_root", project.path().string()}, {"limit", "2"}})));
  // Which traces are newest has to be settled without opening the damaged one, and its id carries
  // the earliest date.
  ASSERT_EQ(two["events"].size(), 2u);
  EXPECT_EQ(two["events"][0]["id"], "run-20261231-235959-cccccc");
  // The time is the one inside the trace, not the 23:59:59 of its name, and it gains the offset
  // +00:00 that the trace lacks.
  EXPECT_EQ(two["events"][0]["at"], "2026-12-31T12:00:00+00:00");
  EXPECT_EQ(two["events"][1]["id"], "run-20260301-120000-bbbbbb");
  // The third trace still counts as more to show, although it is not read.
  EXPECT_EQ(two["truncated"], true);
  // These traces record no verdict, so the event carries null instead of a guessed one.
  EXPECT_TRUE(two["events"][0]["details"]["verdict"].is_null());
}

}  // namespace
}  // namespace murdal::http
