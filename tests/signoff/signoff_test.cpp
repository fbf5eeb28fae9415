/*
 * Checks three layers of signoff: the table of allowed state changes, the JSON form of one record,
 * and a store that keeps each record in its own file. A run has no stored state of its own; the
 * store reads it from the run's latest record, so a change of state is one more file. Latest means
 * the greatest timestamp, and on a tie the earlier file wins. The store tests run on a clock that
 * stands still, so a test must move it before each further write to the same run.
 */
#include "signoff/signoff.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../support/temp_files.hpp"
#include "models/canonical.hpp"
#include "platform/json_text.hpp"

namespace murdal::signoff {
namespace {

namespace fs = std::filesystem;
using murdal::testing::read_text;
using murdal::testing::TempDir;
using murdal::testing::write_text;
using namespace std::chrono;
using S = SignoffState;

// Noon UTC on 1 March 2026. The timestamps in the expected JSON and the year in the "S-2026-" ids
// follow from this value, so they have to change together.
const TimePoint kNow = TimePoint{sys_days{year{2026} / 3 / 1}} + hours{12};

TEST(Transitions, TheWholeTable) {
  // The order inside each vector counts too: the comparison with VALID_TRANSITIONS() at the end
  // matches the targets element by element.
  const std::map<S, std::vector<S>> allowed = {
      {S::PENDING, {S::APPROVED, S::REJECTED, S::DEFERRED}},
      {S::APPROVED, {S::LOCKED}},
      {S::REJECTED, {S::REWORK}},
      {S::DEFERRED, {S::PENDING}},
      {S::REWORK, {S::PENDING}},
      {S::LOCKED, {}},
  };
  // Six states give 36 ordered pairs, self-transitions included: 7 are in the table and the other
  // 29 must throw. A state listed here also needs a row in the table, since at() throws for a
  // missing key.
  const S all[] = {S::PENDING, S::APPROVED, S::REJECTED, S::DEFERRED, S::LOCKED, S::REWORK};
  for (S from : all) {
    for (S to : all) {
      const auto& ok = allowed.at(from);
      if (std::find(ok.begin(), ok.end(), to) != ok.end()) {
        EXPECT_TRUE(validate_transition(from, to)) << to_string(from) << " -> " << to_string(to);
      } else {
        // ADD_FAILURE records the miss and lets the loop go on, so one run reports every wrong
        // pair; FAIL would leave the test at the first.
        try {
          validate_transition(from, to);
          ADD_FAILURE() << "allowed: " << to_string(from) << " -> " << to_string(to);
        } catch (const SignoffStateError& e) {
          EXPECT_EQ(std::string(e.what()), "Invalid transition: " + std::string(to_string(from)) +
                                               " \u2192 " + std::string(to_string(to)));
        }
      }
    }
  }
  EXPECT_EQ(VALID_TRANSITIONS(), allowed);
}

TEST(SignoffRecord, JsonForm) {
  FixedClock clock(kNow);
  // The fields are set by position, and state comes after timestamp here, while the JSON form puts
  // it right after decision.
  SignoffRecord r{"S-2026-001",       "run-1",        SignoffDecision::APPROVED,
                  "jane@example.com", "fine",         "2026-03-01T12:00:00+00:00",
                  S::APPROVED,        {"W-2026-001"}, {"re-test"}};
  // Comparing the dumped text rather than the objects pins the key order as well as the values.
  EXPECT_EQ(r.to_dict().dump(),
            R"({"signoff_id":"S-2026-001","run_id":"run-1","decision":"approved",)"
            R"("state":"approved","reviewer":"jane@example.com","rationale":"fine",)"
            R"("timestamp":"2026-03-01T12:00:00+00:00","waiver_refs":["W-2026-001"],)"
            R"("conditions":["re-test"]})");
  EXPECT_EQ(SignoffRecord::from_dict(r.to_dict(), clock), r);
  // A record with no fields still reads: it comes out deferred and pending, with the clock filling
  // in the timestamp.
  SignoffRecord bare = SignoffRecord::from_dict(Json::object(), clock);
  EXPECT_EQ(bare.decision, SignoffDecision::DEFERRED);
  EXPECT_EQ(bare.state, S::PENDING);
  EXPECT_EQ(bare.timestamp, "2026-03-01T12:00:00+00:00");  // read without one: the time of reading
  // A missing state takes the default, but one that is present and unknown is an error, so a
  // misspelt state can't pass as pending.
  EXPECT_THROW(SignoffRecord::from_dict({{"state", "closed"}}, clock), models::ValueError);
}

// Members are built in the order of declaration: state needs dir, and store needs both state and
// clock, so these lines can't be reordered.
class SignoffStoreTest : public ::testing::Test {
 protected:
  // Every record gets its own microsecond, as it would in real time.
  SignoffRecord step(S to) {
    // With equal timestamps the earlier file would stay the latest. After REJECTED, a REWORK
    // record of the same microsecond would go unseen, and the next step to PENDING would be
    // refused as coming from REJECTED.
    clock.set(clock.now() + microseconds{1});
    return store.transition({.run_id = "run-1", .to_state = to, .reviewer = "jane"});
  }

