/*
 * Checks how an .xlsx file becomes rows of text, using stored fixture workbooks and ones that
 * RawWorkbook puts together piece by piece. A test fills in a RawWorkbook, write() saves it in the
 * test's own directory, and read_rows() opens it and turns the rows it is handed into dense lists
 * that are easy to compare. a1() narrows that to one cell for the table of values. For damaged
 * input, open_error() and read_error() turn an XlsxError into its message, so a test can tell
 * which check refused the file.
 */
#include "platform/xlsx_reader.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "../support/raw_xlsx.hpp"

namespace murdal::xlsx {
namespace {

using murdal::testing::RawWorkbook;
using ::testing::HasSubstr;

const std::filesystem::path kFixtures = std::filesystem::path(MURDAL_TEST_DIR) / "fixtures";

// Rows as dense lists of texts, as the FMEA reader sees them.
std::vector<std::vector<std::string>> read_rows(const std::filesystem::path& path,
                                                const Limits& limits = {}) {
  Workbook wb = Workbook::open(path, limits);
  std::vector<std::vector<std::string>> rows;
  // The number check runs in every test that reads through here, so a row skipped, repeated or out
  // of order fails even where the test looks only at texts. The first row must be number 1, as
  // rows is still empty then.
  wb.read_active_sheet([&](const Row& row) {
    EXPECT_EQ(row.number, rows.size() + 1);
    // A column without a cell keeps its empty string, so B2 alone gives {"", "1"}. The index below
    // is unchecked, so width() has to exceed the highest column of the row.
    std::vector<std::string> texts(row.width());
    for (const auto& c : row.cells) texts[c.column] = c.text;
    rows.push_back(texts);
  });
  return rows;
}

// GoogleTest builds a new fixture object for each test, so dir_ is not shared between tests, and
// TearDown also runs after a failed ASSERT.
class XlsxReaderTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = murdal::testing::make_temp_dir(); }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // With the default name each call goes to the same book.xlsx, so a test with several workbooks
  // has to open or read one before it writes the next.
  std::filesystem::path write(const RawWorkbook& wb, const std::string& name = "book.xlsx") {
    auto path = dir_ / name;
    wb.write(path);
    return path;
  }
  // The text of the single cell A1 of a sheet.
  std::string a1(const RawWorkbook& wb) {
    auto rows = read_rows(write(wb));
    // No rows, an empty first row and an empty A1 all come back as "", so an expected "" does not
    // tell them apart.
    return rows.empty() || rows[0].empty() ? "" : rows[0][0];
  }
  // Only XlsxError is caught; another exception type escapes and fails the test. If nothing is
  // thrown, "(opened)" matches none of the expected messages and shows up in the failure output.
  std::string open_error(const std::filesystem::path& path, const Limits& limits = {}) {
    try {
      Workbook::open(path, limits);
    } catch (const XlsxError& e) {
      return e.what();
    }
    return "(opened)";
  }
  // Covers opening as well as reading, because read_rows() does both, so the message may come from
  // either step.
  std::string read_error(const std::filesystem::path& path) {
    try {
      read_rows(path);
    } catch (const XlsxError& e) {
      return e.what();
    }
    return "(read)";
  }

  std::filesystem::path dir_;
};

// ---- workbooks written by real spreadsheet writers -------------------------------

TEST_F(XlsxReaderTest, LibreOfficeWorkbook) {
  Workbook wb = Workbook::open(kFixtures / "fmea_libreoffice.xlsx");
  EXPECT_EQ(wb.active_sheet_name(), "FMEA");  // the second tab
  auto rows = read_rows(kFixtures / "fmea_libreoffice.xlsx");
  // This is an ASSERT because the lines below index rows directly, which would run past the end if
  // there were fewer.
  ASSERT_EQ(rows.size(), 7u);
  EXPECT_EQ(rows[0][0], "Design FMEA — Power board rev B");  // merged title
  EXPECT_TRUE(rows[1].empty());
  EXPECT_EQ(rows[2][3], "Failure Mode");
  // Formula cells give the values LibreOffice calculated.
  EXPECT_EQ(rows[3][6], "9");
  EXPECT_EQ(rows[3][7], "3");
  EXPECT_EQ(rows[4][7], "4");
  EXPECT_EQ(rows[3][14], "2024-03-15 10:30:00");  // date-formatted number
  EXPECT_EQ(rows[3][15], "2.5");
  EXPECT_EQ(rows[4][6], "8.9");
  EXPECT_EQ(rows[3][13], "1");  // LibreOffice stores booleans as numbers
  EXPECT_TRUE(rows[5].empty());
  EXPECT_EQ(rows[6][1], "Spare");
}

