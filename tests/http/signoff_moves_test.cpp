// The approval moves over loopback: POST /gate/signoff/{run_id}/transition
// and /lock answer what the state machine allows with the new record, refuse
// every other move with 409 and the machine's message, and write nothing then.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../support/project_fixture.hpp"
#include "http_fixture.hpp"
#include "signoff/signoff.hpp"

namespace murdal::http {
namespace {

namespace fs = std::filesystem;
using murdal::testing::body_of;
using murdal::testing::keys_of;
using murdal::testing::query;
using murdal::testing::TempDir;
using murdal::testing::TestServer;
using murdal::testing::write_small_project;
using ::testing::ElementsAre;

// Each test gets its own fixture object, and with it a new project and server. The helpers take
// two routes: requests go through the client, while run_in, state_of and records work on the
// signoff folder directly, so an answer can be compared with what was really stored.
class SignoffMoves : public ::testing::Test {
 protected:
  // Members are built before this body runs, so the server is already up when the project is
  // written. That works because each request names its project_root.
  SignoffMoves() { write_small_project(project.path()); }

  std::string root() const { return project.path().string(); }
  fs::path signoff_dir() const { return project.path() / ".murdal" / "signoffs"; }

  // Throws instead of asserting, because a fatal gtest assertion needs a function returning void.
  // The test framework reports the exception as a failure.
  std::string checked_run() {
    Json body = Json::object();
    body["project_root"] = root();
    auto res = c->Post("/gate/check", body.dump(), "application/json");
    if (!res || res->status != 200) throw std::runtime_error("check failed");
    return body_of(res)["run_id"];
  }
  // A fresh run taken along `path` by the store itself.
  std::string run_in(const std::vector<signoff::SignoffState>& path) {
    // Every step must be legal from the one before, starting at pending: a locked run is
    // {APPROVED, LOCKED}, as {LOCKED} alone is a refused move. Using the store keeps the setup
    // independent of the endpoints under test.
    const std::string run = checked_run();
    signoff::SignoffStore store(signoff_dir());
    for (signoff::SignoffState to : path)
      store.transition({.run_id = run, .to_state = to, .reviewer = "setup", .rationale = "setup"});
    return run;
  }
  // The fields are laid over project_root, so a caller could replace it. The run id goes into the
  // path as given, which lets a test send an encoded slash.
  httplib::Result move(const std::string& run, const std::string& endpoint, const Json& fields) {
    Json body = Json::object();
    body["project_root"] = root();
    for (auto it = fields.begin(); it != fields.end(); ++it) body[it.key()] = it.value();
    return c->Post("/gate/signoff/" + run + "/" + endpoint, body.dump(), "application/json");
  }
  // A project without sign-offs may have no folder yet, and iterating over a missing one throws,
  // so that case counts as zero. Each accepted move adds one entry.
  std::size_t records() const {
    if (!fs::exists(signoff_dir())) return 0;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(signoff_dir()), {}));
  }
  std::string state_of(const std::string& run) const {
    auto s = signoff::SignoffStore(signoff_dir()).get_current_state(run);
    return s ? std::string(signoff::to_string(*s)) : "none";
  }

  // The declaration order matters: the client is made from the server, and destruction runs
  // backwards, so the client goes first, then the server, then the folder they used.
  TempDir project;
  TestServer server;
  std::unique_ptr<httplib::Client> c = server.client();
};

using S = signoff::SignoffState;

// A row starts from a new run moved through before. A lock row leaves to_state empty, and a
// refused row needs no decision because the answer holds only a detail.
struct Case {
  std::vector<S> before;
  const char* endpoint;  // "transition" or "lock"
  const char* to_state;  // for "transition"
  const char* rationale;
  int status;
  const char* expected;  // the new state on 200, the detail otherwise
  const char* decision = "";
};

