/*
 * Checks how two runs' violations are compared and how stored runs are read back for that
 * comparison. compute_delta() matches violations by finding_key: a key in the current run alone is
 * new, one in the base run alone is resolved, and one in both is persistent. The base side can
 * come from extract_violations_from_artifact(), which takes a whole run as JSON, or from
 * StoredRun, which reads a run file through a StateStore. The last two must agree on the keys they
 * yield and on the input they refuse.
 */
#include "delta/delta.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "../support/temp_files.hpp"

namespace murdal::delta {
namespace {

using models::Violation;
using models::ViolationSeverity;
using ::testing::ElementsAre;

// No finding_key is passed, so the keys the tests compare are the ones Violation works out itself.
// Varying one argument at a time shows what enters the key: check and entity do, while message and
// severity do not.
Violation finding(const std::string& check, const std::string& entity,
                  const std::string& message = "msg",
                  ViolationSeverity severity = ViolationSeverity::ERROR) {
  return Violation({.check_id = check,
                    .severity = severity,
                    .entity_id = entity,
                    .message = message,
                    .entity_type = "component",
                    .issue_code = "X"});
}

std::vector<std::string> keys(const std::vector<FindingDelta>& findings) {
  std::vector<std::string> out;
  for (const auto& f : findings) out.push_back(f.finding_key);
  return out;
}

TEST(ComputeDelta, SortsFindingsByKey) {
  // a is in the base run alone, d in the current run alone, and b and c are in both. The current
  // run lists c before b, so input order cannot stand in for key order.
  const Violation a = finding("COVERAGE_GAP", "R1"), b = finding("COVERAGE_GAP", "R2"),
                  c = finding("ORPHAN_FMEA", "F-9"), d = finding("COMPONENT_MISMATCH", "C1");
  DeltaResult r = compute_delta({a, b, c}, {d, c, b}, "run-A", "run-B");

  EXPECT_EQ(r.base_run_id, "run-A");
  EXPECT_EQ(r.current_run_id, "run-B");
  EXPECT_THAT(keys(r.new_findings), ElementsAre(d.finding_key));
  EXPECT_THAT(keys(r.resolved_findings), ElementsAre(a.finding_key));
  // The expected keys are sorted here because their order follows the key text, not the order in
  // which b and c were made.
  std::vector<std::string> both = {b.finding_key, c.finding_key};
  std::sort(both.begin(), both.end());
  EXPECT_EQ(keys(r.persistent_findings), both);
  EXPECT_EQ(r.improvement_count(), 1u);
  EXPECT_EQ(r.regression_count(), 1u);
  // The total counts persistent findings as well: 1 new + 1 resolved + 2 persistent = 4.
  EXPECT_EQ(r.total_delta_count(), 4u);
  // A finding from one run alone leaves the other side empty, so code using previous or current
  // has to test it before dereferencing.
  EXPECT_FALSE(r.new_findings[0].previous);
  EXPECT_FALSE(r.resolved_findings[0].current);
}

TEST(ComputeDelta, EdgeCases) {
  DeltaResult empty = compute_delta({}, {});
  EXPECT_EQ(empty.to_dict().dump(),
            R"({"base_run_id":"","current_run_id":"","schema_version":"","new_count":0,)"
            R"("resolved_count":0,"persistent_count":0,"new_findings":[],)"
            R"("resolved_findings":[],"persistent_findings":[]})");

  // Everything resolved.
  DeltaResult fixed = compute_delta({finding("A", "1"), finding("B", "2")}, {});
  EXPECT_EQ(fixed.improvement_count(), 2u);
  EXPECT_EQ(fixed.regression_count(), 0u);

  // Same key, new message: persistent, holding both texts; a key seen twice
  // in one run counts once, represented by the later violation.
  DeltaResult changed = compute_delta({finding("A", "1", "old")},
                                      {finding("A", "1", "first"), finding("A", "1", "new")});
  // ASSERT stops the test here on a wrong size, since the lines below index the first element.
  ASSERT_EQ(changed.persistent_findings.size(), 1u);
  EXPECT_EQ(changed.persistent_findings[0].previous->message, "old");
  EXPECT_EQ(changed.persistent_findings[0].current->message, "new");
  EXPECT_EQ(changed.total_delta_count(), 1u);

  // U1→U2 and U2→U1 are different entities: one resolved, one new.
  DeltaResult turned = compute_delta({finding("CONNECTIVITY_GAP", "U1\u2192U2")},
                                     {finding("CONNECTIVITY_GAP", "U2\u2192U1")});
  EXPECT_EQ(turned.new_findings.size(), 1u);
  EXPECT_EQ(turned.resolved_findings.size(), 1u);
}

TEST(ComputeDelta, FindingObjectForm) {
  // Message and severity both differ, yet the key stays the same, so this pair is persistent and
  // not one resolved plus one new.
  DeltaResult r = compute_delta({finding("A", "1", "old")},
                                {finding("A", "1", "new", ViolationSeverity::WARNING)});
  Json f = r.to_dict()["persistent_findings"][0];
  // The text fixes the layout for readers of the JSON: current comes before previous, and the key
  // stands once at the top and is not repeated inside either side.
  EXPECT_EQ(f.dump(),
            R"({"delta_type":"persistent","finding_key":")" + r.persistent_findings[0].finding_key +
                R"(","current":{"check_id":"A","entity_id":"1","entity_type":"component",)"
                R"("issue_code":"X","location_hint":"","severity":"warning","message":"new"},)"
                R"("previous":{"check_id":"A","entity_id":"1","entity_type":"component",)"
                R"("issue_code":"X","location_hint":"","severity":"error","message":"old"}})");
}

TEST(ExtractViolations, ReadsStoredViolationsLeniently) {
  const Violation stored = finding("COVERAGE_GAP", "D1");
  // Of the six entries, the string, the number and the null are skipped without an error. The
  // three objects survive, so got[1] is the fifth entry and got[2] is the empty object.
  Json artifact = {{"violations",
                    {{{"check_id", "COVERAGE_GAP"},
                      {"severity", "error"},
                      {"entity_id", "D1"},
                      {"message", "msg"},
                      {"entity_type", "component"},
                      {"issue_code", "X"}},  // no finding_key: computed
                     "a string",
                     42,
                     nullptr,
                     {{"check_id", "ORPHAN_FMEA"}, {"severity", "ERROR"}, {"finding_key", "kept"}},
                     Json::object()}}};
  std::vector<Violation> got = extract_violations_from_artifact(artifact);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].finding_key, stored.finding_key);
  EXPECT_EQ(got[0].severity, ViolationSeverity::ERROR);
  EXPECT_EQ(got[1].severity, ViolationSeverity::WARNING);  // capitals are no "error"
  EXPECT_EQ(got[1].finding_key, "kept");
  // An object without a severity falls back to WARNING, the same as one whose severity text is not
  // recognised.
  EXPECT_EQ(got[2].severity, ViolationSeverity::WARNING);
  EXPECT_EQ(got[2].evidence, Json::object());

  // A stored run without violations makes every current finding new.
  EXPECT_TRUE(extract_violations_from_artifact(Json{{"score", 1}}).empty());
  DeltaResult r = compute_delta(extract_violations_from_artifact(Json::object()), {stored});
  EXPECT_EQ(r.new_findings.size(), 1u);

  // A missing "violations" key means no findings, but one that holds something other than an array
  // is refused.
  EXPECT_THROW(extract_violations_from_artifact(Json{{"violations", "nope"}}), DeltaError);
}