TEST_F(XlsxReaderTest, MergedRangesComeWithTheRows) {
  RawWorkbook wb;
  // Only row 1 exists here although the ranges reach down to row 7: a merged range must not make
  // the reader report further rows.
  wb.sheet_data = R"(<row r="1"><c r="A1" t="inlineStr"><is><t>mode</t></is></c></row>)";
  // One-cell and malformed ranges change nothing and are left out.
  wb.sheet_tail =
      R"(<mergeCells count="5"><mergeCell ref="A1:A3"/><mergeCell ref="B2:AB7"/>)"
      R"(<mergeCell ref="C4"/><mergeCell ref="D4:D4"/><mergeCell ref="X:Y"/></mergeCells>)";
  Workbook book = Workbook::open(write(wb));
  std::size_t rows = 0;
  std::vector<MergedRange> merged = book.read_active_sheet([&](const Row&) { ++rows; });
  EXPECT_EQ(rows, 1u);
  ASSERT_EQ(merged.size(), 2u);
  // Rows count from 1 and columns from 0. For B2:AB7 the rows stay 2 and 7, B becomes 1, and AB is
  // 1 * 26 + 2 = 28, so 27 from zero.
  EXPECT_EQ(merged[0].first_row, 1u);
  EXPECT_EQ(merged[0].last_row, 3u);
  EXPECT_EQ(merged[0].first_column, 0u);
  EXPECT_EQ(merged[0].last_column, 0u);
  EXPECT_EQ(merged[1].first_row, 2u);
  EXPECT_EQ(merged[1].last_row, 7u);
  EXPECT_EQ(merged[1].first_column, 1u);
  EXPECT_EQ(merged[1].last_column, 27u);
  // Reading by name gives the same two ranges, on a Workbook whose sheet has already been read
  // once.
  EXPECT_EQ(book.read_sheet("Sheet1", [](const Row&) {}).size(), 2u);
}

TEST_F(XlsxReaderTest, XlsxwriterSharedAndRichStrings) {
  auto rows = read_rows(kFixtures / "fmea_xlsxwriter_ja.xlsx");
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[1][3], "故障モード");
  EXPECT_EQ(rows[2][6], "9");  // formula with its stored result
  EXPECT_EQ(rows[2][8], "2");  // written as 2.0, stored as 2
  EXPECT_EQ(rows[2][13], "2024-04-01 09:15:00");
  EXPECT_EQ(rows[3][3], "接点オープン");  // rich-text runs joined
}

TEST_F(XlsxReaderTest, XlsxwriterInlineStringsAndBooleans) {
  Workbook wb = Workbook::open(kFixtures / "fmea_xlsxwriter_inline.xlsx");
  EXPECT_EQ(wb.active_sheet_name(), "FMEA");
  auto rows = read_rows(kFixtures / "fmea_xlsxwriter_inline.xlsx");
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0][2], "Potential Failure Mode");
  EXPECT_EQ(rows[1][5], "10");
  EXPECT_EQ(rows[1][6], "2.5");
  EXPECT_EQ(rows[1][7], "1e-05");
  // Cells typed as booleans give True and False, unlike the LibreOffice fixture, where the same
  // kind of value is a plain number and reads as "1".
  EXPECT_EQ(rows[1][13], "True");
  EXPECT_TRUE(rows[2].empty());
  EXPECT_EQ(rows[3][13], "False");
}

