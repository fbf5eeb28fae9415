/*
 * Exercises StateStore against a real temporary project folder: runs and baselines are saved as
 * JSON files under .murdal, indexed by manifest.json, then read back, listed, damaged, linked
 * elsewhere or rebuilt. StoreTest supplies the folder, a clock that moves only when a test sets
 * it, and store(), which opens a new StateStore on the same folder so that a check sees what
 * reached the disk. Results therefore depend on the order of saves and clock changes within a
 * test. The last two tests need no folder: they feed artifacts straight to the functions that
 * derive a verdict and a run record.
 */
#include "state/store.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "../support/temp_files.hpp"

namespace {

namespace fs = std::filesystem;
using murdal::FixedClock;
using murdal::Json;
using murdal::TimePoint;
using murdal::testing::read_text;
using murdal::testing::TempDir;
using murdal::testing::write_text;
using namespace murdal::state;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

TimePoint day(int d, int seconds = 0, int micros = 0) {
  using namespace std::chrono;
  return sys_days{year{2026} / 3 / d} + std::chrono::seconds{seconds} +
         std::chrono::microseconds{micros};
}

// The run_id and timestamp are dated January while the test clock stands in March, so a stamped
// artifact can be told from an unstamped one.
Json artifact(long long score = 90, const std::string& verdict = "PASS", int violations = 0) {
  Json a = {{"schema_version", "0.4"},
            {"run_id", "run-20260101-000000-abcdef"},
            {"timestamp", "2026-01-01T00:00:00+00:00"},
            {"tool_version", "0.4.0"},
            {"project",
             {{"name", "demo"},
              {"project_id", nullptr},
              {"baseline_id", nullptr},
              {"change_id", nullptr}}},
            {"scoring", {{"score", score}}},
            {"violations", Json::array()},
            {"gate_verdict", {{"verdict", verdict}, {"requires_human_signoff", false}}},
            {"score", score}};
  for (int i = 0; i < violations; ++i) a["violations"].push_back({{"check_id", "COVERAGE_GAP"}});
  return a;
}

class StoreTest : public ::testing::Test {
 protected:
  TempDir dir;
  FixedClock clock{day(15)};
  // The store follows the fixture's clock rather than a copy: tests call clock.set() after store()
  // and later saves take the new time.
  StateStore store() { return StateStore(dir.path(), clock); }
  fs::path murdal() const { return dir.path() / ".murdal"; }
};

// A cloned project may carry the state folder or one of its folders as a
// symlink; nothing may be written through it.
TEST_F(StoreTest, RefusesStateFoldersThatAreSymlinks) {
  for (const char* linked : {".murdal", ".murdal/runs", ".murdal/baselines"}) {
    SCOPED_TRACE(linked);
    TempDir outside;
    // remove_all deletes a link left by the previous round itself and does not follow it.
    fs::remove_all(murdal());
    fs::create_directories((dir.path() / linked).parent_path());
    fs::create_directory_symlink(outside.path(), dir.path() / linked);
    Json a = artifact();
    try {
      store().save_run(a, "P");
      FAIL() << "saved through a symlink";
    } catch (const StateStoreError& e) {
      EXPECT_THAT(e.what(), HasSubstr("Refusing to write through a symbolic link: "));
    }
    // Refusal has to come before the first write: not even a temporary file may land behind the
    // link.
    EXPECT_TRUE(fs::is_empty(outside.path()));
    // Nor is anything read through it.
    write_text(outside.path() / "manifest.json", R"({"latest_run_id": "run-x"})");
    write_text(outside.path() / "run-x.json", "{}");
    write_text(outside.path() / "runs" / "run-x.json", "{}");
    // The manifest lies directly in .murdal, so only a link at that level puts it out of reach.
    if (std::string(linked) == ".murdal") {
      EXPECT_THROW(store().load_manifest(), StateStoreError);
    }
    // With only baselines linked, runs is a real folder and get_run has no reason to refuse.
    // rebuild_index scans both folders, so it must fail in each of the three rounds.
    if (std::string(linked) != ".murdal/baselines") {
      EXPECT_THROW(store().get_run("run-x"), StateStoreError);
    }
    EXPECT_THROW(store().rebuild_index(), StateStoreError);
  }
}

TEST_F(StoreTest, WritesRemoveStaleTemporaryFiles) {
  fs::create_directories(murdal() / "runs");
  // Two marks make a file stale: the .murdal_ prefix with a .tmp ending, and age. notes.tmp is old
  // but lacks the prefix, the fresh one has the prefix but is new, and both must survive.
  const fs::path stale[] = {murdal() / ".murdal_abcdefgh.tmp", murdal() / "runs/.murdal_x.tmp"};
  const fs::path fresh = murdal() / "runs/.murdal_fresh123.tmp";
  const fs::path other = murdal() / "runs/notes.tmp";
  for (const fs::path& p : stale) {
    write_text(p, "{");
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(1));
  }
  write_text(fresh, "{");  // may belong to a writer at work
  write_text(other, "x");
  fs::last_write_time(other, fs::file_time_type::clock::now() - std::chrono::hours(1));
  Json a = artifact();
  store().save_run(a, "P");
  for (const fs::path& p : stale) EXPECT_FALSE(fs::exists(p)) << p;
  EXPECT_TRUE(fs::exists(fresh));
  EXPECT_TRUE(fs::exists(other));
}

