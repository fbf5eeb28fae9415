/*
 * Checks the plain BOM reading, from text with parse_bom_text and from a file with parse_bom, down
 * to the exact wording of its errors. Most cases pass the CSV as text; those about encodings,
 * byte-order marks and source lines write a file first, because the bytes are decoded on that
 * path. Header mapping and error messages are tables of cases, the latter run through message_of
 * so that whole messages can be compared. The last tests hold the parsers entry points to the same
 * results and check which lines read_bom_text keeps on request.
 */
#include "adapters/bom.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "parsers/bom_csv.hpp"
#include "test_files.hpp"

namespace murdal::adapters {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing_files::write_file;

std::vector<std::string> refs(const std::vector<models::Component>& components) {
  std::vector<std::string> out;
  for (const auto& c : components) out.push_back(c.reference);
  return out;
}

// Turns the outcome into text, so that a table row can compare it with one EXPECT_EQ. Text that
// parses gives "no error", which matches no expected message, so a missing exception fails the
// row; exceptions of other types pass through.
std::string message_of(std::string_view text) {
  try {
    parse_bom_text(text);
  } catch (const BomParseError& e) {
    return e.what();
  }
  return "no error";
}

TEST(BomReader, ReadsAllFieldsAndExtras) {
  auto components = parse_bom_text(
      "Reference,Value,Footprint,MPN,Manufacturer,Description,Qty,Category,Stock\n"
      "R1, 10k ,0603,RC0603,Yageo,Resistor,2,passive,12\n"
      "C1,100n,0402,,,,1,,\n");
  // ASSERT and not EXPECT, because the lines below index the vector and must not run when it is
  // shorter.
  ASSERT_EQ(components.size(), 2u);
  const auto& r1 = components[0];
  EXPECT_EQ(r1.reference, "R1");
  EXPECT_EQ(r1.id, "R1");
  EXPECT_EQ(r1.value, "10k");
  EXPECT_EQ(r1.footprint, "0603");
  EXPECT_EQ(r1.part_number, "RC0603");
  EXPECT_EQ(r1.manufacturer, "Yageo");
  EXPECT_EQ(r1.description, "Resistor");
  EXPECT_EQ(r1.category, "passive");
  // Qty is recognised (so not an extra field) but not stored.
  EXPECT_EQ(r1.extra_fields, (std::map<std::string, std::string>{{"Stock", "12"}}));
  // C1 has an empty Stock cell: an empty cell leaves no entry at all, not an entry with an empty
  // value.
  EXPECT_THAT(components[1].extra_fields, IsEmpty());
}

struct HeaderCase {
  const char* name;
  std::string csv;
  std::string reference;
  std::map<std::string, std::string> extra_fields;
};

class BomHeaderCases : public ::testing::TestWithParam<HeaderCase> {};

// The CSV of a case must yield exactly one component, since only the first is compared.
TEST_P(BomHeaderCases, MapsColumns) {
  auto components = parse_bom_text(GetParam().csv);
  ASSERT_EQ(components.size(), 1u);
  EXPECT_EQ(components[0].reference, GetParam().reference);
  EXPECT_EQ(components[0].extra_fields, GetParam().extra_fields);
}

// The leftmost matching heading takes the field and a later one becomes an extra: 'Ref,Designator'
// with 'R4,X9' gives reference R4 and extra Designator X9. Extra names are trimmed before they are
// stored, so 'Note' and ' Note' share one key and the later cell, b, remains.
INSTANTIATE_TEST_SUITE_P(
    Table, BomHeaderCases,
    ::testing::Values(
        HeaderCase{"RefWithBlanks", "  Ref  ,Value\nR1,1k\n", "R1", {}},
        HeaderCase{"RefDesUpper", "REF DES\nR2\n", "R2", {}},
        HeaderCase{"Designator", "Designator\nR3\n", "R3", {}},
        HeaderCase{"LeftmostWins", "Ref,Designator\nR4,X9\n", "R4", {{"Designator", "X9"}}},
        HeaderCase{"WholeCellOnly",
                   "Ref,Part Number (MPN)\nR5,abc\n",
                   "R5",
                   {{"Part Number (MPN)", "abc"}}},
        HeaderCase{"ExtraHeaderTrimmed", "Ref, Stock \nR6,3\n", "R6", {{"Stock", "3"}}},
        HeaderCase{"LaterSameHeaderOverwrites", "Ref,Note, Note\nR7,a,b\n", "R7", {{"Note", "b"}}},
        HeaderCase{"CellsBeyondHeaderIgnored", "Ref\nR8,x,y\n", "R8", {}},
        HeaderCase{"QuotedMultiRef", "Ref\n\"R1, R2\"\n", "R1, R2", {}},
        HeaderCase{"UnicodeCaseAndSpace",
                   "\xE2\x80\x83RÉFÉRENCE,Reference\nX1,Y1\n",
                   "Y1",
                   {{"RÉFÉRENCE", "X1"}}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The heading starts with 'Manufacturer', which names another field on its own; the whole cell
// decides, so LM317 is the part number.
TEST(BomReader, ManufacturerPartNumberHeader) {
  auto components = parse_bom_text("Ref,Manufacturer Part Number\nU1,LM317\n");
  ASSERT_EQ(components.size(), 1u);
  EXPECT_EQ(components[0].part_number, "LM317");
}

TEST(BomReader, SkipsBlankAndReferencelessRecords) {
  auto components = parse_bom_text("Ref,Value,Stock\nR1,1k\n,2k,5\n  ,  \n\nR3\n");
  EXPECT_THAT(refs(components), ElementsAre("R1", "R3"));
  // A short record leaves the missing columns empty.
  EXPECT_EQ(components[0].value, "1k");
  EXPECT_EQ(components[1].value, "");
  EXPECT_THAT(components[1].extra_fields, IsEmpty());
}

TEST(BomReader, DuplicatesKeptInOrder) {
  EXPECT_THAT(refs(parse_bom_text("Ref\nR2\nR1\nR2\n")), ElementsAre("R2", "R1", "R2"));
}

// Blank lines after the header count as records here, so this gives an empty list, whereas the
// header alone is refused with kTwoRows.
TEST(BomReader, HeaderThenOnlyBlankLinesIsEmpty) {
  EXPECT_THAT(parse_bom_text("Reference,Value\n\n\n"), IsEmpty());
}

struct ErrorCase {
  const char* name;
  std::string csv;
  std::string message;
};

class BomErrorCases : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(BomErrorCases, Raises) { EXPECT_EQ(message_of(GetParam().csv), GetParam().message); }

const char kTwoRows[] = "BOM CSV must have at least a header row and one data row";
// Followed by the header cells as a quoted list. The rows wrap it in std::string first, since two
// character arrays cannot be added.
const char kMissing[] = "Required column 'Reference' not found. Available columns: ";

// Cells are shown untrimmed and escaped: one with an apostrophe gets double quotes, a backslash is
// doubled, and unprintable characters become escapes. A blank first line is itself the header,
// hence the empty list. In FieldLimit the header and R1 are rows 1 and 2, so the field of 200000
// characters is reported at row 3.
INSTANTIATE_TEST_SUITE_P(
    Table, BomErrorCases,
    ::testing::Values(
        ErrorCase{"Empty", "", kTwoRows}, ErrorCase{"HeaderOnly", "Reference,Value\n", kTwoRows},
        ErrorCase{"HeaderOnlyNoLineEnd", "Reference", kTwoRows},
        ErrorCase{"NoReference", "Value,Footprint\n1k,0603\n",
                  std::string(kMissing) + "['Value', 'Footprint']"},
        ErrorCase{"HeaderCellsUntrimmed", " Value ,Qty\n1,2\n",
                  std::string(kMissing) + "[' Value ', 'Qty']"},
        ErrorCase{"BlankHeaderRecord", "\nReference\nR1\n", std::string(kMissing) + "[]"},
        ErrorCase{"SemicolonFile", "Reference;Value\nR1;1k\n",
                  std::string(kMissing) + "['Reference;Value']"},
        ErrorCase{"EscapedCells", "it's,\"a\\b\",\"x\"\"y\",\"t\tn\nr\"\nv\n",
                  std::string(kMissing) + "[\"it's\", 'a\\\\b', 'x\"y', 't\\tn\\nr']"},
        ErrorCase{"UnprintableCells",
                  "\xEF\xBB\xBFVal\x01,\xC2\xA0\xE2\x80\x8B,\xF0\x9F\x94\x8C\xC3\xA9\xE5\x80\xA4,"
                  "\xFF\n1\n",
                  std::string(kMissing) +
                      "['\\ufeffVal\\x01', '\\xa0\\u200b', '\xF0\x9F\x94\x8C\xC3\xA9\xE5\x80\xA4', "
                      "'\\xff']"},
        ErrorCase{"FieldLimit", "Ref\nR1\n\"" + std::string(200000, 'a'),
                  "Malformed BOM CSV at row 3: field larger than field limit (131072)"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The file name must stay one that no test here writes; the others use bom.csv.
TEST(BomFile, MissingFile) {
  auto path = testing_files::scratch_dir() / "absent.csv";
  try {
    parse_bom(path);
    FAIL();
  } catch (const FileNotFoundError& e) {
    EXPECT_EQ(std::string(e.what()), "File not found: " + path.string());
  }
}

TEST(BomFile, ByteOrderMarkDropped) {
  auto components = parse_bom(write_file("bom.csv", "\xEF\xBB\xBFReference,Value\r\nR1,1k\r\n"));
  ASSERT_EQ(components.size(), 1u);
  EXPECT_EQ(components[0].reference, "R1");
  EXPECT_EQ(components[0].value, "1k");
}

TEST(BomFile, Latin1FallbackIsWholeFile) {
  // One Latin-1 é makes the whole file Latin-1, so the UTF-8 "Ω" (CE A9)
  // becomes two characters.
  auto components = parse_bom(
      write_file("bom.csv", "Reference,Value,Description\nR1,10\xCE\xA9,R\xE9sistance\n"));
  ASSERT_EQ(components.size(), 1u);
  // Byte CE is read as Î (C3 8E in UTF-8) and A9 as © (C2 A9).
  EXPECT_EQ(components[0].value, "10\xC3\x8E\xC2\xA9");
  EXPECT_EQ(components[0].description, "Résistance");
}

TEST(BomFile, Latin1FallbackKeepsByteOrderMark) {
  // Needed beside the try block below, which would pass silently if nothing were thrown.
  EXPECT_THROW(parse_bom(write_file("bom.csv", "\xEF\xBB\xBFReference\nR1 \xE9\n")), BomParseError);
  try {
    parse_bom(write_file("bom.csv", "\xEF\xBB\xBFReference\nR1 \xE9\n"));
  } catch (const BomParseError& e) {
    EXPECT_EQ(std::string(e.what()),
              std::string(kMissing) + "['\xC3\xAF\xC2\xBB\xC2\xBFReference']");
  }
}

// A lone CR outside quotes ends a record as well, and the last record needs no line end.
TEST(BomFile, LineEndsInsideQuotesBecomeLf) {
  auto components = parse_bom(write_file("bom.csv", "Ref,Desc\r\nR1,\"two\r\nlines\"\rR2,x"));
  ASSERT_EQ(components.size(), 2u);
  EXPECT_EQ(components[0].description, "two\nlines");
  EXPECT_EQ(components[1].reference, "R2");
}

TEST(BomReader, RowNumbersCountRecords) {
  // The header is record 1; a quoted field spanning lines is one record, so
  // the oversized field below is in record 4 though it starts on line 5.
  EXPECT_EQ(message_of("Ref,Note\nR1,\"a\nb\"\n\n\"" + std::string(131073, 'x')),
            "Malformed BOM CSV at row 4: field larger than field limit (131072)");
}

TEST(BomFile, ComponentsCarryTheLineTheyStartOn) {
  // Blank lines, a skipped record and a quoted field over two lines all count.
  auto components = parse_bom(
      write_file("bom.csv", "\xEF\xBB\xBFRef,Note\r\nR1,\"a\r\nb\"\r\n\r\n,x\r\nR2,\nR3,y"));
  std::vector<std::pair<std::string, std::size_t>> lines;
  for (const auto& c : components) {
    EXPECT_EQ(c.source.input, models::SourceInput::BOM);
    lines.emplace_back(c.reference, c.source.row);
  }
  EXPECT_EQ(lines,
            (std::vector<std::pair<std::string, std::size_t>>{{"R1", 2}, {"R2", 6}, {"R3", 7}}));
}

// The path exists, unlike in MissingFile. Error also matches derived types, so the exact type is
// left open.
TEST(BomFile, FolderIsAReadError) { EXPECT_THROW(parse_bom(testing_files::scratch_dir()), Error); }

TEST(BomCsvEntryPoint, SameResultsAndErrors) {
  const std::string csv = "Ref,Value,Stock\nR1,1k,3\n";
  auto a = parse_bom_text(csv);
  auto b = parsers::parse_bom_csv_text(csv);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(a[0].reference, b[0].reference);
  EXPECT_EQ(a[0].extra_fields, b[0].extra_fields);
  EXPECT_THROW(parsers::parse_bom_csv_text("Ref\n"), parsers::BomParseError);
  auto c = parsers::parse_bom_csv(write_file("bom.csv", csv));
  EXPECT_EQ(c[0].value, "1k");
}

}  // namespace
}  // namespace murdal::adapters

namespace murdal::adapters {
namespace {

// A line asked for keeps its cells as written, once even when several of its
// designators are asked for; the header's cells come as written too.
TEST(BomKeptLines, KeepTheCellsOfTheLinesAskedFor) {
  BomReadOptions options;
  // Selects lines by their components: R1 and R2 both match but come from one line, so one line is
  // kept.
  options.keep_cells = [](const models::Component& c) { return c.reference.starts_with("R"); };
  const BomReading reading =
      read_bom_text("Designator, Value ,Qty\nU1,LM2596,1\n\"R1, R2\", 10k ,2\nC1,100n,1\n",
                    config::BomSettings{}, options);
  EXPECT_THAT(reading.headings, ElementsAre("Designator", " Value ", "Qty"));
  ASSERT_EQ(reading.kept_lines.size(), 1u);
  EXPECT_EQ(reading.kept_lines[0].line, 3u);
  EXPECT_THAT(reading.kept_lines[0].cells, ElementsAre("R1, R2", " 10k ", "2"));
  // The predicate affects only kept_lines; U1 and C1 are still returned as components.
  EXPECT_EQ(refs(reading.components), (std::vector<std::string>{"U1", "R1", "R2", "C1"}));
}

}  // namespace
}  // namespace murdal::adapters