// ---- cell values -----------------------------------------------------------------

struct ValueCase {
  std::string cell;      // the <c> element of A1
  std::string expected;  // its text
  // The parts below default to empty so that a plain number needs only two values. They are filled
  // by position, which is why the date cases pass "" for shared to get to styles.
  std::string shared = "";
  std::string styles = "";
  std::string workbook_pr = "";
};

// A cell's s attribute is a zero-based index into cellXfs, not a numFmtId: s="1" picks format 14,
// s="2" picks 164, and so on to s="6", which picks 2. There are seven entries, so s="9" points
// past the end and the number is expected unformatted. Adding an xf anywhere but at the end shifts
// the meaning of the cases below.
const std::string kDateStyles =
    "<numFmts><numFmt numFmtId=\"164\" formatCode=\"yyyy\\-mm\\-dd\"/>"
    "<numFmt numFmtId=\"165\" formatCode=\"&quot;Day &quot;0\"/>"
    "<numFmt numFmtId=\"166\" formatCode=\"[Red]0.00\"/>"
    "<numFmt numFmtId=\"167\" formatCode=\"[$-411]ge\\.m\\.d;@\"/></numFmts>"
    "<cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/><xf numFmtId=\"164\"/>"
    "<xf numFmtId=\"165\"/><xf numFmtId=\"166\"/><xf numFmtId=\"167\"/><xf "
    "numFmtId=\"2\"/></cellXfs>";

class CellValueTest : public XlsxReaderTest, public ::testing::WithParamInterface<ValueCase> {};

TEST_P(CellValueTest, Text) {
  const ValueCase& c = GetParam();
  RawWorkbook wb;
  wb.sheet_data = "<row r=\"1\">" + c.cell + "</row>";
  wb.shared_strings = c.shared;
  wb.styles = c.styles;
  wb.workbook_pr = c.workbook_pr;
  EXPECT_EQ(a1(wb), c.expected) << c.cell;
}