TEST_F(StoreTest, FirstSaveCreatesLayoutAndStampsArtifact) {
  Json a = artifact(72, "WARN", 3);
  InputHashes hashes{{"bom", std::string(64, 'a')}, {"fmea", std::string(64, 'b')}};
  StateStore s = store();
  const std::string id = s.save_run(a, "P-1", "B-x", hashes);

  EXPECT_TRUE(fs::is_directory(murdal() / "runs"));
  EXPECT_TRUE(fs::is_directory(murdal() / "baselines"));
  EXPECT_TRUE(fs::is_regular_file(murdal() / "manifest.json"));
  EXPECT_TRUE(s.is_initialized());
  // save_run stamps the caller's artifact in place, so a now equals what was stored and can be
  // compared with the file byte for byte.
  EXPECT_EQ(a["run_id"], id);
  EXPECT_EQ(id, generate_run_id_at(day(15)));
  EXPECT_EQ(a["timestamp"], "2026-03-15T00:00:00+00:00");
  EXPECT_EQ(a["project"]["baseline_id"], "B-x");
  EXPECT_EQ(a.begin().key(), "schema_version");  // stamping keeps key order
  EXPECT_EQ(read_text(murdal() / "runs" / (id + ".json")), murdal::json_text::to_text(a));
  struct stat st {};
  ASSERT_EQ(stat((murdal() / "runs" / (id + ".json")).c_str(), &st), 0);
  // Group and others get no access; the mask drops the file-type bits from st_mode.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A second store has nothing in memory, so these values come from the manifest on disk.
  StateStore fresh = store();
  const Manifest& m = fresh.load_manifest();
  EXPECT_EQ(m.latest_run_id, id);
  EXPECT_EQ(m.project_id, "P-1");
  const RunRecord* r = m.runs.find(id);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->score, 72);
  EXPECT_EQ(r->verdict, "WARN");
  EXPECT_EQ(r->violation_count, 3);
  EXPECT_EQ(r->baseline_id, "B-x");
  EXPECT_EQ(r->input_hashes, hashes);
  EXPECT_EQ(r->artifact_path, id + ".json");
  EXPECT_EQ(fresh.get_run(id), a);
}

TEST_F(StoreTest, SameMicrosecondNeverOverwritesAStoredRun) {
  StateStore s = store();
  Json a = artifact(10), b = artifact(20);
  const std::string first = s.save_run(a);
  // The clock has not moved, so the id derived from it is already taken and save_run has to find
  // another one instead of replacing the first file.
  const std::string second = s.save_run(b);
  EXPECT_NE(first, second);
  EXPECT_EQ(s.get_run(first)->at("score"), 10);
  EXPECT_EQ(s.get_run(second)->at("score"), 20);
  EXPECT_EQ(s.load_manifest().runs.size(), 2u);
}

