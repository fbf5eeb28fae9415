// Shapes of real BOM exports, one small fixture each: what the reading takes from the file
// (the designators of the parts read) and what it says about it (a warning, or the refusal).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../support/temp_files.hpp"
#include "adapters/bom.hpp"

namespace murdal::adapters {
namespace {

using murdal::testing::TempDir;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// ASCII text as UTF-16LE, with the byte-order mark when asked.
std::string utf16le(std::string_view text, bool mark) {
  std::string out = mark ? "\xFF\xFE" : "";
  for (char c : text) {
    out += c;
    // An ASCII character in UTF-16LE is its own byte and then a zero byte, so 'R' becomes 52 00.
    // The zero is appended as a char; an empty-looking literal "\0" would add nothing.
    out += '\0';
  }
  return out;
}

// Takes a plain function pointer, to which the table's lambdas convert only because they capture
// nothing. Each call starts from a fresh default BomSettings, so a row states just the setting it
// is about.
config::BomSettings settings(void (*change)(config::BomSettings&)) {
  config::BomSettings s;
  change(s);
  return s;
}

// Rows are filled by position, so a member added anywhere but at the end shifts the values of
// every row. A row that leaves out the last member has an empty refusal and must be readable.
struct Shape {
  const char* name;
  // A std::string because the UTF-16 rows contain zero bytes, which would cut a C string short.
  std::string csv;
  config::BomSettings settings;
  std::vector<std::string> refs;  // empty with `refusal`
  std::string warning;            // a substring of the warnings; "" for none at all
  std::string refusal;            // a substring of the refusal; "" when the file is read
};

class BomShapes : public ::testing::TestWithParam<Shape> {};

// A row with a refusal checks only the text of the exception and returns; the designators and
// warnings are compared for the other rows alone.
TEST_P(BomShapes, AreReadOrSaidSo) {
  const Shape& c = GetParam();
  TempDir dir;
  const auto path = dir.write("bom.csv", c.csv);
  if (!c.refusal.empty()) {
    try {
      read_bom(path, c.settings);
      // Reached only when read_bom accepts the file. An exception of another type is not caught
      // here and fails the test through googletest.
      FAIL() << "read";
    } catch (const BomParseError& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.refusal));
    }
    return;
  }
  BomReading r = read_bom(path, c.settings);
  std::vector<std::string> refs;
  for (const auto& component : r.components) refs.push_back(component.reference);
  // Order and count are compared too, so a lost, extra or moved designator fails the row.
  EXPECT_THAT(refs, ElementsAreArray(c.refs));
  // An empty warning is a check of its own: the reading must give none. A row with a text only
  // requires that text to occur, so further warnings do not fail it.
  if (c.warning.empty()) {
    EXPECT_THAT(r.warnings, IsEmpty());
  } else {
    // Joined so that a row need not know the warning's position; the line break keeps an expected
    // text from matching across two warnings.
    std::string all;
    for (const auto& w : r.warnings) all += w + "\n";
    EXPECT_THAT(all, HasSubstr(c.warning));
  }
}

const char kKicadGrouped[] =
    "\"Source:\",\"/home/x/board.kicad_sch\"\n"
    "\"Date:\",\"2024-01-01\"\n"
    "\"Tool:\",\"Eeschema 7.0\"\n"
    "\"Component Count:\",\"3\"\n"
    "\"Individual Components:\"\n"
    "\"Item\",\"Qty\",\"Reference(s)\",\"Value\",\"Footprint\"\n"
    "\"1\",\"1\",\"C1\",\"100n\",\"C_0402\"\n"
    "\"2\",\"1\",\"C2\",\"100n\",\"C_0402\"\n"
    "\"3\",\"1\",\"R1\",\"10k\",\"R_0402\"\n"
    "\n"
    "\"Collated Components:\"\n"
    "\n"
    "\"Item\",\"Qty\",\"Reference(s)\",\"Value\",\"Footprint\"\n"
    "\"1\",\"2\",\"C1 C2\",\"100n\",\"C_0402\"\n"
    "\"2\",\"1\",\"R1\",\"10k\",\"R_0402\"\n"
    "\"Component Count:\",\"3\"\n";