// A stored run read for its findings gives what reading it whole and
// extracting them gives: the same findings, the same refusal, the same runs
// not found.
TEST(StoredRun, ReadsFindingsAsExtractionFromTheWholeRunDoes) {
  const murdal::testing::TempDir project;
  state::StateStore store(project.path());
  const Json with_findings = {
      {"schema_version", "0.4"},
      {"violations",
       {{{"check_id", "COVERAGE_GAP"}, {"entity_id", "D1"}, {"severity", "error"}},
        "not a finding",
        {{"check_id", "ORPHAN_FMEA"}, {"finding_key", "kept"}}}},
      {"score", 1}};
  struct Case {
    std::string file;  // "" for no file
    bool found;
  };
  // An empty object, a top-level array, broken JSON and an absent file all count as not found. A
  // wrongly typed "violations" is still found, and its refusal comes later, from
  // take_violations().
  for (const Case& c :
       {Case{with_findings.dump(), true}, Case{R"({"score": 1})", true},
        Case{R"({"violations": []})", true}, Case{R"({"violations": "nope"})", true},
        Case{"{}", false}, Case{"[1]", false}, Case{R"({"violations": [{}, )", false},
        Case{"", false}}) {
    // Every case reuses run-1, so the previous file has to go first, or the no-file case would
    // read it. remove() just returns false when there is nothing to delete.
    std::filesystem::remove(project.path() / ".murdal/runs/run-1.json");
    if (!c.file.empty()) project.write(".murdal/runs/run-1.json", c.file);
    StoredRun run(store, "run-1");
    ASSERT_EQ(run.found(), c.found) << c.file;
    if (!c.found) continue;
    const Json whole = json_text::parse(c.file);
    // rest() must not carry a violations array, since those findings are handed out separately. A
    // value of another type may stay in it.
    EXPECT_FALSE(run.rest().contains("violations") && whole["violations"].is_array()) << c.file;
    if (whole.contains("violations") && !whole["violations"].is_array()) {
      EXPECT_THROW(run.take_violations(), DeltaError) << c.file;
      continue;
    }
    // Keys stand in for whole violations here: equal lists mean the same findings in the same
    // order, with the same entries skipped.
    std::vector<std::string> expected;
    for (const Violation& v : extract_violations_from_artifact(whole))
      expected.push_back(v.finding_key);
    std::vector<std::string> read;
    for (const Violation& v : run.take_violations()) read.push_back(v.finding_key);
    EXPECT_EQ(read, expected) << c.file;
  }
}

TEST(FindingDeltaType, TextValues) {
  EXPECT_EQ(to_string(FindingDeltaType::RESOLVED), "resolved");
  EXPECT_EQ(finding_delta_type_from_string("persistent"), FindingDeltaType::PERSISTENT);
  // Parsing is strict about case: "NEW" is an error and is not read as the lower-case form.
  EXPECT_THROW(finding_delta_type_from_string("NEW"), models::ValueError);
}

}  // namespace
}  // namespace murdal::delta
