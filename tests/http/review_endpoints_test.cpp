// The sign-off, waiver and diff endpoints over loopback, and the action hooks
// of the sign-off and waiver services.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../support/project_fixture.hpp"
#include "http_fixture.hpp"
#include "platform/logging.hpp"
#include "services/service.hpp"
#include "services/signoff_service.hpp"
#include "services/waiver_service.hpp"

namespace murdal::http {
using namespace services;
namespace {

namespace fs = std::filesystem;
using murdal::testing::body_of;
using murdal::testing::keys_of;
using murdal::testing::query;
using murdal::testing::TempDir;
using murdal::testing::TestServer;
using murdal::testing::write_small_project;
using murdal::testing::write_text;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Gives each test its own small project, server and client. No check has run when a test starts,
// so tests that need a run call checked_run first, and some rely on the state folder not being
// there yet.
class ReviewEndpoints : public ::testing::Test {
 protected:
  ReviewEndpoints() { write_small_project(project.path()); }

  std::string root() const { return project.path().string(); }
  std::string at() const { return query({{"project_root", root()}}); }
  fs::path state(const std::string& sub = "") const { return project.path() / ".murdal" / sub; }

  // Throws instead of asserting, because the fatal test macros need a function that returns void.
  // Each call adds one run, so calling it twice gives a pair to compare.
  std::string checked_run() {
    Json body = Json::object();
    body["project_root"] = root();
    auto res = c->Post("/gate/check", body.dump(), "application/json");
    if (!res || res->status != 200) throw std::runtime_error("check failed");
    return body_of(res)["run_id"];
  }
  // Hands back the raw result so that callers can test refusals too. The rationale is fixed at
  // "checked", which the listing test reads back.
  httplib::Result sign(const std::string& run_id, const std::string& decision,
                       const std::string& reviewer = "Mika") {
    Json body = Json::object();
    body["project_root"] = root();
    body["run_id"] = run_id;
    body["decision"] = decision;
    body["reviewer"] = reviewer;
    body["rationale"] = "checked";
    return c->Post("/gate/signoff", body.dump(), "application/json");
  }
  // The waiver fields travel in the query string. The separate body exists so that a test can show
  // it does not override them. params is taken by value, so adding the project root leaves the
  // caller's list alone.
  httplib::Result waive(std::vector<std::pair<std::string, std::string>> params,
                        const std::string& body = "") {
    params.emplace(params.begin(), "project_root", root());
    return c->Post("/gate/waiver" + query(params), body, "application/json");
  }
  // Fields are laid over the project root, so an empty object asks for the endpoint's default
  // comparison.
  httplib::Result diff(const Json& fields) {
    Json body = Json::object();
    body["project_root"] = root();
    for (auto it = fields.begin(); it != fields.end(); ++it) body[it.key()] = it.value();
    return c->Post("/gate/diff", body.dump(), "application/json");
  }

