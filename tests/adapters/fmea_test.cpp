/*
 * Checks how FMEA workbooks become items, from finding the heading row and mapping columns to
 * fields, through converting ratings and splitting references, to the errors for unusable files.
 * Tests share a fixture that writes rows into a temporary directory and hands the path to
 * parse_fmea; stored workbooks and hand-written sheet XML cover files the row writer does not
 * produce. The column cases fill a data row with 10, 11 and so on, then work back from each
 * field's value to its column. parsers::parse_fmea_excel also reads the requirement column, which
 * parse_fmea leaves out, so some tests call both. Sheet rows count from 1 in ids, sources and
 * messages, but from 0 in the row writer.
 */
#include "adapters/fmea.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <fstream>
#include <map>

#include "../support/raw_xlsx.hpp"
#include "parsers/fmea_excel.hpp"

namespace murdal::adapters {
namespace {

using models::FMEAItem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Rows = std::vector<std::vector<std::string>>;

// Holds the workbooks saved by real programs. MURDAL_TEST_DIR is a macro that has to be defined
// when this is compiled.
const std::filesystem::path kFixtures = std::filesystem::path(MURDAL_TEST_DIR) / "fixtures";

// Writes rows with libxlsxwriter from row `first_row` (zero-based). A cell ""
// is left out; "#n:2.5" is a number; "#f:9" a formula whose stored result is 9;
// anything else a shared string.
void write_workbook(const std::filesystem::path& path, const Rows& rows, int first_row = 0) {
  lxw_workbook* wb = workbook_new(path.c_str());
  lxw_worksheet* ws = workbook_add_worksheet(wb, "FMEA");
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (std::size_t c = 0; c < rows[r].size(); ++c) {
      const std::string& v = rows[r][c];
      // Moves the whole table down: with first_row 10 the heading, rows[0], lands on sheet row 11.
      auto row = static_cast<lxw_row_t>(first_row + static_cast<int>(r));
      auto col = static_cast<lxw_col_t>(c);
      // No cell is written at all, so the reader meets a gap in the row rather than an empty
      // string.
      if (v.empty()) continue;
      if (v.rfind("#n:", 0) == 0) {
        worksheet_write_number(ws, row, col, std::stod(v.substr(3)), nullptr);
      } else if (v.rfind("#f:", 0) == 0) {
        // The formula text is the same for each "#f:" cell; just the stored result follows the
        // prefix. A reader that takes stored results sees that number.
        worksheet_write_formula_num(ws, row, col, "=4+5", nullptr, std::stod(v.substr(3)));
      } else {
        worksheet_write_string(ws, row, col, v.c_str(), nullptr);
      }
    }
  }
  // The file reaches the disk here, not at workbook_new. A failed ASSERT leaves this function
  // alone, so book() still returns its path.
  ASSERT_EQ(workbook_close(wb), LXW_NO_ERROR);
}

// GoogleTest makes a new fixture object for each test, so each gets its own directory and a
// counter starting at 0, and no workbook is shared between tests.
class FmeaTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = murdal::testing::make_temp_dir(); }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The counter gives each workbook its own name, book0.xlsx, book1.xlsx and so on, so a test can
  // write several without replacing an earlier one.
  std::filesystem::path book(const Rows& rows, int first_row = 0) {
    auto path = dir_ / ("book" + std::to_string(count_++) + ".xlsx");
    write_workbook(path, rows, first_row);
    return path;
  }
  std::vector<FMEAItem> parse(const Rows& rows, int first_row = 0) {
    return parse_fmea(book(rows, first_row));
  }
  // Turns the expected exception into its text so that messages can be compared in one line. Just
  // FmeaParseError is caught; any other exception leaves the function and fails the test. When
  // nothing is thrown, "(no error)" makes the comparison fail with a readable value.
  static std::string error_of(const std::function<void()>& f) {
    try {
      f();
    } catch (const FmeaParseError& e) {
      return e.what();
    }
    return "(no error)";
  }
  // The workbook is written before the guarded call, so the text returned comes from parsing and
  // not from preparing the file.
  std::string error(const Rows& rows, int first_row = 0) {
    auto path = book(rows, first_row);
    return error_of([&] { parse_fmea(path); });
  }

  std::filesystem::path dir_;
  int count_ = 0;
};