TEST_F(StoreTest, BaselinesFollowTheInputsFingerprint) {
  InputHashes same{{"bom", std::string(64, '1')}, {"fmea", std::string(64, '2')}};
  InputHashes changed{{"bom", std::string(64, '1')}, {"fmea", std::string(64, '3')}};
  std::vector<std::string> ids;
  // Round one finds no baseline and creates 001, round two has the same fingerprint and reuses it,
  // round three has a changed fmea hash and gets 002.
  for (const auto* hashes : {&same, &same, &changed}) {
    StateStore s = store();  // one store per gate check, as the services do
    const std::string baseline = s.resolve_baseline(std::nullopt, "demo", *hashes);
    Json a = artifact();
    s.save_run(a, "demo", baseline, *hashes);
    ids.push_back(baseline);
  }
  EXPECT_THAT(ids, ElementsAre("B-20260315-001", "B-20260315-001", "B-20260315-002"));
  StateStore s = store();
  // save_run adds each run to its baseline's run_ids: two of the three saves named 001.
  EXPECT_EQ(s.get_baseline("B-20260315-001")->run_ids.size(), 2u);
  EXPECT_EQ(s.get_baseline("B-20260315-001")->baseline_fingerprint,
            compute_input_fingerprint(same));
  EXPECT_EQ(s.load_manifest().latest_baseline_id, "B-20260315-002");
  // Without hashes every call makes a new baseline with an empty fingerprint.
  EXPECT_EQ(s.resolve_baseline(), "B-20260315-003");
  EXPECT_EQ(s.get_baseline("B-20260315-003")->baseline_fingerprint, "");
}

TEST_F(StoreTest, ExplicitBaselineIsCreatedOnceAndReusedWhateverItsStatus) {
  StateStore s = store();
  EXPECT_EQ(s.resolve_baseline(std::string("REL-1"), "demo"), "REL-1");
  auto b = s.get_baseline("REL-1");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->source_run_id, "");
  EXPECT_EQ(b->created_at, "2026-03-15T00:00:00+00:00");
  EXPECT_TRUE(fs::exists(murdal() / "baselines" / "REL-1.json"));

  // Mark it superseded by hand: an explicit id still names it.
  Manifest m = s.load_manifest();
  m.baselines.find("REL-1")->status = BaselineStatus::SUPERSEDED;
  s._save_manifest(m);
  StateStore again = store();
  EXPECT_EQ(again.resolve_baseline(std::string("REL-1")), "REL-1");
  EXPECT_EQ(again.load_manifest().baselines.size(), 1u);
  // ...but fingerprint matching skips superseded baselines.
  InputHashes h{{"bom", "x"}};
  again.create_baseline({.input_hashes = h, .baseline_id = "OLD"});
  m = again.load_manifest();
  m.baselines.find("OLD")->status = BaselineStatus::SUPERSEDED;
  again._save_manifest(m);
  // OLD has exactly this fingerprint but is superseded, so a new baseline is made. REL-1 and OLD
  // carry no number of the day, hence 001.
  EXPECT_EQ(again.resolve_baseline(std::nullopt, "", h), "B-20260315-001");
}

// A baseline file the manifest no longer knows (a manifest deleted by hand,
// say) keeps its id: a new baseline takes the next number, a configured id
// takes the file back into the index, and a file that cannot be read as that
// baseline is refused rather than overwritten.
TEST_F(StoreTest, BaselineFilesTheIndexLostAreNeverOverwritten) {
  EXPECT_EQ(store().resolve_baseline(), "B-20260315-001");
  const std::string first = read_text(murdal() / "baselines" / "B-20260315-001.json");
  write_text(murdal() / "baselines" / "REL-1.json", R"({"baseline_id": "REL-1", "note": "kept"})");
  write_text(murdal() / "baselines" / "REL-2.json", "{ torn");
  fs::remove(murdal() / "manifest.json");

  // The manifest is gone, so the number 001 can be known as taken only from the file name in
  // baselines.
  EXPECT_EQ(store().resolve_baseline(), "B-20260315-002");
  EXPECT_EQ(read_text(murdal() / "baselines" / "B-20260315-001.json"), first);
  StateStore s = store();
  EXPECT_EQ(s.resolve_baseline(std::string("REL-1")), "REL-1");
  EXPECT_EQ(s.get_baseline("REL-1")->note, "kept");
  EXPECT_EQ(read_text(murdal() / "baselines" / "REL-1.json"),
            R"({"baseline_id": "REL-1", "note": "kept"})");
  EXPECT_THROW(store().resolve_baseline(std::string("REL-2")), StateStoreError);
  EXPECT_EQ(read_text(murdal() / "baselines" / "REL-2.json"), "{ torn");
  // create_baseline promises a new record, so an existing id is an error here, where
  // resolve_baseline would return it.
  EXPECT_THROW(store().create_baseline({.baseline_id = "REL-1"}), StateStoreError);
}