  TempDir project;
  TestServer server;
  // Declared after server because its initialiser uses it. Members are destroyed in reverse, so
  // the client goes first, then the server, and the folder last.
  std::unique_ptr<httplib::Client> c = server.client();
};

TEST_F(ReviewEndpoints, SignoffOfARunAndItsStatus) {
  const std::string run = checked_run();
  auto none = c->Get("/gate/signoff/" + run + at());
  ASSERT_EQ(none->status, 200) << none->body;
  // Compared as text, which also fixes the key order and the explicit null for a run nobody has
  // signed.
  EXPECT_EQ(none->body, R"({"run_id":")" + run + R"(","status":"NONE","signoff":null})");

  auto first = sign(run, "APPROVED");
  ASSERT_EQ(first->status, 200) << first->body;
  Json record = body_of(first);
  EXPECT_THAT(keys_of(record),
              ElementsAre("signoff_id", "run_id", "decision", "state", "reviewer", "timestamp"));
  // The decision was sent as "APPROVED" and comes back in lower case. It is separate from the
  // state: an approved decision still starts out as pending.
  EXPECT_EQ(record["decision"], "approved");
  EXPECT_EQ(record["state"], "pending");
  auto second = sign(run, "deferred", "Ken");
  ASSERT_EQ(second->status, 200);

  Json status = body_of(c->Get("/gate/signoff/" + run + at()));
  EXPECT_EQ(status["status"], "SIGNED");
  EXPECT_THAT(keys_of(status["signoff"]),
              ElementsAre("signoff_id", "decision", "state", "reviewer", "timestamp", "rationale"));
  // With two sign-offs on one run, the status shows the later one, while the listing below still
  // holds both.
  EXPECT_EQ(status["signoff"]["signoff_id"], body_of(second)["signoff_id"]);

  Json listed = body_of(c->Get("/gate/signoffs" + at()))["signoffs"];
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["rationale"], "checked");
}

TEST_F(ReviewEndpoints, SignoffFailuresAnswerWithTheirStatusAndLeaveNoRecord) {
  // Must exist before the request, since the logged error is checked as well as the answer.
  logging::Capture log;
  auto missing = sign("run-20200101-000000-000000", "approved");
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(body_of(missing)["detail"], "Run not found: run-20200101-000000-000000");
  // An unknown run is refused before the sign-off folder is made. This holds only because no
  // sign-off has succeeded earlier in the test.
  EXPECT_FALSE(fs::exists(state("signoffs")));
  EXPECT_THAT(log.text(), HasSubstr("[ERROR] src.api.routes: Signoff validation error: Run not "
                                    "found: run-20200101-000000-000000"));

  // No run "run-1" exists, yet the answer is 422 and not 404: the decision is judged before the
  // run is looked up. The detail is a list here, hence the index, while the other failures carry a
  // plain string.
  auto maybe = sign("run-1", "maybe");
  EXPECT_EQ(maybe->status, 422);
  EXPECT_EQ(body_of(maybe)["detail"][0]["msg"],
            "Value error, decision must be one of ['approved', 'deferred', 'rejected'], got "
            "'maybe'");
  // An empty run id counts as missing, so it gives 400 and not "Run not found".
  auto no_run = sign("", "approved");
  EXPECT_EQ(no_run->status, 400);
  EXPECT_EQ(body_of(no_run)["detail"], "run_id and decision are required");

  auto status = c->Get("/gate/signoff/run-none" + at());
  EXPECT_EQ(status->status, 404);
  EXPECT_EQ(body_of(status)["detail"], "Run not found: run-none");
  // The encoded slash turns the id into "../manifest", a path that would leave its folder; it has
  // to end as an unknown run.
  auto escaping = c->Get("/gate/signoff/..%2Fmanifest" + at());
  EXPECT_EQ(escaping->status, 404);
}

TEST_F(ReviewEndpoints, ListingsOnAFolderWithoutStateInitialiseIt) {
  // A second, bare folder is used because the fixture's own already holds a project. Merely
  // reading a listing must create the state files checked below.
  TempDir empty;
  const std::string there = query({{"project_root", empty.path().string()}});
  EXPECT_EQ(c->Get("/gate/waivers" + there)->body, R"({"waivers":[]})");
  EXPECT_EQ(c->Get("/gate/signoffs" + there)->body, R"({"signoffs":[]})");
  for (const char* name : {"runs", "baselines", "manifest.json"})
    EXPECT_TRUE(fs::exists(empty.path() / ".murdal" / name)) << name;
}

TEST_F(ReviewEndpoints, WaiverFromTheQueryStringIsListedAndRevoked) {
  // The body names another check and entity on purpose; the stored waiver must follow the query
  // string.
  auto created = waive({{"check_id", "COVERAGE_GAP"},
                        {"entity", "D1"},
                        {"approved_by", "Mika"},
                        {"rationale", "Diode covered by the system FMEA"}},
                       R"({"check_id":"IGNORED","entity":"X9"})");
  ASSERT_EQ(created->status, 200) << created->body;
  Json w = body_of(created);
  EXPECT_THAT(keys_of(w),
              ElementsAre("waiver_id", "check_id", "entity", "state", "approved_by", "created_at"));
  EXPECT_EQ(w["check_id"], "COVERAGE_GAP");
  EXPECT_EQ(w["entity"], "D1");
  EXPECT_EQ(w["state"], "active");

  Json listed = body_of(c->Get("/gate/waivers" + at()))["waivers"];
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_THAT(keys_of(listed[0]),
              ElementsAre("waiver_id", "check_id", "entity", "state", "approved_by", "created_at",
                          "expires_at", "rationale", "scope"));
  // No scope or expiry was sent, so this pins the defaults: the waiver covers one entity and has
  // no end.
  EXPECT_EQ(listed[0]["scope"], "entity");
  EXPECT_TRUE(listed[0]["expires_at"].is_null());

  const std::string id = w["waiver_id"];
  auto revoked =
      c->Post("/gate/waiver/" + id + "/revoke" +
                  query({{"project_root", root()}, {"revoked_by", "Ken"}, {"reason", "fixed"}}),
              "", "application/json");
  ASSERT_EQ(revoked->status, 200) << revoked->body;
  EXPECT_EQ(body_of(revoked)["state"], "revoked");
  // This listing drops a waiver once it is revoked; the listing under /gate/waivers/all is the one
  // that also shows revoked and expired ones.
  EXPECT_THAT(body_of(c->Get("/gate/waivers" + at()))["waivers"], IsEmpty());

  auto unknown = c->Post("/gate/waiver/W-1999-001/revoke" + at(), "", "application/json");
  EXPECT_EQ(unknown->status, 404);
  EXPECT_EQ(body_of(unknown)["detail"], "Waiver not found: W-1999-001");
}

// Failures come in two kinds. Missing or empty required parameters, a bad expiry and a bad scope
// give 400 with a plain message. A missing rationale or a blank approver gets past that and fails
// while the waiver is created, which gives 500 and the prefix "Error creating waiver: ". An
// approver of three spaces is not empty, so it takes the second way.
TEST_F(ReviewEndpoints, WaiverFailuresAnswerWithTheirStatus) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> params;
    int status;
    std::string detail;
  };
  const std::vector<Case> cases = {
      {{{"check_id", "COVERAGE_GAP"}, {"approved_by", "Mika"}},
       400,
       "check_id, entity, and approved_by are required"},
      {{{"check_id", "COVERAGE_GAP"}, {"entity", "D1"}, {"approved_by", ""}},
       400,
       "check_id, entity, and approved_by are required"},
      {{{"check_id", "COVERAGE_GAP"}, {"entity", "D1"}, {"approved_by", "Mika"}},
       500,
       "Error creating waiver: rationale is required (why is this violation acceptable?)"},
      {{{"check_id", "COVERAGE_GAP"}, {"entity", "D1"}, {"approved_by", "   "}, {"rationale", "r"}},
       500,
       "Error creating waiver: approved_by is required (who approved this waiver?)"},
      // An expiry the store cannot read would never expire; a past one covers nothing.
      {{{"check_id", "COVERAGE_GAP"},
        {"entity", "D1"},
        {"approved_by", "Mika"},
        {"rationale", "r"},
        {"expires_at", "next Tuesday"}},
       400,
       "expires_at is not an ISO 8601 date or date-time: next Tuesday"},
      {{{"check_id", "COVERAGE_GAP"},
        {"entity", "D1"},
        {"approved_by", "Mika"},
        {"rationale", "r"},
        {"expires_at", "2001-01-01"}},
       400,
       "expires_at has already passed: 2001-01-01"},
      {{{"check_id", "COVERAGE_GAP"},
        {"entity", "D1"},
        {"approved_by", "Mika"},
        {"rationale", "r"},
        {"scope", "global"}},
       400,
       "scope must be one of entity, project, baseline; got 'global'"},
      {{{"check_id", "COVERAGE_GAP"},
        {"approved_by", "Mika"},
        {"rationale", "r"},
        {"scope", "entity"}},
       400,
       "check_id, entity, and approved_by are required"},
  };
  for (const Case& k : cases) {
    auto res = waive(k.params);
    EXPECT_EQ(res->status, k.status) << k.detail;
    EXPECT_EQ(body_of(res)["detail"], k.detail);
  }
  // None of the refused requests may leave a file. The folder may be missing or empty, and both
  // count as nothing stored.
  EXPECT_THAT(fs::exists(state("waivers")) ? fs::is_empty(state("waivers")) : true, true);
}