// Date serials are days, with the time as the fraction: 0.4375 * 24 is 10.5 hours, hence 10:30,
// and the 0.000005787037 beyond noon is half a second. Serials 59 and 61 are neighbouring dates
// because the 1900 system counts a 29 February 1900 that did not exist. Escapes are undone in one
// pass: _x005F_ becomes an underscore, and the _x0041_ this forms stays as text. A number without
// fraction or exponent is not rounded to a double, so all 24 digits survive.
INSTANTIATE_TEST_SUITE_P(
    Values, CellValueTest,
    ::testing::Values(
        // numbers: whole numbers keep their digits, others the shortest float text
        ValueCase{"<c r=\"A1\"><v>3</v></c>", "3"},
        ValueCase{"<c r=\"A1\" t=\"n\"><v>007</v></c>", "7"},
        ValueCase{"<c r=\"A1\"><v>-0</v></c>", "0"},
        ValueCase{"<c r=\"A1\"><v>123456789012345678901234</v></c>", "123456789012345678901234"},
        ValueCase{"<c r=\"A1\"><v>3.0</v></c>", "3.0"},
        ValueCase{"<c r=\"A1\"><v>2.50</v></c>", "2.5"},
        ValueCase{"<c r=\"A1\"><v>0.1</v></c>", "0.1"},
        ValueCase{"<c r=\"A1\"><v>1E-05</v></c>", "1e-05"},
        ValueCase{"<c r=\"A1\"><v>0.0001</v></c>", "0.0001"},
        ValueCase{"<c r=\"A1\"><v>1.5E16</v></c>", "1.5e+16"},
        ValueCase{"<c r=\"A1\"><v>1E15</v></c>", "1000000000000000.0"},
        ValueCase{"<c r=\"A1\"><v>1e999</v></c>", "inf"},
        // formulas: the cached value; never calculated reads as empty
        ValueCase{"<c r=\"A1\"><f>4+5</f><v>9</v></c>", "9"},
        ValueCase{"<c r=\"A1\"><f>4+5</f></c>", ""},
        ValueCase{"<c r=\"A1\"><f>4+5</f><v></v></c>", ""},
        ValueCase{"<c r=\"A1\"><v> </v></c>", ""},
        ValueCase{"<c r=\"A1\" t=\"str\"><v> </v></c>", " "},
        ValueCase{"<c r=\"A1\" t=\"str\"><f>A2</f><v>text</v></c>", "text"},
        ValueCase{"<c r=\"A1\" t=\"e\"><f>1/0</f><v>#DIV/0!</v></c>", "#DIV/0!"},
        ValueCase{"<c r=\"A1\" t=\"e\"><v>#N/A</v></c>", "#N/A"},
        ValueCase{"<c r=\"A1\" t=\"b\"><v>1</v></c>", "True"},
        ValueCase{"<c r=\"A1\" t=\"b\"><v>0</v></c>", "False"},
        // strings: runs joined, phonetic runs left out, _xHHHH_ escapes undone
        ValueCase{"<c r=\"A1\" t=\"s\"><v>1</v></c>", "漢字",
                  "<si><t>zero</t></si><si><r><t>漢</t></r><r><rPr/><t>字</t></r>"
                  "<rPh sb=\"0\" eb=\"2\"><t>かんじ</t></rPh></si>"},
        ValueCase{"<c r=\"A1\" t=\"inlineStr\"><is><r><t xml:space=\"preserve\">a </t></r>"
                  "<r><t>b</t></r><rPh><t>ふ</t></rPh></is></c>",
                  "a b"},
        ValueCase{"<c r=\"A1\" t=\"s\"><v>0</v></c>", "line1\rline2 _x0041_",
                  "<si><t>line1_x000D_line2 _x005F_x0041_</t></si>"},
        ValueCase{"<c r=\"A1\" t=\"s\"><v>0</v></c>", "a&b<c>", "<si><t>a&amp;b&lt;c&gt;</t></si>"},
        // dates: built-in and custom date formats; quoted or bracketed letters are no dates
        ValueCase{"<c r=\"A1\" s=\"1\"><v>45366.4375</v></c>", "2024-03-15 10:30:00", "",
                  kDateStyles},
        ValueCase{"<c r=\"A1\" s=\"2\"><v>45366</v></c>", "2024-03-15 00:00:00", "", kDateStyles},
        ValueCase{"<c r=\"A1\" s=\"2\"><v>45366.500005787037</v></c>", "2024-03-15 12:00:00.500",
                  "", kDateStyles},
        ValueCase{"<c r=\"A1\" s=\"3\"><v>45366</v></c>", "45366", "", kDateStyles},
        ValueCase{"<c r=\"A1\" s=\"4\"><v>45366</v></c>", "45366", "", kDateStyles},
        ValueCase{"<c r=\"A1\" s=\"5\"><v>45366</v></c>", "2024-03-15 00:00:00", "", kDateStyles},
        ValueCase{"<c r=\"A1\" s=\"6\"><v>45366</v></c>", "45366", "", kDateStyles},
        ValueCase{"<c r=\"A1\" s=\"9\"><v>45366</v></c>", "45366", "", kDateStyles},
        ValueCase{"<c r=\"A1\" s=\"1\"><v>1</v></c>", "1900-01-01 00:00:00", "", kDateStyles},
        ValueCase{"<c r=\"A1\" s=\"1\"><v>59</v></c>", "1900-02-28 00:00:00", "", kDateStyles},
        ValueCase{"<c r=\"A1\" s=\"1\"><v>61</v></c>", "1900-03-01 00:00:00", "", kDateStyles},
        ValueCase{"<c r=\"A1\" s=\"1\"><v>-1</v></c>", "-1", "", kDateStyles},
        ValueCase{"<c r=\"A1\" s=\"1\"><v>0</v></c>", "1904-01-01 00:00:00", "", kDateStyles,
                  "<workbookPr date1904=\"1\"/>"},
        ValueCase{"<c r=\"A1\" t=\"d\"><v>2024-03-15T10:30:00Z</v></c>", "2024-03-15 10:30:00"}));