TEST_F(SignoffMoves, TheStateMachineDecidesEachMove) {
  // The decision does not simply repeat the state. Locking keeps approved, rework keeps rejected,
  // and a return to pending reports deferred even after a rejection. Moves the machine forbids
  // give 409. Requests that are wrong in themselves give 400: a rejection with an empty or blank
  // rationale, a state in capitals, an empty state.
  const Case cases[] = {
      {{}, "transition", "approved", "", 200, "approved", "approved"},
      {{}, "transition", "rejected", "Thermal margin too thin", 200, "rejected", "rejected"},
      {{}, "transition", "deferred", "", 200, "deferred", "deferred"},
      {{S::APPROVED}, "transition", "locked", "", 200, "locked", "approved"},
      {{S::APPROVED}, "lock", "", "Released", 200, "locked", "approved"},
      {{S::REJECTED}, "transition", "rework", "", 200, "rework", "rejected"},
      {{S::REJECTED, S::REWORK}, "transition", "pending", "", 200, "pending", "deferred"},
      {{S::DEFERRED}, "transition", "pending", "", 200, "pending", "deferred"},
      {{}, "transition", "locked", "", 409, "Invalid transition: pending → locked"},
      {{}, "transition", "pending", "", 409, "Invalid transition: pending → pending"},
      {{}, "lock", "", "", 409, "Invalid transition: pending → locked"},
      {{S::APPROVED}, "transition", "pending", "", 409, "Invalid transition: approved → pending"},
      {{S::REJECTED}, "transition", "approved", "", 409, "Invalid transition: rejected → approved"},
      {{S::APPROVED, S::LOCKED},
       "transition",
       "pending",
       "",
       409,
       "Invalid transition: locked → pending"},
      {{S::APPROVED, S::LOCKED},
       "transition",
       "rejected",
       "Found a fault",
       409,
       "Invalid transition: locked → rejected"},
      {{S::APPROVED, S::LOCKED}, "lock", "", "", 409, "Invalid transition: locked → locked"},
      {{}, "transition", "rejected", "", 400, "rationale is required to reject a run"},
      {{}, "transition", "rejected", " \t", 400, "rationale is required to reject a run"},
      {{}, "transition", "APPROVED", "", 400, "Invalid state: APPROVED"},
      {{}, "transition", "", "", 400, "to_state and reviewer are required"},
  };
  for (const Case& k : cases) {
    const std::string run = run_in(k.before);
    const std::string was = state_of(run);
    // Counted after run_in, which writes a record for each step of its own; {APPROVED, LOCKED}
    // adds two. All rows share one folder, so only the difference from this count means anything.
    const std::size_t before = records();
    Json fields = Json::object();
    // The lock endpoint has its target in the path, so its body is sent without a state.
    if (std::string(k.endpoint) == "transition") fields["to_state"] = k.to_state;
    fields["reviewer"] = "Kenji Sato";
    fields["rationale"] = k.rationale;
    auto res = move(run, k.endpoint, fields);
    const std::string label = std::string(k.endpoint) + " " + k.to_state + " after " + was;
    ASSERT_TRUE(res) << label;
    EXPECT_EQ(res->status, k.status) << label << ": " << res->body;
    Json body = body_of(res);
    if (k.status == 200) {
      // ElementsAre fixes the order of the keys as well as their names, and an added field fails
      // here too.
      EXPECT_THAT(keys_of(body), ElementsAre("signoff_id", "run_id", "decision", "state",
                                             "reviewer", "timestamp"));
      EXPECT_EQ(body["state"], k.expected) << label;
      EXPECT_EQ(body["decision"], k.decision) << label;
      EXPECT_EQ(body["reviewer"], "Kenji Sato");
      EXPECT_EQ(state_of(run), k.expected) << label;
      EXPECT_EQ(records(), before + 1) << label;
    } else {
      EXPECT_EQ(body["detail"], k.expected) << label;
      EXPECT_EQ(state_of(run), was) << label;
      EXPECT_EQ(records(), before) << label << ": a refused move writes nothing";
    }
  }
}