// Writes a waiver file as another tool (or an older check) left it.
void store_waiver(const fs::path& dir, const std::string& id, const std::string& status,
                  const std::string& expires_at) {
  // Writing the file directly allows states the endpoint would not create, such as an expiry
  // already in the past, and a chosen id. An empty expires_at is stored as null, meaning no
  // expiry.
  Json w = {{"waiver_id", id},
            {"check_id", "ORPHAN_FMEA"},
            {"entity_id", nullptr},
            {"rationale", "old"},
            {"approved_by", "Ken"},
            {"created_at", "2025-01-01T00:00:00+00:00"},
            {"expires_at", expires_at.empty() ? Json(nullptr) : Json(expires_at)},
            {"scope", "entity"},
            {"status", status},
            {"baseline_id", nullptr}};
  murdal::testing::write_text(dir / (id + ".json"), w.dump(2));
}

TEST_F(ReviewEndpoints, EveryWaiverWithItsLifeAndTheFindingsItCovers) {
  // Expiries are reckoned from the current time, so the test does not go stale as a fixed date
  // would.
  const auto in_days = [](int days) {
    return clock_text::format_timestamp(std::chrono::time_point_cast<std::chrono::microseconds>(
        std::chrono::system_clock::now() + std::chrono::hours(24 * days)));
  };
  // Before the first check there is no run to match waivers against, and the listing still
  // answers, with a null run id.
  EXPECT_EQ(body_of(c->Get("/gate/waivers/all" + at()))["run_id"], nullptr);
  auto entity = waive({{"check_id", "COVERAGE_GAP"},
                       {"entity", "D1"},
                       {"approved_by", "Mika"},
                       {"rationale", "Diode covered by the system FMEA"},
                       {"expires_at", in_days(90)}});
  ASSERT_EQ(entity->status, 200) << entity->body;
  // A project waiver needs no entity; this one runs out within two weeks.
  auto project_wide = waive({{"check_id", "COMPONENT_MISMATCH"},
                             {"approved_by", "Mika"},
                             {"rationale", "Values renamed in rev B"},
                             {"scope", "project"},
                             {"expires_at", in_days(5)}});
  ASSERT_EQ(project_wide->status, 200) << project_wide->body;
  EXPECT_EQ(body_of(project_wide)["entity"], nullptr);
  // A revoked waiver is put in place before the check, to show that it neither covers nor is
  // applied to anything in the run.
  store_waiver(state("waivers"), "W-2025-001", "revoked", "");
  // The position of this check matters: the entity and project waivers already exist, so its gate
  // can apply them and they later count 1 applied. Waivers stored after it cannot have been
  // applied to this run.
  const std::string run_id = checked_run();
  store_waiver(state("waivers"), "W-2025-002", "active", "2025-06-01");  // lapsed, not yet marked
  // Created after the check: it covers the run's findings, the run's gate did not apply it.
  ASSERT_EQ(waive({{"check_id", "SAFETY_NO_TEST"},
                   {"approved_by", "Mika"},
                   {"rationale", "Tests planned"},
                   {"scope", "baseline"},
                   {"baseline_id", "B-OTHER"}})
                ->status,
            200);

  // The limit bounds the findings listed under each waiver, not the waivers: with a limit of 1 all
  // five still come back.
  Json all =
      body_of(c->Get("/gate/waivers/all" + query({{"project_root", root()}, {"limit", "1"}})));
  EXPECT_EQ(all["run_id"], run_id);
  // This window sets the life below: an expiry 5 days off falls inside 14 and reads "expiring",
  // one 90 days off reads "active".
  EXPECT_EQ(all["expiring_within_days"], 14);
  struct Expect {
    std::string check_id, life;
    int covered, applied;
  };
  // The order is not that of writing: W-2025-002 was stored after the entity waiver yet stands
  // second. The loop and the fixed indexes 2 and 4 below depend on this order.
  const std::vector<Expect> expected = {{"ORPHAN_FMEA", "revoked", 0, 0},
                                        {"ORPHAN_FMEA", "expired", 0, 0},
                                        {"COVERAGE_GAP", "active", 1, 1},
                                        {"COMPONENT_MISMATCH", "expiring", 1, 1},
                                        {"SAFETY_NO_TEST", "active", 0, 0}};
  ASSERT_EQ(all["waivers"].size(), expected.size()) << all.dump(1);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Json& w = all["waivers"][i];
    SCOPED_TRACE(w.dump());
    EXPECT_EQ(w["check_id"], expected[i].check_id);
    EXPECT_EQ(w["life"], expected[i].life);
    EXPECT_EQ(w["covered_count"], expected[i].covered);
    EXPECT_EQ(w["applied_count"], expected[i].applied);
    // The covered list obeys the limit, while covered_count is given separately.
    EXPECT_LE(w["covered"].size(), 1u);
  }
  const Json& covered = all["waivers"][2]["covered"][0];
  EXPECT_THAT(keys_of(covered), ElementsAre("finding_key", "check_id", "entity_id", "severity",
                                            "message", "applied"));
  EXPECT_EQ(covered["entity_id"], "D1");
  EXPECT_EQ(covered["applied"], true);
  EXPECT_EQ(all["waivers"][4]["scope"], "baseline");
  EXPECT_EQ(all["waivers"][4]["baseline_id"], "B-OTHER");
  // Listing marked nothing: the lapsed waiver's file still says active.
  EXPECT_THAT(murdal::testing::read_text(state("waivers") / "W-2025-002.json"),
              HasSubstr(R"("status": "active")"));

  // A run named explicitly must exist; the listing does not fall back to the latest run.
  auto unknown =
      c->Get("/gate/waivers/all" + query({{"project_root", root()}, {"run_id", "run-x"}}));
  EXPECT_EQ(unknown->status, 404);
  EXPECT_EQ(body_of(unknown)["detail"], "Run not found: run-x");
}