// ---- rows and cells --------------------------------------------------------------

TEST_F(XlsxReaderTest, RowsFromRowOneWithGapsAndMissingReferences) {
  RawWorkbook wb;
  // The row without r follows row 2 and becomes 3. Its first two cells take A and B, E3 jumps
  // ahead, and the last cell continues from there in F. Rows 1, 4 and 5 are not in the file but
  // must still be reported, empty.
  wb.sheet_data =
      "<row r=\"2\"><c r=\"B2\"><v>1</v></c></row>"
      "<row><c><v>2</v></c><c><v>3</v></c><c r=\"E3\"><v>4</v></c><c><v>5</v></c></row>"
      "<row r=\"6\" spans=\"1:3\"><c r=\"C6\"><v>6</v></c><c r=\"A6\"><v>7</v></c>"
      "<c r=\"C6\"><v>8</v></c></row>"
      "<row r=\"7\"/>";
  auto rows = read_rows(write(wb));
  using Rows = std::vector<std::vector<std::string>>;
  EXPECT_EQ(rows, (Rows{{},
                        {"", "1"},
                        {"2", "3", "", "", "4", "5"},
                        {},
                        {},
                        {"7", "", "8"},  // out of order; the later C6 wins
                        {}}));
}

// A sheet that leaves the fast reader's subset part way (a comment, a carriage
// return) is read again by expat: every row still comes once, in order.
TEST_F(XlsxReaderTest, SheetsOutsideThePlainSubsetGiveEachRowOnce) {
  RawWorkbook wb;
  // The XML comment comes after two complete rows, which may already have been handed on when the
  // fast reader gives up. Delivering them again would break the number check in read_rows().
  wb.sheet_data =
      "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>a &amp; b</t></is></c></row>"
      "<row r=\"2\"><c r=\"A2\"><v>2</v></c></row><!-- written by hand -->"
      "<row r=\"4\"><c r=\"A4\" t=\"inlineStr\"><is><t>line\r\nend</t></is></c></row>";
  using Rows = std::vector<std::vector<std::string>>;
  EXPECT_EQ(read_rows(write(wb)), (Rows{{"a & b"}, {"2"}, {}, {"line\nend"}}));
}

TEST_F(XlsxReaderTest, ActiveSheetFollowsTheTabThroughRelationships) {
  RawWorkbook wb;
  wb.book_views = "<bookViews><workbookView activeTab=\"1\"/></bookViews>";
  // activeTab counts from zero, so 1 means Second. Its data lies in sheet1.xml, so a reader that
  // went by file name or relationship order instead of r:id would show the wrong sheet.
  wb.sheets =
      "<sheet name=\"First\" sheetId=\"1\" r:id=\"rId7\"/>"
      "<sheet name=\"Second\" sheetId=\"2\" r:id=\"rId3\"/>";
  wb.sheet_rels = std::string("<Relationship Id=\"rId3\" Type=\"") + murdal::testing::kRelNs +
                  "/worksheet\" Target=\"/xl/worksheets/sheet1.xml\"/>"
                  "<Relationship Id=\"rId7\" Type=\"" +
                  murdal::testing::kRelNs +
                  "/worksheet\" Target=\"worksheets/../worksheets/other.xml\"/>";
  wb.sheet_data = "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>second</t></is></c></row>";
  // First's target leads here once it is resolved against xl/ and its ".." is folded away.
  wb.extra_parts = {{"xl/worksheets/other.xml", "<worksheet/>"}};
  Workbook book = Workbook::open(write(wb));
  EXPECT_TRUE(book.has_active_sheet());
  EXPECT_EQ(book.active_sheet_name(), "Second");
  EXPECT_EQ(a1(wb), "second");
}

