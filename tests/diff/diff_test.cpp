/*
 * Checks the event sequences that diff_bom() and diff_fmea() produce for two versions of a parts
 * list or an FMEA table. Records are paired by id alone, and the events come out as additions,
 * then removals, then changes, each block sorted by id whatever the input order. For a row present
 * on both sides, diff_fmea() reports severity and control changes as events of their own and falls
 * back to a general change event only when neither occurred. Most tests compare dumped JSON or
 * short text summaries, so the order of events and of metadata keys is part of what they fix.
 */
#include "diff/diff.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace murdal::diff {
namespace {

using models::Component;
using models::ComponentFields;
using models::DiffEvent;
using models::DiffEventType;
using models::FMEAItem;

// Only the reference is set by hand; the component's id, which the diff pairs on, follows from it.
Component part(std::string ref, std::string value = "", std::string footprint = "") {
  ComponentFields f;
  f.reference = std::move(ref);
  f.value = std::move(value);
  f.footprint = std::move(footprint);
  return Component(std::move(f));
}

// Rows made here differ only in id and severity, so any other difference in a test is one the test
// made itself. The ap field is left at its default, which shows up as "L" in the general-change
// case below.
FMEAItem row(std::string id, long long severity = 5) {
  FMEAItem r;
  r.id = std::move(id);
  r.item = "U1 regulator";
  r.function = "Regulate 3V3";
  r.failure_mode = "No output";
  r.severity = severity;
  r.occurrence = 3;
  r.detection = 4;
  r.prevention_control = "Derating";
  r.detection_control = "Bench test";
  return r;
}

// "component_added:C10" etc., to compare whole event sequences at a glance.
std::vector<std::string> summary(const std::vector<DiffEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events)
    out.push_back(std::string(models::to_string(e.event_type)) + ":" + e.entity_id);
  return out;
}

using Strings = std::vector<std::string>;

// A text value without its JSON quotes; anything else as JSON.
std::string plain(const Json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

TEST(DiffBom, EmptyListsYieldNothing) {
  EXPECT_TRUE(diff_bom({}, {}).empty());
  EXPECT_TRUE(diff_fmea({}, {}).empty());
}

TEST(DiffBom, BlocksInCodePointOrder) {
  // C3 is equal on both sides and yields no event. Non-ASCII references sort after the ASCII ones
  // within their block: ä1 after R11, Ω1 after Z9.
  std::vector<Component> old_bom = {part("R5", "1k"), part("C3"), part("R1", "10k"), part("Z9"),
                                    part("Ω1", "x")};
  std::vector<Component> new_bom = {part("C2"), part("R5", "2k"), part("C10"), part("R11", "10k"),
                                    part("C3"), part("ä1"),       part("B1")};
  // C10 before C2 (byte order); "ä" (U+00E4) before "Ω" (U+03A9) by code point.
  EXPECT_EQ(summary(diff_bom(old_bom, new_bom)),
            (Strings{"component_added:B1", "component_added:C10", "component_added:C2",
                     "component_added:R11", "component_added:ä1", "component_removed:R1",
                     "component_removed:Z9", "component_removed:Ω1", "component_changed:R5"}));
}

TEST(DiffBom, ReferenceChangeIsRemovalAndAddition) {
  // The equal value "10k" does not link the two parts, because a renamed reference is a different
  // entity.
  auto events = diff_bom({part("R1", "10k")}, {part("R11", "10k")});
  ASSERT_EQ(summary(events), (Strings{"component_added:R11", "component_removed:R1"}));
  EXPECT_EQ(events[0].entity_type, "component");
  // The side that does not exist is JSON null, which keeps it distinct from a part whose value is
  // an empty string.
  EXPECT_TRUE(events[0].old_value.is_null());
  EXPECT_EQ(events[0].new_value, "10k");
  EXPECT_EQ(events[1].old_value, "10k");
  EXPECT_TRUE(events[1].new_value.is_null());
}

TEST(DiffBom, AddedAndRemovedMetadata) {
  ComponentFields f{.reference = "U7",
                    .value = "TPS5430",
                    .category = "IC",
                    .part_number = "TPS5430DDA",
                    .description = "Buck converter"};
  auto added = diff_bom({}, {Component(f)});
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0].metadata.dump(),
            R"({"category":"IC","description":"Buck converter","part_number":"TPS5430DDA"})");
  auto removed = diff_bom({Component(f)}, {});
  // The removal's metadata leaves out the part number, although the same component's addition
  // carries it.
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0].old_value, "TPS5430");
  EXPECT_EQ(removed[0].metadata.dump(), R"({"category":"IC","description":"Buck converter"})");
}

