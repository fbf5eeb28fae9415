// Change rules of the revision review.
#include "decision/change_rules.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "../support/temp_files.hpp"
#include "platform/yaml.hpp"

namespace murdal::decision {
namespace {

namespace fs = std::filesystem;
using models::DiffEvent;
using models::DiffEventType;
using models::FailCategory;
using models::FMEAItem;
using models::RuleResult;
using models::Severity;
using Strings = std::vector<std::string>;

// Writes a rule file into a scratch folder removed when the tests end.
fs::path rule_file(const std::string& text) {
  // Static, so the folder outlives each call and the returned paths stay readable. The counter
  // gives each file a new name, so a test can hold several rule files at once.
  static murdal::testing::TempDir dir;
  static int counter = 0;
  fs::path path = dir.path() / ("change_rules_" + std::to_string(counter++) + ".yaml");
  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // path is returned. Binary mode keeps bytes such as \xff and the line ends as given.
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// Builds one list item to go under "rules:". It ends with a newline, so a caller can append more
// keys of the same entry, indented by four spaces. The templates are single-quoted because a plain
// value starting with { would be read as a YAML mapping; they must not contain a single quote
// themselves.
std::string entry(const std::string& id, const std::string& severity = "error",
                  const std::string& message = "{entity_id}",
                  const std::string& action = "fix {entity_id}") {
  return "  - id: " + id + "\n    severity: " + severity + "\n    message: '" + message +
         "'\n    action: '" + action + "'\n";
}

// The missing side of a change is null: an added part has no old value, a removed part no new one.
DiffEvent added(const std::string& id) {
  return DiffEvent{DiffEventType::COMPONENT_ADDED, "component", id, nullptr, "1k"};
}
DiffEvent changed(const std::string& id) {
  return DiffEvent{DiffEventType::COMPONENT_CHANGED, "component", id, "1k", "2k"};
}
DiffEvent removed(const std::string& id) {
  return DiffEvent{DiffEventType::COMPONENT_REMOVED, "component", id, "1k", nullptr};
}
// The direction is worked out from the two numbers, so they cannot contradict each other. Equal
// values would give "decreased".
DiffEvent severity_event(const std::string& id, long long from, long long to) {
  return DiffEvent{DiffEventType::SEVERITY_CHANGED,
                   "fmea_row",
                   id,
                   from,
                   to,
                   Json{{"item", "x"}, {"direction", to > from ? "increased" : "decreased"}}};
}

FMEAItem fmea_row(std::string id, std::string item, Strings links = {}) {
  FMEAItem r;
  r.id = std::move(id);
  r.item = std::move(item);
  r.linked_components = std::move(links);
  return r;
}

// Flattens findings to "rule:entity", so one comparison checks their number, order and content.
Strings ids(const std::vector<RuleResult>& results) {
  Strings out;
  for (const auto& r : results) out.push_back(r.rule_id + ":" + r.entity_id);
  return out;
}

TEST(ChangeRules, TraceNewComponentCoverage) {
  auto rules = rule_file("rules:\n" + entry("TRACE_NEW_COMPONENT"));
  struct Case {
    const char* name;
    std::vector<FMEAItem> rows;
    bool reported;
  };
  // A part is covered when its exact name is in linked_components or stands as a whole word in the
  // item text of some row. Slashes and spaces end a word; letters, digits and the underscore
  // continue it, so LDO_U7 and U7A do not cover U7. Letter case matters in both places.
  std::vector<Case> cases = {
      {"linked_components", {fmea_row("F1", "Buck stage", {"U7"})}, false},
      {"word in item text", {fmea_row("F1", "U7 buck converter")}, false},
      {"between slashes", {fmea_row("F1", "R12/U7/R13")}, false},
      {"item of another row", {fmea_row("F1", "x"), fmea_row("F2", "Input U7")}, false},
      {"lower case link", {fmea_row("F1", "Buck stage", {"u7"})}, true},
      {"lower case in item", {fmea_row("F1", "u7 buck converter")}, true},
      {"inside a word", {fmea_row("F1", "LDO_U7 stage")}, true},
      {"letter suffix", {fmea_row("F1", "U7A stage")}, true},
      {"followed by a Japanese letter (a word character)", {fmea_row("F1", "U7の電源")}, true},
      {"Japanese text after a space", {fmea_row("F1", "U7 の電源")}, false},
      {"no FMEA rows", {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto results = evaluate_rules({added("U7")}, c.rows, {}, {}, rules);
    // Must stop here on a wrong count, since results[0] is read below.
    ASSERT_EQ(results.size(), c.reported ? 1u : 0u);
    if (!c.reported) continue;
    const RuleResult& r = results[0];
    EXPECT_EQ(r.rule_id, "TRACE_NEW_COMPONENT");
    EXPECT_EQ(r.severity, Severity::ERROR);
    EXPECT_EQ(r.entity_id, "U7");
    EXPECT_EQ(r.message, "U7");
    EXPECT_EQ(r.recommended_action, "fix U7");
    EXPECT_EQ(r.category, FailCategory::TRACE_FAIL);
    ASSERT_TRUE(r.diff_event.has_value());
    EXPECT_EQ(r.diff_event->event_type, DiffEventType::COMPONENT_ADDED);
  }
}

// R9 was changed, not added, and U٣ is named in the row, which leaves R2 and C1. They come out in
// event order; sorting would put C1 first.
TEST(ChangeRules, TraceNewComponentUsesUnicodeDigitsAndEventOrder) {
  auto rules = rule_file("rules:\n" + entry("TRACE_NEW_COMPONENT"));
  // "٣" is ARABIC-INDIC DIGIT THREE: a digit, so "U٣" is a reference word.
  auto results = evaluate_rules({added("R2"), changed("R9"), added("U٣"), added("C1")},
                                {fmea_row("F1", "U٣ stage")}, {}, {}, rules);
  EXPECT_EQ(ids(results), (Strings{"TRACE_NEW_COMPONENT:R2", "TRACE_NEW_COMPONENT:C1"}));
}

// A finding needs a changed or added part that is linked to a safety-relevant row with
// requirements. It then names each requirement of that row, not the part.
TEST(ChangeRules, SafetyReqTestPerRequirement) {
  auto rules = rule_file("rules:\n" + entry("SAFETY_REQ_TEST", "warning"));
  FMEAItem safety = fmea_row("F1", "Regulator", {"U1", "C4"});
  safety.severity = 9;
  safety.safety_relevant = true;
  safety.requirement_ids = {"REQ-1", "REQ-2"};
  safety.detection_control = "changed too";
  // Each copy of the first row breaks one condition: F2 is not safety-relevant and F3 has no
  // requirements. F4 stays valid but links u1 in lower case, so a change of U1 must not reach it,
  // while a change of R1 does.
  FMEAItem not_safety = safety;
  not_safety.id = "F2";
  not_safety.safety_relevant = false;
  FMEAItem no_reqs = safety;
  no_reqs.id = "F3";
  no_reqs.requirement_ids.clear();
  FMEAItem other = safety;
  other.id = "F4";
  other.linked_components = {"u1", "R1"};
  other.requirement_ids = {"REQ-9"};
  std::vector<FMEAItem> rows = {safety, not_safety, no_reqs, other};

  struct Case {
    const char* name;
    std::vector<DiffEvent> events;
    Strings expected;
  };
  // In the fourth case R1 leads only to F4 and U1 only to F1. REQ-1 and REQ-2 still come before
  // REQ-9, so the order follows the rows and not the events.
  std::vector<Case> cases = {
      {"value change of a linked part",
       {changed("U1")},
       {"SAFETY_REQ_TEST:REQ-1", "SAFETY_REQ_TEST:REQ-2"}},
      {"addition of a linked part",
       {added("C4")},
       {"SAFETY_REQ_TEST:REQ-1", "SAFETY_REQ_TEST:REQ-2"}},
      {"removal does not count", {removed("U1")}, {}},
      {"rows in order, each once",
       {changed("R1"), changed("U1")},
       {"SAFETY_REQ_TEST:REQ-1", "SAFETY_REQ_TEST:REQ-2", "SAFETY_REQ_TEST:REQ-9"}},
      {"no events", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto results = evaluate_rules(c.events, rows, {}, {}, rules);
    EXPECT_EQ(ids(results), c.expected);
    for (const auto& r : results) {
      EXPECT_EQ(r.severity, Severity::WARNING);
      // The finding is about a requirement, so no single event is attached to it.
      EXPECT_FALSE(r.diff_event.has_value());
      EXPECT_EQ(r.recommended_action, "fix " + r.entity_id);
    }
  }
}

TEST(ChangeRules, SeverityControlReviewThresholds) {
  const std::string message = "{entity_id} {old_value}->{new_value}";
  const std::string action = "{entity_id} at {new_value}";
  // The text passed in lands right after the entry, so it becomes part of the same rule. An empty
  // string leaves the rule without a threshold of its own.
  auto rules_with = [&](const std::string& when) {
    return rule_file("rules:\n" + entry("SEVERITY_CONTROL_REVIEW", "warning", message, action) +
                     when);
  };
  auto default_rules = rules_with("");
  auto nine = rules_with("    when:\n      severity_gte: 9\n");
  auto float_threshold = rules_with("    when:\n      severity_gte: 7.5\n");

  FMEAItem before = fmea_row("F1", "Regulator");
  before.severity = 6;
  before.prevention_control = "Derating";
  before.detection_control = "Bench test";
  struct Case {
    const char* name;
    fs::path rules;
    long long new_severity;
    std::string new_detection, new_prevention;
    bool reported;
  };
  // A finding needs a rise in severity, a new value at or above the threshold, and a detection
  // control that stayed the same. The threshold is 8 when the rule gives none, so 8 is reported
  // and 7 is not. A new prevention control alone does not clear the finding, but a new detection
  // control does.
  std::vector<Case> cases = {
      {"6 -> 8, detection unchanged", default_rules, 8, "Bench test", "Derating", true},
      {"6 -> 7 under threshold 8", default_rules, 7, "Bench test", "Derating", false},
      {"6 -> 9 with a new detection control", default_rules, 9, "HIL test", "Derating", false},
      {"6 -> 9 with only a new prevention control", default_rules, 9, "Bench test", "Margin", true},
      {"6 -> 8 under threshold 9", nine, 8, "Bench test", "Derating", false},
      {"6 -> 9 under threshold 9", nine, 9, "Bench test", "Derating", true},
      {"6 -> 8 under threshold 7.5", float_threshold, 8, "Bench test", "Derating", true},
      {"decrease 6 -> 5 never counts", float_threshold, 5, "Bench test", "Derating", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts from the old row, so only the three fields set below can differ.
    FMEAItem after = before;
    after.severity = c.new_severity;
    after.detection_control = c.new_detection;
    after.prevention_control = c.new_prevention;
    // The current rows come second and the earlier rows fourth; swapping them would compare the
    // controls the wrong way round.
    auto results =
        evaluate_rules({severity_event("F1", 6, c.new_severity)}, {after}, {}, {before}, c.rules);
    ASSERT_EQ(results.size(), c.reported ? 1u : 0u);
    if (!c.reported) continue;
    EXPECT_EQ(results[0].entity_id, "F1");
    EXPECT_EQ(results[0].message, "F1 6->" + std::to_string(c.new_severity));
    EXPECT_EQ(results[0].recommended_action, "F1 at " + std::to_string(c.new_severity));
    EXPECT_EQ(results[0].category, FailCategory::RISK_FAIL);
    ASSERT_TRUE(results[0].diff_event.has_value());
    EXPECT_EQ(results[0].diff_event->event_type, DiffEventType::SEVERITY_CHANGED);
  }
}

TEST(ChangeRules, SeverityControlReviewNeedsRowsOnBothSides) {
  auto rules = rule_file("rules:\n" + entry("SEVERITY_CONTROL_REVIEW"));
  FMEAItem r = fmea_row("F1", "x");
  r.severity = 9;
  // The severity of 9 is high enough, but without an earlier row there is no control to compare,
  // so nothing is reported.
  EXPECT_TRUE(evaluate_rules({severity_event("F1", 6, 9)}, {r}, {}, {}, rules).empty());
  // The last row of an id stands for it: its detection control differs.
  FMEAItem old_r = r, later = r;
  later.detection_control = "new";
  EXPECT_TRUE(evaluate_rules({severity_event("F1", 6, 9)}, {r, later}, {}, {old_r}, rules).empty());
  // The same two rows in the other order: now the last one has the old control, so the finding
  // appears.
  EXPECT_EQ(evaluate_rules({severity_event("F1", 6, 9)}, {later, r}, {}, {old_r}, rules).size(),
            1u);
}

TEST(ChangeRules, FileOrderCategoriesAndUnknownIds) {
  FMEAItem safety = fmea_row("F1", "Regulator", {"U1"});
  safety.safety_relevant = true;
  safety.requirement_ids = {"REQ-1"};
  // OTHER_RULE has no severity or templates and its "when" is plain text, yet it does no harm
  // because an unknown id is skipped. SAFETY_REQ_TEST appears twice and runs once for each entry,
  // with that entry's own settings.
  auto rules = rule_file("rules:\n" + entry("SAFETY_REQ_TEST") + "    category: RISK_FAIL\n" +
                         "  - id: OTHER_RULE\n    when: nonsense\n" +
                         entry("TRACE_NEW_COMPONENT", "warning") + "    extra: ignored\n" +
                         entry("SAFETY_REQ_TEST", "warning"));
  // U1 is linked in F1, so the trace rule reports only U2. The same U1 triggers both safety
  // entries.
  auto results = evaluate_rules({added("U1"), added("U2")}, {safety}, {}, {}, rules);
  EXPECT_EQ(ids(results),
            (Strings{"SAFETY_REQ_TEST:REQ-1", "TRACE_NEW_COMPONENT:U2", "SAFETY_REQ_TEST:REQ-1"}));
  // The first entry sets its category itself; the third finding shows the one used when none is
  // given.
  EXPECT_EQ(results[0].category, FailCategory::RISK_FAIL);
  EXPECT_EQ(results[0].severity, Severity::ERROR);
  EXPECT_EQ(results[2].category, FailCategory::TRACE_FAIL);
  EXPECT_EQ(results[2].severity, Severity::WARNING);
}

TEST(ChangeRules, TemplatesFillNamedPlaceholders) {
  Json values = {{"entity_id", "F1"}, {"old_value", 6}, {"new_value", 9}};
  struct Case {
    std::string tpl, expected;
  };
  // Doubled braces give one literal brace, so {{{entity_id}}} is a literal brace, the value and
  // another literal brace. The part after a colon is a format: >4 pads F1 on the left to four
  // characters, and 02d turns 9 into 09.
  std::vector<Case> cases = {
      {"{entity_id}: {old_value} → {new_value}", "F1: 6 → 9"},
      {"{{literal}} {{{entity_id}}}", "{literal} {F1}"},
      {"[{entity_id:>4}] {new_value:02d}", "[  F1] 09"},
      {"no placeholders", "no placeholders"},
  };
  for (const auto& c : cases) EXPECT_EQ(fill_template("R", "message", c.tpl, values), c.expected);
}

TEST(ChangeRules, TemplateFailures) {
  Json values = {{"entity_id", "F1"}, {"new_value", 9}};
  // Each template fails for its own reason: a name not in values, an empty or numbered
  // placeholder, an unclosed or stray brace, a conversion, a nested width and an unknown format
  // letter.
  for (const std::string tpl : {"{old_value}", "{}", "{0}", "{entity_id", "x } y", "{entity_id!r}",
                                "{entity_id:>{width}}", "{entity_id:q}"}) {
    SCOPED_TRACE(tpl);
    EXPECT_THROW(fill_template("R", "action", tpl, values), RuleFileError);
  }
  try {
    // The message has to name the rule, the template and the names that could be used, so the
    // author of a rule file can correct it.
    fill_template("SEVERITY_CONTROL_REVIEW", "action", "raise {old_value}", values);
    FAIL() << "expected a failure";
  } catch (const RuleFileError& e) {
    EXPECT_STREQ(e.what(),
                 "Rule SEVERITY_CONTROL_REVIEW: the action template uses {old_value}, which this "
                 "rule does not supply (it supplies: entity_id, new_value)");
  }
}

TEST(ChangeRules, UnknownPlaceholderFailsTheEvaluation) {
  FMEAItem before = fmea_row("F1", "x"), after = before;
  before.severity = 6;
  after.severity = 9;
  // The message may use {old_value}, as the threshold test shows, but the action gets only
  // entity_id and new_value. The failure therefore comes from the action.
  auto scr = rule_file("rules:\n" + entry("SEVERITY_CONTROL_REVIEW", "warning",
                                          "{old_value}->{new_value}", "was {old_value}"));
  EXPECT_THROW(evaluate_rules({severity_event("F1", 6, 9)}, {after}, {}, {before}, scr),
               RuleFileError);
  // The trace rule has no new_value to offer, so one finding is enough to raise the error.
  auto trace = rule_file("rules:\n" + entry("TRACE_NEW_COMPONENT", "error", "{new_value}"));
  EXPECT_THROW(evaluate_rules({added("U1")}, {}, {}, {}, trace), RuleFileError);
  // A rule that finds nothing never fills its templates.
  EXPECT_TRUE(evaluate_rules({}, {}, {}, {}, trace).empty());
}

TEST(ChangeRules, BadEntriesFailWhenFirstNeeded) {
  struct Case {
    const char* name;
    std::string file;
    bool fails_with_a_finding;
    bool fails_without;
  };
  // The last two columns tell when an error appears. A broken file structure or a missing id fails
  // even without events. A missing message, bad severity or bad category fails only once a finding
  // is built from that entry.
  std::vector<Case> cases = {
      {"no id", "rules:\n  - severity: error\n", true, true},
      {"no message", "rules:\n  - id: TRACE_NEW_COMPONENT\n    severity: error\n    action: a\n",
       true, false},
      {"bad severity", "rules:\n" + entry("TRACE_NEW_COMPONENT", "fatal"), true, false},
      {"bad category", "rules:\n" + entry("TRACE_NEW_COMPONENT") + "    category: NOPE\n", true,
       false},
      {"entry not a mapping", "rules:\n  - TRACE_NEW_COMPONENT\n", true, true},
      {"rules not a list", "rules: TRACE_NEW_COMPONENT\n", true, true},
      {"top level a list", "- rules\n", true, true},
      {"empty file", "", true, true},
      {"invalid YAML", "rules: [\n", true, true},
      {"not UTF-8", "rules: []\n# \xff\n", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = rule_file(c.file);
    if (c.fails_with_a_finding) {
      EXPECT_THROW(evaluate_rules({added("U1")}, {}, {}, {}, path), std::exception);
    }
    if (c.fails_without) {
      // No events means no findings, so only errors raised while loading or walking the entries
      // can occur here.
      EXPECT_THROW(evaluate_rules({}, {}, {}, {}, path), std::exception);
    } else {
      EXPECT_NO_THROW(evaluate_rules({}, {}, {}, {}, path));
    }
  }
  // The loop accepts any standard exception; these two checks fix the exact types callers can
  // catch.
  EXPECT_THROW(evaluate_rules({added("U1")}, {}, {}, {},
                              rule_file("rules:\n" + entry("TRACE_NEW_COMPONENT", "fatal"))),
               models::ValueError);
  EXPECT_THROW(load_rules(rule_file("rules: [\n")), yaml::YamlError);
}

TEST(ChangeRules, NonNumericThresholdFailsAtFirstIncrease) {
  auto rules = rule_file("rules:\n" + entry("SEVERITY_CONTROL_REVIEW") +
                         "    when:\n      severity_gte: high\n");
  // The threshold is read only when a severity rises, so a fall from 9 to 6 never touches the bad
  // value.
  EXPECT_NO_THROW(evaluate_rules({severity_event("F1", 9, 6)}, {}, {}, {}, rules));
  // Throws although no rows are given, so the threshold is converted before the rows are looked
  // up.
  EXPECT_THROW(evaluate_rules({severity_event("F1", 6, 9)}, {}, {}, {}, rules), RuleFileError);
}

TEST(ChangeRules, LoadRules) {
  // A mapping with no rules, or with an empty "rules" key, is a valid file with nothing to run. A
  // completely empty file is an error instead, as the bad entry cases show.
  EXPECT_TRUE(load_rules(rule_file("other: 1\n")).empty());
  EXPECT_TRUE(load_rules(rule_file("rules:\n")).empty());
  auto entries = load_rules(rule_file("rules:\n" + entry("A") + entry("B")));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1]["id"], "B");
  fs::path missing = fs::path(::testing::TempDir()) / "no_such_rules.yaml";
  try {
    load_rules(missing);
    FAIL() << "expected a failure";
  } catch (const FileNotFoundError& e) {
    EXPECT_EQ(std::string(e.what()), "File not found: " + missing.string());
  }
  // A folder exists, so this is a rule file error and not a missing file.
  EXPECT_THROW(load_rules(fs::path(::testing::TempDir())), RuleFileError);
}

TEST(ChangeRules, DefaultRuleFile) {
  ::unsetenv("MURDAL_RULES_DIR");
  // The build copies the shipped rule file beside the executables.
  EXPECT_EQ(default_rules_path(), fs::path(MURDAL_BINARY_DIR) / "rules" / "default.yaml");
  auto entries = load_rules();
  Strings got;
  for (const auto& e : entries)
    got.push_back(e["id"].get<std::string>() + ":" + e["severity"].get<std::string>());
  // The order matters as well as the names, because findings come out in file order.
  EXPECT_EQ(got, (Strings{"TRACE_NEW_COMPONENT:error", "SAFETY_REQ_TEST:error",
                          "SEVERITY_CONTROL_REVIEW:warning"}));

  // The shipped templates fill with what each rule supplies.
  FMEAItem before = fmea_row("F1", "Regulator", {"U1"}), after = before;
  // Both rows are otherwise equal in their controls, so the rise from 6 to 8 counts as not
  // reviewed.
  before.severity = 6;
  after.severity = 8;
  after.safety_relevant = true;
  after.requirement_ids = {"REQ-1"};
  // No rule file is passed, so the default one is used. Each event sets off one rule: U9 has no
  // row, U1 is linked to a safety row, and F1 rose in severity.
  auto results = evaluate_rules({added("U9"), changed("U1"), severity_event("F1", 6, 8)}, {after},
                                {}, {before});
  EXPECT_EQ(ids(results), (Strings{"TRACE_NEW_COMPONENT:U9", "SAFETY_REQ_TEST:REQ-1",
                                   "SEVERITY_CONTROL_REVIEW:F1"}));
  EXPECT_NE(results[2].message.find("from 6 to 8"), std::string::npos);

  // MURDAL_RULES_DIR wins when set.
  murdal::testing::TempDir scratch;
  const fs::path dir = scratch.path();
  std::ofstream(dir / "default.yaml") << "rules:\n" + entry("OTHER_RULE");
  ::setenv("MURDAL_RULES_DIR", dir.c_str(), 1);
  EXPECT_EQ(default_rules_path(), dir / "default.yaml");
  // One entry instead of three shows that the variable is looked up again on each call, even after
  // the default file has been loaded.
  EXPECT_EQ(load_rules().size(), 1u);
  ::unsetenv("MURDAL_RULES_DIR");
}

}  // namespace
}  // namespace murdal::decision