TEST_F(ReviewEndpoints, AWaiverFromAForeignPageIsRefused) {
  // The parameters would make a valid waiver, so the refusal comes from how the request was sent
  // and not from what it asks for.
  auto res = c->Post("/gate/waiver" + query({{"project_root", root()},
                                             {"check_id", "COVERAGE_GAP"},
                                             {"entity", "D1"},
                                             {"approved_by", "Mika"},
                                             {"rationale", "r"}}),
                     {{"Origin", "http://evil.example"}}, "", "text/plain");
  EXPECT_EQ(res->status, 403);
  // The refusal comes before any state is set up. The check works because nothing earlier in this
  // test created the state folder.
  EXPECT_FALSE(fs::exists(state()));
}

TEST_F(ReviewEndpoints, DiffBetweenStoredRuns) {
  // The test climbs from no run to one to two. With none there is nothing to compare; with one
  // there is a current run but no earlier one to serve as base, hence the different message.
  auto none = diff(Json::object());
  EXPECT_EQ(none->status, 404);
  EXPECT_EQ(body_of(none)["detail"], "No runs found for project");

  const std::string first = checked_run();
  auto one = diff(Json::object());
  EXPECT_EQ(one->status, 404);
  EXPECT_EQ(body_of(one)["detail"], "No baseline run found");

  const std::string second = checked_run();
  auto latest = diff(Json::object());
  ASSERT_EQ(latest->status, 200) << latest->body;
  Json d = body_of(latest);
  EXPECT_THAT(keys_of(d), ElementsAre("base_run_id", "current_run_id", "new_count",
                                      "resolved_count", "persistent_count", "new_findings",
                                      "resolved_findings", "persistent_findings"));
  // By default the latest run is compared with the one before it.
  EXPECT_EQ(d["base_run_id"], first);
  EXPECT_EQ(d["current_run_id"], second);
  // The project did not change between the two checks, so its 5 findings all persist.
  EXPECT_EQ(d["persistent_count"], 5);
  // Naming "latest" must give the very same answer, byte for byte, as leaving the baseline out.
  EXPECT_EQ(diff({{"baseline", "latest"}})->body, latest->body);

  // A run compared with itself has nothing new and nothing resolved, which shows that findings are
  // matched and not merely counted.
  Json same = body_of(diff({{"run_id", first}, {"baseline", first}}));
  EXPECT_EQ(same["new_count"], 0);
  EXPECT_EQ(same["resolved_count"], 0);
  EXPECT_EQ(same["persistent_count"], 5);

  // The checks alone have left a baseline to list. Its id is accepted as a name but has no run
  // artifacts to load, so the message differs from that for an absent baseline.
  const std::string baseline_id =
      body_of(c->Get("/gate/baselines" + at()))["baselines"][0]["baseline_id"];
  auto by_baseline = diff({{"baseline", baseline_id}});
  EXPECT_EQ(by_baseline->status, 404);
  EXPECT_EQ(body_of(by_baseline)["detail"], "Could not load run artifacts");
}