// ---- workbooks from real writers ---------------------------------------------------

TEST_F(FmeaTest, LibreOfficeWorkbookWithTitleFormulasAndSecondTab) {
  auto items = parse_fmea(kFixtures / "fmea_libreoffice.xlsx");
  ASSERT_EQ(items.size(), 2u);  // row 7 has no failure mode
  const FMEAItem& a = items[0];
  EXPECT_EQ(a.id, "FMEA-004");  // header on row 3 below a merged title and an empty row
  EXPECT_EQ(a.source.row, 4u);
  EXPECT_EQ(items[1].source.row, 5u);
  EXPECT_EQ(a.item, "Regulator");
  EXPECT_EQ(a.function, "Supply 3.3 V");
  EXPECT_EQ(a.failure_mode, "Output short");
  EXPECT_EQ(a.failure_effect, "Board reset");
  EXPECT_EQ(a.failure_cause, "Solder bridge");
  EXPECT_EQ(a.severity, 9);  // =4+5 as LibreOffice calculated it
  EXPECT_EQ(a.occurrence, 3);
  EXPECT_EQ(a.detection, 2);
  EXPECT_TRUE(a.safety_relevant);
  EXPECT_EQ(a.ap, "H");
  EXPECT_EQ(a.prevention_control, "Design rule check");
  EXPECT_EQ(a.detection_control, "ICT");
  EXPECT_THAT(a.linked_components, ElementsAre("U1", "C3", "C4", "R7"));
  const FMEAItem& b = items[1];
  EXPECT_EQ(b.id, "FM-2");
  EXPECT_EQ(b.severity, 8);  // 8.9
  // The limit for safety relevance is severity 9. Rounding 8.9 instead of cutting it to 8 would
  // reach that limit and set the flag.
  EXPECT_FALSE(b.safety_relevant);
  EXPECT_EQ(b.occurrence, 4);
  EXPECT_EQ(b.detection, 1);  // "High"
  EXPECT_EQ(b.ap, "L");
}

TEST_F(FmeaTest, XlsxwriterJapaneseHeaders) {
  auto items = parse_fmea(kFixtures / "fmea_xlsxwriter_ja.xlsx");
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].id, "JP-1");
  EXPECT_EQ(items[0].item, "レギュレータ");
  EXPECT_EQ(items[0].failure_mode, "出力短絡");
  EXPECT_EQ(items[0].severity, 9);  // column 重大度 (S), formula result
  EXPECT_EQ(items[0].ap, "H");
  // The Japanese comma does not separate references, so the cell stays one entry.
  EXPECT_THAT(items[0].linked_components, ElementsAre("U1、R2"));
  // An empty id cell gets a generated id even when the sheet has an id column; the number is the
  // sheet row, not the position among the items.
  EXPECT_EQ(items[1].id, "FMEA-004");
  EXPECT_EQ(items[1].failure_mode, "接点オープン");
  EXPECT_EQ(items[1].severity, 8);
  EXPECT_EQ(items[1].detection, 1);
  EXPECT_THAT(items[1].linked_components, ElementsAre("J1", "J2"));
}

TEST_F(FmeaTest, XlsxwriterInlineStringsAndRequirementColumn) {
  auto path = kFixtures / "fmea_xlsxwriter_inline.xlsx";
  auto items = parse_fmea(path);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].id, "F-10");
  EXPECT_EQ(items[0].item, "MCU");
  EXPECT_EQ(items[0].severity, 10);
  EXPECT_EQ(items[0].occurrence, 2);  // 2.5
  EXPECT_EQ(items[0].detection, 0);   // 1e-05
  EXPECT_EQ(items[0].ap, "M");        // the RPN column
  EXPECT_EQ(items[0].prevention_control, "Supervisor");
  EXPECT_THAT(items[0].linked_components, ElementsAre("U5", "C12"));
  // The sheet has a requirement column, yet parse_fmea leaves the list empty. The second entry
  // point below reads the same file and fills it.
  EXPECT_TRUE(items[0].requirement_ids.empty());

  auto with_reqs = parsers::parse_fmea_excel(path);
  ASSERT_EQ(with_reqs.size(), 2u);
  EXPECT_THAT(with_reqs[0].requirement_ids, ElementsAre("REQ-1", "REQ-2"));
  EXPECT_TRUE(with_reqs[1].requirement_ids.empty());
}

