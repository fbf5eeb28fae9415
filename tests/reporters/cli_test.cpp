/*
 * Checks the plain-text gate report against complete expected output where layout matters, and
 * against fragments where only colour or one section does. Results start from the shared fixtures,
 * are changed in place where a case needs it, and go through format_cli with a colour flag and, in
 * the last test, a separate gate view. The bar and deduction helpers are also called directly, so
 * a rounding or lookup error shows up there before it blurs a whole-report mismatch. The expected
 * bars are built by a local helper, independently of the code under test.
 */
#include "reporters/cli.hpp"

#include <gtest/gtest.h>

#include "fixtures.hpp"

namespace murdal::reporters {
namespace {

using testing::sample_config;
using testing::sample_result;
using testing::sample_waived_view;

// Appends whole strings because each block character takes three bytes in UTF-8, so the
// std::string fill constructor, which repeats a single char, cannot build the bar.
std::string bar(int filled, int empty) {
  std::string out;
  for (int i = 0; i < filled; ++i) out += "\u2588";
  for (int i = 0; i < empty; ++i) out += "\u2591";
  return out;
}

TEST(ScoreBar, RoundsHalfToEven) {
  // Pairs of score and filled cells out of ten. Ties go to the even count: 25 is 2.5 cells and
  // gives 2, while 35 is 3.5 and gives 4. Rounding half up would turn 25 into 3. The last two
  // pairs, 26 and 14, are ordinary rounding with no tie.
  const std::pair<int, int> cases[] = {{0, 0},   {5, 0},    {15, 2}, {25, 2}, {35, 4},
                                       {45, 4},  {55, 6},   {65, 6}, {75, 8}, {85, 8},
                                       {95, 10}, {100, 10}, {26, 3}, {14, 1}};
  for (auto [score, filled] : cases) {
    EXPECT_EQ(_score_bar(score), bar(filled, 10 - filled)) << "score " << score;
  }
  // The second argument is the bar width: 50 out of 100 fills 2 of 4 cells.
  EXPECT_EQ(_score_bar(50, 4), bar(2, 2));
}

TEST(GetDeduction, WeightOfFirstEntryOrEmpty) {
  auto r = sample_result();
  // The fixture entry has count 2, weight 5 and deducted 10, so "-5" shows that the weight of a
  // single finding is returned and not the total.
  EXPECT_EQ(_get_deduction(r, "ORPHAN_FMEA"), "-5");
  EXPECT_EQ(_get_deduction(r, "SAFETY_NO_TEST"), "");
  // An entry with weight 0 still counts as found and gives "-0"; only a check without an entry
  // gives the empty string.
  r.score_breakdown.push_back({"SAFETY_NO_TEST", 1, 0, 0});
  EXPECT_EQ(_get_deduction(r, "SAFETY_NO_TEST"), "-0");
}

TEST(FormatCli, FullReportWithoutColour) {
  // The whole report is compared, so spacing, section order and the missing final newline all
  // matter. The 85 sub-score is 8.5 cells and rounds to 8, while 95 is 9.5 and rounds to 10.
  // SEVERITY_NO_CONTROL has no breakdown entry and an empty action, so its line ends without a
  // deduction and it adds no recommended action.
  const std::string expected =
      "MURDAL Gate v0.4\n"
      "\n"
      "Project: power-board\n"
      "Files:   bom.csv | dfmea.xlsx\n"
      "\n"
      "Quality Score: 72 / 100  [score_model v1.0]\n"
      "Gate Result:   WARN\n"
      "\n"
      "Sub-Scores:\n"
      "  completeness     85/100  " +
      bar(8, 2) +
      "  (1 issues)\n"
      "  consistency      95/100  " +
      bar(10, 0) +
      "  (1 issues)\n"
      "  safety          100/100  " +
      bar(10, 0) +
      "  (1 issues)\n"
      "\n"
      "Errors (1):\n"
      "  1. [COVERAGE_GAP] R7 \u2014 BOM component R7 (10k) has no linked DFMEA entry  [-15]\n"
      "\n"
      "Warnings (2):\n"
      "  1. [ORPHAN_FMEA] U9 \u2014 FMEA references component U9 (in F-3) but it is not in BOM  "
      "[-5]\n"
      "  2. [SEVERITY_NO_CONTROL] F-4 \u2014 FMEA F-4: Severity=8 but no detection control "
      "specified\n"
      "\n"
      "Score Breakdown:\n"
      "  Base:          100\n"
      "  COVERAGE_GAP:  -15  (1 issue \u00d7 15pts)\n"
      "  ORPHAN_FMEA:  -10  (2 issues \u00d7 5pts)\n"
      "  Total:          72\n"
      "\n"
      "Recommended Actions:\n"
      "  \u2192 Add DFMEA entry for R7 (10k)\n"
      "  \u2192 Remove or update FMEA entry F-3 \u2014 component U9 not found in BOM\n"
      "\n"
      "This score covers rule-based checks only.\n"
      "It does not measure test results, field reliability, or regulatory compliance.";
  auto text = format_cli(sample_result(), sample_config(), false);
  EXPECT_EQ(text, expected);
  // Already implied by a passing equality, but when the text differs this tells a leaked colour
  // code apart from a wording change.
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
}

TEST(FormatCli, ColoursFollowTheVerdict) {
  auto r = sample_result();
  auto text = format_cli(r, sample_config(), true);
  // The verdict is bright yellow plus bold with one reset closing both, while the section headings
  // below carry colour alone.
  EXPECT_NE(text.find("Gate Result:   \x1b[93m\x1b[1mWARN\x1b[0m"), std::string::npos);
  EXPECT_NE(text.find("\x1b[91mErrors (1):\x1b[0m"), std::string::npos);
  EXPECT_NE(text.find("\x1b[93mWarnings (2):\x1b[0m"), std::string::npos);
  // Only the number is bold, so the escape codes split the phrase and a search for the plain "72 /
  // 100" would miss it.
  EXPECT_NE(text.find("Quality Score: \x1b[1m72\x1b[0m / 100"), std::string::npos);
  EXPECT_NE(text.find("\x1b[2mThis score covers rule-based checks only.\x1b[0m"),
            std::string::npos);

  // CONDITIONAL is bold without any colour code, unlike WARN above.
  r.verdict = models::GateVerdict::CONDITIONAL;
  text = format_cli(r, sample_config(), true);
  EXPECT_NE(text.find("Gate Result:   \x1b[1mCONDITIONAL\x1b[0m"), std::string::npos);
}

TEST(FormatCli, CleanPassAndNoFilesLine) {
  // Only verdict and score are set. With no summary, inputs, sub-scores or violations, the report
  // drops the score model suffix, the Files line and each section that would be empty, and an
  // unset project name prints as unnamed_project.
  models::GateResult r{models::GateVerdict::PASS};
  r.score = 100;
  config::Config c;
  const std::string expected =
      "MURDAL Gate v0.4\n\nProject: unnamed_project\n\n"
      "Quality Score: 100 / 100\nGate Result:   PASS\n\n"
      "No issues found. Quality gate passed.\n\n"
      "This score covers rule-based checks only.\n"
      "It does not measure test results, field reliability, or regulatory compliance.";
  EXPECT_EQ(format_cli(r, c, false), expected);

  // A pass that still has warnings shows no clean-pass line.
  auto warned = sample_result();
  warned.verdict = models::GateVerdict::PASS;
  EXPECT_EQ(format_cli(warned, c, false).find("No issues found"), std::string::npos);
}

TEST(FormatCli, GateVerdictBesideTheCheckersVerdict) {
  // With a view passed in, Gate Result comes from the view, here CONDITIONAL, and the verdict of
  // the result itself moves to the Checker line.
  auto r = sample_result();
  r.verdict = models::GateVerdict::FAIL;
  const std::string text = format_cli(r, sample_config(), false, sample_waived_view());
  // One contiguous fragment, so it also fixes the order: sign-off, blocking reasons and waivers
  // all come before the sub-scores.
  EXPECT_NE(text.find("Quality Score: 72 / 100  [score_model v1.0]\n"
                      "Gate Result:   CONDITIONAL\n"
                      "Checker:       FAIL\n"
                      "Sign-off:      required (approval PENDING, sign-off PENDING)\n"
                      "\n"
                      "Blocking Reasons (1):\n"
                      "  1. [WAIVED:W-2026-001] COVERAGE_GAP: R7 - BOM component R7 (10k) has no "
                      "linked DFMEA entry\n"
                      "\n"
                      "Waivers Applied (1):\n"
                      "  W-2026-001: [COVERAGE_GAP] R7 \u2014 Pull-up, no failure effect (approved "
                      "by j.doe, expires 2026-06-30)\n"
                      "\n"
                      "Sub-Scores:\n"),
            std::string::npos)
      << text;

  // An unwaived failure: no sign-off line, no waivers; the checker passed it.
  GateVerdictView failed;
  failed.verdict = models::GateVerdict::FAIL;
  failed.blocking_reasons = {"COVERAGE_GAP: R7 - BOM component R7 (10k) has no linked DFMEA entry"};
  // The two verdicts are set to opposites to show that each line takes the colour of its own
  // verdict: red and bold for the gate, green without bold for the checker. The blank line
  // directly after PASS also proves that no sign-off line was printed.
  r.verdict = models::GateVerdict::PASS;
  const std::string colored = format_cli(r, sample_config(), true, failed);
  EXPECT_NE(colored.find("Gate Result:   \x1b[91m\x1b[1mFAIL\x1b[0m\n"
                         "Checker:       \x1b[92mPASS\x1b[0m\n\n"
                         "\x1b[1mBlocking Reasons (1):\x1b[0m\n"),
            std::string::npos)
      << colored;
  EXPECT_EQ(colored.find("Waivers Applied"), std::string::npos);
}

}  // namespace
}  // namespace murdal::reporters
