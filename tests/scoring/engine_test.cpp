/*
 * Checks how a list of findings becomes a score from 0 to 100, a verdict and a breakdown. Each
 * finding deducts the weight its check has in the config, and the verdict then depends on the pass
 * and warn thresholds and on the fail_on list. Other tests cover sums too large for the integer
 * type, the hash that identifies a set of weights, and the version comparison for score models.
 */
#include "scoring/engine.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace murdal::scoring {
namespace {

using models::GateVerdict;
using models::Violation;
using models::ViolationSeverity;

// Adds n findings for each pair, with entities E0, E1 and so on; a count of 0 adds none. All are
// warnings, so a FAIL in these tests cannot be put down to a finding of error severity.
std::vector<Violation> make(std::initializer_list<std::pair<const char*, int>> counts) {
  std::vector<Violation> out;
  for (const auto& [id, n] : counts)
    for (int i = 0; i < n; ++i)
      out.emplace_back(models::ViolationFields{.check_id = id,
                                               .severity = ViolationSeverity::WARNING,
                                               .entity_id = "E" + std::to_string(i)});
  return out;
}

struct ScoreCase {
  const char* name;
  std::vector<Violation> violations;
  long long score;
  GateVerdict verdict;
};

TEST(CalculateScore, ScoresAndVerdictsWithDefaults) {
  const config::Config cfg;
  // Worked from the default weights: two orphans and one missing control cost 2*5 + 8, leaving 82.
  // Both thresholds are inclusive: 3*5 leaves exactly 85, a pass, and 8*5 leaves exactly 60, a
  // warning, while 7*5 + 6 leaves 59 and fails. One coverage gap also leaves 85 but fails, since
  // its id is in fail_on.
  const ScoreCase cases[] = {
      {"none", {}, 100, GateVerdict::PASS},
      {"coverage gap fails through fail_on", make({{"COVERAGE_GAP", 1}}), 85, GateVerdict::FAIL},
      {"one mismatch passes", make({{"COMPONENT_MISMATCH", 1}}), 88, GateVerdict::PASS},
      {"orphans and severity warn", make({{"ORPHAN_FMEA", 2}, {"SEVERITY_NO_CONTROL", 1}}), 82,
       GateVerdict::WARN},
      {"exactly pass", make({{"ORPHAN_FMEA", 3}}), 85, GateVerdict::PASS},
      {"exactly warn", make({{"ORPHAN_FMEA", 8}}), 60, GateVerdict::WARN},
      {"below warn", make({{"ORPHAN_FMEA", 7}, {"CONNECTIVITY_GAP", 1}, {"ORPHAN_FMEA", 0}}), 59,
       GateVerdict::FAIL},
      {"held at zero", make({{"COVERAGE_GAP", 7}}), 0, GateVerdict::FAIL},
  };
  for (const auto& c : cases) {
    auto r = calculate_score(c.violations, cfg);
    EXPECT_EQ(r.score, c.score) << c.name;
    EXPECT_EQ(r.verdict, c.verdict) << c.name;
  }
}

TEST(CalculateScore, BreakdownSubScoresAndSummary) {
  auto r =
      calculate_score(make({{"SEVERITY_NO_CONTROL", 1}, {"ORPHAN_FMEA", 2}}), config::Config{});
  ASSERT_EQ(r.score_breakdown.size(), 2u);
  // ORPHAN_FMEA comes first although its findings were added last, so the breakdown does not
  // follow the input order. Checks without findings have no entry.
  EXPECT_EQ(r.score_breakdown[0].check_id, "ORPHAN_FMEA");
  EXPECT_EQ(r.score_breakdown[0].count, 2);
  EXPECT_EQ(r.score_breakdown[0].weight, 5);
  EXPECT_EQ(r.score_breakdown[0].deducted, 10);
  EXPECT_EQ(r.score_breakdown[1].check_id, "SEVERITY_NO_CONTROL");
  EXPECT_EQ(r.score_breakdown[1].deducted, 8);

  ASSERT_EQ(r.sub_scores.size(), 3u);
  // Each tuple is category, score, largest deduction and actual deduction. The maxima equal ten
  // times the weights of a category's checks: 10*(12 + 5) = 170 for consistency, where two orphans
  // take 10 and leave 90.
  const std::tuple<const char*, long long, long long, long long> subs[] = {
      {"completeness", 100, 210, 0}, {"consistency", 90, 170, 10}, {"safety", 92, 280, 8}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(r.sub_scores[i].category, std::get<0>(subs[i]));
    EXPECT_EQ(r.sub_scores[i].score, std::get<1>(subs[i]));
    EXPECT_EQ(r.sub_scores[i].max_deduction, std::get<2>(subs[i]));
    EXPECT_EQ(r.sub_scores[i].actual_deduction, std::get<3>(subs[i]));
  }
  EXPECT_EQ(r.summary.dump(),
            R"({"errors":0,"warnings":3,"total_violations":3,"total_deduction":18,)"
            R"("score_model_version":"1.0","rule_set_version":"0.4","weights_hash":")" +
                compute_weights_hash(config::DEFAULT_WEIGHTS()) + "\"}");
  EXPECT_EQ(r.pass_threshold, 85);
  EXPECT_EQ(r.warn_threshold, 60);
  // These lists stay empty even though the summary counts three warnings, so a caller must not
  // read the counts from them.
  EXPECT_TRUE(r.errors.empty() && r.warnings.empty() && r.metadata.empty());
}