// The services call their hooks around each changing action.
struct Recorded {
  // Lives outside the service so that a test can read the calls afterwards. Pre and post calls
  // share one vector, which keeps their order visible.
  std::vector<std::string> calls;
};

class RecordingWaivers : public WaiverService {
 public:
  // Keeps a reference to r, so the record must outlive the service; the test declares it first for
  // that reason.
  RecordingWaivers(const fs::path& root, Recorded& r) : WaiverService(root), r_(r) {}

 protected:
  void _pre_action_hook(const std::string& action, const Json& context) override {
    // Each entry reads "pre", the action and the context as compact JSON, so a test can compare
    // the whole call as one string.
    r_.calls.push_back("pre " + action + " " + context.dump());
  }
  void _post_action_hook(const std::string& action, const Json& context) override {
    r_.calls.push_back("post " + action + " " + context.dump());
  }

 private:
  Recorded& r_;
};

TEST(WaiverServiceHooks, RevokingAnUnknownWaiverFailsAfterThePreActionHook) {
  TempDir project;
  Recorded r;
  RecordingWaivers service(project.path(), r);
  EXPECT_THROW(service.revoke_waiver("W-2026-404", "Ken"), InvalidArgumentError);
  // Exactly one entry: the pre hook ran before the waiver was looked up, and the failure kept the
  // post hook from running.
  EXPECT_THAT(r.calls,
              ElementsAre(R"(pre revoke_waiver {"waiver_id":"W-2026-404","revoked_by":"Ken"})"));
}

