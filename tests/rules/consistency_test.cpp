/*
 * Runs the six DFMEA consistency checks over small hand-made parts lists, FMEA rows and netlist
 * connections, and pins which findings appear, in what order and with what wording. Most tests
 * call run_all_checks and filter its output by check id, while a few call one check directly to
 * pass a threshold or a bare list. The last tests cover the registry, which holds the rules and
 * picks those a config enables, and the AhoCorasick text matcher.
 */
#include "rules/consistency.hpp"

#include <gtest/gtest.h>

#include <map>

#include "rules/aho_corasick.hpp"

namespace murdal::rules {
namespace {

using models::Component;
using models::Connection;
using models::FMEAItem;
using models::Violation;

Component comp(const char* ref, const char* value = "", const char* pn = "") {
  return Component({.reference = ref, .value = value, .part_number = pn});
}

// The defaults keep a row quiet: severity 1 with a detection control raises neither
// SEVERITY_NO_CONTROL nor SAFETY_NO_TEST. Tests of those two checks must therefore pass a severity
// and an empty or blank control, or set safety_relevant.
FMEAItem row(const char* id, std::vector<std::string> linked, const char* item = "",
             long long severity = 1, const char* detection_control = "DVT") {
  FMEAItem r{.id = id, .item = item, .failure_mode = "open"};
  r.linked_components = std::move(linked);
  r.severity = severity;
  r.detection_control = detection_control;
  return r;
}

// Copies the findings of one check and keeps their order, so index-based expectations still
// reflect the order in which the check reported them.
std::vector<Violation> only(const std::vector<Violation>& all, const std::string& check) {
  std::vector<Violation> out;
  for (const auto& v : all)
    if (v.check_id == check) out.push_back(v);
  return out;
}

// U5 is covered by the link u5, and R1 by an item that is exactly r1. The item "R2 pull-up" merely
// contains a reference and does not count, so R2 stays a gap along with C3, in BOM order.
TEST(CoverageGap, ItemAndLinkedReferencesCoverCaseInsensitively) {
  std::vector<Component> bom = {comp("U5", "LM2596"), comp("R1", "10k"), comp("R2", "1k"),
                                comp("C3", "100nF")};
  std::vector<FMEAItem> fmea = {row("F1", {"u5"}), row("F2", {}, "r1"),
                                row("F3", {}, "R2 pull-up")};
  auto v = run_all_checks(bom, fmea);
  auto gaps = only(v, "COVERAGE_GAP");
  ASSERT_EQ(gaps.size(), 2u);
  EXPECT_EQ(gaps[0].entity_id, "R2");
  EXPECT_EQ(gaps[1].entity_id, "C3");
  EXPECT_EQ(gaps[1].message, "BOM component C3 (100nF) has no linked DFMEA entry");
  EXPECT_EQ(gaps[1].recommended_action, "Add DFMEA entry for C3 (100nF)");
  EXPECT_EQ(gaps[1].evidence.dump(),
            R"({"bom_value":"100nF","bom_category":"","bom_part_number":""})");
  EXPECT_EQ(gaps[1].entity_type, "component");
  EXPECT_EQ(gaps[1].issue_code, "no_fmea_coverage");
  EXPECT_EQ(gaps[1].severity, models::ViolationSeverity::ERROR);
  // The summary's count of covered parts agrees, with no findings made.
  EXPECT_EQ(count_covered_components(bom, fmea), bom.size() - gaps.size());
}

TEST(ComponentMismatch, MessagesAndSkips) {
  struct Case {
    const char* name;
    Component component;
    const char* item;
    const char* message;  // empty: no violation
  };
  // A row agrees with the part when its item text contains the value or the part number, ignoring
  // case: LM2596 is found inside "Regulator LM2596S". An item that is just the reference is
  // accepted too. A part with no value is skipped, even if its part number is absent from the
  // item. A value equal to the reference proves nothing, so "contains U5 text" is still reported
  // for value U5.
  const Case cases[] = {
      {"value is a substring", comp("U5", "LM2596", "LM2596S-5.0"), "Regulator LM2596S", ""},
      {"part number is a substring", comp("U5", "5V reg", "LM2596S"), "lm2596s buck", ""},
      {"mismatch with part number", comp("U5", "LM2596", "LM2596S-5.0"), "Buck regulator",
       "U5 \u2014 BOM: LM2596 (LM2596S-5.0), FMEA item: Buck regulator"},
      {"mismatch without part number", comp("U5", "LM2596"), "Buck regulator",
       "U5 \u2014 BOM: LM2596, FMEA item: Buck regulator"},
      {"empty value never mismatches", comp("U5", "", "XYZ"), "Buck regulator", ""},
      {"item equal to the reference", comp("U5", "LM2596"), "u5", ""},
      {"value equal to the reference is no identifier", comp("U5", "U5"), "contains U5 text",
       "U5 \u2014 BOM: U5, FMEA item: contains U5 text"},
  };
  for (const auto& c : cases) {
    auto v = check_component_mismatch({c.component}, {row("F1", {"U5"}, c.item)});
    if (std::string(c.message).empty()) {
      EXPECT_TRUE(v.empty()) << c.name;
    } else {
      ASSERT_EQ(v.size(), 1u) << c.name;
      EXPECT_EQ(v[0].message, c.message) << c.name;
      // This check leaves entity_type empty, unlike the coverage, orphan and connectivity checks,
      // whose tests expect a type there.
      EXPECT_EQ(v[0].entity_type, "") << c.name;
    }
  }
}

// This check judges every link on its own: u5 and U5 in one row give two findings, although they
// name the same part. ORPHAN_FMEA, in contrast, folds such repeats into one.
TEST(ComponentMismatch, RuleFieldsAndRepeatedReferences) {
  std::vector<Component> bom = {comp("U5", "LM2596")};
  auto v =
      only(run_all_checks(bom, {row("F1", {"u5", "U5"}, "Buck regulator")}), "COMPONENT_MISMATCH");
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0].entity_id, "u5");  // as the FMEA writes it
  EXPECT_EQ(v[0].recommended_action, "Update FMEA rows for u5 to reflect LM2596");
  EXPECT_EQ(
      v[0].evidence.dump(),
      R"({"bom_value":"LM2596","bom_part_number":"","fmea_item":"Buck regulator","fmea_id":"F1"})");
  EXPECT_EQ(v[1].issue_code, "value_mismatch");
}

