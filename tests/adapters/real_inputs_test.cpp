// The readers for real files (read_bom, read_fmea): each detection on a small fixture of the
// shape seen in real exports, the settings that cover what cannot be detected, and the
// warnings. The real files themselves are read by the inspect command's tests.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <xlsxwriter.h>

#include <string>
#include <vector>

#include "../support/temp_files.hpp"
#include "adapters/bom.hpp"
#include "adapters/fmea.hpp"

namespace murdal::adapters {
namespace {

using murdal::testing::TempDir;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

std::vector<std::string> refs(const std::vector<models::Component>& components) {
  std::vector<std::string> out;
  for (const auto& c : components) out.push_back(c.reference);
  return out;
}

// Ends each line with a newline, so a search text that has none can match only inside a single
// warning, not across two neighbouring ones.
std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// "チップコンデンサ" in CP932, enough rows for the charset detector to be sure.
std::string cp932_bom() {
  // A hex escape takes in each hex digit that follows it, so the second bytes 0x62 and 0x66, the
  // letters b and f, are written as escapes too. Characters such as v and T are no hex digits and
  // can stand as they are.
  std::string text = "Reference,Value,\x90\xE0\x96\xBE\n";
  for (int i = 1; i <= 12; ++i)
    text +=
        "C" + std::to_string(i) + ",0.1u,\x83`\x83\x62\x83v\x83R\x83\x93\x83\x66\x83\x93\x83T\n";
  return text;
}

// One row of the table: the file's bytes, the settings and what read_bom must report. The name
// becomes part of the test's name, where GoogleTest takes only letters, digits and underscores.
struct BomCase {
  const char* name;
  std::string csv;
  config::BomSettings settings;
  std::vector<std::string> refs;
  std::string encoding;
  // The delimiter as the reader reports it, which for a tab is the two characters backslash and t,
  // not the tab itself.
  std::string delimiter;
  // Counts from 1 and includes what stands above the header: the Preamble case starts with two
  // filled lines and a blank one, so its header is row 4.
  std::size_t header_row;
};

class BomDetection : public ::testing::TestWithParam<BomCase> {};

TEST_P(BomDetection, ReadsTheFile) {
  const BomCase& c = GetParam();
  TempDir dir;
  BomReading r = read_bom(dir.write("bom.csv", c.csv), c.settings);
  EXPECT_THAT(refs(r.components), ElementsAreArray(c.refs));
  EXPECT_EQ(r.encoding, c.encoding);
  EXPECT_EQ(r.delimiter, c.delimiter);
  EXPECT_EQ(r.header_row, c.header_row);
}

config::BomSettings split() {
  config::BomSettings s;
  s.split_designators = true;
  return s;
}

config::BomSettings columns(std::string field, std::string heading) {
  config::BomSettings s;
  s.columns.emplace_back(std::move(field), std::move(heading));
  return s;
}

// In SplitDesignators the rows hold a comma list, a range and a pair parted by a space, which give
// 2 + 3 + 2 = 7 references. In HeadingOverTwoLines the line break is inside the quotes, so the
// heading is one cell and the header row stays 1. JapaneseSemicolon has one field more in its data
// row than in its header. The Latin-1 text is cut into two literals because the F would otherwise
// be taken as a further digit of the escape \xB5.
INSTANTIATE_TEST_SUITE_P(
    Table, BomDetection,
    ::testing::Values(
        BomCase{"Standard", "Reference,Value\nR1,1k\n", {}, {"R1"}, "utf-8", ",", 1},
        BomCase{
            "Semicolon", "Ref;Value;Field1\nR1;1k;x\nR2;2k;y\n", {}, {"R1", "R2"}, "utf-8", ";", 1},
        BomCase{"Tab", "Reference\tValue\nR1\t1k\n", {}, {"R1"}, "utf-8", "\\t", 1},
        BomCase{"Preamble",
                "\"Source:\",\"C:\\board.kicad_sch\"\n\"Date:\",\"07.07.2023\"\n\n"
                "\"Item\",\"Qty\",\"Reference(s)\",\"Value\"\n\"1\",\"1\",\"C1\",\"10u\"\n",
                {},
                {"C1"},
                "utf-8",
                ",",
                4},
        BomCase{"Refs", "Refs,Value\nL1,3u3\n", {}, {"L1"}, "utf-8", ",", 1},
        BomCase{"JapaneseSemicolon",
                "\"ID\";\"指定子\";\"名称\";\n1;\"M1\";\"SG90\";;\n",
                {},
                {"M1"},
                "utf-8",
                ";",
                1},
        BomCase{"HeadingOverTwoLines",
                "\"Reference\nDesignator\",Value\nR1,1k\n",
                {},
                {"R1"},
                "utf-8",
                ",",
                1},
        BomCase{"EaglePart",
                "\"Part\",\"Value\",\"Device\",\"Package\"\n\"C1\",\"1u\",\"C\",\"0603\"\n",
                {},
                {"C1"},
                "utf-8",
                ",",
                1},
        BomCase{"Cp932",
                cp932_bom(),
                {},
                {"C1", "C2", "C3", "C4", "C5", "C6", "C7", "C8", "C9", "C10", "C11", "C12"},
                "cp932",
                ",",
                1},
        BomCase{"Latin1StaysLatin1",
                "Designator,Value\nC1,1\xB5"
                "F\n",
                {},
                {"C1"},
                "latin-1",
                ",",
                1},
        BomCase{"SplitDesignators",
                "Designator,Value\n\"C1, C2\",1u\nR3-R5,1k\nU1 U2,x\n",
                split(),
                {"C1", "C2", "R3", "R4", "R5", "U1", "U2"},
                "utf-8",
                ",",
                1},
        BomCase{"ColumnSetting",
                "Identifier,Plain Name\nU1,MCU\n",
                columns("reference", "Identifier"),
                {"U1"},
                "utf-8",
                ",",
                1}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Reads one file with read_bom and with parse_bom and compares the components in turn, so
// detection may not change what the plain reader gives. R2 covers a row of blank cells.
TEST(BomDetectionTest, TheStandardReadingIsKeptWhereItReads) {
  TempDir dir;
  auto path = dir.write("bom.csv", "Reference,Value,Footprint,Note\nR1,1k,0603,x\nR2,,,\n");
  BomReading r = read_bom(path, {});
  // Must stop the test on a wrong count, since the loop below indexes components 0 and 1.
  ASSERT_EQ(r.components.size(), 2u);
  auto standard = parse_bom(path);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(r.components[i].reference, standard[i].reference);
    EXPECT_EQ(r.components[i].value, standard[i].value);
    EXPECT_EQ(r.components[i].extra_fields, standard[i].extra_fields);
  }
  EXPECT_THAT(r.unused_headings, ElementsAreArray({"Note"}));
  EXPECT_TRUE(r.warnings.empty());
}

// Each step expects a throw: if read_bom returns instead, FAIL ends the test, and an exception of
// another type passes the catch and fails it too.
TEST(BomDetectionTest, RefusalsSayWhatWasExpectedAndTried) {
  TempDir dir;
  auto bad = dir.write("bom.csv", "Designater,Value\nR1,1k\n");
  try {
    read_bom(bad, {});
    FAIL();
  } catch (const BomParseError& e) {
    EXPECT_THAT(e.what(), HasSubstr("Available columns: ['Designater', 'Value']"));
    EXPECT_THAT(e.what(), HasSubstr("'Reference', 'Ref'"));
    EXPECT_THAT(e.what(), HasSubstr("in the first 20 lines (delimiters tried: ',', ';', tab"));
    EXPECT_THAT(e.what(), HasSubstr("inputs.bom_options.columns.reference"));
  }
  try {
    read_bom(bad, columns("reference", "Designator"));
    FAIL();
  } catch (const BomParseError& e) {
    EXPECT_THAT(e.what(), HasSubstr("Required column 'Reference' not found"));
  }
  try {
    // The reference column is found in this file, so the refusal comes from the value setting
    // alone: a heading that was set but is missing is an error, not a column quietly left empty.
    read_bom(dir.write("two.csv", "Designator,Identifier\nR1,X\n"), columns("value", "Nope"));
    FAIL();
  } catch (const BomParseError& e) {
    EXPECT_THAT(e.what(), HasSubstr("inputs.bom_options.columns.value: heading 'Nope' not found"));
  }
}

struct WarningCase {
  const char* name;
  std::string csv;
  std::string warning;
};

class BomWarnings : public ::testing::TestWithParam<WarningCase> {};

TEST_P(BomWarnings, Warns) {
  TempDir dir;
  BomReading r = read_bom(dir.write("bom.csv", GetParam().csv), {});
  EXPECT_THAT(joined(r.warnings), HasSubstr(GetParam().warning));
}

// These files are read without an error and warn instead. In ValuesInComment there is no value
// heading, but 100n stands under Comment. The Mojibake bytes C3 83 C2 A9 are what C3 A9 turns into
// when its bytes are taken as Latin-1 and encoded as UTF-8 again. In NoRows the one row has a
// value but no reference, so it yields no component.
INSTANTIATE_TEST_SUITE_P(
    Table, BomWarnings,
    ::testing::Values(WarningCase{"GroupedNotDesignators", "Designator,Value\n\"C1, C2?\",1u\n",
                                  "1 designator cell is no list of designators"},
                      WarningCase{"ValuesInComment", "Comment,Designator\n100n,C1\n",
                                  "no values read, while column 'Comment' holds values"},
                      WarningCase{"Mojibake", "Reference,Value\nR1,caf\xC3\x83\xC2\xA9\n",
                                  "text looks like UTF-8 read as Latin-1"},
                      WarningCase{"NoRows", "Reference,Value\n,1k\n", "no components read"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// ---------------------------------------------------------------------------
// FMEA

using Sheet = std::pair<std::string, std::vector<std::vector<std::string>>>;

// Sheets in order, the first one active; "#n:5" is a number.
std::filesystem::path workbook(const TempDir& dir, const std::vector<Sheet>& sheets) {
  // The file name is fixed, so a second workbook in the same folder would replace the first; a
  // test that needs several uses one TempDir for each.
  auto path = dir.path() / "fmea.xlsx";
  lxw_workbook* wb = workbook_new(path.c_str());
  for (const auto& [name, rows] : sheets) {
    lxw_worksheet* ws = workbook_add_worksheet(wb, name.c_str());
    for (std::size_t r = 0; r < rows.size(); ++r) {
      for (std::size_t c = 0; c < rows[r].size(); ++c) {
        const std::string& v = rows[r][c];
        auto row = static_cast<lxw_row_t>(r);
        auto col = static_cast<lxw_col_t>(c);
        // Leaves the cell out of the file. Later cells keep their place, since the position comes
        // from r and c and not from a running count.
        if (v.empty()) continue;
        // The tag is three characters long, so "#n:8" gives stod the text 8 and the cell is
        // numeric. Anything untagged stays text, even "10" or "inf".
        if (v.rfind("#n:", 0) == 0) {
          worksheet_write_number(ws, row, col, std::stod(v.substr(3)), nullptr);
        } else {
          worksheet_write_string(ws, row, col, v.c_str(), nullptr);
        }
      }
    }
  }
  // Closing is what writes the file and frees wb, so it must come before a reader gets the path.
  // EXPECT is used because ASSERT cannot stand in a function that returns a value.
  EXPECT_EQ(workbook_close(wb), LXW_NO_ERROR);
  return path;
}

struct FmeaCase {
  const char* name;
  std::vector<Sheet> sheets;
  config::FmeaSettings settings;
  std::string sheet;
  // Counts from 1 and means the row with the failure mode heading, even where the headings take
  // two rows: GroupHeadingAbove expects 2, ColumnHeadingsBelow expects 1.
  std::size_t header_row;
  std::vector<long long> severities;
};

class FmeaDetection : public ::testing::TestWithParam<FmeaCase> {};

TEST_P(FmeaDetection, ReadsTheSheet) {
  const FmeaCase& c = GetParam();
  TempDir dir;
  FmeaReading r = read_fmea(workbook(dir, c.sheets), c.settings);
  EXPECT_EQ(r.sheet, c.sheet);
  EXPECT_EQ(r.header_row, c.header_row);
  std::vector<long long> severities;
  for (const auto& item : r.items) severities.push_back(item.severity);
  EXPECT_EQ(severities, c.severities);
}

// `blank` empty rows, a header whose rating headings sit in the row below it, then one data
// row per severity: a long sheet is read as it streams.
std::vector<std::vector<std::string>> rows_below(std::size_t blank,
                                                 const std::vector<std::string>& severities) {
  // With blank = 19 the failure mode heading is on row 20, the rating headings on row 21 and the
  // first severity on row 22; in general severity i, counted from 0, is on row blank + 3 + i.
  std::vector<std::vector<std::string>> rows(blank);
  rows.push_back({"Item", "Failure Mode"});
  rows.push_back({"", "", "Severity", "Occurrence"});
  for (const auto& s : severities) rows.push_back({"R1", "open", s, "#n:2"});
  return rows;
}

config::FmeaSettings fmea_header_row(long long row) {
  config::FmeaSettings s;
  s.header_row = row;
  return s;
}

config::FmeaSettings fmea_settings(std::string sheet,
                                   std::vector<std::pair<std::string, std::string>> cols) {
  config::FmeaSettings s;
  s.sheet = std::move(sheet);
  s.columns = std::move(cols);
  return s;
}

// The title row of the first case and the Scales sheet of the second mention failure modes but
// must not be taken for headers. HeaderAtTheEndOfTheSearch has its header on row 20, the last one
// searched, and its rating headings just outside, on row 21. HeaderRowSetFarDown has it on row 30,
// which needs the setting. In Settings the Index sheet comes first and has a Failure Mode heading,
// so Data is read because it is named, and its Problem column serves as the failure mode through
// the column setting.
INSTANTIATE_TEST_SUITE_P(
    Table, FmeaDetection,
    ::testing::Values(
        FmeaCase{"TitleRowIsNoHeader",
                 {{"FMEA",
                   {{"Failure Mode and Effects Analysis", "rev A"},
                    {},
                    {"Item", "Failure Mode", "Effect", "Cause", "Severity", "Occurrence"},
                    {"R1", "open", "no power", "crack", "#n:8", "#n:2"}}}},
                 {},
                 "FMEA",
                 3,
                 {8}},
        FmeaCase{"OtherSheet",
                 {{"Cover", {{"Project", "Glitter"}, {"Revision", "1"}}},
                  {"Scales", {{"Rating", "Effect of Failure Mode"}, {"10", "Extreme"}}},
                  {"Form",
                   {{"Item", "Failure Mode", "Effect", "S", "O", "D"},
                    {"R1", "open", "none", "#n:7", "#n:2", "#n:3"}}}},
                 {},
                 "Form",
                 1,
                 {7}},
        FmeaCase{"GroupHeadingAbove",
                 {{"FMEA",
                   {{"", "", "", "Severity", "Detection"},
                    {"No.", "Potential Failure Mode", "Cause", "", ""},
                    {"1", "short", "ESD", "#n:9", "#n:4"}}}},
                 {},
                 "FMEA",
                 2,
                 {9}},
        FmeaCase{"ColumnHeadingsBelow",
                 {{"FMEA",
                   {{"Failure Mode", "Effect", "Existing conditions", "", ""},
                    {"", "", "Controls", "Severity", "Occurrence"},
                    {"open", "none", "test", "#n:6", "#n:2"}}}},
                 {},
                 "FMEA",
                 1,
                 {6}},
        FmeaCase{"SpacedLetters",
                 {{"FMEA",
                   {{"1 - Item", "3 - Failure Mode", "5 - S e v", "8 - O c c"},
                    {"R1", "open", "#n:5", "#n:3"}}}},
                 {},
                 "FMEA",
                 1,
                 {5}},
        FmeaCase{"HeaderAtTheEndOfTheSearch",
                 {{"FMEA", rows_below(19, std::vector<std::string>(30, "#n:4"))}},
                 {},
                 "FMEA",
                 20,
                 std::vector<long long>(30, 4)},
        FmeaCase{"HeaderRowSetFarDown",
                 {{"FMEA", rows_below(29, {"#n:3", "#n:6"})}},
                 fmea_header_row(30),
                 "FMEA",
                 30,
                 {3, 6}},
        FmeaCase{"Settings",
                 {{"Index", {{"Failure Mode", "x"}}},
                  {"Data", {{"Problem", "Consequence", "Severity"}, {"leak", "wet", "#n:8"}}}},
                 fmea_settings("Data", {{"failure_mode", "Problem"}}),
                 "Data",
                 1,
                 {8}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Without rating headings S, O and D fall back to 1, which raises two warnings for the first
// workbook: one for the missing severity column and one for the equal ratings.
TEST(FmeaDetectionTest, Warnings) {
  TempDir dir;
  FmeaReading r = read_fmea(
      workbook(dir,
               {{"FMEA", {{"Failure Mode", "Effect", "Cause"}, {"a", "b", "c"}, {"d", "e", "f"}}}}),
      {});
  std::string w = joined(r.warnings);
  EXPECT_THAT(w, HasSubstr("no severity column: every row reads S=1"));
  EXPECT_THAT(w, HasSubstr("every row has the same S/O/D (1/1/1)"));

  TempDir dir2;
  // The one row below the header has an empty failure mode and a rating of 0, and does not count
  // as read.
  FmeaReading empty =
      read_fmea(workbook(dir2, {{"FMEA", {{"Failure Mode", "S", "O", "D"}, {"", "#n:0"}}}}), {});
  EXPECT_THAT(joined(empty.warnings), HasSubstr("no rows read from sheet 'FMEA'"));

  TempDir dir3;
  // Both sheets have a header and no data. The reader stays with the first, and the warning names
  // the other so that it can be chosen.
  FmeaReading blank_form = read_fmea(workbook(dir3, {{"Form", {{"Failure Mode", "S", "O", "D"}}},
                                                     {"Data", {{"Failure Mode", "S", "O", "D"}}}}),
                                     {});
  EXPECT_THAT(joined(blank_form.warnings),
              HasSubstr("no rows read from sheet 'Form'; the workbook's other sheets: ['Data']; "
                        "name one with inputs.fmea_options.sheet"));
}

TEST(FmeaDetectionTest, TheFirstBadRowFarDownIsNamed) {
  std::vector<std::string> severities(60, "#n:5");
  // With no blank rows above, severity i is on row i + 3, so index 40 is row 43, the one the
  // message names. Index 50, on row 53, is bad as well but must not be the one reported. Both are
  // untagged and so written as text.
  severities[40] = "inf";
  severities[50] = "-inf";
  TempDir dir;
  try {
    read_fmea(workbook(dir, {{"FMEA", rows_below(0, severities)}}), {});
    FAIL();
  } catch (const FmeaParseError& e) {
    EXPECT_THAT(e.what(), HasSubstr("Error parsing worksheet: Error parsing row 43: severity "
                                    "'inf' is infinite"));
  }
}

TEST(FmeaDetectionTest, RefusalsSayWhatWasSearched) {
  TempDir dir;
  auto path = workbook(dir, {{"Sheet1", {{"Problem", "Consequence"}, {"a", "b"}}}});
  try {
    read_fmea(path, {});
    FAIL();
  } catch (const FmeaParseError& e) {
    EXPECT_THAT(e.what(), HasSubstr("Searched the first 20 rows of sheet 'Sheet1'"));
    EXPECT_THAT(e.what(), HasSubstr("inputs.fmea_options.columns.failure_mode"));
  }
  try {
    // A sheet name that is set but absent is refused: the reader does not fall back to Sheet1, and
    // it lists the sheets there are.
    read_fmea(path, fmea_settings("FMEA", {}));
    FAIL();
  } catch (const FmeaParseError& e) {
    EXPECT_THAT(e.what(),
                HasSubstr("inputs.fmea_options.sheet: no worksheet named 'FMEA'; the workbook has "
                          "['Sheet1']"));
  }
}

}  // namespace
}  // namespace murdal::adapters