  TempDir dir;
  FixedClock clock{kNow};
  fs::path state = dir.path() / ".murdal";
  SignoffStore store{state / "signoffs", clock};
};

TEST_F(SignoffStoreTest, ApproveLockAndNothingAfter) {
  EXPECT_FALSE(store.get_current_state("run-1"));
  SignoffRecord approved = step(S::APPROVED);  // a run without records counts as pending
  EXPECT_EQ(approved.signoff_id, "S-2026-001");
  EXPECT_EQ(approved.decision, SignoffDecision::APPROVED);
  EXPECT_EQ(approved.state, S::APPROVED);
  // The file is named after the signoff id and holds just what to_dict() gives.
  EXPECT_EQ(json_text::parse(read_text(state / "signoffs" / "S-2026-001.json")),
            approved.to_dict());

  try {
    step(S::PENDING);
    FAIL() << "no error";
  } catch (const SignoffStateError& e) {
    EXPECT_STREQ(e.what(), "Invalid transition: approved \u2192 pending");
  }
  EXPECT_EQ(store.list_all().size(), 1u);  // nothing written

  // lock() is called directly and not through step(), so the clock has to be moved by hand for the
  // lock to become the latest record.
  clock.set(clock.now() + microseconds{1});
  // Locking changes only the state; the record keeps the approved decision that led to it.
  SignoffRecord locked = store.lock("run-1", "lead", "released");
  EXPECT_EQ(locked.decision, SignoffDecision::APPROVED);
  EXPECT_EQ(locked.state, S::LOCKED);
  EXPECT_EQ(store.get_current_state("run-1"), S::LOCKED);
  for (S to : {S::PENDING, S::APPROVED, S::REWORK}) EXPECT_THROW(step(to), SignoffStateError);
}

TEST_F(SignoffStoreTest, ReworkPathAndDecisions) {
  std::vector<SignoffDecision> decisions;
  // Each step starts from the record the one before it wrote, so the list must follow the table:
  // rejected, rework, pending, deferred, pending.
  for (S to : {S::REJECTED, S::REWORK, S::PENDING, S::DEFERRED, S::PENDING})
    decisions.push_back(step(to).decision);
  // REWORK has no decision of its own and is recorded as REJECTED, while a return to PENDING is
  // recorded as DEFERRED.
  EXPECT_EQ(decisions,
            (std::vector<SignoffDecision>{SignoffDecision::REJECTED, SignoffDecision::REJECTED,
                                          SignoffDecision::DEFERRED, SignoffDecision::DEFERRED,
                                          SignoffDecision::DEFERRED}));
  EXPECT_EQ(store.get_current_state("run-1"), S::PENDING);
  EXPECT_EQ(store.get_by_run_id("run-1").size(), 5u);
  EXPECT_TRUE(store.get_by_run_id("run-2").empty());
}

TEST_F(SignoffStoreTest, CreateRecordsADecisionWithoutMovingTheState) {
  step(S::APPROVED);
  clock.set(clock.now() + microseconds{1});
  // create() isn't held to the transition table. The new record is pending whatever came before,
  // and as the latest one it makes the approved run read as pending, a move transition() would
  // refuse.
  SignoffRecord r = store.create({.run_id = "run-1", .decision = "approved", .reviewer = "qa"});
  EXPECT_EQ(r.state, S::PENDING);
  EXPECT_EQ(store.get_current_state("run-1"), S::PENDING);
  EXPECT_EQ(store.get_latest_for_run("run-1")->decision, SignoffDecision::APPROVED);
  // Decision names are matched with their case, so "Approved" isn't "approved".
  EXPECT_THROW(store.create({.run_id = "run-1", .decision = "Approved", .reviewer = "qa"}),
               models::ValueError);
}

TEST_F(SignoffStoreTest, LatestByTimestampThenFileOrder) {
  write_text(state / "signoffs" / "S-2026-001.json",
             R"({"signoff_id":"S-2026-001","run_id":"run-1","state":"approved",)"
             R"("decision":"approved","timestamp":"2026-03-01T12:00:05+00:00"})");
  write_text(state / "signoffs" / "S-2026-002.json",
             R"({"signoff_id":"S-2026-002","run_id":"run-1","state":"rejected",)"
             R"("decision":"rejected","timestamp":"2026-03-01T12:00:01+00:00"})");
  write_text(state / "signoffs" / "S-2026-003.json",
             R"({"signoff_id":"S-2026-003","run_id":"run-1","state":"deferred",)"
             R"("decision":"deferred","timestamp":"2026-03-01T12:00:05+00:00"})");
  write_text(state / "signoffs" / "S-2026-004.json", "not json");
  // Records 001 and 003 share second 05 and 002 is older at second 01. The tie goes to 001, the
  // first in file order, though 003 has the higher number.
  EXPECT_EQ(store.get_latest_for_run("run-1")->signoff_id, "S-2026-001");
  EXPECT_EQ(store.list_all().size(), 3u);
  EXPECT_EQ(store._generate_id(), "S-2026-005");  // the unreadable file keeps its number
}

TEST_F(SignoffStoreTest, IdsCountAcrossRunsAndRestartEachYear) {
  write_text(
      state / "signoffs" / "S-2025-012.json",
      R"({"signoff_id":"S-2025-012","run_id":"run-0","timestamp":"2025-12-31T00:00:00+00:00"})");
  // Only ids of the clock's year count, so 012 from 2025 doesn't lead to 013. The next call gets
  // 002 although it is for another run, as the sequence belongs to the folder.
  EXPECT_EQ(store.create({.run_id = "run-1", .decision = "deferred", .reviewer = "a"}).signoff_id,
            "S-2026-001");
  EXPECT_EQ(store.create({.run_id = "run-2", .decision = "rejected", .reviewer = "b"}).signoff_id,
            "S-2026-002");
}

}  // namespace
}  // namespace murdal::signoff
