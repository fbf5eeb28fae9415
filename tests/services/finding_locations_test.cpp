// Each finding's place in the inputs, kept beside its run: the BOM line, the
// FMEA sheet and row, the schematic symbols; the stored artifact unchanged.
#include "services/finding_locations.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../support/project_fixture.hpp"
#include "services/history_service.hpp"
#include "services/service.hpp"

namespace murdal::services {
namespace {

namespace fs = std::filesystem;
using murdal::testing::read_text;
using murdal::testing::TempDir;
using murdal::testing::write_small_project;
using murdal::testing::write_text;
using murdal::testing::write_workbook;

// The stored run with locations, by "check entity".
std::map<std::string, Json> located_findings(const fs::path& root, const std::string& run_id) {
  // Maps "check entity" to the location that get_run_with_locations adds to each violation. A
  // finding without a location maps to null rather than dropping out, so the number of entries
  // still tells how many distinct findings the run has. Two findings with the same check and
  // entity would share one entry, the later one winning.
  std::map<std::string, Json> out;
  auto run = HistoryService(root).get_run_with_locations(run_id);
  // An unknown run gives an empty map, so callers assert on size or count before they look
  // anything up.
  if (!run) return out;
  for (const auto& v : (*run)["violations"])
    out[v["check_id"].get<std::string>() + " " + v["entity_id"].get<std::string>()] =
        v.value("location", Json());
  return out;
}

// Expected locations are compared as dumped text, so the order of the keys counts as well as their
// values: bom, fmea, schematic on the outside, and file, sheet, row within a workbook place.
TEST(FindingLocations, EachCheckNamesTheLinesAndRowsOfItsRecords) {
  TempDir project;
  write_small_project(project.path());
  const std::string run_id = run_gate_check(project.path())["run_id"];
  const auto found = located_findings(project.path(), run_id);

  const struct {
    const char* finding;
    const char* location;
  } cases[] = {
      {"COVERAGE_GAP D1", R"({"bom":{"file":"bom.csv","line":5}})"},
      // A row about a component: its row, and the component's BOM line beside it.
      {"COMPONENT_MISMATCH C1",
       R"({"bom":{"file":"bom.csv","line":4},"fmea":{"file":"dfmea.xlsx","sheet":"Sheet1","row":4},)"
       R"("schematic":[{"file":"board.kicad_sch","line":8,"reference":"C1"}]})"},
      {"ORPHAN_FMEA Q9", R"({"fmea":{"file":"dfmea.xlsx","sheet":"Sheet1","row":5}})"},
      {"SEVERITY_NO_CONTROL F-003", R"({"fmea":{"file":"dfmea.xlsx","sheet":"Sheet1","row":4}})"},
      // Both ends of a connection, where their symbols start.
      {"CONNECTIVITY_GAP U1→C1",
       R"({"schematic":[{"file":"board.kicad_sch","line":3,"reference":"U1"},)"
       R"({"file":"board.kicad_sch","line":8,"reference":"C1"}]})"},
  };
  // Equal sizes, together with the lookup of each case below, make the table exact: a finding
  // under a new key fails here even though no case names it.
  ASSERT_EQ(found.size(), std::size(cases));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.finding);
    // The lookup is asserted first because at() throws on a missing key, which would end the test
    // without naming the finding clearly.
    ASSERT_TRUE(found.count(c.finding));
    EXPECT_EQ(found.at(c.finding).dump(), c.location);
  }

  // The artifact as stored, and as served without asking, names no location.
  const fs::path stored = project.path() / ".murdal" / "runs" / (run_id + ".json");
  // The closing quote is part of the search, so the stored "location_hint" key does not count as a
  // match.
  EXPECT_EQ(read_text(stored).find("\"location\""), std::string::npos);
  auto plain = HistoryService(project.path()).get_run(run_id);
  ASSERT_TRUE(plain);
  EXPECT_FALSE((*plain)["violations"][0].contains("location"));
  EXPECT_EQ((*plain)["violations"][0]["location_hint"], "");
}

// The root schematic is stored under the configured name while the sub-sheet keeps its own, so the
// file name in each location shows which of the two files holds the symbol.
TEST(FindingLocations, SymbolsOnSubSheetsAreNamedByTheirSheetFileAndLine) {
  TempDir project;
  const fs::path fixtures = fs::path(MURDAL_SOURCE_DIR) / "tests/adapters/fixtures/kicad";
  fs::copy_file(fixtures / "hierarchy.kicad_sch", project.path() / "board.kicad_sch");
  fs::copy_file(fixtures / "amp.kicad_sch", project.path() / "amp.kicad_sch");
  write_text(project.path() / ".murdal.yml",
             "version: \"0.3\"\nproject:\n  name: amp\ninputs:\n  bom: bom.csv\n"
             "  fmea: dfmea.xlsx\n  netlist: board.kicad_sch\n");
  write_text(project.path() / "bom.csv", "Reference,Value\nR1,10k\nU1,TL072\n");
  // The only row links R99, which is not in the BOM, so neither R1 nor U1 is covered and each
  // gives the COVERAGE_GAP finding whose location is checked.
  write_workbook(project.path() / "dfmea.xlsx",
                 {{"ID", "Item", "Failure Mode", "S", "Detection Control", "Linked Components"},
                  {"F-001", "Resistor", "Open", "3", "ICT", "R99"}});
  const std::string run_id = run_gate_check(project.path())["run_id"];
  const auto found = located_findings(project.path(), run_id);

  ASSERT_TRUE(found.count("COVERAGE_GAP U1"));
  const Json& u1 = found.at("COVERAGE_GAP U1");
  EXPECT_EQ(u1["bom"].dump(), R"({"file":"bom.csv","line":3})");
  ASSERT_EQ(u1["schematic"].size(), 1u);
  EXPECT_EQ(u1["schematic"][0]["file"], "amp.kicad_sch");
  EXPECT_EQ(u1["schematic"][0]["reference"], "U1");
  EXPECT_EQ(u1["schematic"][0]["line"], 25);
  ASSERT_TRUE(found.count("COVERAGE_GAP R1"));
  EXPECT_EQ(found.at("COVERAGE_GAP R1")["schematic"][0]["file"], "board.kicad_sch");
  EXPECT_EQ(found.at("COVERAGE_GAP R1")["schematic"][0]["line"], 27);
}

// Locations are matched to violations by position, so the record needs a list with one entry per
// violation. A list of the wrong length, a value that is no list and a missing key must each leave
// the artifact exactly as it was.
TEST(FindingLocations, ARecordThatDoesNotFitItsRunAddsNothing) {
  const Json artifact = json_text::parse(R"({"violations":[{"check_id":"A"},{"check_id":"B"}]})");
  const char* records[] = {
      R"({"locations":[{"bom":{"file":"b.csv","line":2}}]})",  // one for two findings
      R"({"locations":"bom.csv"})",
      R"({})",
  };
  for (const char* record : records) {
    // A fresh copy for each record keeps a change made by one from showing up in the next
    // comparison.
    Json copy = artifact;
    add_locations(copy, json_text::parse(record));
    EXPECT_EQ(copy, artifact) << record;
  }
  // Two entries for two findings fit: the second entry lands on the second violation, and the
  // empty first one only holds its place.
  Json fits = artifact;
  add_locations(fits, json_text::parse(R"({"locations":[{},{"fmea":{"row":3}}]})"));
  EXPECT_EQ(fits["violations"][1]["location"]["fmea"]["row"], 3);
}

}  // namespace
}  // namespace murdal::services