TEST_F(StoreTest, BaselineIdsThatLeaveTheFolderAreRefused) {
  StateStore s = store();
  // The explicit length 3 keeps the NUL inside the last id; built from a plain literal it would
  // end at the first letter.
  for (const std::string& bad :
       std::vector<std::string>{"../escape", "a/b", "a\\b", std::string("a\0b", 3)}) {
    EXPECT_THROW(s.resolve_baseline(bad), StateStoreError) << bad;
  }
  // Joined onto the baselines folder, ../escape would name this very path.
  EXPECT_FALSE(fs::exists(murdal() / "escape.json"));
  EXPECT_TRUE(s.load_manifest().baselines.empty());
}

TEST_F(StoreTest, ListingsAreNewestFirstAndLimited) {
  StateStore s = store();
  std::vector<std::string> ids;
  for (int i = 0; i < 60; ++i) {
    // One second per run makes timestamps rise with i, so ids[59] is the newest.
    clock.set(day(15, i));
    Json a = artifact(i);
    ids.push_back(s.save_run(a, "", i < 5 ? "" : "B-none"));
  }
  auto runs = s.list_runs();
  // With no limit given the listing stops at 50: of runs 0 to 59 it holds 59 down to 10.
  ASSERT_EQ(runs.size(), 50u);
  EXPECT_EQ(runs.front().run_id, ids[59]);
  EXPECT_EQ(runs.back().run_id, ids[10]);
  EXPECT_EQ(s.list_runs(std::nullopt, 3).size(), 3u);
  EXPECT_TRUE(s.list_runs(std::string("B-none")).empty());  // not a baseline of the manifest
  EXPECT_EQ(s.load_manifest().runs.find(ids[7])->baseline_id, "B-none");

  EXPECT_EQ(s.get_previous_run_id(ids[0]), std::nullopt);
  EXPECT_EQ(s.get_previous_run_id("run-unknown"), std::nullopt);
  EXPECT_EQ(s.get_previous_run_id(ids[30]), ids[29]);
  EXPECT_EQ(s.get_latest_run_record()->run_id, ids[59]);
  EXPECT_EQ(s.get_latest_run()->at("score"), 59);
  EXPECT_EQ(s.get_latest_run(std::string("B-none")), std::nullopt);
}

TEST_F(StoreTest, EqualTimestampsKeepManifestOrder) {
  StateStore s = store();
  Json a = artifact(), b = artifact(), c = artifact();
  // The declarators run left to right, so first, second and third are saved in that order under
  // one timestamp.
  const std::string first = s.save_run(a), second = s.save_run(b), third = s.save_run(c);
  auto runs = s.list_runs();
  ASSERT_EQ(runs.size(), 3u);
  // A sort by time leaves ties in manifest order, so the first save leads the list; the
  // predecessor lookup follows manifest order as well and gives second for third.
  EXPECT_EQ(runs[0].run_id, first);
  EXPECT_EQ(runs[2].run_id, third);
  EXPECT_EQ(s.get_previous_run_id(third), second);
}

TEST_F(StoreTest, BaselinesListNewestFirst) {
  StateStore s = store();
  // Days are out of order, so insertion order cannot pass for sorting. Each day starts its own
  // count, hence ids that end in 001 throughout.
  for (int d : {10, 12, 11}) {
    clock.set(day(d));
    s.create_baseline({.note = "day " + std::to_string(d)});
  }
  auto list = s.list_baselines();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].baseline_id, "B-20260312-001");
  EXPECT_EQ(list[2].baseline_id, "B-20260310-001");
  EXPECT_EQ(s.list_baselines(1).size(), 1u);
}

