/*
 * Checks the finding key and the records built around it. The key is computed from five texts, and
 * a Violation computes it at construction unless it is given one, then keeps it through later
 * edits. The rest covers record defaults, the text form of the enumerations and the exit codes of
 * the verdicts.
 */
#include "models/canonical.hpp"

#include <gtest/gtest.h>

namespace murdal::models {
namespace {

struct KeyCase {
  const char* check_id;
  const char* entity_type;
  const char* entity_id;
  const char* issue_code;
  const char* hint;
  const char* key;
};

TEST(FindingKey, KnownKeys) {
  // The first and last rows differ only in the hint and have different keys, so the hint takes
  // part. Entirely empty input still yields a key.
  const KeyCase cases[] = {
      {"COVERAGE_GAP", "component", "U5", "no_fmea_coverage", "", "12e667f12ca9b84e"},
      {"", "", "", "", "", "f1ae2a75ed1f9972"},
      {"CONNECTIVITY_GAP", "connection", "U1\u2192R2", "uncovered_connection", "",
       "6c4ad77a4c643220"},
      {"COVERAGE_GAP", "component", "U5", "no_fmea_coverage", "pin 3", "2a5c3c97d4fec913"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(compute_finding_key(c.check_id, c.entity_type, c.entity_id, c.issue_code, c.hint),
              c.key)
        << c.check_id << ":" << c.entity_id;
}

TEST(FindingKey, ColonsAreNotEscaped) {
  // Both sides join to X:a:b:c:i, so they share a key. Escaping the colons would change existing
  // keys.
  EXPECT_EQ(compute_finding_key("X", "a:b", "c", "i"), compute_finding_key("X", "a", "b:c", "i"));
}

TEST(Violation, ComputesKeyOnceAndKeepsGivenKey) {
  Violation v({.check_id = "COVERAGE_GAP",
               .severity = ViolationSeverity::ERROR,
               .entity_id = "U5",
               .message = "m",
               .entity_type = "component",
               .issue_code = "no_fmea_coverage"});
  // The same key as the first row of the known keys: a hint left out counts as an empty one.
  EXPECT_EQ(v.finding_key, "12e667f12ca9b84e");
  // Editing a field afterwards must not give the finding a new identity.
  v.entity_id = "U6";
  EXPECT_EQ(v.finding_key, "12e667f12ca9b84e");

  // A key that is passed in wins over the computed one, even one of another form.
  Violation stored({.check_id = "COVERAGE_GAP", .entity_id = "U5", .finding_key = "abc"});
  EXPECT_EQ(stored.finding_key, "abc");
}

TEST(Component, IdDefaultsToReference) {
  // The reference fills in only for a missing id; a given id stays.
  EXPECT_EQ(Component({.reference = "R1"}).id, "R1");
  EXPECT_EQ(Component({.reference = "R1", .id = "X7"}).id, "X7");
}

TEST(Enumerations, TextValuesAndExitCodes) {
  // Unknown text throws instead of falling back to some default value.
  EXPECT_THROW(from_string<ViolationSeverity>("fatal"), ValueError);
  EXPECT_TRUE(from_string<ViolationSeverity>("error") == "error");
  EXPECT_EQ(from_string<DiffEventType>("severity_changed"), DiffEventType::SEVERITY_CHANGED);
  EXPECT_EQ(from_string<SourceInput>("netlist"), SourceInput::NETLIST);
  EXPECT_EQ(to_string(SourceInput::NONE), "none");
  EXPECT_TRUE(FailCategory::RISK_FAIL == "RISK_FAIL");
  EXPECT_EQ(exit_code(GateVerdict::PASS), 0);
  EXPECT_EQ(exit_code(GateVerdict::WARN), 10);
  EXPECT_EQ(exit_code(GateVerdict::CONDITIONAL), 20);
  EXPECT_EQ(exit_code(GateVerdict::FAIL), 30);
}

TEST(Records, DefaultContainersAreNotShared) {
  Net a{.name = "A"};
  Net b{.name = "B"};
  // Adding a pin to one net must leave the other net's list empty.
  a.pins.emplace_back("R1", "1");
  EXPECT_TRUE(b.pins.empty());
  FMEAItem item{.id = "FMEA-001"};
  EXPECT_EQ(item.ap, "L");
  EXPECT_EQ(item.severity, 1);
}

}  // namespace
}  // namespace murdal::models
