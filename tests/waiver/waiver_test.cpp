/*
 * Pins down how waivers expire, match violations, validate, get their ids and live as JSON files.
 * The plain tests work on Waiver values in memory; those on the fixture go through a WaiverStore
 * over a temporary folder and often check the file on disk as well as the returned value. Time
 * comes from a FixedClock set to kNow, so expiry edges can be tested to the second and generated
 * ids fall in 2026. Picking the active waivers can also write, marking lapsed ones expired, so the
 * order of calls matters in the store tests.
 */
#include "waiver/waiver.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../support/temp_files.hpp"
#include "platform/json_text.hpp"
#include "platform/logging.hpp"

namespace murdal::waiver {
namespace {

namespace fs = std::filesystem;
using murdal::testing::read_text;
using murdal::testing::TempDir;
using murdal::testing::write_text;
using namespace std::chrono;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// 2026-03-01T12:00:00Z.
const TimePoint kNow = TimePoint{sys_days{year{2026} / 3 / 1}} + hours{12};

// Builds a waiver that passes validation, so a test changes just the field it is about. Scope and
// status keep their defaults, entity and active, and with no expiry it stays active until a test
// says otherwise.
Waiver make(const std::string& id, const std::string& check,
            std::optional<std::string> entity = std::nullopt) {
  Waiver w;
  w.waiver_id = id;
  w.check_id = check;
  w.entity_id = std::move(entity);
  w.rationale = "ok";
  w.approved_by = "lead";
  w.created_at = "2026-01-01T00:00:00+00:00";
  return w;
}

// The expiry must be strictly later than now for a waiver to stay active. Times are compared as
// instants, so 21:00 at +09:00 equals 12:00 UTC and has lapsed, while a bare date counts from its
// midnight.
TEST(Waiver, ExpiryAtAndAfterNow) {
  FixedClock clock(kNow);
  struct Case {
    std::optional<std::string> expires_at;
    bool active;
  };
  const Case cases[] = {
      {std::nullopt, true},
      {"", true},
      {"2026-03-01T12:00:00+00:00", false},  // at now: expired
      {"2026-03-01T12:00:01+00:00", true},   // one second later: active
      {"2026-03-01T21:00:00+09:00", false},  // the same instant, another offset
      {"2026-03-01T12:00:00Z", false},
      {"2026-03-01T12:00:01", true},  // no offset: UTC
      {"2026-03-01", false},          // midnight UTC
      {"2026-03-02", true},
      {"next spring", true},  // not a date: never expires by time
  };
  for (const auto& c : cases) {
    Waiver w = make("W-2026-001", "COVERAGE_GAP");
    w.expires_at = c.expires_at;
    EXPECT_EQ(w.is_active(clock), c.active) << c.expires_at.value_or("<none>");
  }
  // Status is decisive on its own: this waiver has no expiry to lapse, yet revoking it makes it
  // inactive.
  Waiver revoked = make("W-2026-001", "COVERAGE_GAP");
  revoked.status = WaiverStatus::REVOKED;
  EXPECT_FALSE(revoked.is_active(clock));
}

// The check id must always match exactly; what else counts depends on the scope. In entity scope
// the entities are compared only when both sides name one, so a waiver for R1 also covers a
// violation that names no entity.
TEST(Waiver, Matching) {
  Waiver r1 = make("W", "COVERAGE_GAP", "R1");
  EXPECT_TRUE(r1.matches_violation("COVERAGE_GAP", "R1", std::nullopt));
  EXPECT_FALSE(r1.matches_violation("COVERAGE_GAP", "R2", std::nullopt));
  EXPECT_TRUE(r1.matches_violation("COVERAGE_GAP", std::nullopt, std::nullopt));
  EXPECT_TRUE(r1.matches_violation("COVERAGE_GAP", "", std::nullopt));
  EXPECT_FALSE(r1.matches_violation("coverage_gap", "R1", std::nullopt));  // exact check id
  Waiver any = make("W", "COVERAGE_GAP");
  EXPECT_TRUE(any.matches_violation("COVERAGE_GAP", "R2", std::nullopt));

  // Baseline scope ignores the entity: a waiver holding R1 covers R9 in its own baseline but not
  // R1 in another. When the caller gives no baseline, there is nothing to compare and the waiver
  // matches.
  Waiver base = make("W", "COVERAGE_GAP", "R1");
  base.scope = WaiverScope::BASELINE;
  base.baseline_id = "B-20260301-001";
  EXPECT_TRUE(base.matches_violation("COVERAGE_GAP", "R9", std::string("B-20260301-001")));
  EXPECT_FALSE(base.matches_violation("COVERAGE_GAP", "R1", std::string("B-20260301-002")));
  EXPECT_TRUE(base.matches_violation("COVERAGE_GAP", "R1", std::nullopt));

  // Project scope ignores both entity and baseline, leaving the check id as the only bar.
  Waiver project = make("W", "COVERAGE_GAP", "R1");
  project.scope = WaiverScope::PROJECT;
  EXPECT_TRUE(project.matches_violation("COVERAGE_GAP", "R7", std::string("B-x")));
  EXPECT_FALSE(project.matches_violation("ORPHAN_FMEA", "R1", std::nullopt));
}

TEST(Waiver, ValidationAndWarnings) {
  struct Case {
    std::function<void(Waiver&)> change;
    const char* message;
  };
  const Case cases[] = {
      {[](Waiver& w) { w.waiver_id = ""; }, "waiver_id is required"},
      {[](Waiver& w) { w.check_id = ""; }, "check_id is required"},
      {[](Waiver& w) { w.approved_by = " \t"; },
       "approved_by is required (who approved this waiver?)"},
      {[](Waiver& w) { w.rationale = "   "; },
       "rationale is required (why is this violation acceptable?)"},
  };
  // Each case spoils one field of a valid waiver, so the message can only come from that field. An
  // exception of another type is not caught here and fails the test.
  for (const auto& c : cases) {
    Waiver w = make("W-2026-001", "COVERAGE_GAP");
    c.change(w);
    try {
      validate_waiver(w);
      ADD_FAILURE() << "accepted: " << c.message;
    } catch (const WaiverValidationError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }

  EXPECT_TRUE(validate_waiver(make("W-2026-001", "COVERAGE_GAP", "R1")).empty());
  // Warnings are returned rather than thrown: a project waiver with an entity and no expiry is
  // still accepted, with one warning for each. The size is asserted first because the lines below
  // index into the list.
  Waiver project = make("W-2026-001", "COVERAGE_GAP", "R1");
  project.scope = WaiverScope::PROJECT;
  auto warnings = validate_waiver(project);
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0].to_string(),
            "[PROJECT_NO_EXPIRY] PROJECT scope waiver without expires_at is dangerous. Consider "
            "setting an expiration date to limit blast radius.");
  EXPECT_EQ(warnings[1].code, "PROJECT_WITH_ENTITY");
  EXPECT_EQ(WaiverValidationWarning({"C", "it's"}).repr(),
            "WaiverValidationWarning(code='C', message='it\\'s')");
}

// The next id is the highest number used in the clock's year plus one, so gaps are not refilled:
// 007 gives 008. Ids from other years and tails that are not numbers are passed over. Three digits
// is a minimum width, so 999 is followed by 1000.
TEST(Waiver, IdsPerYear) {
  FixedClock clock(kNow);
  EXPECT_EQ(generate_waiver_id({}, clock), "W-2026-001");
  EXPECT_EQ(generate_waiver_id({"W-2026-007", "W-2026-abc", "W-2025-099", "W-2026-"}, clock),
            "W-2026-008");
  EXPECT_EQ(generate_waiver_id({"W-2026-999"}, clock), "W-2026-1000");
  EXPECT_EQ(generate_waiver_id({"W-2025-012"}, clock), "W-2026-001");
}

TEST(Waiver, JsonForm) {
  FixedClock clock(kNow);
  Waiver w = make("W-2026-001", "COVERAGE_GAP", "R1");
  w.expires_at = "2026-06-30";
  // Comparing the dumped text fixes the key order as well as the values, and shows that an unset
  // baseline is written as null instead of being left out.
  EXPECT_EQ(w.to_dict().dump(),
            R"({"waiver_id":"W-2026-001","check_id":"COVERAGE_GAP","entity_id":"R1",)"
            R"("rationale":"ok","approved_by":"lead","created_at":"2026-01-01T00:00:00+00:00",)"
            R"("expires_at":"2026-06-30","scope":"entity","status":"active","baseline_id":null})");
  EXPECT_EQ(Waiver::from_dict(w.to_dict(), clock), w);

  // Loading is laxer than validation: an empty object loads without an error, although its
  // required fields are missing. Unknown scope or status words do throw, and the case counts,
  // since "active" is the written form and "ACTIVE" is refused.
  Waiver bare = Waiver::from_dict(Json::object(), clock);
  EXPECT_EQ(bare.created_at, "2026-03-01T12:00:00+00:00");  // filled in memory
  EXPECT_EQ(bare.scope, WaiverScope::ENTITY);
  EXPECT_FALSE(bare.entity_id);
  EXPECT_THROW(Waiver::from_dict({{"scope", "global"}}, clock), models::ValueError);
  EXPECT_THROW(Waiver::from_dict({{"status", "ACTIVE"}}, clock), models::ValueError);
}

// Notices cover waivers already expired and those expiring within seven days, the last instant
// included: from noon on 1 March, noon on 8 March is in and one second later is out. Revoked
// waivers and those without an expiry give none.
TEST(Waiver, ExpiryNotices) {
  FixedClock clock(kNow);
  std::vector<Waiver> waivers;
  auto add = [&](const std::string& id, std::optional<std::string> expires,
                 WaiverStatus status = WaiverStatus::ACTIVE) {
    Waiver w = make(id, "COVERAGE_GAP", "D1");
    w.expires_at = std::move(expires);
    w.status = status;
    waivers.push_back(w);
  };
  add("W-1", "2026-02-28", WaiverStatus::EXPIRED);
  add("W-2", "2026-03-08T12:00:00Z");  // exactly seven days ahead
  add("W-3", "2026-03-08T12:00:01Z");  // just beyond
  add("W-4", std::nullopt);
  add("W-5", "2026-03-01T11:00:00Z");  // lapsed, not yet marked
  add("W-6", "2026-02-01", WaiverStatus::REVOKED);
  auto notices = expiry_notices(waivers, std::string("B-1"), clock);
  ASSERT_EQ(notices.size(), 3u);
  EXPECT_EQ(notices[0].message(),
            "Waiver W-1 (COVERAGE_GAP D1) expired at 2026-02-28; it no longer covers its findings");
  EXPECT_EQ(notices[1].message(), "Waiver W-2 (COVERAGE_GAP D1) expires at 2026-03-08T12:00:00Z");
  // W-5 is still marked active, so its expired flag comes from comparing its date with the clock,
  // not from its status.
  EXPECT_EQ(notices[2].waiver_id, "W-5");
  EXPECT_TRUE(notices[2].expired);
}

// Members are built in the order declared and destroyed in reverse, so keep it: state needs dir,
// and store needs both state and clock. The store goes on reading this same clock, which lets a
// test move time forward after construction. Each test gets its own fixture object and so its own
// folder.
class WaiverStoreTest : public ::testing::Test {
 protected:
  TempDir dir;
  FixedClock clock{kNow};
  fs::path state = dir.path() / ".murdal";
  WaiverStore store{state / "waivers", clock};
};

TEST_F(WaiverStoreTest, CreateGetListRevoke) {
  Waiver first = store.create(
      {.check_id = "COVERAGE_GAP", .entity_id = "D1", .rationale = "ok", .approved_by = "lead"});
  EXPECT_EQ(first.waiver_id, "W-2026-001");
  EXPECT_EQ(first.created_at, "2026-03-01T12:00:00+00:00");
  Waiver second = store.create(
      {.check_id = "ORPHAN_FMEA", .rationale = "ok", .approved_by = "qa", .scope = "project"});
  EXPECT_EQ(second.waiver_id, "W-2026-002");
  EXPECT_EQ(json_text::parse(read_text(state / "waivers" / "W-2026-001.json")), first.to_dict());
  EXPECT_EQ(store.get("W-2026-002"), second);
  EXPECT_FALSE(store.get("W-2026-404"));
  EXPECT_FALSE(store.get("../manifest"));
  ASSERT_EQ(store.list_all().size(), 2u);

  // Both calls fail before a file is written: an unknown scope word as a ValueError, a blank
  // rationale as a validation error.
  EXPECT_THROW(
      store.create({.check_id = "X", .rationale = "ok", .approved_by = "a", .scope = "all"}),
      models::ValueError);
  EXPECT_THROW(store.create({.check_id = "X", .rationale = " ", .approved_by = "a"}),
               WaiverValidationError);
  EXPECT_EQ(store.list_all().size(), 2u);  // nothing written

  auto revoked = store.revoke("W-2026-001", "obsolete");
  ASSERT_TRUE(revoked);
  EXPECT_EQ(revoked->rationale, "ok [REVOKED: obsolete]");
  // Revoking again is allowed and appends the reason a second time, so repeated calls do change
  // the stored rationale.
  EXPECT_EQ(store.revoke("W-2026-001", "obsolete")->rationale,
            "ok [REVOKED: obsolete] [REVOKED: obsolete]");
  EXPECT_EQ(store.get("W-2026-001")->status, WaiverStatus::REVOKED);
  EXPECT_FALSE(store.revoke("W-2026-404"));
  EXPECT_FALSE(fs::exists(state / "waivers" / "W-2026-404.json"));

  // Saving fills an empty created_at from the clock, so the file carries a stamp even when the
  // caller gave none.
  Waiver unstamped = make("W-2026-010", "ORPHAN_FMEA");
  unstamped.created_at.clear();
  store.save(unstamped);
  EXPECT_EQ(store.get("W-2026-010")->created_at, "2026-03-01T12:00:00+00:00");
}

TEST_F(WaiverStoreTest, ActiveSelectionExpiresAndFiltersByBaseline) {
  auto add = [&](const std::string& id, WaiverScope scope, std::optional<std::string> baseline,
                 std::optional<std::string> expires = std::nullopt) {
    Waiver w = make(id, "COVERAGE_GAP");
    w.scope = scope;
    w.baseline_id = std::move(baseline);
    w.expires_at = std::move(expires);
    store.save(w);
  };
  // Asked for baseline B-20260301-001, W-2026-001 drops out as it is tied to another. W-2026-002
  // names no baseline and stays, and W-2026-003 stays because entity scope disregards its baseline
  // here.
  add("W-2026-001", WaiverScope::BASELINE, "B-20260301-002");
  add("W-2026-002", WaiverScope::BASELINE, std::nullopt);
  add("W-2026-003", WaiverScope::ENTITY, "B-other");
  add("W-2026-004", WaiverScope::PROJECT, std::nullopt, "2026-03-01T12:00:00Z");  // expires now
  add("W-2026-005", WaiverScope::PROJECT, std::nullopt, "2026-03-01T12:00:01Z");

  EXPECT_TRUE(store.get_expired_waivers().empty());  // not expired until a selection runs
  std::vector<std::string> ids;
  for (const auto& w : store.get_active_waivers(std::string("B-20260301-001")))
    ids.push_back(w.waiver_id);
  EXPECT_THAT(ids, ElementsAre("W-2026-002", "W-2026-003", "W-2026-005"));
  EXPECT_EQ(store.get("W-2026-004")->status, WaiverStatus::EXPIRED);
  ASSERT_EQ(store.get_expired_waivers().size(), 1u);

  // Without auto expiry a lapsed waiver is left out but its file is kept as is.
  clock.set(kNow + seconds{5});
  // Without a baseline to filter by, W-2026-001 now counts too, with 002 and 003 making three.
  // W-2026-004 was marked expired above, and 005 lapsed four seconds ago.
  EXPECT_EQ(store.get_active_waivers(std::nullopt, /*auto_expire=*/false).size(), 3u);
  EXPECT_EQ(store.get("W-2026-005")->status, WaiverStatus::ACTIVE);
}

// Sorts waivers by id into three lists. The lapsed one lands in expired rather than unmatched,
// though no violation names its check either.
TEST_F(WaiverStoreTest, MatchViolations) {
  store.save(make("W-2026-001", "COVERAGE_GAP", "D1"));
  store.save(make("W-2026-002", "SAFETY_NO_TEST"));
  Waiver lapsed = make("W-2026-003", "ORPHAN_FMEA");
  lapsed.expires_at = "2026-01-01";
  store.save(lapsed);
  models::Violation gap({.check_id = "COVERAGE_GAP", .entity_id = "D1"});
  WaiverMatch m = store.match_violations({gap});
  EXPECT_THAT(m.matched, ElementsAre("W-2026-001"));
  EXPECT_THAT(m.unmatched, ElementsAre("W-2026-002"));
  EXPECT_THAT(m.expired, ElementsAre("W-2026-003"));
}

TEST_F(WaiverStoreTest, UnreadableFilesAreNamedSkippedAndKeepTheirNumber) {
  store.save(make("W-2026-001", "COVERAGE_GAP"));
  write_text(state / "waivers" / "W-2026-002.json", "{ torn");
  write_text(state / "waivers" / ".waiver_abcdefgh.tmp", "{}");
  // The capture has to be open before the call that logs, or the warning would be missed.
  logging::Capture log;
  EXPECT_EQ(store.list_all().size(), 1u);
  EXPECT_THAT(log.text(), HasSubstr("[WARNING] src.waiver.store: Skipping waiver file " +
                                    (state / "waivers" / "W-2026-002.json").string() + ": "));
  EXPECT_FALSE(store.get("W-2026-002"));
  // Numbering goes by file names, not by what could be read, so the torn W-2026-002 still holds
  // its number.
  Waiver next = store.create({.check_id = "A", .rationale = "ok", .approved_by = "a"});
  EXPECT_EQ(next.waiver_id, "W-2026-003");  // the damaged file is not overwritten
  EXPECT_EQ(read_text(state / "waivers" / "W-2026-002.json"), "{ torn");
  EXPECT_THROW(
      store.create(
          {.check_id = "A", .rationale = "ok", .approved_by = "a", .waiver_id = "W-2026-002"}),
      state::StateStoreError);  // a new waiver never replaces another

  // Text that is not JSON is skipped with a warning, but readable JSON with an unknown status
  // stops the whole listing with an error.
  write_text(state / "waivers" / "W-2026-009.json",
             R"({"waiver_id": "W-2026-009", "status": "gone"})");
  EXPECT_THROW(store.list_all(), models::ValueError);
}

// People copy waiver files by hand: a copy still saying the original's id is
// no waiver, and neither its expiry nor a revocation by its name touches the
// original.
TEST_F(WaiverStoreTest, ACopyNamingAnotherWaiverNeverRewritesIt) {
  store.save(make("W-2026-001", "COVERAGE_GAP"));
  const fs::path original = state / "waivers" / "W-2026-001.json";
  const std::string original_text = read_text(original);
  // This copy has lapsed but still says W-2026-001. If it were taken as a waiver, marking it
  // expired would be saved under that id, over the original.
  Json copy = json_text::parse(original_text);
  copy["expires_at"] = "2026-01-01";
  write_text(state / "waivers" / "W-2026-002.json", json_text::to_text(copy));
  write_text(state / "waivers" / "W-2026-003.json", original_text);

  logging::Capture log;
  std::vector<std::string> active;
  for (const Waiver& w : store.get_active_waivers()) active.push_back(w.waiver_id);
  EXPECT_THAT(active, ElementsAre("W-2026-001"));
  EXPECT_THAT(log.text(), HasSubstr((state / "waivers" / "W-2026-002.json").string() +
                                    ": it holds waiver_id \"W-2026-001\", not its file name"));
  EXPECT_FALSE(store.revoke("W-2026-003", "obsolete"));
  EXPECT_EQ(read_text(original), original_text);
  EXPECT_EQ(read_text(state / "waivers" / "W-2026-003.json"), original_text);
  // The refused copies still hold 002 and 003 by file name, so the next new waiver is 004.
  EXPECT_EQ(store.create({.check_id = "A", .rationale = "ok", .approved_by = "a"}).waiver_id,
            "W-2026-004");
}

// Reading waivers takes no lock (a read-only checkout has none to take); a
// lapsed waiver that cannot be marked expired is still left out, and said so.
TEST_F(WaiverStoreTest, ReadingNeedsNoLock) {
  Waiver lapsed = make("W-2026-001", "COVERAGE_GAP");
  lapsed.expires_at = "2026-01-01";
  store.save(lapsed);
  store.save(make("W-2026-002", "ORPHAN_FMEA"));
  // Both saves come first, while the lock can still be taken. The old lock file must go before a
  // directory can be made under its name.
  fs::remove(state / ".lock");
  fs::create_directory(state / ".lock");  // no lock can be taken
  logging::Capture log;
  EXPECT_EQ(store.list_all().size(), 2u);
  std::vector<std::string> active;
  for (const Waiver& w : store.get_active_waivers()) active.push_back(w.waiver_id);
  EXPECT_THAT(active, ElementsAre("W-2026-002"));
  EXPECT_THAT(log.text(), HasSubstr("Waiver W-2026-001 has expired but cannot be marked so in "));
  // The file still says active because the mark could not be written; the selection left the
  // waiver out on its date alone.
  EXPECT_EQ(store.get("W-2026-001")->status, WaiverStatus::ACTIVE);
}

}  // namespace
}  // namespace murdal::waiver