// R9, r9 and the second row's R9 count as one reference, and the finding takes its spelling and
// row from the first, F1. With an empty BOM there is no part to lack coverage or to disagree with
// a row, so only orphans come from these links.
TEST(OrphanFmea, EachReferenceJudgedOnceAtFirstOccurrence) {
  auto v = run_all_checks({}, {row("F1", {"R9", "r9"}, "x"), row("F2", {"R9", "C1"})});
  auto orphans = only(v, "ORPHAN_FMEA");
  ASSERT_EQ(orphans.size(), 2u);
  EXPECT_EQ(orphans[0].entity_id, "R9");
  EXPECT_EQ(orphans[0].message, "FMEA references component R9 (in F1) but it is not in BOM");
  EXPECT_EQ(orphans[0].recommended_action,
            "Remove or update FMEA entry F1 \u2014 component R9 not found in BOM");
  EXPECT_EQ(orphans[0].evidence.dump(), R"({"fmea_id":"F1","fmea_item":"x"})");
  EXPECT_EQ(orphans[0].entity_type, "fmea_row");
  EXPECT_EQ(orphans[1].entity_id, "C1");
  EXPECT_TRUE(only(v, "COVERAGE_GAP").empty());
  EXPECT_TRUE(only(v, "COMPONENT_MISMATCH").empty());
}

