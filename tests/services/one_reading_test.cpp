// Every front end reads an input the way the gate check reads it: the review, inspect and
// the check agree on what a file holds and on what they refuse, and each reading hashes the
// bytes it read.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "../support/project_fixture.hpp"
#include "adapters/bom.hpp"
#include "adapters/fmea.hpp"
#include "adapters/kicad_schematic.hpp"
#include "platform/input_file.hpp"
#include "services/inspect_service.hpp"
#include "services/review_service.hpp"
#include "services/service.hpp"

namespace murdal::services {
namespace {

namespace fs = std::filesystem;
using murdal::testing::TempDir;
using murdal::testing::write_small_project;
using murdal::testing::write_text;
using ::testing::HasSubstr;

// Returns the text of the GateCheckError, or a marker that matches no expected message when the
// check passes. Other exception types go through and fail the test.
std::string check_error(const fs::path& root) {
  try {
    run_gate_check(root);
  } catch (const GateCheckError& e) {
    return e.what();
  }
  return "<no error>";
}

// The result refers into the inspection passed in, so a caller that passes a temporary must copy
// the result in the same statement, as the tests below do by declaring a Json value. An input that
// is not listed gives a null that lives for the whole program.
const Json& inspected(const Json& inspection, const std::string& input) {
  for (const Json& e : inspection["inputs"])
    if (e["input"] == input) return e;
  static const Json none;
  return none;
}

// The semicolon file first has to pass through the gate check without an error. The review then
// gets the same BOM and the same FMEA as both the old and the new side, so a PASS shows that it
// could read the file and found no change in it.
TEST(OneReading, TheReviewReadsASemicolonBomAsTheCheckDoes) {
  TempDir project;
  write_small_project(project.path());
  write_text(project.path() / "bom.csv",
             "Reference;Value;Part Number;Footprint\n"
             "U1;LM2596;LM2596S-5.0;TO-263-5\n"
             "R1;10k;RC0603FR-0710KL;0603\n");
  EXPECT_NO_THROW(run_gate_check(project.path()));

  const std::string bom = (project.path() / "bom.csv").string();
  const std::string fmea = (project.path() / "dfmea.xlsx").string();
  ReviewRun review;
  ASSERT_NO_THROW(review = run_review({bom, bom, fmea, fmea, std::nullopt}));
  EXPECT_EQ(review.result.verdict, models::GateVerdict::PASS);  // nothing changed
}

// Both front ends must refuse the file with the same words. The check throws, whereas inspect
// returns normally and puts the refusal in the input's own entry, with read set to false.
TEST(OneReading, InspectRefusesACutShortSchematicAsTheCheckDoes) {
  TempDir project;
  write_small_project(project.path());
  const fs::path sheet = project.path() / "board.kicad_sch";
  std::string text = murdal::testing::read_text(sheet);
  // Dropping the last four characters leaves the outer list open while everything before it stays
  // readable, so a reader that did not check the balance could take the file for a smaller design.
  write_text(sheet, text.substr(0, text.size() - 4));  // the closing parentheses lost

  EXPECT_THAT(check_error(project.path()), HasSubstr("cut short or unbalanced parentheses"));
  const Json netlist = inspected(inspect_project(project.path()), "netlist");
  EXPECT_EQ(netlist["read"], false);
  EXPECT_THAT(netlist.value("error", ""), HasSubstr("cut short or unbalanced parentheses"));
}

// Only U1 counts as a component, because R1 has its DNP cell filled; that one part is what the
// warning reports. "Name" is not taken as the value column by itself but offered as a candidate
// heading for it.
TEST(OneReading, InspectShowsTheReadingsWarningsAndCandidateHeadings) {
  TempDir project;
  write_small_project(project.path());
  write_text(project.path() / "bom.csv", "Designator,Name,DNP\nU1,LM2596,\nR1,10k,DNP\n");
  const Json bom = inspected(inspect_project(project.path()), "bom");
  EXPECT_EQ(bom["components"], 1);
  EXPECT_EQ(bom["candidates"], Json::parse(R"([{"field": "value", "headings": ["Name"]}])"));
  EXPECT_THAT(bom["warnings"].dump(), HasSubstr("1 part marked do not place"));
}

// Each reader's hash is compared with one computed separately from the file, for the FMEA also
// with the standard option set. The artifact of a full check must then carry the same three
// hashes, which ties a stored run to the exact bytes it judged.
TEST(OneReading, EachReadingHashesTheBytesItRead) {
  TempDir project;
  write_small_project(project.path());
  const fs::path bom = project.path() / "bom.csv";
  const fs::path fmea = project.path() / "dfmea.xlsx";
  const fs::path sheet = project.path() / "board.kicad_sch";
  EXPECT_EQ(adapters::read_bom(bom, {}).sha256, input_file::compute_file_hash(bom));
  EXPECT_EQ(adapters::read_fmea(fmea, {}).sha256, input_file::compute_file_hash(fmea));
  EXPECT_EQ(adapters::read_fmea(fmea, {}, {.standard = true}).sha256,
            input_file::compute_file_hash(fmea));
  EXPECT_EQ(adapters::read_schematic(sheet, false).sha256, input_file::compute_file_hash(sheet));

  const Json inputs = run_gate_check(project.path())["artifact"]["inputs"];
  EXPECT_EQ(inputs["bom"]["sha256"], input_file::compute_file_hash(bom));
  EXPECT_EQ(inputs["fmea"]["sha256"], input_file::compute_file_hash(fmea));
  EXPECT_EQ(inputs["netlist"]["sha256"], input_file::compute_file_hash(sheet));
}

}  // namespace
}  // namespace murdal::services