class RecordingSignoffs : public SignoffService {
 public:
  // As with the waiver recorder, r is held by reference and has to outlive the service.
  RecordingSignoffs(const fs::path& root, Recorded& r) : SignoffService(root), r_(r) {}

 protected:
  void _pre_action_hook(const std::string& action, const Json& context) override {
    r_.calls.push_back("pre " + action + " " + context.dump());
  }
  void _post_action_hook(const std::string& action, const Json& context) override {
    r_.calls.push_back("post " + action + " " + context.dump());
  }

 private:
  Recorded& r_;
};

TEST(SignoffServiceTransitions, TheStateMachineDecides) {
  TempDir project;
  write_small_project(project.path());
  // Calls the service directly, with no server, since the transitions need only a stored run to
  // refer to.
  const std::string run = run_gate_check(project.path())["run_id"];
  Recorded r;
  RecordingSignoffs service(project.path(), r);

  // Caught by hand because the message is checked, not just the type. State names are matched
  // exactly here, unlike the sign-off endpoint's decision, which accepts "APPROVED".
  try {
    service.transition_state(run, "APPROVED", "Mika");
    FAIL() << "upper-case state accepted";
  } catch (const InvalidArgumentError& e) {
    EXPECT_STREQ(e.what(), "Invalid state: APPROVED");
  }
  // Only an approved sign-off can be locked. A wrong step raises the state error, while an unknown
  // state or run raises the invalid-argument error.
  EXPECT_THROW(service.lock_approval(run, "Mika"), signoff::SignoffStateError);  // pending
  Json approved = service.transition_state(run, "approved", "Mika");
  EXPECT_EQ(approved["state"], "approved");
  // The same lock that failed while pending works now that the state has moved to approved.
  EXPECT_EQ(service.lock_approval(run, "Mika")["state"], "locked");
  EXPECT_THAT(r.calls, ::testing::Contains(HasSubstr(R"(post transition_state {"signoff_id":)")));
  // The two contexts differ: before the action the sign-off is known by its run id, after it by
  // its own id.
  EXPECT_THAT(r.calls.front(), HasSubstr(R"(pre transition_state {"run_id":)"));
  EXPECT_THROW(service.transition_state("run-none", "approved", "Mika"), InvalidArgumentError);
}

// The revision review of two revisions kept inside the project folder.
TEST(RevisionReview, JudgesTwoRevisionsOfTheProjectAndRefusesFilesOutsideIt) {
  TempDir project;
  const fs::path examples = fs::path(MURDAL_SOURCE_DIR) / "examples";
  // The revisions are copied in because the endpoint reads only files inside the project root.
  // Without the recursive option this takes a folder's direct files only, which is enough for
  // bom.csv and dfmea.xlsx.
  fs::copy(examples / "power-board", project.path() / "rev-a");
  fs::copy(examples / "power-board-rev-b", project.path() / "rev-b");
  TestServer server;
  auto c = server.client();
  // Only the old side varies between calls; the new revision stays fixed, so each refusal below
  // comes from the old BOM path.
  auto review = [&](const std::string& old_bom, const std::string& old_fmea = "rev-a/dfmea.xlsx") {
    Json body = Json::object();
    body["project_root"] = project.path().string();
    body["old_bom"] = old_bom;
    body["new_bom"] = "rev-b/bom.csv";
    body["old_fmea"] = old_fmea;
    body["new_fmea"] = "rev-b/dfmea.xlsx";
    return c->Post("/gate/review", body.dump(), "application/json");
  };

  auto judged = review("rev-a/bom.csv");
  ASSERT_EQ(judged->status, 200) << judged->body;
  Json answer = body_of(judged);
  // A failing verdict still arrives with status 200: the request worked, and the judgement is in
  // the body.
  EXPECT_EQ(answer["verdict"], "FAIL");
  EXPECT_EQ(answer["errors"][0]["rule_id"], "TRACE_NEW_COMPONENT");
  // The input is named as it was sent, relative to the project, not as a full path.
  EXPECT_EQ(answer["inputs"]["old_bom"], "rev-a/bom.csv");
  EXPECT_FALSE(answer["diff_summary"].empty());

  struct Case {
    std::string old_bom, detail;
    int status;
  };
  // Three ways a path can be unusable: it lies outside the project, names no file, or is empty.
  // The file outside does exist, so it is refused for its place and not for being missing.
  const Case refused[] = {
      {(examples / "power-board" / "bom.csv").string(), "old BOM (", 400},  // outside the folder
      {"rev-a/missing.csv", "File not found: ", 400},
      {"", "old_bom is required", 400},
  };
  for (const Case& k : refused) {
    auto res = review(k.old_bom);
    EXPECT_EQ(res->status, k.status) << k.old_bom;
    EXPECT_THAT(body_of(res)["detail"].get<std::string>(), HasSubstr(k.detail)) << res->body;
  }
  EXPECT_THAT(
      body_of(review((examples / "power-board" / "bom.csv").string()))["detail"].get<std::string>(),
      HasSubstr("outside"));
}