// Both limits are inclusive, 8 for the control check and 9 for the safety check, and a control
// made only of spaces or tabs counts as missing. F1 (8) fails the first check only, F2 (7)
// neither, F3 (9) both. F4 has severity 5 but its safety flag is enough for the second check, and
// F5 passes at severity 10 because it has a control.
TEST(SeverityAndSafety, ThresholdsAndMessages) {
  FMEAItem flagged = row("F4", {}, "", 5, "");
  flagged.safety_relevant = true;
  std::vector<FMEAItem> fmea = {row("F1", {}, "", 8, ""), row("F2", {}, "", 7, "  "),
                                row("F3", {}, "", 9, " \t"), flagged, row("F5", {}, "", 10)};
  auto v = run_all_checks({}, fmea);
  auto sev = only(v, "SEVERITY_NO_CONTROL");
  ASSERT_EQ(sev.size(), 2u);
  EXPECT_EQ(sev[0].message, "FMEA F1: Severity=8 but no detection control specified");
  EXPECT_EQ(sev[0].recommended_action, "Add detection control for F1 (failure mode: open)");
  EXPECT_EQ(sev[1].entity_id, "F3");
  EXPECT_EQ(sev[1].evidence.dump(),
            R"({"fmea_id":"F3","severity":9,"failure_mode":"open","detection_control":" \t"})");
  auto safety = only(v, "SAFETY_NO_TEST");
  ASSERT_EQ(safety.size(), 2u);
  EXPECT_EQ(safety[0].message,
            "Safety-relevant FMEA F3: Severity=9 but no detection control \u2014 requires "
            "verification test");
  EXPECT_EQ(safety[0].recommended_action,
            "Add detection control / verification test for safety-relevant item F3 (failure "
            "mode: open)");
  EXPECT_EQ(safety[1].entity_id, "F4");
  EXPECT_EQ(safety[1].evidence.dump(),
            R"({"fmea_id":"F4","severity":5,"failure_mode":"open","safety_relevant":true})");
  // Lowering this limit to 7 adds F2 to F1 and F3. Lowering the safety limit to 8 in the next line
  // adds F1 to F3 and F4.
  EXPECT_EQ(check_severity_no_control(fmea, 7).size(), 3u);
  EXPECT_EQ(check_safety_no_test(fmea, 8).size(), 3u);
}

// A connection is covered if one row links both ends, or if the failure effect of a row linking
// one end mentions the other end, which must itself be linked by some row. The mention is a plain
// substring search that ignores case, so r10 in the effect text also counts for R1.
TEST(ConnectivityGap, CoveredPairsAndFirstConnectionWins) {
  FMEAItem effect = row("F2", {"Q1"});
  effect.failure_effect = "Drives r10 high and c7";
  std::vector<FMEAItem> fmea = {row("F1", {"U1", "U2"}), effect, row("F3", {"R1"}),
                                row("F4", {"R10"})};
  std::vector<Connection> conns = {
      {"U2", "U1", "N1"},   // linked together in one row
      {"Q1", "R1", "N2"},   // R1 is a substring of R10, mentioned in Q1's effect
      {"Q1", "U2", "VCC"},  // uncovered
      {"U2", "Q1", "GND"},  // same pair, judged once
      {"R1", "U1", "N3"},   // uncovered
      {"Q1", "C7", "N4"},   // C7 is in the BOM and mentioned, but no row links it: uncovered
  };
  auto v = only(run_all_checks({comp("C7")}, fmea, conns), "CONNECTIVITY_GAP");
  ASSERT_EQ(v.size(), 3u);
  // The id, net and direction come from the first connection of a pair. The reverse entry on GND
  // is dropped, so no finding named U2→Q1 appears.
  EXPECT_EQ(v[0].entity_id, "Q1\u2192U2");
  EXPECT_EQ(v[0].message,
            "Q1\u2192U2 (net: VCC) \u2014 FMEA effect chain does not cover this connection");
  EXPECT_EQ(v[0].recommended_action, "Review effect chain: Q1 output \u2192 U2 via VCC");
  EXPECT_EQ(v[0].evidence.dump(), R"({"from_ref":"Q1","to_ref":"U2","net_name":"VCC"})");
  EXPECT_EQ(v[0].entity_type, "connection");
  EXPECT_EQ(v[0].issue_code, "uncovered_connection");
  EXPECT_EQ(v[1].entity_id, "R1\u2192U1");
  EXPECT_EQ(v[2].entity_id, "Q1\u2192C7");
  // Called directly, the check gets no BOM and still finds the same three, which shows that C7
  // being a known part has no influence.
  EXPECT_EQ(check_connectivity_gap(fmea, conns).size(), 3u);
  EXPECT_TRUE(check_connectivity_gap(fmea, {}).empty());
}