// ---- header search -------------------------------------------------------------

TEST_F(FmeaTest, TitleNamingFailureModeBecomesTheHeader) {
  auto items = parse(
      {{"Failure Mode and Effects Analysis"}, {"Failure Mode", "Severity"}, {"Short", "#n:9"}});
  // The heading search takes the first row that names a failure mode, here the title. The real
  // heading in row 2 is then read as data, which gives two items instead of one.
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].id, "FMEA-002");
  EXPECT_EQ(items[0].failure_mode, "Failure Mode");
  EXPECT_EQ(items[0].failure_effect, "Failure Mode");  // "effect" inside the title
  EXPECT_EQ(items[0].severity, 1);                     // no severity column
  EXPECT_EQ(items[1].failure_mode, "Short");
}

TEST_F(FmeaTest, HeaderSearchStopsAfterTenRows) {
  // Nine titles put the heading on row 10, the last row searched. The ten titles further down push
  // it to row 11, where it is no longer found.
  Rows rows(9, Rows::value_type{"title"});
  rows.push_back({"Failure Mode"});  // row 10
  rows.push_back({"x"});
  EXPECT_EQ(parse(rows).size(), 1u);

  Rows late(10, Rows::value_type{"title"});
  late.push_back({"Failure Mode"});
  late.push_back({"x"});
  EXPECT_EQ(error(late),
            "Error parsing worksheet: Could not find FMEA header row. Expected columns like "
            "'Failure Mode', 'Severity', etc.");
}

TEST_F(FmeaTest, WorksheetErrors) {
  // A heading with nothing under it is refused; it does not give an empty list.
  EXPECT_EQ(error({{"Failure Mode"}}),
            "Error parsing worksheet: FMEA Excel must have at least a header row and one data row");
  // The rating headings get this row past the heading search, and it then fails for want of a
  // failure mode column, with a different message. Headings are listed trimmed, so "s " shows as
  // 's'. One that contains an apostrophe is put in double quotes, and its tab is shown as an
  // escape.
  EXPECT_EQ(error({{"Item", "s ", "O", "D", "Note's\tx"}, {"x"}}),
            "Error parsing worksheet: Required column 'Failure Mode' not found. Available headers: "
            "['Item', 's', 'O', 'D', \"Note's\\tx\"]");
  // "inf" parses as a number, so it does not fall back to 1 as a word does; having no integer
  // value, it stops the whole read.
  EXPECT_EQ(error({{"Failure Mode", "S"}, {"Short", "inf"}}),
            "Error parsing worksheet: Error parsing row 2: severity 'inf' is infinite and cannot "
            "be converted to an integer");
  // Row 2 is fine, so the message has to name row 3, counted in the sheet with the heading
  // included.
  EXPECT_EQ(error({{"Failure Mode", "D"}, {"Short", "1"}, {"Open", "-1e999"}}),
            "Error parsing worksheet: Error parsing row 3: detection '-1e999' is infinite and "
            "cannot be converted to an integer");
  // A finite value can fail too: 1e300 is far beyond the range of a 64-bit integer and gets its
  // own message.
  EXPECT_EQ(error({{"Failure Mode", "O"}, {"Short", "1e300"}}),
            "Error parsing worksheet: Error parsing row 2: occurrence '1e300' is too large for an "
            "integer");
}

// ---- column map ---------------------------------------------------------------------