// In DnpMarkers the mark sits in different columns: R2 by value, R3 by '10k DNP', C1 by Fitted
// 'No', C2 by description, hence 4 parts; C3 with an empty Fitted cell stays. In DesignatorRanges
// 'C13-15' gives C13, C14 and C15, and 'L1,4,5' carries the L over to 4 and 5. A row's name
// becomes part of the test name, so it must be unique and hold no blanks or dashes.
INSTANTIATE_TEST_SUITE_P(
    Table, BomShapes,
    ::testing::Values(
        Shape{
            "Utf16TabWithMark",
            utf16le("Designator\tComment\tFootprint\r\nR1\t10k\t0603\r\nC1\t100n\t0402\r\n", true),
            {},
            {"R1", "C1"},
            "no values read, while column 'Comment' holds values"},
        Shape{"Utf16Setting",
              utf16le("Reference,Value\nR1,1k\n", false),
              settings([](auto& s) { s.encoding = "utf-16"; }),
              {"R1"},
              ""},
        Shape{"TwoTablesKicadGrouped",
              kKicadGrouped,
              {},
              {"C1", "C2", "R1"},
              "line 13 repeats the header: a second table starts there"},
        Shape{"SecondTableBySetting",
              kKicadGrouped,
              settings([](auto& s) { s.header_row = 13; }),
              {"C1", "C2", "R1"},
              ""},
        Shape{"SummaryLinesUnderTheTable",
              "Ref,Value\nR1,1k\nR2,2k\nComponent Count:,2\nFitted Components:,2\n",
              {},
              {"R1", "R2"},
              ""},
        Shape{"TitlesAndFootersAlone",
              "Ref,Value,Footprint\nResistors,,\nR1,1k,0603\nR2,2k,0603\n\n\nKiCost,,\n",
              {},
              {"R1", "R2"},
              ""},
        Shape{"KicadDnpColumn",
              "Reference,Value,DNP\nR1,1k,\nR2,2k,DNP\nR3,3k,\n",
              {},
              {"R1", "R3"},
              "1 part marked do not place (DNP, DNF, 'do not fit', 'Fitted: No') left out: "
              "['R2']; set inputs.bom_options.keep_dnp: true"},
        Shape{"DnpMarkers",
              "Ref,Value,Description,Fitted\nR1,1k,,Yes\nR2,DNF,,\nR3,10k DNP,,\n"
              "C1,1u,,No\nC2,1u,Do not fit,\nC3,1u,cap,\n",
              {},
              {"R1", "C3"},
              "4 parts marked do not place"},
        Shape{"DnpKept",
              "Reference,Value,DNP\nR1,1k,\nR2,2k,x\n",
              settings([](auto& s) { s.keep_dnp = true; }),
              {"R1", "R2"},
              ""},
        Shape{"DesignatorRanges",
              "Designator,Value\n\"C1 - C4\",1u\nC13-15,1u\nR3\xE2\x80\x93R4,1k\n\"L1,4,5\",1u\n",
              {},
              {"C1", "C2", "C3", "C4", "C13", "C14", "C15", "R3", "R4", "L1", "L4", "L5"},
              ""},
        Shape{"RepeatedInOneCell",
              "Designator,Value\n\"R23,R23\",1k\n",
              {},
              {"R23"},
              "designators repeated within one cell were read once: ['R23']"},
        Shape{"RepeatedOverRows",
              "Ref,Value\nR1,1k\nR2,2k\nr1,1k\n",
              {},
              {"R1", "R2", "r1"},
              "designators listed more than once, each read as a part of its own: 'R1' "
              "(lines 2, 4)"},
        Shape{"Placeholders",
              "Designator,Value\nR1,1k\n-,x\nN/A,y\nTotal,12\n",
              {},
              {"R1"},
              "3 rows name no part in the designator column and were not read as parts: "
              "['-', 'N/A', 'Total']"},
        Shape{"SplitOff",
              "Designator,Value\n\"C1, C2\",1u\n",
              settings([](auto& s) { s.split_designators = false; }),
              {"C1, C2"},
              "1 row holds several designators in one cell"},
        Shape{"ValuesUnderItem",
              "Designator,Item\nC1,100n\nC2,1u\n",
              {},
              {"C1", "C2"},
              "column 'Item' holds values; if they are the values, set "
              "inputs.bom_options.columns.value: 'Item'"},
        Shape{"ValuesUnderDescriptionValue",
              "Ref,Description/Value\nR1,10k\n",
              {},
              {"R1"},
              "column 'Description/Value' holds values"},
        Shape{"ValuesUnderChineseName",
              "Designator,\xE5\x90\x8D\xE7\xA8\xB1\nR1,10k\n",
              {},
              {"R1"},
              "column '\xE5\x90\x8D\xE7\xA8\xB1' holds values"},
        Shape{"ItemNumbersAreNoValues",
              "Item,Designator,Value\n1,R1,\n2,R2,\n",
              {},
              {"R1", "R2"},
              ""},
        Shape{"HeaderRowCountsEditorLines",
              "\"Board\nrevision B\",x\nReference,Value\nR1,1k\n",
              settings([](auto& s) { s.header_row = 3; }),
              {"R1"},
              ""},
        Shape{"HeaderRowRefusalShowsTheLineTried",
              "Title\nFoo,Bar\nR1,1\n",
              settings([](auto& s) { s.header_row = 2; }),
              {},
              "",
              "Available columns: ['Foo', 'Bar']. Expected a heading such as"},
        Shape{"HeaderRowInsideAQuotedCell",
              "\"Board\nrevision B\",x\nReference,Value\nR1,1k\n",
              settings([](auto& s) { s.header_row = 2; }),
              {},
              "",
              "line 2 lies inside the record that starts on line 1"},
        Shape{"PurchaseList",
              "Mouser #,Mfr. #,Manufacturer,Order Qty.,Price (USD)\n595-X,X,TI,1,0.5\n",
              {},
              {},
              "",
              "looks like a purchase list: no designators"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// One heading may be offered for several fields, as 'Mfr. #' is here. The comparison covers the
// order of the fields and of the headings within each.
TEST(BomShapesTest, CandidateHeadingsForFieldsLeftUnmapped) {
  TempDir dir;
  BomReading r = read_bom(dir.write("bom.csv", "Designator,Name,Mfr. #,Maker\nR1,10k,X,Y\n"), {});
  std::vector<std::pair<std::string, std::vector<std::string>>> want = {
      {"value", {"Name"}}, {"part_number", {"Mfr. #"}}, {"manufacturer", {"Mfr. #", "Maker"}}};
  EXPECT_EQ(r.candidates, want);
}

// Three data rows give three components: 'C1, C2' stays one reference, and R2 is present despite
// its mark.
TEST(BomShapesTest, TheStandardReadingKeepsEveryCellAsItIs) {
  // No splitting, no placeholders, no DNP, no second table: the documented reading.
  auto components = parse_bom_text("Reference,Value,DNP\n\"C1, C2\",1u,\n-,x,\nR2,1k,DNP\n");
  std::vector<std::string> refs;
  for (const auto& c : components) refs.push_back(c.reference);
  EXPECT_THAT(refs, ElementsAreArray({"C1, C2", "-", "R2"}));
}

}  // namespace
}  // namespace murdal::adapters