// Without rows both parts are coverage gaps and no connection can be covered. U1-U2 and U2-U1 are
// one pair and U1-R3 is another, reported even though R3 is not in the BOM, which makes 2 + 2
// findings.
TEST(ConnectivityGap, EmptyFmeaReportsEveryDistinctPair) {
  std::vector<Component> bom = {comp("U1"), comp("U2")};
  std::vector<Connection> conns = {{"U1", "U2", "A"}, {"U2", "U1", "B"}, {"U1", "R3", "C"}};
  auto v = run_all_checks(bom, {}, conns);
  ASSERT_EQ(v.size(), 4u);
  EXPECT_EQ(only(v, "COVERAGE_GAP").size(), 2u);
  EXPECT_EQ(only(v, "CONNECTIVITY_GAP").size(), 2u);
}

// Findings are grouped by check in a fixed order. COMPONENT_MISMATCH is missing because the only
// linked reference, Z9, has no part to compare with.
TEST(RunAllChecks, OrderAndListFunctionKeysDiffer) {
  std::vector<Component> bom = {comp("U1", "X")};
  FMEAItem r = row("F1", {"Z9"}, "", 9, "");
  auto v = run_all_checks(bom, {r}, {{"U1", "Z9", "N"}});
  std::vector<std::string> ids;
  for (const auto& x : v) ids.push_back(x.check_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"COVERAGE_GAP", "ORPHAN_FMEA", "SEVERITY_NO_CONTROL",
                                           "CONNECTIVITY_GAP", "SAFETY_NO_TEST"}));
  auto list = check_coverage_gap(bom, {r});
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].message, v[0].message);
  // The message is the same but the key is not, so findings from the single-check function cannot
  // be matched by key with those from run_all_checks.
  EXPECT_NE(list[0].finding_key, v[0].finding_key);
}

TEST(RunAllChecks, FindingsPointAtTheRecordTheyAreAbout) {
  using models::SourceInput;
  Component u1 = comp("U1", "X");
  u1.source = {SourceInput::BOM, 3};
  Component u2 = comp("U2", "LM1");
  u2.source = {SourceInput::BOM, 4};
  FMEAItem r1 = row("F1", {"Z9", "U2"}, "Buck", 9, "");
  r1.source = {SourceInput::FMEA, 7};
  Connection c{"U1", "Z9", "N", "", "", {SourceInput::NETLIST, 0}};
  std::map<std::string, std::pair<SourceInput, std::size_t>> at;
  for (const auto& v : run_all_checks({u1, u2}, {r1}, {c}))
    at[v.check_id] = {v.source.input, v.source.row};
  EXPECT_EQ(at, (std::map<std::string, std::pair<SourceInput, std::size_t>>{
                    {"COVERAGE_GAP", {SourceInput::BOM, 3}},
                    {"COMPONENT_MISMATCH", {SourceInput::FMEA, 7}},
                    {"ORPHAN_FMEA", {SourceInput::FMEA, 7}},
                    {"SEVERITY_NO_CONTROL", {SourceInput::FMEA, 7}},
                    {"CONNECTIVITY_GAP", {SourceInput::NETLIST, 0}},
                    {"SAFETY_NO_TEST", {SourceInput::FMEA, 7}}}));
}