// The data row under the header holds "10", "11", ... so each field shows the
// column it came from: text fields hold the number, ratings the number, and a
// field without a column its default.
struct MapCase {
  std::string name;
  std::vector<std::string> header;
  std::map<std::string, int> expected;  // field -> column; unlisted fields have none
  // Chooses the entry point: true reads with parsers::parse_fmea_excel, false with parse_fmea.
  bool requirements = false;
};

// Undoes the numbering of the data row: a field that holds "13" came from column 3. Fields at
// their default are left out of the map, so an unexpected column shows up as an extra entry and a
// lost one as a missing entry.
std::map<std::string, int> columns_seen(const FMEAItem& item) {
  std::map<std::string, int> out;
  auto text = [&](const std::string& field, const std::string& v) {
    if (!v.empty()) out[field] = std::stoi(v) - 10;
  };
  // 1 is the rating given when there is no column. The data starts at 10, so a rating that was
  // really read cannot be mistaken for it.
  auto rating = [&](const std::string& field, long long v) {
    if (v != 1) out[field] = static_cast<int>(v) - 10;
  };
  // A generated id such as FMEA-002 means no id column was found; handing it to text() would make
  // std::stoi throw.
  if (item.id.rfind("FMEA-", 0) != 0) text("fmea_id", item.id);
  text("item", item.item);
  text("function", item.function);
  text("failure_mode", item.failure_mode);
  text("failure_effect", item.failure_effect);
  text("failure_cause", item.failure_cause);
  rating("severity", item.severity);
  rating("occurrence", item.occurrence);
  rating("detection", item.detection);
  // "L" is the default priority and not a column number, so it is skipped for the same reason.
  if (item.ap != "L") text("ap", item.ap);
  text("prevention_control", item.prevention_control);
  text("detection_control", item.detection_control);
  // Each data cell holds a single number without separators, so the first reference is the whole
  // cell.
  if (!item.linked_components.empty()) text("linked_components", item.linked_components[0]);
  if (!item.requirement_ids.empty()) text("requirement_ids", item.requirement_ids[0]);
  return out;
}

// FmeaTest brings the directory and book(), WithParamInterface the case. TestWithParam would bring
// in ::testing::Test a second time, next to the one FmeaTest already has.
class ColumnMapTest : public FmeaTest, public ::testing::WithParamInterface<MapCase> {};

TEST_P(ColumnMapTest, FieldsComeFromTheExpectedColumns) {
  const MapCase& c = GetParam();
  std::vector<std::string> data;
  // Starting at 10 keeps the values clear of the rating default 1. Thirteen headings, as in
  // kEnglish, give "10" to "22".
  for (std::size_t i = 0; i < c.header.size(); ++i) data.push_back(std::to_string(10 + i));
  auto path = book({c.header, data});
  auto items = c.requirements ? parsers::parse_fmea_excel(path) : parse_fmea(path);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(columns_seen(items[0]), c.expected);
}

// clang-format off
const std::vector<std::string> kEnglish = {
    "No",  "Item", "Function", "Failure Mode", "Effect", "Cause", "S", "O", "D",
    "AP",  "Prevention Control", "Detection Control", "Linked Components"};