// Seven gaps cost 7*15 = 105. The scores stop at 0, but the summary keeps the full 105, so it
// still shows how far below zero the project would be.
TEST(CalculateScore, TotalDeductionIsBeforeTheFloor) {
  auto r = calculate_score(make({{"COVERAGE_GAP", 7}}), config::Config{});
  EXPECT_EQ(r.summary["total_deduction"], 105);
  EXPECT_EQ(r.sub_scores[0].score, 0);
}

TEST(CalculateScore, HugeWeightsSaturateInsteadOfWrapping) {
  // Four findings of weight 2^62 sum to 2^64, which wraps to 0 in plain
  // arithmetic and would score a failing project 100.
  config::Config cfg;
  // With fail_on empty, the FAIL expected below can come only from the score.
  cfg.gate.fail_on.clear();
  for (auto& [id, w] : cfg.scoring.weights) w = 1LL << 62;
  auto r = calculate_score(make({{"COVERAGE_GAP", 2}, {"ORPHAN_FMEA", 2}}), cfg);
  EXPECT_EQ(r.score, 0);
  EXPECT_EQ(r.verdict, GateVerdict::FAIL);
  EXPECT_EQ(r.summary["total_deduction"], std::numeric_limits<long long>::max());
  // The maxima multiply the weights as well, so they need the same cap; a wrapped product could
  // come out negative.
  for (const auto& sub : r.sub_scores) EXPECT_GE(sub.max_deduction, 0) << sub.category;
  // Two findings of 2^62 make 2^63, one more than a long long can hold, so even a single category
  // needs the cap.
  EXPECT_EQ(r.sub_scores[0].score, 0);
}

// A zero weight removes the deduction but not the finding: it is still listed, counted and matched
// against fail_on, so a score of 100 can go with a FAIL. An id that has no weight deducts 0 and is
// listed too.
TEST(CalculateScore, ZeroWeightAndUnknownChecks) {
  config::Config cfg;
  cfg.scoring.weights[0].second = 0;  // COVERAGE_GAP
  auto v = make({{"COVERAGE_GAP", 2}, {"MYSTERY", 1}});
  auto r = calculate_score(v, cfg);
  EXPECT_EQ(r.score, 100);
  EXPECT_EQ(r.verdict, GateVerdict::FAIL);  // still in fail_on
  ASSERT_EQ(r.score_breakdown.size(), 2u);
  EXPECT_EQ(r.score_breakdown[0].check_id, "COVERAGE_GAP");
  EXPECT_EQ(r.score_breakdown[0].deducted, 0);
  EXPECT_EQ(r.score_breakdown[1].check_id, "MYSTERY");
  EXPECT_EQ(r.score_breakdown[1].weight, 0);
  EXPECT_EQ(r.sub_scores[0].violation_count, 3);  // unknown ids count under completeness
  EXPECT_EQ(r.summary["total_violations"], 3);
}

// The hash is taken over JSON text with sorted keys and a space after each colon and comma. The
// first check pins that format, because a change in spacing or order would alter the hash for the
// same weights.
TEST(WeightsHash, DefaultTextAndOrderIndependence) {
  EXPECT_EQ(json_text::to_sorted_ascii(Json{{"COVERAGE_GAP", 15}, {"COMPONENT_MISMATCH", 12}}),
            R"({"COMPONENT_MISMATCH": 12, "COVERAGE_GAP": 15})");
  // sha256 of {"COMPONENT_MISMATCH": 12, "CONNECTIVITY_GAP": 6, "COVERAGE_GAP": 15,
  // "ORPHAN_FMEA": 5, "SAFETY_NO_TEST": 20, "SEVERITY_NO_CONTROL": 8}
  EXPECT_EQ(compute_weights_hash(config::DEFAULT_WEIGHTS()), "e926e464");
  // WeightMap keeps entries in the order given, so a reversed copy really differs in memory;
  // sorting the keys is what makes the hashes equal.
  config::WeightMap reversed(config::DEFAULT_WEIGHTS().rbegin(), config::DEFAULT_WEIGHTS().rend());
  EXPECT_EQ(compute_weights_hash(reversed), compute_weights_hash(config::DEFAULT_WEIGHTS()));
  config::WeightMap changed = config::DEFAULT_WEIGHTS();
  changed[2].second = 6;
  EXPECT_NE(compute_weights_hash(changed), compute_weights_hash(config::DEFAULT_WEIGHTS()));
}

// Only the part before the first dot counts, and a version without a dot is all major part, so 3
// fits 3.1. If either version is missing the answer is false, never a match by default.
TEST(ScoreModelCompatibility, ComparesMajorParts) {
  EXPECT_TRUE(check_score_model_compatibility("1.0", "1.7"));
  EXPECT_FALSE(check_score_model_compatibility("1.0", "2.0"));
  EXPECT_TRUE(check_score_model_compatibility("3", "3.1"));
  EXPECT_FALSE(check_score_model_compatibility(std::nullopt, "1.0"));
  EXPECT_FALSE(check_score_model_compatibility("1.0", std::nullopt));
}

TEST(CoverageDisclaimer, ListsWhatIsAndIsNotMeasured) {
  const Json& d = COVERAGE_DISCLAIMER();
  EXPECT_EQ(d.begin().key(), "measured");
  EXPECT_EQ(d["measured"].size(), 5u);
  EXPECT_EQ(d["measured"][0], "BOM\u2194FMEA coverage");
  EXPECT_EQ(d["not_measured"].size(), 6u);
}

}  // namespace
}  // namespace murdal::scoring