TEST_F(StoreTest, RebuildIndexesRecordFilesAndLosesManifestOnlyData) {
  std::vector<std::string> ids;
  std::string baseline;
  {
    StateStore s = store();
    baseline = s.resolve_baseline(std::nullopt, "demo", InputHashes{{"bom", "h"}});
    // Timestamps fall with i: runs 0, 1 and 2 stand at seconds 10, 9 and 8, so taking the last one
    // saved as latest would be wrong.
    for (int i = 0; i < 3; ++i) {
      clock.set(day(15, 10 - i));  // later files in name order get older timestamps
      Json a = artifact(50 + i);
      ids.push_back(s.save_run(a, "demo", baseline, InputHashes{{"bom", "h"}}));
    }
  }
  write_text(murdal() / "runs" / ".murdal_abcdefgh.tmp", "{\"torn");
  write_text(murdal() / "runs" / "broken.json", "{not json");
  write_text(murdal() / "runs" / "list.json", "[1, 2]");
  write_text(murdal() / "runs" / "zz-bare.json", "{\"scoring\": 5, \"score\": 9}");
  fs::remove(murdal() / "manifest.json");

  StateStore s = store();
  Manifest m = s.rebuild_index();
  // Three saved runs and zz-bare.json make four; the temporary file, the broken text and the array
  // are skipped.
  EXPECT_EQ(m.runs.size(), 4u);
  EXPECT_EQ(m.project_id, "");
  EXPECT_EQ(m.latest_run_id, ids[0]);  // greatest timestamp; bare file has none
  EXPECT_TRUE(m.runs.find(ids[1])->input_hashes.empty());
  EXPECT_EQ(m.runs.find(ids[1])->project_id, "demo");  // from the artifact's project name
  EXPECT_EQ(m.runs.find("zz-bare")->score, 0);         // scoring that is no object
  // Runs added by save_run reach run_ids in the manifest alone, so a rebuilt baseline starts with
  // none, and list_runs(baseline), which goes by them, finds nothing although the runs still
  // exist.
  EXPECT_EQ(m.baselines.find(baseline)->run_ids.size(), 0u);
  EXPECT_EQ(m.latest_baseline_id, baseline);
  EXPECT_TRUE(s.list_runs(baseline).empty());
  EXPECT_EQ(s.list_runs().size(), 4u);
  EXPECT_EQ(StateStore(dir.path(), clock).load_manifest(), m);
}

TEST_F(StoreTest, RebuildPicksLastActiveBaselineAndFirstOfEqualTimestamps) {
  write_text(murdal() / "baselines" / "A.json", R"({"baseline_id": "A"})");
  write_text(murdal() / "baselines" / "B.json", R"({"baseline_id": "B", "status": "superseded"})");
  // The timestamp is compared as text, so t needs no date form. Equal ones leave the first file in
  // name order as latest.
  write_text(murdal() / "runs" / "r1.json", R"({"run_id": "r1", "timestamp": "t"})");
  write_text(murdal() / "runs" / "r2.json", R"({"run_id": "r2", "timestamp": "t"})");
  Manifest m = store().rebuild_index();
  EXPECT_EQ(m.latest_baseline_id, "A");
  EXPECT_EQ(m.latest_run_id, "r1");
  // A baseline file with an unknown status is invalid: skipped like an
  // unreadable one, so one bad file cannot stop a rebuild.
  write_text(murdal() / "baselines" / "C.json", R"({"baseline_id": "C", "status": "gone"})");
  EXPECT_EQ(store().rebuild_index(), m);
  EXPECT_EQ(StateStore(dir.path(), clock).load_manifest(), m);
}

TEST_F(StoreTest, MissingOrBadRunFilesGiveAbsent) {
  StateStore s = store();
  Json a = artifact();
  const std::string id = s.save_run(a);
  fs::remove(murdal() / "runs" / (id + ".json"));
  EXPECT_EQ(s.get_run(id), std::nullopt);
  EXPECT_EQ(s.list_runs().size(), 1u);  // the manifest still lists it
  EXPECT_EQ(s.get_latest_run(), std::nullopt);

  write_text(murdal() / "runs" / "bad.json", "\xff\xfe not json");
  // From the runs folder ../../outside leads exactly to this file, so get_run returns absent
  // because of the id and not for want of a file.
  write_text(dir.path() / "outside.json", "{}");
  for (const std::string id2 : {"bad", "../../outside", "a/b", "a\\b", "", "nope"}) {
    EXPECT_EQ(s.get_run(id2), std::nullopt) << id2;
  }
}