// One heading may serve two fields: with "Detection Control" in column 3 and no detection column,
// its cell "13" becomes both the control and the rating, so both map to 3. When two headings suit
// a field the first wins, as "Cause" does over "Potential Cause" and "ID" over "Number". A name
// need not match in full: "Linked req id list" is found as the requirement column. Unicode spaces
// around a heading and its case do not matter.
INSTANTIATE_TEST_SUITE_P(
    Headers, ColumnMapTest,
    ::testing::Values(
        MapCase{"English",
                kEnglish,
                {{"fmea_id", 0}, {"item", 1}, {"function", 2}, {"failure_mode", 3},
                 {"failure_effect", 4}, {"failure_cause", 5}, {"severity", 6},
                 {"occurrence", 7}, {"detection", 8}, {"ap", 9}, {"prevention_control", 10},
                 {"detection_control", 11}, {"linked_components", 12}}},
        MapCase{"Japanese",
                {"対象", "機能", "故障モード", "影響", "原因", "重大度", "発生度", "検出度",
                 "アクション優先度", "予防管理策", "検出管理策", "部品"},
                {{"item", 0}, {"function", 1}, {"failure_mode", 2}, {"failure_effect", 3},
                 {"failure_cause", 4}, {"severity", 5}, {"occurrence", 6}, {"detection", 7},
                 {"ap", 8}, {"prevention_control", 9}, {"detection_control", 10},
                 {"linked_components", 11}}},
        // a three-character alias matches inside; a two-character one does not
        MapCase{"JapaneseSuffixes",
                {"故障モード", "重大度 (S)", "影響の内容"},
                {{"failure_mode", 0}, {"severity", 1}}},
        MapCase{"DetectionControlAlsoSuppliesDetection",
                {"Failure Mode", "S", "O", "Detection Control"},
                {{"failure_mode", 0}, {"severity", 1}, {"occurrence", 2},
                 {"detection_control", 3}, {"detection", 3}}},
        MapCase{"LinkedComponentsAlsoSuppliesItem",
                {"Failure Mode", "Linked Components"},
                {{"failure_mode", 0}, {"linked_components", 1}, {"item", 1}}},
        MapCase{"UnicodeSpaceAndCase",
                {"\u3000FAILURE MODE\u00a0", "SEVERITY", " rpn "},
                {{"failure_mode", 0}, {"severity", 1}, {"ap", 2}}},
        MapCase{"FirstExactMatchWins",
                {"Failure Mode", "Cause", "Potential Cause", "ID", "Number"},
                {{"failure_mode", 0}, {"failure_cause", 1}, {"fmea_id", 3}}},
        MapCase{"RequirementIgnoredByMainReader",
                {"Failure Mode", "Requirement ID"},
                {{"failure_mode", 0}}},
        MapCase{"RequirementReadBySecondEntryPoint",
                {"Failure Mode", "Requirement ID"},
                {{"failure_mode", 0}, {"requirement_ids", 1}},
                true},
        MapCase{"RequirementByPartialName",
                {"Failure Mode", "Linked req id list"},
                {{"failure_mode", 0}, {"requirement_ids", 1}},
                true}),
    [](const auto& param_info) { return param_info.param.name; });
// clang-format on

// ---- building items ------------------------------------------------------------------

TEST_F(FmeaTest, RatingsAreTruncatedAndFallBackToOne) {
  struct Case {
    std::string text;
    long long value;
  };
  // Values are cut towards zero, so "-9.7" gives -9 and ".5" gives 0. Text that is no plain number
  // reads 1, which takes in "1,000", the full-width digit and "0x10"; "nan" reads 1 as well.
  // "1e-400" is too small for a double and gives 0, not the fallback.
  const std::vector<Case> cases = {
      {"9", 9},    {"9.0", 9}, {"9.7", 9},   {"1e1", 10}, {"#n:9", 9},   {"#n:8.9", 8}, {"#f:9", 9},
      {"High", 1}, {"", 1},    {"-3", -3},   {"0", 0},    {"15", 15},    {"-9.7", -9},  {".5", 0},
      {"+2", 2},   {"nan", 1}, {"1,000", 1}, {"９", 1},   {"1e-400", 0}, {"0x10", 1},
  };
  Rows rows = {{"Failure Mode", "S"}};
  // Each row has a failure mode, so none is skipped and item i belongs to case i.
  for (const auto& c : cases) rows.push_back({"mode", c.text});
  auto items = parse(rows);
  ASSERT_EQ(items.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(items[i].severity, cases[i].value) << cases[i].text;
    // The flag follows the integer rating, so 15 sets it although it lies above the usual scale.
    EXPECT_EQ(items[i].safety_relevant, cases[i].value >= 9) << cases[i].text;
  }
}