// Recording a decision is itself a move to pending, which is why the refusal speaks of locked →
// pending although the body says rejected.
TEST_F(SignoffMoves, RecordingADecisionDoesNotReopenALockedRun) {
  const std::string locked = run_in({S::APPROVED, S::LOCKED});
  const std::size_t before = records();
  Json body = Json::object();
  body["project_root"] = root();
  body["run_id"] = locked;
  body["decision"] = "rejected";
  body["reviewer"] = "anyone";
  auto res = c->Post("/gate/signoff", body.dump(), "application/json");
  EXPECT_EQ(res->status, 409);
  EXPECT_EQ(body_of(res)["detail"], "Invalid transition: locked → pending");
  EXPECT_EQ(records(), before);
  EXPECT_EQ(state_of(locked), "locked");

  // An open run still takes a recorded decision, which leaves it pending.
  body["run_id"] = run_in({S::APPROVED});
  // This route takes an approved run back to pending, a step the transition endpoint answers with
  // 409. It also accepts a rejection without a rationale, which the transition endpoint refuses.
  auto open = c->Post("/gate/signoff", body.dump(), "application/json");
  ASSERT_EQ(open->status, 200) << open->body;
  EXPECT_EQ(body_of(open)["state"], "pending");
}

TEST_F(SignoffMoves, MissingRunsAndProjectsAnswerAsTheOtherRecords) {
  Json fields = Json::object();
  fields["to_state"] = "approved";
  fields["reviewer"] = "Kenji Sato";
  for (const char* endpoint : {"transition", "lock"}) {
    auto none = move("run-none", endpoint, fields);
    EXPECT_EQ(none->status, 404) << endpoint;
    EXPECT_EQ(body_of(none)["detail"], "Run not found: run-none");
    // The encoded slash keeps ../manifest within one path segment, so the request still reaches
    // this route, and the id must then match no run.
    EXPECT_EQ(move("..%2Fmanifest", endpoint, fields)->status, 404) << endpoint;
    auto no_reviewer =
        move("run-none", endpoint, Json{{"to_state", "approved"}, {"reviewer", " "}});
    // The run does not exist either, so a 400 shows that the reviewer is checked before the run is
    // looked up. A single space counts as no reviewer.
    EXPECT_EQ(no_reviewer->status, 400) << endpoint;
  }
  // No run was checked in this test, so the folder starts empty and a single stray record would
  // show.
  EXPECT_EQ(records(), 0u);

  Json elsewhere = Json::object();
  elsewhere["project_root"] = (project.path() / "missing").string();
  elsewhere["reviewer"] = "Kenji Sato";
  auto gone = c->Post("/gate/signoff/run-x/lock", elsewhere.dump(), "application/json");
  EXPECT_EQ(gone->status, 404);
  EXPECT_EQ(body_of(gone)["detail"],
            "Project root does not exist: " + elsewhere["project_root"].get<std::string>());
  auto malformed =
      c->Post("/gate/signoff/run-x/transition", R"({"project_root":"x"})", "application/json");
  // A required field that is absent gives 422, whereas one that is present but empty gives 400, as
  // in the table of moves.
  EXPECT_EQ(malformed->status, 422);
}

TEST(SignoffMovesDescription, TheInterfaceDescriptionNamesBothMoves) {
  TestServer server;
  Json doc = body_of(server.client()->Get("/openapi.json"));
  for (const char* path : {"/gate/signoff/{run_id}/transition", "/gate/signoff/{run_id}/lock"}) {
    const Json& op = doc["paths"][path]["post"];
    EXPECT_EQ(op["responses"]["409"]["description"], "Conflict") << path;
    EXPECT_EQ(op["responses"]["200"]["content"]["application/json"]["schema"]["$ref"],
              "#/components/schemas/SignoffResponse");
  }
  // The rationale is not among the required fields because only a rejection needs one; that rule
  // is applied when the request is handled.
  EXPECT_EQ(doc["components"]["schemas"]["TransitionRequest"]["required"],
            Json::array({"project_root", "to_state", "reviewer"}));
}

}  // namespace
}  // namespace murdal::http