TEST_F(XlsxReaderTest, NoActiveWorksheet) {
  struct Case {
    std::string book_views, sheets, rels;
  };
  std::string ws = std::string("<Relationship Id=\"rId1\" Type=\"") + murdal::testing::kRelNs +
                   "/worksheet\" Target=\"worksheets/sheet1.xml\"/>";
  std::string cs = std::string("<Relationship Id=\"rId1\" Type=\"") + murdal::testing::kRelNs +
                   "/chartsheet\" Target=\"worksheets/sheet1.xml\"/>";
  std::string one = "<sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/>";
  // The tab index is past the end, then negative; then there are no sheets; last, the active tab
  // is a chart sheet. In each case opening must succeed and merely report that there is no active
  // worksheet.
  for (const Case& c : {Case{"<bookViews><workbookView activeTab=\"3\"/></bookViews>", one, ws},
                        Case{"<bookViews><workbookView activeTab=\"-1\"/></bookViews>", one, ws},
                        Case{"", "", ws}, Case{"", one, cs}}) {
    RawWorkbook wb;
    wb.book_views = c.book_views;
    wb.sheets = c.sheets;
    wb.sheet_rels = c.rels;
    EXPECT_FALSE(Workbook::open(write(wb)).has_active_sheet()) << c.book_views << c.sheets;
  }
  RawWorkbook no_view;  // no workbookView at all: the first sheet
  no_view.book_views = "";
  EXPECT_TRUE(Workbook::open(write(no_view)).has_active_sheet());
}

// ---- damaged and hostile files ---------------------------------------------------