TEST_F(FmeaTest, LinkedComponentsSplitAtCommasSemicolonsAndWhiteSpace) {
  struct Case {
    std::string text;
    std::vector<std::string> refs;
  };
  // The Japanese comma is no separator; Unicode spaces are.
  const std::vector<Case> cases = {
      {"U1, R2;C3  D4", {"U1", "R2", "C3", "D4"}},
      {"U1、R2", {"U1、R2"}},
      {"U1\u3000R2\u00a0R2", {"U1", "R2", "R2"}},
      {" ,U1,,;\n", {"U1"}},
      {"U1\tR2\vR3\fR4\rR5\nR6", {"U1", "R2", "R3", "R4", "R5", "R6"}},
      {"", {}},
  };
  Rows rows = {{"Failure Mode", "Linked Components"}};
  for (const auto& c : cases) rows.push_back({"mode", c.text});
  auto items = parse(rows);
  ASSERT_EQ(items.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(items[i].linked_components, cases[i].refs) << cases[i].text;
}

TEST_F(FmeaTest, RowsWithoutFailureModeAndEmptyRowsAreSkipped) {
  // Row 2 has an id and an effect but no mode, row 3 has a mode of spaces that is empty once
  // trimmed, and row 4 has no cells. The rows after them are still read, so a gap does not end the
  // table.
  auto items = parse({{"ID", "Failure Mode", "Effect"},
                      {"A-1", "", "filled"},
                      {"", "  "},
                      {},
                      {"A-1", " Short ", "x"},
                      {"A-1", "Open"}});
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].id, "A-1");
  EXPECT_EQ(items[0].failure_mode, "Short");
  EXPECT_EQ(items[1].id, "A-1");  // duplicates are kept
}

TEST_F(FmeaTest, GeneratedIdUsesTheSheetRowNumber) {
  // Of the 1233 rows just three are filled. Index 6 is sheet row 7, which gives FMEA-007, padded
  // to three digits; row 1233 needs four and is not cut.
  Rows rows(1233);
  rows.front() = {"Failure Mode"};
  rows[6] = {"b"};
  rows.back() = {"a"};
  auto items = parse(rows);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].id, "FMEA-007");
  EXPECT_EQ(items[1].id, "FMEA-1233");
  EXPECT_EQ(items[0].source.input, models::SourceInput::FMEA);
  EXPECT_EQ(items[0].source.row, 7u);
  EXPECT_EQ(items[1].source.row, 1233u);
  // The header search sees rows 1 to 10 only: here it never gets there.
  EXPECT_THAT(error({{"Failure Mode"}, {"a"}}, 10), HasSubstr("Could not find FMEA header row"));
}

// A formula that was never calculated has no value: the severity falls back to 1.
TEST_F(FmeaTest, UncalculatedFormulaReadsAsEmpty) {
  // libxlsxwriter stores a result with each formula, so the sheet XML is written by hand: B2 has a
  // formula without a value, B3 the same formula with the stored result 9.
  murdal::testing::RawWorkbook wb;
  wb.sheet_data =
      "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>Failure Mode</t></is></c>"
      "<c r=\"B1\" t=\"inlineStr\"><is><t>S</t></is></c></row>"
      "<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t>a</t></is></c><c "
      "r=\"B2\"><f>4+5</f></c></row>"
      "<row r=\"3\"><c r=\"A3\" t=\"inlineStr\"><is><t>b</t></is></c>"
      "<c r=\"B3\"><f>4+5</f><v>9</v></c></row>";
  wb.write(dir_ / "raw.xlsx");
  auto items = parse_fmea(dir_ / "raw.xlsx");
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].severity, 1);
  EXPECT_EQ(items[1].severity, 9);
}

// ---- opening ------------------------------------------------------------------------

