/*
 * Pins down how state ids and fingerprints are derived and how manifest, run and baseline records
 * pass to and from JSON. The id tests take their time from a FixedClock or a TimePoint, so
 * expected strings can be written out in full. The record tests start from literal JSON or from
 * sample_manifest() and compare fields, key order or a full round trip. OrderedMap, whose
 * insertion order those round trips rely on, has its own test at the end.
 */
#include "state/models.hpp"

#include <gtest/gtest.h>

#include "models/canonical.hpp"
#include "platform/version.hpp"

namespace {

using murdal::FixedClock;
using murdal::Json;
using murdal::TimePoint;
using namespace murdal::state;
using std::chrono::microseconds;

// 2026-03-15 01:02:03.004567 UTC
TimePoint at(int micros = 4567) {
  using namespace std::chrono;
  return sys_days{year{2026} / 3 / 15} + hours{1} + minutes{2} + seconds{3} + microseconds{micros};
}

TEST(BaselineIdTest, NextSequenceOfTheDay) {
  FixedClock clock(at());
  struct Case {
    std::vector<std::string> existing;
    std::string expected;
  } cases[] = {
      {{}, "B-20260315-001"},
      {{"B-20260315-001", "B-20260315-abc", "B-20260314-009"}, "B-20260315-002"},
      {{"B-20260315-", "B-20260315-1x", "custom"}, "B-20260315-001"},
      {{"B-20260315-999"}, "B-20260315-1000"},
      {{"B-20260315-041", "B-20260315-007"}, "B-20260315-042"},
  };
  // The next number is one above the greatest all-digit suffix of the same day, not the count of
  // ids: 041 and 007 give 042. Suffixes such as abc, 1x or nothing are passed over, and three
  // digits is a minimum width, so 999 is followed by 1000.
  for (const auto& c : cases) {
    EXPECT_EQ(generate_baseline_id("ignored", c.existing, clock), c.expected);
  }
}

TEST(RunIdTest, IsUtcTimeAndDigestOfTheReading) {
  // Digits: SHA-256 of "20260315-010203-4567" and of "...-0" (no leading zeros).
  EXPECT_EQ(generate_run_id_at(at(4567)), "run-20260315-010203-d074ec");
  EXPECT_EQ(generate_run_id_at(at(0)), "run-20260315-010203-bd4fa0");
  FixedClock clock(at(4567));
  // The id holds no random part: one clock reading gives one id, so a caller that stores runs has
  // to deal with repeats itself.
  EXPECT_EQ(generate_run_id(clock), generate_run_id(clock));
}

TEST(FingerprintTest, DependsOnEntriesNotOrder) {
  const std::string a(64, 'a'), b(64, 'b');
  // InputHashes keeps insertion order, so these two maps iterate differently and the fingerprints
  // can agree only if order is taken out first.
  InputHashes one{{"bom", a}, {"fmea", b}};
  InputHashes two{{"fmea", b}, {"bom", a}};
  EXPECT_EQ(compute_input_fingerprint(one), "730518d2");
  EXPECT_EQ(compute_input_fingerprint(two), "730518d2");
  two.insert_or_assign("netlist", a);
  EXPECT_NE(compute_input_fingerprint(two), "730518d2");
  // With no entries the digest input is empty: e3b0c442 is how the SHA-256 of zero bytes begins.
  EXPECT_EQ(compute_input_fingerprint({}), "e3b0c442");
}

TEST(RecordsTest, EmptyObjectsTakeDefaults) {
  RunRecord r = RunRecord::from_dict(Json::object());
  EXPECT_EQ(r.run_id, "");
  EXPECT_EQ(r.timestamp, "");
  EXPECT_EQ(r.score, 0);
  EXPECT_EQ(r.tool_version, murdal::TOOL_VERSION);
  EXPECT_TRUE(r.input_hashes.empty());

  BaselineMetadata b = BaselineMetadata::from_dict(Json::object());
  EXPECT_EQ(b.baseline_id, "");
  EXPECT_EQ(b.status, BaselineStatus::ACTIVE);
  EXPECT_TRUE(b.run_ids.empty());

  Manifest m = Manifest::from_dict(Json::object());
  EXPECT_EQ(m.schema_version, "0.4");
  EXPECT_TRUE(m.runs.empty());
  EXPECT_TRUE(m.baselines.empty());
  EXPECT_EQ(m.latest_run_id, "");
}

// Names go in against alphabetical order, run-2 before run-1 and fmea before bom, so a map that
// sorted its keys would fail the order checks. r is reused, so run-1 differs from run-2 in run_id
// alone.
Manifest sample_manifest() {
  Manifest m;
  m.project_id = "P-1";
  RunRecord r;
  r.run_id = "run-2";
  r.timestamp = "2026-03-15T01:02:03+00:00";
  r.score = 77;
  r.verdict = "WARN";
  r.input_hashes = {{"fmea", "f"}, {"bom", "b"}};
  r.artifact_path = "run-2.json";
  m.runs.insert_or_assign("run-2", r);
  r.run_id = "run-1";
  m.runs.insert_or_assign("run-1", r);
  BaselineMetadata b;
  b.baseline_id = "B-old";
  b.status = BaselineStatus::SUPERSEDED;
  b.run_ids = {"run-2", "run-1"};
  b.note = "日本語 — note";
  m.baselines.insert_or_assign("B-old", b);
  m.latest_run_id = "run-1";
  m.latest_baseline_id = "B-old";
  return m;
}

TEST(RecordsTest, ManifestRoundTripKeepsOrderAndSupersededStatus) {
  const Manifest m = sample_manifest();
  const Json j = m.to_dict();
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"schema_version", "project_id", "runs", "baselines",
                                            "latest_run_id", "latest_baseline_id"}));
  EXPECT_EQ(j["runs"].begin().key(), "run-2");
  EXPECT_EQ(j["runs"]["run-2"]["input_hashes"].begin().key(), "fmea");
  EXPECT_EQ(j["baselines"]["B-old"]["status"], "superseded");
  const std::string run_keys = j["runs"]["run-1"].dump();
  EXPECT_LT(run_keys.find("violation_count"), run_keys.find("tool_version"));
  EXPECT_LT(run_keys.find("input_hashes"), run_keys.find("artifact_path"));
  EXPECT_EQ(Manifest::from_dict(murdal::json_text::parse(j.dump())), m);
}