TEST_F(StoreTest, DamagedManifestFailsEveryManifestReader) {
  write_text(murdal() / "manifest.json", "{\"runs\": ");
  using Op = std::function<void(StateStore&)>;
  const std::vector<std::pair<const char*, Op>> ops = {
      {"load_manifest", [](StateStore& s) { s.load_manifest(); }},
      {"list_runs", [](StateStore& s) { s.list_runs(); }},
      {"list_baselines", [](StateStore& s) { s.list_baselines(); }},
      {"get_latest_run", [](StateStore& s) { s.get_latest_run(); }},
      {"get_previous_run_id", [](StateStore& s) { s.get_previous_run_id("x"); }},
      {"get_baseline", [](StateStore& s) { s.get_baseline("x"); }},
      {"save_run",
       [](StateStore& s) {
         Json a = artifact();
         s.save_run(a);
       }},
      {"create_baseline", [](StateStore& s) { s.create_baseline(); }},
      {"resolve_baseline", [](StateStore& s) { s.resolve_baseline(); }},
  };
  for (const auto& [name, op] : ops) {
    // A new store per operation: each has to read the damaged manifest itself and cannot lean on
    // what an earlier one loaded.
    StateStore s = store();
    try {
      op(s);
      ADD_FAILURE() << name << " did not fail";
    } catch (const StateStoreError& e) {
      EXPECT_THAT(e.what(), StartsWith("Cannot load manifest: ")) << name;
      EXPECT_THAT(e.what(), HasSubstr("parse error")) << name;
    }
  }
  EXPECT_EQ(read_text(murdal() / "manifest.json"), "{\"runs\": ");  // never overwritten
  // is_empty throws for a missing path, so this also shows that the runs folder is created even
  // though the manifest could not be loaded.
  EXPECT_TRUE(fs::is_empty(murdal() / "runs"));                     // no orphan run was written
  // A rebuild recovers.
  EXPECT_NO_THROW(store().rebuild_index());
  EXPECT_NO_THROW(store().load_manifest());
}

TEST_F(StoreTest, ManifestThatIsNoObjectOrTooDeepIsAClearError) {
  write_text(murdal() / "manifest.json", "[]");
  EXPECT_THROW(store().load_manifest(), StateStoreError);
  // Well-formed JSON nested 100000 deep: a reader that recursed per level could exhaust the stack,
  // so depth has to end in StateStoreError.
  write_text(murdal() / "manifest.json", std::string(100000, '[') + std::string(100000, ']'));
  EXPECT_THROW(store().load_manifest(), StateStoreError);
  // A FIFO in place of a state file gives an error or absent, never a hang.
  fs::remove(murdal() / "manifest.json");
  // Opening a FIFO for reading normally waits for a writer, and none comes here.
  ASSERT_EQ(mkfifo((murdal() / "manifest.json").c_str(), 0600), 0);
  EXPECT_THROW(store().load_manifest(), StateStoreError);
  fs::create_directories(murdal() / "runs");
  ASSERT_EQ(mkfifo((murdal() / "runs" / "run-fifo.json").c_str(), 0600), 0);
  EXPECT_EQ(store().get_run("run-fifo"), std::nullopt);
}

// The manifest is read record by record, not as one tree: hand-edited ones
// read as the whole-document reading gives, whatever they repeat or misshape.
TEST_F(StoreTest, ManifestReadsAsItsWholeDocumentDoes) {
  const std::string run =
      R"({"run_id": "r1", "score": 7.9, "verdict": ["x"], "input_hashes": {"bom": 1}})";
  // The texts repeat a run id, repeat the runs key, put a list, number or string where an object
  // belongs, and nest a second runs under extra, which must not be taken for the real one.
  const std::string texts[] = {
      R"({"runs": {"r1": )" + run + R"(, "r2": 5, "r1": {"score": 3}}, "latest_run_id": "r2"})",
      R"({"runs": {"r1": {}}, "project_id": {"a": [1]}, "runs": {"r2": {"verdict": "PASS"}}})",
      R"({"runs": {"r1": {}}, "runs": [1]})",
      R"({"runs": "none", "baselines": {"B-1": {"run_ids": ["r1", 2]}}, "schema_version": 1})",
      R"({"baselines": {"B-1": {}}, "runs": {"r1": )" + run +
          R"(}, "extra": {"runs": {"r9": {}}}})",
      R"({})",
  };
  for (const std::string& text : texts) {
    write_text(murdal() / "manifest.json", text);
    // The expected value comes from parsing the whole text and from_dict, so the two ways of
    // reading are held to each other, not to a written-out result.
    EXPECT_EQ(store().load_manifest(), Manifest::from_dict(murdal::json_text::parse(text))) << text;
  }
  // A manifest is written in its stored form, and read back as written.
  Json a = artifact();
  const std::string id = store().save_run(a, "P");
  const std::string written = read_text(murdal() / "manifest.json");
  EXPECT_EQ(written, murdal::json_text::to_text(murdal::json_text::parse(written)));
  EXPECT_EQ(store().load_manifest().latest_run_id, id);
  // A parsed copy is taken only for the same bytes: an edit of the same size is seen.
  write_text(murdal() / "manifest.json", R"({"latest_run_id": "run-a"})");
  EXPECT_EQ(store().load_manifest().latest_run_id, "run-a");
  // The texts differ in one letter and may share a modification time, so neither size nor time
  // would give the edit away.
  write_text(murdal() / "manifest.json", R"({"latest_run_id": "run-b"})");
  EXPECT_EQ(store().load_manifest().latest_run_id, "run-b");
}