TEST_F(FmeaTest, OpeningErrors) {
  auto missing = dir_ / "missing.xlsx";
  // A missing file has its own exception type, so it is caught here by that type and not through
  // error_of.
  try {
    parse_fmea(missing);
    FAIL() << "no error";
  } catch (const FileNotFoundError& e) {
    EXPECT_EQ(std::string(e.what()), "File not found: " + missing.string());
  }

  // Plain text under an .xlsx name. The temporary stream closes at the end of the statement, so
  // the file is complete before it is read.
  std::ofstream(dir_ / "bom.xlsx") << "Reference,Value\nR1,10k\n";
  EXPECT_THAT(error_of([&] { parse_fmea(dir_ / "bom.xlsx"); }),
              HasSubstr("Failed to open FMEA Excel: not an .xlsx workbook"));
  EXPECT_THAT(error_of([&] { parsers::parse_fmea_excel(dir_ / "bom.xlsx"); }),
              HasSubstr("Failed to open FMEA Excel: "));

  murdal::testing::RawWorkbook no_active;
  // activeTab counts from 0, so this asks for a fifth sheet. The reader reports that no sheet is
  // active instead of falling back to the first.
  no_active.book_views = "<bookViews><workbookView activeTab=\"4\"/></bookViews>";
  no_active.write(dir_ / "no_active.xlsx");
  EXPECT_EQ(error_of([&] { parse_fmea(dir_ / "no_active.xlsx"); }), "No active worksheet found");

  murdal::testing::RawWorkbook no_sheet_part;
  // Leaving the sheet part out is noticed while opening, so the message starts with "Failed to
  // open" and not with "Error parsing worksheet".
  no_sheet_part.with_sheet_part = false;
  no_sheet_part.write(dir_ / "no_sheet.xlsx");
  EXPECT_THAT(error_of([&] { parse_fmea(dir_ / "no_sheet.xlsx"); }),
              HasSubstr("Failed to open FMEA Excel: damaged workbook"));

  // Damage inside the sheet shows up while reading it.
  murdal::testing::RawWorkbook broken;
  // A1 refers to shared string 3, which cannot be resolved. The workbook still opens, and the
  // message names the cell.
  broken.sheet_data = "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>3</v></c></row><row r=\"2\"/>";
  broken.write(dir_ / "broken.xlsx");
  EXPECT_THAT(error_of([&] { parse_fmea(dir_ / "broken.xlsx"); }),
              HasSubstr("Error parsing worksheet: cell A1 refers to shared string '3'"));
}

}  // namespace
}  // namespace murdal::adapters

namespace murdal::adapters {
namespace {

// The rows asked for keep their cells from column A as the sheet holds them,
// beside the header's cells; the other rows are read as ever.
TEST_F(FmeaTest, KeepsTheCellsOfTheRowsAskedFor) {
  const auto path = book({{"ID", "S", "Failure Mode", "Linked Components"},
                          {"F-1", "#n:9", "Open", "U1"},
                          {"F-2", "#n:3", "Short ", "R1, U1"},
                          {"F-3", "#n:3", "Drift", "R2"}});
  FmeaReadOptions options;
  // The choice is made on the finished item, after its references are split, so "R1, U1" matches
  // U1 without any text search in the cell.
  options.keep_cells = [](const FMEAItem& item) {
    return std::find(item.linked_components.begin(), item.linked_components.end(), "U1") !=
           item.linked_components.end();
  };
  const FmeaReading reading = read_fmea(path, config::FmeaSettings{}, options);
  EXPECT_THAT(reading.headings, ElementsAre("ID", "S", "Failure Mode", "Linked Components"));
  ASSERT_EQ(reading.kept_rows.size(), 2u);
  // Rows are numbered as in the sheet, so F-1 under the heading is row 2. F-3 in row 4 does not
  // refer to U1 and is not kept.
  EXPECT_EQ(reading.kept_rows[0].row, 2u);
  EXPECT_EQ(reading.kept_rows[1].row, 3u);
  // The kept cells are not trimmed: "Short " keeps its space, although failure modes are trimmed
  // in the items. The number 3 appears as the text "3".
  EXPECT_THAT(reading.kept_rows[1].cells, ElementsAre("F-2", "3", "Short ", "R1, U1"));
  // keep_cells adds to the result and filters nothing, so F-3 is still among the items.
  EXPECT_EQ(reading.items.size(), 3u);
}

}  // namespace
}  // namespace murdal::adapters