// A KiCad project without a CSV: both revisions' BOMs are their schematics, as the check reads
// them.
TEST(RevisionReview, ReadsASchematicAsTheBomItsSymbolsMake) {
  TempDir project;
  // Both revisions start out identical, so the edit to rev-b below is the only difference the
  // review can find.
  murdal::testing::write_two_instance_project(project.path() / "rev-a");
  murdal::testing::write_two_instance_project(project.path() / "rev-b");
  const fs::path changed = project.path() / "rev-b" / "io" / "part.kicad_sch";
  std::string text = murdal::testing::read_text(changed);
  // The quotes belong to the match, so the length is 5 and only a complete value is hit. If the
  // text were not there, find would give npos and replace would throw, so the test cannot pass on
  // an unchanged file.
  text.replace(text.find("\"22k\""), 5, "\"47k\"");
  write_text(changed, text);
  TestServer server;
  auto c = server.client();
  Json body = Json::object();
  body["project_root"] = project.path().string();
  body["old_bom"] = "rev-a/root.kicad_sch";
  body["new_bom"] = "rev-b/root.kicad_sch";
  body["old_fmea"] = "rev-a/dfmea.xlsx";
  body["new_fmea"] = "rev-b/dfmea.xlsx";
  auto res = c->Post("/gate/review", body.dump(), "application/json");
  ASSERT_EQ(res->status, 200) << res->body;
  const Json answer = body_of(res);
  std::vector<std::string> events;
  // Each change is flattened to entity, old value and new value, such as "R3 22k->47k", so one
  // matcher can check them all in any order.
  for (const Json& e : answer["diff_summary"])
    events.push_back(e["entity_id"].get<std::string>() + " " + e["old_value"].get<std::string>() +
                     "->" + e["new_value"].get<std::string>());
  // The one symbol placed on both sheet instances changed its value in each.
  EXPECT_THAT(events, ::testing::UnorderedElementsAre("R3 22k->47k", "R4 22k->47k"));
}