TEST_F(XlsxReaderTest, FilesThatAreNoWorkbook) {
  std::ofstream(dir_ / "bom.xlsx") << "Reference,Value\nR1,10k\n";
  EXPECT_THAT(open_error(dir_ / "bom.xlsx"), HasSubstr("not an .xlsx workbook"));

  std::ofstream(dir_ / "empty.xlsx").close();
  EXPECT_THAT(open_error(dir_ / "empty.xlsx"), HasSubstr("not an .xlsx workbook"));

  // A zip archive keeps its central directory at the end, so the first half of a good workbook has
  // lost it.
  auto good = write(RawWorkbook{});
  std::string bytes;
  {
    std::ifstream in(good, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  std::ofstream(dir_ / "truncated.xlsx", std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  EXPECT_THAT(open_error(dir_ / "truncated.xlsx"), HasSubstr("not an .xlsx workbook"));

  murdal::testing::write_zip(dir_ / "other.zip", {{"readme.txt", "hello"}});
  EXPECT_THAT(open_error(dir_ / "other.zip"), HasSubstr("'xl/workbook.xml' is missing"));

  RawWorkbook no_sheet;
  // The relationship still names the part, so the message can give both the path and the sheet.
  // The next case removes the relationship itself.
  no_sheet.with_sheet_part = false;
  EXPECT_THAT(open_error(write(no_sheet)),
              HasSubstr("the part 'xl/worksheets/sheet1.xml' of sheet 'Sheet1' is missing"));

  RawWorkbook no_rel;
  no_rel.sheet_rels = "";
  EXPECT_THAT(open_error(write(no_rel)), HasSubstr("has no relationship 'rId1'"));
}

TEST_F(XlsxReaderTest, HostileParts) {
  // A DTD with nested entities (the "billion laughs") is refused before expansion.
  RawWorkbook laughs;
  laughs.extra_parts = {{"xl/workbook.xml",
                         "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">"
                         "<!ENTITY lol2 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">]>"
                         "<workbook><sheets><sheet name=\"&lol2;\"/></sheets></workbook>"}};
  EXPECT_THAT(open_error(write(laughs)), HasSubstr("a DTD is not allowed"));

  // An external entity never reaches the file system.
  RawWorkbook external;
  external.sheet_data = "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>&xxe;</t></is></c></row>";
  external.extra_parts = {{"xl/worksheets/sheet1.xml",
                           "<?xml version=\"1.0\"?><!DOCTYPE w [<!ENTITY xxe SYSTEM "
                           "\"file:///etc/passwd\">]><worksheet><sheetData/></worksheet>"}};
  EXPECT_THAT(read_error(write(external)), HasSubstr("a DTD is not allowed"));

  RawWorkbook deep;
  std::string nested;
  // The <x> elements are left open, so the depth limit has to strike before the parser gets to
  // </c>; otherwise the message would be about well-formedness.
  for (int i = 0; i < 1000; ++i) nested += "<x>";
  deep.sheet_data = "<row r=\"1\"><c r=\"A1\">" + nested + "</c></row>";
  EXPECT_THAT(read_error(write(deep)), HasSubstr("nested too deeply"));

  RawWorkbook broken;
  broken.sheet_data = "<row r=\"1\"><c r=\"A1\"><v>1</v></row>";
  EXPECT_THAT(read_error(write(broken)), HasSubstr("is not well-formed XML"));
}

TEST_F(XlsxReaderTest, ZipBombAndSizeLimits) {
  // 8 MiB of white space compresses about a thousand to one.
  RawWorkbook bomb;
  bomb.sheet_data = std::string(8u << 20, ' ');
  auto path = write(bomb);
  // The ratio is checked on opening, before any row is asked for.
  EXPECT_THAT(open_error(path), HasSubstr("compressed more than 200:1"));

  Limits small;
  small.max_part_size = 1u << 20;
  // The same file would fail the ratio check first, so that limit is lifted to let the size limit
  // answer: 8 MiB against 1 MiB.
  small.max_compression_ratio = 100000;
  EXPECT_THAT(open_error(path, small), HasSubstr("larger than 1 MiB uncompressed"));
}

TEST_F(XlsxReaderTest, DamagedSheetContent) {
  struct Case {
    std::string sheet_data, error;
  };
  // Two cases sit one past the edge of a sheet. Row 1048577 follows the last row, 1048576, and XFE
  // is 24 * 676 + 6 * 26 + 5 = 16385, one more than the 16384 columns.
  for (const Case& c : {
           Case{"<row r=\"1\"><c r=\"A1\" t=\"s\"><v>5</v></c></row>", "shared string '5'"},
           Case{"<row r=\"2\"/><row r=\"1\"/>", "row 1 comes after row 2"},
           Case{"<row r=\"1048577\"/>", "invalid row number"},
           Case{"<row r=\"1\"><c r=\"XFE1\"><v>1</v></c></row>", "invalid cell reference"},
           Case{"<row r=\"1\"><c r=\"A1\"><v>1.2.3</v></c></row>", "invalid number '1.2.3'"},
       }) {
    RawWorkbook wb;
    wb.sheet_data = c.sheet_data;
    EXPECT_THAT(read_error(write(wb)), HasSubstr(c.error)) << c.sheet_data;
  }
}

// Tiny elements may not turn into large records in bulk.
TEST_F(XlsxReaderTest, RecordCountsAreBounded) {
  RawWorkbook wb;
  std::string many;
  // The loop includes its bound and so writes 65537 sheets, one over the limit.
  for (int i = 0; i <= 65536; ++i) many += "<sheet/>";
  wb.sheets = many;
  EXPECT_THAT(open_error(write(wb)), HasSubstr("more than 65536 sheets"));
}

// One short shared string repeated across a row may not grow without bound.
TEST_F(XlsxReaderTest, RowTextIsBounded) {
  RawWorkbook wb;
  wb.shared_strings = "<si><t>" + std::string(4096, 'x') + "</t></si>";
  std::string cells;
  // 16384 cells just fill the columns of a row, so the column limit stays out of play. Together
  // they refer to 16384 * 4096 bytes, 64 MiB of text from one 4 KiB string.
  for (int i = 0; i < 16384; ++i) cells += "<c t=\"s\"><v>0</v></c>";
  wb.sheet_data = "<row r=\"1\">" + cells + "</row>";
  EXPECT_THAT(read_error(write(wb)), HasSubstr("MiB of text"));
}

}  // namespace
}  // namespace murdal::xlsx