TEST(DiffBom, ChangedFieldsInComparisonOrder) {
  struct Case {
    const char* name;
    ComponentFields old_f, new_f;
    std::string changes;  // JSON of the changed-field map, "" for no event
  };
  // The category and extra-field cases expect no event, since those fields are not compared. In
  // the last case footprint comes before description in the output although it is initialised
  // after it, so the order is the diff's own and not that of the struct.
  std::vector<Case> cases = {
      {"value and footprint",
       {.reference = "R1", .value = "10k", .footprint = "0603"},
       {.reference = "R1", .value = "4.7k", .footprint = "0402"},
       R"({"value":{"old":"10k","new":"4.7k"},"footprint":{"old":"0603","new":"0402"}})"},
      {"category only",
       {.reference = "R1", .category = "Resistor"},
       {.reference = "R1", .category = "Passive"},
       ""},
      {"extra fields only",
       {.reference = "R1", .extra_fields = {{"Qty", "1"}}},
       {.reference = "R1", .extra_fields = {{"Qty", "2"}}},
       ""},
      {"all five",
       {.reference = "U1",
        .value = "a",
        .part_number = "b",
        .manufacturer = "c",
        .description = "d",
        .footprint = "e"},
       {.reference = "U1",
        .value = "A",
        .part_number = "B",
        .manufacturer = "C",
        .description = "D",
        .footprint = "E"},
       R"({"value":{"old":"a","new":"A"},"part_number":{"old":"b","new":"B"},)"
       R"("manufacturer":{"old":"c","new":"C"},"footprint":{"old":"e","new":"E"},)"
       R"("description":{"old":"d","new":"D"}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto events = diff_bom({Component(c.old_f)}, {Component(c.new_f)});
    if (c.changes.empty()) {
      EXPECT_TRUE(events.empty());
      continue;
    }
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event_type, DiffEventType::COMPONENT_CHANGED);
    // The event's old and new values hold the component's value field; the per-field details are
    // in the metadata.
    EXPECT_EQ(events[0].old_value, c.old_f.value);
    EXPECT_EQ(events[0].new_value, c.new_f.value);
    EXPECT_EQ(events[0].metadata.dump(), R"({"changes":)" + c.changes + "}");
  }
}

TEST(DiffBom, LastRecordOfAnIdStandsForIt) {
  // The earlier R1 differs; only the later one, equal to the old, is compared.
  auto events = diff_bom({part("R1", "10k")}, {part("R1", "22k"), part("R1", "10k")});
  EXPECT_TRUE(events.empty());
  // Here the duplicate is on the old side: the later "1k" is compared with "10k" and gives a
  // change. Had the first record counted, there would be no event.
  events = diff_bom({part("R1", "10k"), part("R1", "1k")}, {part("R1", "10k")});
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].old_value, "1k");
}

TEST(DiffBom, InputsAreLeftAlone) {
  // R2 stands before R1 on purpose: sorting the caller's list in place would move R1 to the front
  // and fail the check below.
  std::vector<Component> old_bom = {part("R2"), part("R1", "1k")};
  std::vector<Component> new_bom = {part("R1", "2k")};
  diff_bom(old_bom, new_bom);
  EXPECT_EQ(old_bom[0].id, "R2");
  EXPECT_EQ(new_bom[0].value, "2k");
}

TEST(DiffFmea, AddedRemovedAndChangedBlocks) {
  // FMEA-002 differs only in occurrence (3 to 4), so it gives a general change, while FMEA-010 is
  // equal on both sides and gives nothing.
  FMEAItem changed = row("FMEA-002");
  changed.occurrence = 4;
  auto events = diff_fmea({row("FMEA-002"), row("FMEA-001"), row("FMEA-010")},
                          {row("FMEA-003", 9), changed, row("FMEA-010")});
  ASSERT_EQ(summary(events), (Strings{"fmea_row_added:FMEA-003", "fmea_row_removed:FMEA-001",
                                      "fmea_row_changed:FMEA-002"}));
  EXPECT_EQ(events[0].entity_type, "fmea_row");
  // For FMEA rows the failure mode serves as the event's value, where parts use their value field.
  EXPECT_EQ(events[0].new_value, "No output");
  EXPECT_EQ(events[0].metadata.dump(),
            R"({"item":"U1 regulator","function":"Regulate 3V3","severity":9})");
  EXPECT_EQ(events[1].old_value, "No output");
  EXPECT_EQ(events[1].metadata.dump(), R"({"item":"U1 regulator","severity":5})");
}

