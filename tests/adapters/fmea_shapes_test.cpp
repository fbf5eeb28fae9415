// Shapes of real FMEA workbooks, each rebuilt small: merged cells, text in rating cells, the
// headings of AIAG-style, Chinese and French forms, wrapped headings, reference ranges, section
// rows and a revision history under the form. Each asserts the records read and the warning.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <xlsxwriter.h>

#include <string>
#include <vector>

#include "../support/temp_files.hpp"
#include "adapters/fmea.hpp"

namespace murdal::adapters {
namespace {

using murdal::testing::TempDir;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

// A merged range: zero-based rows and columns as libxlsxwriter counts them; "#n:5" is a number.
struct Merge {
  // Both corners are inclusive and row 0 is the heading row, so {1, 1, 4, 1} covers sheet rows 2
  // to 5 of column B.
  int first_row, first_col, last_row, last_col;
  std::string value;
};

// The prefix decides the cell type: "#n:10" is stored as the number 10, while "High" or a bare "7"
// becomes a string cell, which is how the cases put text into rating and id cells. What follows
// the prefix must parse as a number, or std::stod throws and the test fails.
void write_cell(lxw_worksheet* ws, int row, int col, const std::string& v) {
  auto r = static_cast<lxw_row_t>(row);
  auto c = static_cast<lxw_col_t>(col);
  if (v.rfind("#n:", 0) == 0)
    worksheet_write_number(ws, r, c, std::stod(v.substr(3)), nullptr);
  else
    worksheet_write_string(ws, r, c, v.c_str(), nullptr);
}

// Builds the sheet a case describes and returns its path. The file name is fixed, so a second call
// with the same directory would replace the first workbook; the tests here call it once per
// directory.
std::filesystem::path workbook(const TempDir& dir,
                               const std::vector<std::vector<std::string>>& rows,
                               const std::vector<Merge>& merges) {
  auto path = dir.path() / "fmea.xlsx";
  lxw_workbook* wb = workbook_new(path.c_str());
  lxw_worksheet* ws = workbook_add_worksheet(wb, "FMEA");
  // An empty string writes no cell, yet its row still counts: the {} in MergedFailureMode leaves
  // sheet row 5 without cells of its own, and FM-4 lands on row 6.
  for (std::size_t r = 0; r < rows.size(); ++r)
    for (std::size_t c = 0; c < rows[r].size(); ++c)
      if (!rows[r][c].empty()) write_cell(ws, static_cast<int>(r), static_cast<int>(c), rows[r][c]);
  for (const Merge& m : merges) {
    // libxlsxwriter takes the content of a merged range as a string, so the range is made with
    // empty text and its top-left cell is written afterwards. This lets a merged cell hold a
    // number, as "#n:8" does for the severity shared by FM-4 and FM-5.
    worksheet_merge_range(ws, static_cast<lxw_row_t>(m.first_row),
                          static_cast<lxw_col_t>(m.first_col), static_cast<lxw_row_t>(m.last_row),
                          static_cast<lxw_col_t>(m.last_col), "", nullptr);
    write_cell(ws, m.first_row, m.first_col, m.value);
  }
  // Closing writes the file and frees the workbook, so wb and ws must not be used after it. EXPECT
  // rather than ASSERT, because ASSERT returns without a value and so needs a void function.
  EXPECT_EQ(workbook_close(wb), LXW_NO_ERROR);
  return path;
}

// "id|mode|effect|cause|S/O/D|ap|detection control|links" of each record.
std::vector<std::string> records(const FmeaReading& r) {
  // Item, function and prevention control are not part of the line, so these cases do not notice a
  // change in them. Empty fields still leave their bars: a row with just a mode and ratings gives
  // "FMEA-002|short|||9/2/3|L||".
  std::vector<std::string> out;
  for (const auto& i : r.items) {
    std::string links;
    // The comma goes before each reference but the first, so U1 and U2 give "U1,U2" and an empty
    // list leaves the last field empty.
    for (const auto& l : i.linked_components) links += (links.empty() ? "" : ",") + l;
    out.push_back(i.id + "|" + i.failure_mode + "|" + i.failure_effect + "|" + i.failure_cause +
                  "|" + std::to_string(i.severity) + "/" + std::to_string(i.occurrence) + "/" +
                  std::to_string(i.detection) + "|" + i.ap + "|" + i.detection_control + "|" +
                  links);
  }
  return out;
}

// One substring search can then cover the whole list. The newline after each warning keeps the end
// of one and the start of the next from forming a match.
std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// One workbook and what reading it must give. The cases fill the members by position, so a member
// added in the middle shifts every initialiser after it.
struct ShapeCase {
  // Becomes the test's name, so it has to be unique in the table and hold just letters, digits and
  // underscores, as GoogleTest demands.
  const char* name;
  std::vector<std::vector<std::string>> rows;
  std::vector<Merge> merges;
  // {} keeps the defaults; the helpers below change one setting each.
  config::FmeaSettings settings;
  std::vector<std::string> records;
  std::string warning;  // a line the warnings hold; empty: no warning about rows
};

class FmeaShapes : public ::testing::TestWithParam<ShapeCase> {};

// Writes the case's workbook, reads it with the case's settings and checks records and warnings
// with EXPECT, so a wrong warning is still reported when the records differ.
TEST_P(FmeaShapes, ReadsTheRecordsAndSaysWhatWasDoubtful) {
  const ShapeCase& c = GetParam();
  TempDir dir;
  FmeaReading r = read_fmea(workbook(dir, c.rows, c.merges), c.settings);
  // Order and number both count: a section row wrongly read as a failure mode fails the case just
  // as a lost record does.
  EXPECT_THAT(records(r), ElementsAreArray(c.records));
  // With no warning expected, the check rules out the text "rows", which the messages about
  // skipped or reinterpreted rows contain. Warnings without that word may still be present.
  if (c.warning.empty())
    EXPECT_THAT(joined(r.warnings), Not(HasSubstr("rows")));
  else
    EXPECT_THAT(joined(r.warnings), HasSubstr(c.warning));
}

// Positions matter, since the merges name columns by number: 0 is the id, 2 the failure mode, 5
// the severity. There is no action priority column, so records under this header show the default
// L.
const std::vector<std::string> kHeader = {
    "No", "Item", "Failure Mode",      "Effect",           "Cause", "S",
    "O",  "D",    "Detection Control", "Linked Components"};

// Gives words in rating cells a number. The match ignores case and trailing space: with {"high",
// 8} and {"Likely", 6} the cells "High" and "likely " read 8 and 6, where without the setting they
// would read 1.
config::FmeaSettings rating_words(std::vector<std::pair<std::string, long long>> words) {
  config::FmeaSettings s;
  s.rating_words = std::move(words);
  return s;
}

// Lets an empty cell take the value above it. In FillDownInTheSettings row 3 gets "open" and
// "dead" from row 2; row 4 has its own mode "drift" but still takes the effect "dead". The section
// heading in row 5 clears what was carried, so row 6 has ratings without a mode and is reported
// instead of read.
config::FmeaSettings fill_down() {
  config::FmeaSettings s;
  s.fill_down = true;
  return s;
}

// Ties the failure mode to a heading given in the settings. Case is ignored and a run of spaces or
// line breaks counts as one space, so "What can go wrong" finds the wrapped upper-case heading in
// the table.
config::FmeaSettings failure_mode_heading(std::string heading) {
  config::FmeaSettings s;
  s.columns.emplace_back("failure_mode", std::move(heading));
  return s;
}

// Ids beginning with FMEA- are generated from the sheet row, so the first row under a heading in
// row 1 gives FMEA-002. A word in a rating cell reads 1, "8 - hard" reads 8, and 15 and 0 are read
// as written. In ReferenceRanges, R1-R3 and C13-15 are expanded, while the falling R9-R2 and the
// mixed Q1-X4 stay whole. In AiagHeadings the RPN of 72 does not become the priority, which stays
// L, and "Detection (D)" supplies the rating while the heading ending in "Detection" supplies the
// control.
INSTANTIATE_TEST_SUITE_P(
    Table, FmeaShapes,
    ::testing::Values(
        // One failure mode over three causes, each with its own id and ratings; the severity
        // merged over the next two rows stands for both; a covered row with nothing of its
        // own stays out.
        ShapeCase{
            "MergedFailureMode",
            {kHeader,
             {"FM-1", "", "", "", "ESD", "#n:10", "#n:2", "#n:3", "", "U1"},
             {"FM-2", "", "", "", "surge", "#n:9", "#n:2", "#n:3", "", "U1"},
             {"FM-3", "", "", "", "ageing", "#n:5", "#n:2", "#n:3", "ICT", "U1"},
             {},
             {"FM-4", "R1", "open", "no power", "crack", "", "#n:4", "#n:2", "AOI", "R1"},
             {"FM-5", "R1", "drift", "offset", "heat", "", "#n:3", "#n:2", "AOI", "R1"}},
            {{1, 1, 4, 1, "Regulator"},
             {1, 2, 4, 2, "short"},
             {1, 3, 4, 3, "board dead"},
             {5, 5, 6, 5, "#n:8"}},
            {},
            {"FM-1|short|board dead|ESD|10/2/3|L||U1", "FM-2|short|board dead|surge|9/2/3|L||U1",
             "FM-3|short|board dead|ageing|5/2/3|L|ICT|U1",
             "FM-4|open|no power|crack|8/4/2|L|AOI|R1", "FM-5|drift|offset|heat|8/3/2|L|AOI|R1"},
            ""},
        ShapeCase{"MergedIdCell",
                  {kHeader,
                   {"", "U1", "short", "dead", "ESD", "#n:9", "#n:2", "#n:3", "ICT", "U1"},
                   {"", "U1", "open", "dead", "crack", "#n:7", "#n:2", "#n:3", "ICT", "U1"}},
                  {{1, 0, 2, 0, "7"}},
                  {},
                  {"7|short|dead|ESD|9/2/3|L|ICT|U1", "FMEA-003|open|dead|crack|7/2/3|L|ICT|U1"},
                  "1 rows lie under a merged id cell and read generated ids (rows 3)"},
        ShapeCase{"TextRatings",
                  {kHeader,
                   {"1", "U1", "short", "dead", "ESD", "High", "Likely", "8 - hard", "", "U1"},
                   {"2", "U1", "open", "dead", "crack", "#n:15", "#n:2", "#n:3", "", "U1"}},
                  {},
                  {},
                  {"1|short|dead|ESD|1/1/8|L||U1", "2|open|dead|crack|15/2/3|L||U1"},
                  "severity: 1 cells hold no number ('High' in row 2): they read as 1"},
        ShapeCase{
            "RatingWordsInTheSettings",
            {kHeader, {"1", "U1", "short", "dead", "ESD", "High", "likely ", "#n:3", "", "U1"}},
            {},
            rating_words({{"high", 8}, {"Likely", 6}}),
            {"1|short|dead|ESD|8/6/3|L||U1"},
            ""},
        ShapeCase{
            "OutOfRangeRating",
            {kHeader, {"2", "U1", "open", "dead", "crack", "#n:15", "#n:0", "#n:3", "", "U1"}},
            {},
            {},
            {"2|open|dead|crack|15/0/3|L||U1"},
            "occurrence: 1 values outside 1-10 ('0' in row 2): read as written"},
        ShapeCase{
            "AiagHeadings",
            {{"Item", "Potential Failure Mode", "Potential Effect(s) of Failure", "Sev",
              "Potential Cause(s)", "Current Design Controls – Prevention",
              "Current Design Controls – Detection", "Detection (D)", "RPN", "Ref Des"},
             {"LDO", "short", "dead", "#n:9", "ESD", "derating", "ICT", "#n:4", "#n:72", "U1 U2"}},
            {},
            {},
            {"FMEA-002|short|dead|ESD|9/1/4|L|ICT|U1,U2"},
            "no occurrence column"},
        ShapeCase{"DetectionControlIsNoRating",
                  {{"Failure Mode", "Severity", "Occurrence", "Current Detection Control"},
                   {"short", "#n:9", "#n:2", "ICT"}},
                  {},
                  {},
                  {"FMEA-002|short|||9/2/1|L|ICT|"},
                  "no detection column (column 'Current Detection Control' holds the detection "
                  "controls): every row reads 1"},
        ShapeCase{"WrappedHeadings",
                  {{"ID", "POTENTIAL\nFAILURE\nMODE", "失效影响\nFailure Effect", "SEVERITY\n(S)",
                    "OCC", "DET"},
                   {"A1", "short", "dead", "#n:9", "#n:2", "#n:3"}},
                  {},
                  {},
                  {"A1|short|dead||9/2/3|L||"},
                  ""},
        ShapeCase{"WrappedHeadingNamedInTheSettings",
                  {{"WHAT\nCAN   GO\nWRONG", "S", "O", "D"}, {"short", "#n:9", "#n:2", "#n:3"}},
                  {},
                  failure_mode_heading("What can go wrong"),
                  {"FMEA-002|short|||9/2/3|L||"},
                  ""},
        ShapeCase{"ReferenceRanges",
                  {{"Failure Mode", "S", "O", "D", "Linked Components"},
                   {"open", "#n:5", "#n:2", "#n:3", "R1-R3, C5–C6; U1 - U2 C13-15 R9-R2 Q1-X4"}},
                  {},
                  {},
                  {"FMEA-002|open|||5/2/3|L||R1,R2,R3,C5,C6,U1,U2,C13,C14,C15,R9-R2,Q1-X4"},
                  ""},
        ShapeCase{"SectionRowsAndRevisionHistory",
                  {{"Failure Mode", "Effect", "Cause", "S", "O", "D"},
                   {"Functionality: Suitability"},
                   {"open", "dead", "crack", "#n:8", "#n:2", "#n:3"},
                   {"", "dead", "heat", "#n:9", "#n:2", "#n:3"},
                   {},
                   {"REV", "DATE", "DESCRIPTION"},
                   {"A", "2024-01-02", "first issue"}},
                  {},
                  {},
                  {"FMEA-003|open|dead|crack|8/2/3|L||"},
                  "1 rows with one cell filled read as section headings, not failure modes "
                  "(rows 2)"},
        ShapeCase{"RatingsWithoutFailureMode",
                  {{"Failure Mode", "Effect", "Cause", "S", "O", "D"},
                   {"open", "dead", "crack", "#n:8", "#n:2", "#n:3"},
                   {"", "dead", "heat", "#n:9", "#n:2", "#n:3"}},
                  {},
                  {},
                  {"FMEA-002|open|dead|crack|8/2/3|L||"},
                  "1 rows have ratings but no failure mode and were not read (rows 3); "
                  "inputs.fmea_options.fill_down: true gives each the failure mode above it"},
        // The failure mode written once over its causes without merging: warned about above,
        // read with the setting; a section row ends what carries down.
        ShapeCase{"FillDownInTheSettings",
                  {{"Item", "Failure Mode", "Effect", "Cause", "S", "O", "D"},
                   {"R1", "open", "dead", "crack", "#n:8", "#n:2", "#n:3"},
                   {"", "", "", "heat", "#n:9", "#n:2", "#n:3"},
                   {"", "drift", "", "ageing", "#n:4", "#n:2", "#n:3"},
                   {"Second section"},
                   {"", "", "", "dust", "#n:5", "#n:2", "#n:3"}},
                  {},
                  fill_down(),
                  {"FMEA-002|open|dead|crack|8/2/3|L||", "FMEA-003|open|dead|heat|9/2/3|L||",
                   "FMEA-004|drift|dead|ageing|4/2/3|L||"},
                  "1 rows have ratings but no failure mode and were not read (rows 6)"},
        ShapeCase{"RevisionHistory",
                  {{"Failure Mode", "Effect", "Cause", "S", "O", "D"},
                   {"open", "dead", "crack", "#n:8", "#n:2", "#n:3"},
                   {"Date", "Changed by", "Description"},
                   {"2024-01-02", "AB", "first issue"}},
                  {},
                  {},
                  {"FMEA-002|open|dead|crack|8/2/3|L||"},
                  "the rows from row 3 on read as a revision history (['Date', 'Changed by', "
                  "'Description']), not as failure modes"},
        ShapeCase{"TraditionalChinese",
                  {{"序號", "故障模式", "失效影響", "嚴重度", "發生度", "偵測度", "現有控制方法"},
                   {"1", "短路", "無輸出", "#n:9", "#n:2", "#n:3", "功能測試"}},
                  {},
                  {},
                  {"1|短路|無輸出||9/2/3|L|功能測試|"},
                  ""},
        ShapeCase{"French",
                  {{"Fonction", "Modes de défaillance", "Effets", "Causes", "Gravité", "Fréquence",
                    "Détection", "Moyens de détection"},
                   {"alimenter", "court-circuit", "panne", "ESD", "#n:9", "#n:2", "#n:3", "test"}},
                  {},
                  {},
                  {"FMEA-002|court-circuit|panne|ESD|9/2/3|L|test|"},
                  ""},
        ShapeCase{"ControlsOfOtherNames",
                  {{"Failure Mode", "Failure Causes Potential Serious results", "Potential Cause",
                    "S", "O", "D", "Existing Design Controls"},
                   {"short", "fire", "ESD", "#n:9", "#n:2", "#n:3", "hipot"}},
                  {},
                  {},
                  {"FMEA-002|short|fire|ESD|9/2/3|L|hipot|"},
                  ""},
        ShapeCase{"Mitigations",
                  {{"Failure Mode", "S", "O", "D", "Current Design Mitigations"},
                   {"short", "#n:9", "#n:2", "#n:3", "fuse"}},
                  {},
                  {},
                  {"FMEA-002|short|||9/2/3|L|fuse|"},
                  ""}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(FmeaShapesTest, TheRefusalListsTheHeadingsItSaw) {
  TempDir dir;
  // Row 2 is taken as the likely heading row although none of its cells is a known failure mode
  // heading. The message must point there, not at the title in row 1, and offer "Problem" but not
  // the other two as the candidate.
  auto path = workbook(dir, {{"Title"}, {"Problem", "Consequence", "Sev"}, {"a", "b", "#n:3"}}, {});
  try {
    // If the read returns normally, FAIL ends the test. An exception of another type is not caught
    // below and fails it too, so the type is checked along with the text.
    read_fmea(path, {});
    FAIL();
  } catch (const FmeaParseError& e) {
    EXPECT_THAT(e.what(), HasSubstr("Row 2 holds ['Problem', 'Consequence', 'Sev']; the failure "
                                    "mode may be ['Problem']"));
  }
}

// The standard reading keeps the Parts' rules: the merged rows stay empty and text reads 1.
TEST(FmeaShapesTest, TheStandardReadingIsUnchanged) {
  TempDir dir;
  // The merge covers C2:C3 but its text is stored in C2 alone, so row 3 has ratings and no failure
  // mode of its own.
  auto path = workbook(dir,
                       {kHeader,
                        {"1", "U1", "", "", "ESD", "High", "#n:2", "#n:3", "", "U1"},
                        {"2", "U1", "", "", "surge", "#n:9", "#n:2", "#n:3", "", "R1-R2"}},
                       {{1, 2, 2, 2, "short"}});
  // parse_fmea drops row 3 for its empty mode and turns "High" into 1, hence one item with
  // severity 1.
  auto items = parse_fmea(path);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].severity, 1);
  // The same file through read_fmea gives the covered row the mode "short", so both rows become
  // records. This pins the difference between the two entry points.
  EXPECT_EQ(read_fmea(path, {}).items.size(), 2u);
}

}  // namespace
}  // namespace murdal::adapters