// A rule that finds nothing and lets the test choose its id, here to collide with a rule that is
// already registered.
class DummyRule : public BaseRule {
 public:
  explicit DummyRule(std::string id) : id_(std::move(id)) {}
  std::string rule_id() const override { return id_; }
  std::string category() const override { return "x"; }
  models::ViolationSeverity default_severity() const override {
    return models::ViolationSeverity::WARNING;
  }
  std::string description() const override { return "dummy"; }
  std::vector<Violation> evaluate(const CheckContext&) const override { return {}; }

 private:
  std::string id_;
};

TEST(RuleRegistry, DuplicatesAndEnabledRules) {
  RuleRegistry reg = create_default_registry();
  EXPECT_EQ(reg.rule_count(), 6u);
  const BaseRule* first = reg.get("COVERAGE_GAP");
  try {
    reg.register_rule(std::make_unique<DummyRule>("COVERAGE_GAP"));
    // Reached only if the duplicate was accepted; FAIL returns from the test, so the checks
    // further down do not run on a changed registry.
    FAIL() << "expected invalid_argument";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Rule 'COVERAGE_GAP' is already registered");
  }
  // A refused registration must leave the earlier rule in place: the pointer is still the same
  // object and the count is still six.
  EXPECT_EQ(reg.get("COVERAGE_GAP"), first);
  EXPECT_EQ(reg.rule_count(), 6u);
  EXPECT_EQ(reg.get("NOPE"), nullptr);
  EXPECT_EQ(first->description(), "BOM component has no linked DFMEA entry");

  config::Config cfg;
  // The first weight belongs to COVERAGE_GAP. A weight of zero switches the rule off when rules
  // are chosen by config, which leaves five, starting with COMPONENT_MISMATCH; with no config all
  // six are returned.
  cfg.scoring.weights[0].second = 0;
  auto enabled = reg.get_enabled_rules(&cfg);
  ASSERT_EQ(enabled.size(), 5u);
  EXPECT_EQ(enabled[0]->rule_id(), "COMPONENT_MISMATCH");
  EXPECT_EQ(reg.get_enabled_rules().size(), 6u);
  std::vector<Component> bom = {comp("U1")};
  std::vector<FMEAItem> none;
  std::vector<Connection> conns;
  // U1 has no FMEA row and would be a coverage gap, but the context carries the config that
  // disables this rule, so nothing is found.
  EXPECT_TRUE(reg.run_all({bom, none, conns, &cfg}).empty());
  EXPECT_EQ(run_all_checks(bom, none).size(), 1u);  // all six always run here
}

// Results are indexes into the pattern list, each given once however often the pattern occurs.
// "R10" alone holds R1, R10 and 0, so nested and overlapping hits must all be reported, and the
// arrow shows that patterns with multi-byte characters work.
TEST(AhoCorasick, FindsOverlappingAndNestedPatternsOnce) {
  AhoCorasick ac({"R1", "R10", "0", "U\u2192"});
  std::vector<std::size_t> out;
  ac.distinct_matches("R10 R1 R100 U\u2192", out);
  EXPECT_EQ(out, (std::vector<std::size_t>{0, 1, 2, 3}));
  // The same vector is passed again on purpose: each call must replace its old contents, or the
  // four earlier indexes would remain here.
  ac.distinct_matches("nothing", out);
  EXPECT_TRUE(out.empty());
  // Matches need no word boundary; callers that want whole references must check that themselves.
  ac.distinct_matches("xR1", out);
  EXPECT_EQ(out, (std::vector<std::size_t>{0}));
}

}  // namespace
}  // namespace murdal::rules