// A component's trace: its records, nets, findings now and their life over the runs.
TEST_F(ReviewEndpoints, AComponentsTraceFollowsItsFindingsOverTheRuns) {
  // Two runs are stored before the schematic changes, so a finding that later disappears has a
  // first and a last run that differ.
  const std::string first = checked_run(), second = checked_run();
  // Throws on any answer but 200, with the server's text in the message, so callers can read the
  // fields straight away.
  auto trace = [&](const std::string& ref) {
    auto res = c->Get("/gate/component" + query({{"project_root", root()}, {"reference", ref}}));
    if (!res || res->status != 200) throw std::runtime_error(res ? res->body : "no answer");
    return body_of(res);
  };
  Json before = trace("C1");
  ASSERT_TRUE(before["nets"].is_array()) << before.dump();
  ASSERT_EQ(before["nets"].size(), 1u);
  EXPECT_EQ(before["nets"][0]["name"], "VIN");
  // The net lists the other parts on it, so C1 itself is not named and the total is 1.
  EXPECT_EQ(before["nets"][0]["parts"], Json::array({"U1"}));
  EXPECT_EQ(before["nets"][0]["parts_total"], 1);
  EXPECT_EQ(before["source"]["bom"]["lines"][0]["line"], 4);
  EXPECT_EQ(before["source"]["fmea"]["rows"][0]["id"], "F-003");

  // Created between the second and third check, so the third run can show the finding as waived.
  Json waiver = body_of(waive({{"check_id", "COMPONENT_MISMATCH"},
                               {"entity", "C1"},
                               {"approved_by", "Mika"},
                               {"rationale", "alternate part"}}));
  // The connection U1→C1 goes: C1 leaves the schematic.
  write_text(project.path() / "board.kicad_sch",
             "(kicad_sch (version 20211123) (generator eeschema)\n"
             "  (label \"VIN\" (at 100 50 0) (effects (font (size 1.27 1.27))))\n"
             "  (symbol (lib_id \"Regulator_Switching:LM2596S-5\") (at 110 60 0) (unit 1)\n"
             "    (property \"Reference\" \"U1\" (id 0) (at 110 55 0))\n"
             "    (pin \"1\" (at 100 51 180)) (pin \"2\" (at 120 60 0))))\n");
  const std::string third = checked_run();
  Json after = trace("c1");  // letter case aside

  std::map<std::string, Json> now, life;
  // Keyed by check id, so if one check reported twice on the component, the later finding would
  // replace the earlier one.
  for (const Json& f : after["findings"]) now[f["check_id"]] = f;
  for (const Json& f : after["history"]["findings"]) life[f["check_id"]] = f;
  EXPECT_EQ(after["latest_run_id"], third);
  // The finding is gone from the current list and remains only in the history, checked next.
  EXPECT_EQ(now.count("CONNECTIVITY_GAP"), 0u);
  EXPECT_EQ(now["COMPONENT_MISMATCH"]["waived_by"], waiver["waiver_id"]);
  EXPECT_TRUE(now["SEVERITY_NO_CONTROL"]["waived_by"].is_null());  // about C1's row F-003
  EXPECT_EQ(life["CONNECTIVITY_GAP"]["first_seen"], first);
  EXPECT_EQ(life["CONNECTIVITY_GAP"]["last_seen"], second);
  // Seen in the first two of three runs: last_seen stays at the second, and resolved_in names the
  // third, the first run without it.
  EXPECT_EQ(life["CONNECTIVITY_GAP"]["runs"], 2);
  EXPECT_EQ(life["CONNECTIVITY_GAP"]["resolved_in"], third);
  // Waiving does not resolve: the finding is still counted in all 3 runs and has no resolving run.
  EXPECT_EQ(life["COMPONENT_MISMATCH"]["runs"], 3);
  EXPECT_TRUE(life["COMPONENT_MISMATCH"]["resolved_in"].is_null());
  EXPECT_EQ(after["history"]["first_seen"], first);
  ASSERT_EQ(after["waivers"].size(), 1u);
  // With C1 out of the schematic, nets is an empty list and not null.
  EXPECT_EQ(after["nets"], Json::array());
  // Comments on its findings come with it.
  Json note = Json::object();
  note["project_root"] = root();
  note["target_type"] = "violation";
  // A comment on a violation is tied to the finding key, which the trace itself supplies.
  note["target_id"] = now["COMPONENT_MISMATCH"]["finding_key"];
  note["author"] = "Mika";
  note["body"] = "second source approved";
  ASSERT_EQ(c->Post("/gate/comment", note.dump(), "application/json")->status, 200);
  // The trace is asked for again, since the earlier answer was taken before the comment was
  // posted.
  EXPECT_EQ(trace("C1")["comments"][0]["body"], "second source approved");

  auto missing = c->Get("/gate/component" + at());
  EXPECT_EQ(missing->status, 400);
  EXPECT_EQ(body_of(missing)["detail"], "reference is required");
}

TEST_F(ReviewEndpoints, TheReviewPackIsADocumentToKeep) {
  const std::string run = checked_run();
  auto pack = c->Get("/gate/report" + query({{"project_root", root()}, {"run_id", run}}));
  ASSERT_EQ(pack->status, 200) << pack->body;
  EXPECT_EQ(pack->get_header_value("Content-Type"), "text/html; charset=utf-8");
  // Sent as an attachment named after the run, so packs saved from different runs do not overwrite
  // each other.
  EXPECT_EQ(pack->get_header_value("Content-Disposition"),
            "attachment; filename=\"review-pack-" + run + ".html\"");
  // With this policy a browser loads nothing for the page unless another directive allows it.
  EXPECT_THAT(pack->get_header_value("Content-Security-Policy"), HasSubstr("default-src 'none'"));
  EXPECT_THAT(pack->body, ::testing::StartsWith("<!DOCTYPE html>"));
  EXPECT_THAT(pack->body, HasSubstr(run));

  auto missing = c->Get("/gate/report" + query({{"project_root", root()}, {"run_id", "run-x"}}));
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(body_of(missing)["detail"], "Run not found: run-x");
}

}  // namespace
}  // namespace murdal::http