TEST_F(StoreTest, ReadingAProjectWithoutStateCreatesNothing) {
  StateStore s = store();
  EXPECT_FALSE(s.is_initialized());
  EXPECT_TRUE(s.list_runs().empty());
  EXPECT_TRUE(s.list_baselines().empty());
  EXPECT_EQ(s.get_latest_run(), std::nullopt);
  EXPECT_EQ(s.get_latest_run_record(), std::nullopt);
  EXPECT_EQ(s.get_run("run-x"), std::nullopt);
  EXPECT_FALSE(fs::exists(murdal()));
}

TEST_F(StoreTest, InitKeepsAnExistingManifest) {
  write_text(murdal() / "manifest.json", R"({"project_id": "kept"})");
  StateStore s = store();
  s.init();
  EXPECT_EQ(read_text(murdal() / "manifest.json"), R"({"project_id": "kept"})");
  EXPECT_TRUE(fs::is_directory(murdal() / "runs"));
  EXPECT_EQ(s.load_manifest().project_id, "kept");
}

TEST_F(StoreTest, AtomicWriteReplacesUnrepresentableTextAndLeavesNoTemporaryFile) {
  Json a = artifact();
  // The byte ff is never valid UTF-8, and a strict JSON dump would throw on it; the save must go
  // through with the byte replaced.
  a["violations"].push_back({{"evidence", {{"raw", std::string("bad \xff byte")}}}});
  StateStore s = store();
  const std::string id = s.save_run(a);
  EXPECT_TRUE(s.get_run(id).has_value());
  for (const auto& e : fs::recursive_directory_iterator(murdal()))
    EXPECT_FALSE(e.path().filename().string().ends_with(".tmp")) << e.path();
}

// State files a project brings are read within limits: a valid manifest of
// too many runs, a run of too many findings and a file of too many values are
// refused with the limit named, before the memory they ask for is spent; and
// no write takes the store past them.
TEST_F(StoreTest, StateFilesPastTheirLimitsAreRefused) {
  const StateLimits limits{.manifest_runs = 3, .manifest_baselines = 2, .stored_findings = 4};
  StateStore small(dir.path(), clock, limits);
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i) {
    Json a = artifact();
    ids.push_back(small.save_run(a));
  }
  Json a = artifact();
  // The fourth run is refused before its file is written, so the folder still holds three; a file
  // left behind would be picked up by the next rebuild.
  EXPECT_THROW(small.save_run(a), StateLimitError);
  EXPECT_EQ(list_json_files(murdal() / "runs").size(), 3u);
  small.create_baseline();
  small.create_baseline();
  EXPECT_THROW(small.create_baseline(), StateLimitError);
  EXPECT_EQ(list_json_files(murdal() / "baselines").size(), 2u);

  store().save_run(a);  // without those limits, a fourth run
  try {
    StateStore(dir.path(), clock, limits).load_manifest();
    ADD_FAILURE() << "loaded";
  } catch (const StateLimitError& e) {
    EXPECT_THAT(e.what(), StartsWith("Cannot load manifest: the manifest indexes 4 runs, more "
                                     "than the 3 it may hold"));
  }

  // Four findings sit exactly at the limit and pass, the fifth breaks it.
  for (std::size_t n : {4u, 5u}) {
    Json run = {{"violations", Json::array()}};
    for (std::size_t i = 0; i < n; ++i) run["violations"].push_back(Json::object());
    write_text(murdal() / "runs" / "run-big.json", run.dump());
    std::size_t streamed = 0;
    auto read_streamed = [&] {
      return small.get_run_streamed("run-big", "violations",
                                    {.restart = [] {}, .element = [&](Json&&) { ++streamed; }});
    };
    if (n <= limits.stored_findings) {
      EXPECT_TRUE(small.get_run("run-big"));
      EXPECT_TRUE(read_streamed());
    } else {
      EXPECT_THROW(small.get_run("run-big"), StateLimitError);
      EXPECT_THROW(read_streamed(), StateLimitError);
    }
    // Streaming hands over elements as they are read: with five findings, four reach the callback
    // before the error, so a caller must be ready to discard partial results.
    EXPECT_EQ(streamed, 4u);
  }

  // Counted before parsing: the separators alone are too many.
  write_text(murdal() / "runs" / "run-values.json",
             "{\"v\": [" + std::string(MAX_STATE_FILE_VALUES, ',') + "]}");
  // The text is not valid JSON either, and a run that merely fails to parse reads as absent; the
  // limit error thus shows that counting comes first.
  EXPECT_THROW(store().get_run("run-values"), StateLimitError);
}