TEST(DiffFmea, CommonRowEvents) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas below capture nothing; each one edits
    // a copy of the base row.
    void (*change)(FMEAItem&);
    std::vector<std::string> events;  // "type|old_value|new_value|metadata"
  };
  // A severity or control event suppresses the general one: a function or item edited alongside it
  // gets no event of its own. The item in the metadata is the new name, as "U1 LDO" shows. Ratings
  // inside a general change are written as text ("3"), whereas a severity event keeps numbers.
  std::vector<Case> cases = {
      {"severity up with a function change: only the severity",
       [](FMEAItem& r) { r.severity = 9, r.function = "Regulate 5V"; },
       {R"(severity_changed|7|9|{"item":"U1 regulator","direction":"increased"})"}},
      {"severity down",
       [](FMEAItem& r) { r.severity = 6; },
       {R"(severity_changed|7|6|{"item":"U1 regulator","direction":"decreased"})"}},
      {"detection control alone",
       [](FMEAItem& r) { r.detection_control = "HIL test"; },
       {R"(control_changed|{"prevention":"Derating","detection":"Bench test"}|)"
        R"({"prevention":"Derating","detection":"HIL test"}|)"
        R"({"item":"U1 regulator","prevention_changed":false,"detection_changed":true})"}},
      {"severity and prevention control, item renamed",
       [](FMEAItem& r) { r.severity = 8, r.prevention_control = "", r.item = "U1 LDO"; },
       {R"(severity_changed|7|8|{"item":"U1 LDO","direction":"increased"})",
        R"(control_changed|{"prevention":"Derating","detection":"Bench test"}|)"
        R"({"prevention":"","detection":"Bench test"}|)"
        R"({"item":"U1 LDO","prevention_changed":true,"detection_changed":false})"}},
      {"occurrence 3 -> 4 as texts",
       [](FMEAItem& r) { r.occurrence = 4; },
       {R"(fmea_row_changed|null|null|{"changes":{"occurrence":{"old":"3","new":"4"}},)"
        R"("item":"U1 regulator"})"}},
      {"detection rating is a general change",
       [](FMEAItem& r) { r.detection = 2; },
       {R"(fmea_row_changed|null|null|{"changes":{"detection":{"old":"4","new":"2"}},)"
        R"("item":"U1 regulator"})"}},
      {"general fields in order",
       [](FMEAItem& r) {
         // The fields are assigned in reverse, from ap to item, so the expected order can only
         // come from the comparison itself.
         r.ap = "H", r.failure_cause = "c", r.failure_effect = "e", r.failure_mode = "m",
         r.item = "i";
       },
       {R"(fmea_row_changed|null|null|{"changes":{"item":{"old":"U1 regulator","new":"i"},)"
        R"("failure_mode":{"old":"No output","new":"m"},"failure_effect":{"old":"","new":"e"},)"
        R"("failure_cause":{"old":"","new":"c"},"ap":{"old":"L","new":"H"}},"item":"i"})"}},
      {"links, safety flag and requirements are not compared",
       [](FMEAItem& r) {
         r.linked_components = {"U2"}, r.safety_relevant = true, r.requirement_ids = {"REQ-1"};
       },
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The starting severity is 7, so the cases can move it either way: 9 and 8 are increases, 6 is
    // a decrease.
    FMEAItem before = row("FMEA-001", 7);
    FMEAItem after = before;
    c.change(after);
    std::vector<std::string> got;
    for (const auto& e : diff_fmea({before}, {after})) {
      EXPECT_EQ(e.entity_id, "FMEA-001");
      got.push_back(std::string(models::to_string(e.event_type)) + "|" + plain(e.old_value) + "|" +
                    plain(e.new_value) + "|" + e.metadata.dump());
    }
    // Comparing the full list also catches surplus events, which matters for the case that expects
    // none.
    EXPECT_EQ(got, c.events);
  }
}

TEST(DiffFmea, EventsOfOneRowStayTogether) {
  // Rows go in as B, A and come out as A, B. Both events of A precede the one of B, so events are
  // grouped by row and not by type.
  FMEAItem a = row("A", 5), b = row("B", 5);
  FMEAItem a2 = a, b2 = b;
  a2.severity = 9;
  a2.detection_control = "x";
  b2.severity = 6;
  EXPECT_EQ(summary(diff_fmea({b, a}, {a2, b2})),
            (Strings{"severity_changed:A", "control_changed:A", "severity_changed:B"}));
}

TEST(DiffFmea, InsertedRowShiftsGeneratedIds) {
  // Ids generated from row numbers: inserting a row renumbers the rows below it.
  auto numbered = [](std::vector<std::string> modes) {
    std::vector<FMEAItem> rows;
    for (std::size_t i = 0; i < modes.size(); ++i) {
      // The fixed "FMEA-00" prefix gives three-digit ids for up to nine rows; a tenth would become
      // FMEA-0010.
      FMEAItem r = row("FMEA-00" + std::to_string(i + 1));
      r.failure_mode = modes[i];
      rows.push_back(r);
    }
    return rows;
  };
  // Before, 001 is "a" and 002 is "b"; after, 002 is "new" and 003 is "b". Pairing by id therefore
  // reports 002 as changed and 003 as added, although it was "new" that was inserted and "b" only
  // moved down.
  EXPECT_EQ(summary(diff_fmea(numbered({"a", "b"}), numbered({"a", "new", "b"}))),
            (Strings{"fmea_row_added:FMEA-003", "fmea_row_changed:FMEA-002"}));
}

}  // namespace
}  // namespace murdal::diff