TEST(RecordsTest, UnknownBaselineStatusIsRejected) {
  // A missing status means ACTIVE, but one that is present must be a known word: empty text and
  // null are refused, not defaulted.
  for (const Json& status : {Json("retired"), Json(""), Json(nullptr), Json(3)}) {
    Json b = {{"baseline_id", "B-1"}, {"status", status}};
    EXPECT_THROW(BaselineMetadata::from_dict(b), murdal::models::ValueError) << status;
    Json m = {{"baselines", {{"B-1", b}}}};
    EXPECT_THROW(Manifest::from_dict(m), murdal::models::ValueError);
  }
}

TEST(RecordsTest, OddlyTypedValuesAreReadLeniently) {
  Json r = {{"run_id", 12},           {"timestamp", nullptr}, {"score", "high"},
            {"violation_count", 3.9}, {"input_hashes", "x"},  {"tool_version", nullptr}};
  // The number 12 becomes text, 3.9 is cut to 3, and text where a number or map belongs gives 0 or
  // an empty map.
  RunRecord rec = RunRecord::from_dict(r);
  EXPECT_EQ(rec.run_id, "12");
  EXPECT_EQ(rec.timestamp, "");
  EXPECT_EQ(rec.score, 0);
  EXPECT_EQ(rec.violation_count, 3);
  EXPECT_TRUE(rec.input_hashes.empty());
  EXPECT_EQ(rec.tool_version, murdal::TOOL_VERSION);
  // A run record reads a non-object as an empty one, while a manifest refuses it.
  EXPECT_EQ(RunRecord::from_dict(Json::array()).run_id, "");
  EXPECT_THROW(Manifest::from_dict(Json::array()), murdal::Error);
  Manifest m = Manifest::from_dict({{"runs", {{"run-x", {{"score", 5}}}}}, {"baselines", 7}});
  ASSERT_TRUE(m.runs.contains("run-x"));
  EXPECT_EQ(m.runs.find("run-x")->run_id, "");  // keys are taken as they stand
  EXPECT_TRUE(m.baselines.empty());
}

TEST(OrderedMapTest, KeepsFirstPositionOnReassignment) {
  OrderedMap<int> m{{"b", 1}, {"a", 2}};
  m.insert_or_assign("b", 3);
  m["c"] = 4;
  std::vector<std::pair<std::string, int>> items(m.begin(), m.end());
  EXPECT_EQ(items, (std::vector<std::pair<std::string, int>>{{"b", 3}, {"a", 2}, {"c", 4}}));
}

}  // namespace