TEST(ExtractVerdictTest, FirstApplicableRule) {
  struct Case {
    Json artifact;
    std::string expected;
  } cases[] = {
      {{{"gate_verdict", {{"verdict", "FAIL"}}}, {"verdict", "PASS"}}, "FAIL"},
      {{{"gate_verdict", Json::object()}, {"verdict", "PASS"}}, ""},
      {{{"gate_verdict", "WARN"}}, "WARN"},
      {{{"gate_verdict", 5}, {"verdict", {{"verdict", "CONDITIONAL"}}}}, "CONDITIONAL"},
      {{{"verdict", {{"other", 1}}}}, ""},
      {{{"verdict", "PASS"}}, "PASS"},
      {{{"verdict", ""}}, ""},
      {{{"verdict", 0}}, ""},
      {{{"verdict", true}}, "True"},
      {Json::object(), ""},
      {Json::array(), ""},
  };
  // gate_verdict is asked first. An object settles the matter even when empty, so an empty one
  // beside a top-level PASS gives empty text; a string is taken as it is; a number is passed over
  // and verdict is read instead. There true becomes True, while 0 gives empty text.
  for (const auto& c : cases) EXPECT_EQ(_extract_verdict_str(c.artifact), c.expected) << c.artifact;
}

TEST(ExtractRunRecordTest, FieldsAndFallbacks) {
  struct Case {
    Json artifact;
    std::string run_id, project_id, baseline_id, tool_version;
    long long score, violations;
  } cases[] = {
      {Json::object(), "run-a", "", "", "", 0, 0},
      {{{"run_id", "r"}, {"project", {{"project_id", "P"}, {"name", "n"}, {"baseline_id", "B"}}}},
       "r",
       "P",
       "B",
       "",
       0,
       0},
      {{{"project", {{"project_id", ""}, {"name", "n"}}}, {"tool_version", "0.3.0"}},
       "run-a",
       "n",
       "",
       "0.3.0",
       0,
       0},
      {{{"project", {{"project_id", nullptr}}}, {"score", 4}}, "run-a", "", "", "", 4, 0},
      {{{"scoring", {{"score", 7}}}, {"score", 4}, {"violations", {1, 2}}},
       "run-a",
       "",
       "",
       "",
       7,
       2},
      {{{"scoring", "x"}, {"score", 4}}, "run-a", "", "", "", 0, 0},
  };
  // An absent run_id is taken from the file name: run-a.json gives run-a. An empty project_id
  // yields to the project's name. A scoring object wins over the top-level score, 7 over 4, and a
  // scoring that is no object gives 0 instead of falling back to 4; only without scoring is 4
  // used. An absent tool_version stays empty here, unlike in RunRecord::from_dict.
  for (const auto& c : cases) {
    RunRecord r = StateStore::_extract_run_record(c.artifact, "run-a.json");
    EXPECT_EQ(r.run_id, c.run_id) << c.artifact;
    EXPECT_EQ(r.project_id, c.project_id) << c.artifact;
    EXPECT_EQ(r.baseline_id, c.baseline_id) << c.artifact;
    EXPECT_EQ(r.tool_version, c.tool_version) << c.artifact;
    EXPECT_EQ(r.score, c.score) << c.artifact;
    EXPECT_EQ(r.violation_count, c.violations) << c.artifact;
    EXPECT_EQ(r.artifact_path, "run-a.json");
  }
}

}  // namespace
