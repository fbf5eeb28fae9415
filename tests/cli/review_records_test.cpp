// diff, waiver and signoff, run as a user would.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../support/project_fixture.hpp"
#include "murdal_process.hpp"
#include "platform/json_text.hpp"

namespace murdal::cli {
namespace {

namespace fs = std::filesystem;
using murdal::testing::Outcome;
using murdal::testing::run_murdal;
using murdal::testing::TempDir;
using murdal::testing::write_small_project;
using ::testing::HasSubstr;

// GoogleTest builds a new fixture for each test, so every test starts with its own project and no
// runs, waivers or signoffs from another.
class ReviewRecords : public ::testing::Test {
 protected:
  // The project member is declared further down but is already constructed when this body runs.
  ReviewRecords() { write_small_project(project.path()); }
  std::string root() const { return project.path().string(); }
  // Returns the id of the run just saved. The exit status is left unchecked because findings may
  // make it nonzero; a check that printed no JSON would fail in the parse.
  std::string check() {
    Outcome o = run_murdal({"check", root(), "--format", "json"});
    return json_text::parse(o.out)["run_id"];
  }
  // For commands that must succeed. A nonzero status is recorded with its standard error, but the
  // parse still follows.
  Json json_of(const std::vector<std::string>& args) {
    Outcome o = run_murdal(args);
    EXPECT_EQ(o.status, 0) << o.err;
    return json_text::parse(o.out);
  }
  TempDir project;
};

// A single run has nothing to be compared with. The second becomes the current run, and since the
// files did not change between them, new_count is 0.
TEST_F(ReviewRecords, DiffNeedsTwoRuns) {
  check();
  Outcome one = run_murdal({"diff", root()});
  EXPECT_EQ(one.status, 1);
  EXPECT_THAT(one.err, HasSubstr("No baseline run found"));
  const std::string second = check();
  Json diff = json_of({"diff", root(), "--format", "json"});
  EXPECT_EQ(diff["current_run_id"], second);
  EXPECT_EQ(diff["new_count"], 0);
}

TEST_F(ReviewRecords, WaiverAddShowRevoke) {
  Json added = json_of({"waiver", "add", root(), "--check-id", "COVERAGE_GAP", "--entity", "D1",
                        "--approved-by", "Mika", "--rationale", "known", "--scope", "project",
                        "--expires-at", "2099-01-01", "--format", "json"});
  const std::string id = added["waiver_id"];
  Json listed = json_of({"waiver", "list", root(), "--format", "json"})["waivers"];
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["scope"], "project");
  EXPECT_EQ(listed[0]["expires_at"], "2099-01-01");
  Json revoked = json_of({"waiver", "revoke", id, root(), "--revoked-by", "Ken", "--reason",
                          "fixed", "--format", "json"});
  EXPECT_EQ(revoked["state"], "revoked");
  // Revoking does not remove the waiver: it can still be shown, with its new state.
  EXPECT_EQ(json_of({"waiver", "show", id, root(), "--format", "json"})["state"], "revoked");
  // An id that was never issued and one that is really a path out of the waiver folder get the
  // same answer.
  for (const char* unknown : {"W-1999-001", "../runs/x"}) {
    Outcome o = run_murdal({"waiver", "show", unknown, root()});
    EXPECT_EQ(o.status, 1);
    EXPECT_THAT(o.err, HasSubstr("Waiver not found: "));
  }
}

TEST_F(ReviewRecords, SignoffThroughTheStateMachine) {
  const std::string run = check();
  Outcome missing = run_murdal({"signoff", "add", root(), "--run-id", "run-none", "--decision",
                                "approved", "--reviewer", "Mika", "--format", "json"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_THAT(missing.err, HasSubstr("Run not found: run-none"));
  // The folder may be absent or empty, and both mean that the refused signoff left no record. The
  // existence test comes first because is_empty throws on a missing path.
  EXPECT_FALSE(fs::exists(project.path() / ".murdal" / "signoffs") &&
               !fs::is_empty(project.path() / ".murdal" / "signoffs"));

  Json added = json_of({"signoff", "add", root(), "--run-id", run, "--decision", "APPROVED",
                        "--reviewer", "Mika", "--format", "json"});
  EXPECT_EQ(added["decision"], "approved");
  // An approved decision alone is not enough to lock: the run must first be moved to approved by a
  // transition.
  Outcome early_lock = run_murdal({"signoff", "lock", run, root(), "--reviewer", "Mika"});
  EXPECT_EQ(early_lock.status, 1);
  json_of({"signoff", "transition", run, root(), "--to", "approved", "--reviewer", "Mika",
           "--format", "json"});
  EXPECT_EQ(
      json_of({"signoff", "lock", run, root(), "--reviewer", "Mika", "--format", "json"})["state"],
      "locked");
  Json status = json_of({"signoff", "status", run, root(), "--format", "json"});
  EXPECT_EQ(status["signoff"]["state"], "locked");
  // The add, the transition and the lock each left a record, which makes 3; the two refused
  // commands left none.
  EXPECT_EQ(json_of({"signoff", "list", root(), "--format", "json"})["signoffs"].size(), 3u);
}

}  // namespace
}  // namespace murdal::cli
