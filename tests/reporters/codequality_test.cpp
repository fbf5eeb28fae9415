/*
 * Checks the JSON issues that build_codequality() makes from a gate result: one per violation, in
 * the same order, with paths put under the base prefix. Severity depends on the waivers in the
 * gate outcome, so the test builds the list twice.
 */
#include "reporters/codequality.hpp"

#include <gtest/gtest.h>

#include "fixtures.hpp"

namespace murdal::reporters {
namespace {

using models::SourceInput;
using testing::sample_config;
using testing::sample_result;

TEST(CodeQuality, OneIssuePerFindingWithFingerprintSeverityAndLocation) {
  models::GateResult r = sample_result();
  r.violations[0].source = {SourceInput::BOM, 9};
  r.violations[1].source = {SourceInput::FMEA, 4};
  r.violations.push_back(r.violations[0]);  // the same finding twice: a fingerprint of its own
  GateOutcome gate;
  gate.verdict = models::GateVerdict::CONDITIONAL;
  // Waivers are looked up by finding key, which lowers this finding to info; without the entry it
  // is critical, as the last check shows.
  gate.waived[r.violations[0].finding_key] = {"W-2025-001", "Sensor unpopulated"};
  const PathBase base{PathBase::Kind::REPOSITORY, "hw/board", "/r"};
  const Json issues = build_codequality(r, sample_config(), "/r/hw/board", base, gate);
  ASSERT_EQ(issues.size(), 4u);
  EXPECT_EQ(issues[0],
            (Json{{"description", "COVERAGE_GAP R7: " + r.violations[0].message},
                  {"check_name", "COVERAGE_GAP"},
                  {"fingerprint", r.violations[0].finding_key},
                  {"severity", "info"},
                  {"location", {{"path", "hw/board/bom.csv"}, {"lines", {{"begin", 9}}}}}}));
  EXPECT_EQ(issues[1]["severity"], "minor");
  EXPECT_EQ(issues[1]["location"]["path"], "hw/board/dfmea.xlsx");
  EXPECT_EQ(issues[1]["location"]["lines"]["begin"], 4);
  // Read back without a source: the project's settings file, line 1.
  EXPECT_EQ(issues[2]["location"],
            (Json{{"path", "hw/board/.murdal.yml"}, {"lines", {{"begin", 1}}}}));
  // The first occurrence keeps the plain key and only the repeat gets a suffix, so the two entries
  // stay distinct.
  EXPECT_EQ(issues[3]["fingerprint"], r.violations[0].finding_key + "-2");

  gate.waived.clear();
  EXPECT_EQ(build_codequality(r, sample_config(), "/r/hw/board", base, gate)[0]["severity"],
            "critical");
}

}  // namespace
}  // namespace murdal::reporters
