// `murdal inspect` and `murdal init` run as a user would, and the hint a check gives in a
// folder without .murdal.yml. Against the real files beside the repository when present.
#include <fnmatch.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "../support/project_fixture.hpp"
#include "murdal_process.hpp"
#include "platform/json_text.hpp"

namespace murdal::cli {
namespace {

namespace fs = std::filesystem;
using murdal::testing::read_text;
using murdal::testing::TempDir;
using murdal::testing::write_small_project;
using murdal::testing::write_text;
using murdal::testing::write_workbook;
using ::testing::HasSubstr;

using murdal::testing::Outcome;
using murdal::testing::shell_quoted;

// Args is shell text and is not quoted here, so a path that may hold a space or quote has to pass
// through shell_quoted first. The command begins with a cd into cwd, which is what makes relative
// paths and the default project folder resolve there.
Outcome run_murdal(const std::string& args, const fs::path& cwd) {
  return murdal::testing::run_murdal_in(args, cwd);
}

// Kept whole, with its final newline, because WithoutConfigKeepsTheErrorAndPointsToInit compares
// the full standard error with it.
const char* kHint =
    "Hint: run `murdal init` in the project folder to find the BOM, FMEA workbook and schematic "
    "and write .murdal.yml\n";

// A BOM with a grouped designator cell read whole, and a two-row FMEA whose header is the
// second row.
void write_grouped_project(const fs::path& root) {
  // With split_designators off, the cell "C1, C2" stays one entry, so the two data rows count as
  // two components and inspect warns about the grouped cell.
  write_text(root / ".murdal.yml",
             "inputs:\n  bom: bom.csv\n  fmea: dfmea.xlsx\n"
             "  bom_options: {split_designators: false}\n");
  write_text(root / "bom.csv", "Reference,Value,Footprint\nR1,10k,0603\n\"C1, C2\",100n,0402\n");
  // The title takes row 1 and pushes the headings down to row 2. Owner is there to be a heading
  // that no FMEA field uses.
  write_workbook(
      root / "dfmea.xlsx",
      {{"Design FMEA"},
       {"ID", "Failure Mode", "Effect", "Cause", "S", "O", "D", "Linked Components", "Owner"},
       {"F-1", "Open", "No output", "Crack", "7", "3", "4", "R1", "kim"},
       {"F-2", "Short", "Fuse blows", "Aging", "5", "2", "3", "C1", "kim"}});
}

// Reads the same folder as text and as JSON, so both reports are held to the same counts and
// header rows.
TEST(InspectCommand, ShowsHowEachInputIsRead) {
  TempDir project;
  write_grouped_project(project.path());
  Outcome o = run_murdal("inspect", project.path());
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_THAT(o.out, HasSubstr("BOM: bom.csv\n"
                               "  encoding utf-8, delimiter ',', header row 1\n"
                               "  columns:\n"));
  EXPECT_THAT(o.out, HasSubstr("    'Reference' -> reference\n"));
  EXPECT_THAT(o.out, HasSubstr("  rows 2, components 2\n"
                               "  warning: 1 row holds several designators in one cell"));
  EXPECT_THAT(o.out, HasSubstr("FMEA: dfmea.xlsx\n  sheet 'Sheet1', header row 2\n"));
  EXPECT_THAT(o.out, HasSubstr("  unused headings: ['Owner']\n  rows 2, items 2\n"));

  Outcome j = run_murdal("inspect . --format json", project.path());
  EXPECT_EQ(j.status, 0) << j.err;
  Json inspection = json_text::parse(j.out);
  // The inputs array has a fixed order: the BOM is at index 0 and the FMEA at index 1. Both names
  // are references into inspection, which must outlive them.
  const Json& bom = inspection["inputs"][0];
  EXPECT_EQ(bom["input"], "bom");
  EXPECT_EQ(bom["read"], true);
  EXPECT_EQ(bom["delimiter"], ",");
  EXPECT_EQ(bom["components"], 2);
  // Contains leaves room for the Value and Footprint columns, which this test does not pin down.
  EXPECT_THAT(bom["columns"],
              ::testing::Contains(Json{{"heading", "Reference"}, {"field", "reference"}}));
  EXPECT_EQ(bom["warnings"].size(), 1u);
  const Json& fmea = inspection["inputs"][1];
  EXPECT_EQ(fmea["header_row"], 2);
  EXPECT_EQ(fmea["unused_headings"], Json::array({"Owner"}));
  EXPECT_EQ(fmea["items"], 2);
}

// A field without a column names the unused headings that may be it; a doubtful rating
// reaches inspect and the check's standard error alike.
TEST(InspectCommand, ShowsCandidateHeadingsAndDoubtfulRatings) {
  TempDir project;
  write_grouped_project(project.path());
  // Replaces the fixture's workbook under the same name, so the config still points to it. The
  // headings are now in row 1, which makes the F-1 line row 2, the row number the rating warning
  // gives. Likelihood matches no field by itself and leaves occurrence without a column.
  write_workbook(project.path() / "dfmea.xlsx",
                 {{"ID", "Failure Mode", "Severity", "Likelihood", "D", "Linked Components"},
                  {"F-1", "Open", "High", "3", "4", "R1 C1-C2"}});
  Outcome o = run_murdal("inspect", project.path());
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_THAT(o.out, HasSubstr("  unused headings: ['Likelihood']\n"
                               "  no column for occurrence; candidate headings: ['Likelihood']\n"));
  EXPECT_THAT(o.out, HasSubstr("  warning: severity: 1 cells hold no number ('High' in row 2)"));
  // Held by value, because the parsed document is a temporary that ends with this statement and a
  // reference into it would dangle.
  Json fmea =
      json_text::parse(run_murdal("inspect --format json", project.path()).out)["inputs"][1];
  EXPECT_EQ(
      fmea["candidates"],
      Json::array({Json{{"field", "occurrence"}, {"headings", Json::array({"Likelihood"})}}}));
  // The exit status is not looked at here; only the warning on standard error matters.
  Outcome check = run_murdal("check", project.path());
  EXPECT_THAT(check.err, HasSubstr("severity: 1 cells hold no number ('High' in row 2)"));
}

// One refused input turns the exit status to 1 but does not cut the report short: the JSON on
// standard output still has an entry for each input, with the reason under "error".
TEST(InspectCommand, ARefusedInputExitsOneWithItsMessage) {
  TempDir project;
  write_grouped_project(project.path());
  // Neither Name nor Qty is taken for the required Reference column, so the BOM is refused while
  // the workbook stays readable.
  write_text(project.path() / "bom.csv", "Name,Qty\nX,1\n");
  Outcome o = run_murdal("inspect --format json", project.path());
  EXPECT_EQ(o.status, 1) << o.err;
  Json bom = json_text::parse(o.out)["inputs"][0];
  EXPECT_EQ(bom["read"], false);
  EXPECT_THAT(bom["error"].get<std::string>(), HasSubstr("Required column 'Reference'"));
  EXPECT_EQ(json_text::parse(o.out)["inputs"][1]["read"], true);  // the others are still shown
  EXPECT_THAT(run_murdal("inspect", project.path()).out,
              HasSubstr("BOM: bom.csv\n  refused: Required column 'Reference' not found."));
}

TEST(InitCommand, WritesAConfigTheCheckReads) {
  TempDir project;
  write_small_project(project.path());
  // The fixture comes with a config, and init refuses a folder that already has one, so it has to
  // go first.
  fs::remove(project.path() / ".murdal.yml");
  // The root sheet is the one named after the KiCad project, not the sub-sheet.
  write_text(project.path() / "board.kicad_pro", "{}\n");
  write_text(project.path() / "power.kicad_sch", "(kicad_sch (version 20211123))\n");

  // Runs from "/" with the project as an argument, so the bare file names expected below show that
  // the config's paths are relative to the project and not to the working directory.
  Outcome o = run_murdal("init " + shell_quoted(project.path().string()), "/");
  EXPECT_EQ(o.status, 0) << o.err;
  std::string name = project.path().filename().string();
  // Compared as a whole, so a changed key order, quote or blank fails the test. The project name
  // is the temporary folder's own name and has to be read at run time.
  EXPECT_EQ(read_text(project.path() / ".murdal.yml"),
            "version: \"0.3\"\nproject:\n  name: \"" + name +
                "\"\ninputs:\n  bom: \"bom.csv\"\n  fmea: \"dfmea.xlsx\"\n"
                "  netlist: \"board.kicad_sch\"\n");
  // The note about the written file goes to standard error; standard output carries the same kind
  // of report that inspect prints.
  EXPECT_THAT(o.err, HasSubstr("Wrote "));
  EXPECT_THAT(o.out, HasSubstr("BOM: bom.csv\n"));
  EXPECT_THAT(o.out, HasSubstr("Schematic: board.kicad_sch\n"));

  Outcome check = run_murdal("check", project.path());
  EXPECT_EQ(check.status, 30) << check.err;
  EXPECT_THAT(check.out, HasSubstr("Files:   board.kicad_sch | bom.csv | dfmea.xlsx\n"));

  // The state folder's ignore list keeps out the lock and unfinished writes, nothing else.
  std::vector<std::string> patterns;
  std::istringstream lines(read_text(project.path() / ".murdal" / ".gitignore"));
  // Drops blank lines and # comments, so only the lines that act as patterns are compared.
  for (std::string line; std::getline(lines, line);)
    if (!line.empty() && line[0] != '#') patterns.push_back(line);
  EXPECT_EQ(patterns, (std::vector<std::string>{".lock", ".murdal_*.tmp"}));
  // Stands for a write that was cut off. It lies one folder down to show that the pattern reaches
  // below the state folder's top level.
  write_text(project.path() / ".murdal" / "waivers" / ".murdal_x1y2.tmp", "{");
  std::vector<std::string> ignored, kept;
  // Matches on the bare file name, since a pattern without a slash in an ignore file applies at
  // every depth below it.
  for (const auto& entry : fs::recursive_directory_iterator(project.path() / ".murdal")) {
    if (!entry.is_regular_file()) continue;
    const std::string file = entry.path().filename().string();
    const bool matched = std::any_of(patterns.begin(), patterns.end(), [&](const auto& p) {
      // A return of 0 means a match. With no flags the star takes any characters, so
      // ".murdal_*.tmp" matches ".murdal_x1y2.tmp" with the star standing for "x1y2".
      return ::fnmatch(p.c_str(), file.c_str(), 0) == 0;
    });
    (matched ? ignored : kept).push_back(fs::relative(entry.path(), project.path()).string());
  }
  // Directory iteration has no defined order, so the list is sorted before it is compared.
  std::sort(ignored.begin(), ignored.end());
  EXPECT_EQ(ignored,
            (std::vector<std::string>{".murdal/.lock", ".murdal/waivers/.murdal_x1y2.tmp"}));
  EXPECT_GE(kept.size(), 4u);  // the ignore list, the manifest, a run, a baseline, ...
}

// A KiCad folder: the project, its sheets and a workbook, no CSV. The schematic is the BOM;
// with a BOM and a placement file beside it, the BOM is the one that reads as a BOM, and the
// check warns where it and the schematic differ.
TEST(InitCommand, KicadFolderTakesTheBomFromTheSchematic) {
  TempDir project;
  write_small_project(project.path());
  // Strips the small project down to its workbook, so that no CSV is left for init to find.
  for (const char* f : {".murdal.yml", "bom.csv", "board.kicad_sch"})
    fs::remove(project.path() / f);
  const fs::path fixtures = fs::path(MURDAL_TEST_DIR) / "adapters" / "fixtures" / "kicad";
  // The root sheet is renamed to match board.kicad_pro, which is how init picks it. The sub-sheet
  // keeps its file name, the one the SARIF output below must report.
  fs::copy_file(fixtures / "hierarchy.kicad_sch", project.path() / "board.kicad_sch");
  fs::copy_file(fixtures / "amp.kicad_sch", project.path() / "amp.kicad_sch");
  write_text(project.path() / "board.kicad_pro", "{}\n");

  // The argument is the project file and not a folder; the config still lands in the folder that
  // holds it.
  Outcome o = run_murdal("init board.kicad_pro", project.path());
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_THAT(read_text(project.path() / ".murdal.yml"),
              HasSubstr("inputs:\n  # bom: no CSV; the schematic's symbols are the BOM\n"
                        "  fmea: \"dfmea.xlsx\"\n  netlist: \"board.kicad_sch\"\n"));
  EXPECT_THAT(o.err, HasSubstr("the BOM is taken from the schematic board.kicad_sch"));
  EXPECT_THAT(o.out, HasSubstr("BOM: board.kicad_sch\n"));
  EXPECT_THAT(o.out, HasSubstr("components 9, DNP left out 0"));
  Outcome check = run_murdal("check --format sarif", project.path());
  // Only status 1 is ruled out, the one these tests get when a command fails. Which status the
  // findings lead to does not matter here.
  EXPECT_NE(check.status, 1) << check.err;
  EXPECT_THAT(check.out, HasSubstr("\"uri\": \"amp.kicad_sch\""));  // parts of the sub-sheet

  // Without this the second init would stop at the existing config.
  fs::remove(project.path() / ".murdal.yml");
  write_text(project.path() / "bom.csv",
             "Reference,Value,Footprint\nR1,10k,R:R_0603\nR99,1k,R_0603\n");
  // A second CSV with a reference-like column. Init must settle on bom.csv here instead of
  // reporting several candidates.
  write_text(project.path() / "bom-pos.csv",
             "Ref,Val,Package,PosX,PosY,Rot,Side\nR1,10k,R_0603,10,20,0,top\n");
  o = run_murdal("init", project.path());
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_THAT(read_text(project.path() / ".murdal.yml"), HasSubstr("  bom: \"bom.csv\"\n"));
  check = run_murdal("check", project.path());
  // The BOM lists R1 and R99, while the schematic gave 9 components above. R1 is in both, so R99
  // is the one reference in the BOM only and 9 - 1 = 8 are in the schematic only.
  EXPECT_THAT(check.err, HasSubstr("warning: BOM bom.csv: differs from the schematic: 1 "
                                   "reference(s) in the BOM only: ['R99']"));
  EXPECT_THAT(check.err, HasSubstr("8 reference(s) in the schematic only"));
}

// One row of the table: the suffix of the test's name, the files to create in an empty folder, and
// a part of the message expected on standard error.
struct Refusal {
  const char* name;
  std::vector<std::string> files;
  std::string message;
};

class InitRefuses : public ::testing::TestWithParam<Refusal> {};

TEST_P(InitRefuses, LeavesTheFolderAsItWas) {
  TempDir project;
  // All files get the same short text, the .xlsx and .murdal.yml among them, so an untouched
  // config can be recognised afterwards.
  for (const auto& f : GetParam().files) write_text(project.path() / f, "Reference\nR1\n");
  Outcome o = run_murdal("init", project.path());
  EXPECT_EQ(o.status, 1);
  EXPECT_THAT(o.err, HasSubstr(GetParam().message));
  // True only while the file exists with the text written above, so a config that init had
  // rewritten would not count as kept.
  bool had_config = fs::exists(project.path() / ".murdal.yml") &&
                    read_text(project.path() / ".murdal.yml") == "Reference\nR1\n";
  bool config_listed = std::find(GetParam().files.begin(), GetParam().files.end(), ".murdal.yml") !=
                       GetParam().files.end();
  EXPECT_EQ(had_config, config_listed);  // kept as it was, or still absent
  EXPECT_EQ(o.out, "");
}

// Each row differs in one respect from a folder that init could use: a config is already there,
// the BOM is missing, there are two of them, or the workbook is missing.
INSTANTIATE_TEST_SUITE_P(
    Table, InitRefuses,
    ::testing::Values(
        Refusal{"ExistingConfig", {".murdal.yml", "bom.csv", "dfmea.xlsx"}, "already exists"},
        Refusal{"NoBom", {"dfmea.xlsx"}, "No BOM (.csv) found in "},
        Refusal{"TwoBoms", {"a.csv", "b.csv", "dfmea.xlsx"}, "Several BOM candidates"},
        Refusal{"NoWorkbook", {"bom.csv"}, "No FMEA workbook (.xlsx) found in "}),
    [](const ::testing::TestParamInfo<Refusal>& param_info) {
      // GoogleTest needs these suffixes to be unique and made of letters and digits, which a new
      // row's name has to respect.
      return std::string(param_info.param.name);
    });

// The folder is empty and the command runs from "/", so the path in the message can only come from
// the argument. Standard error is compared whole: the error line first, then the hint.
TEST(CheckCommand, WithoutConfigKeepsTheErrorAndPointsToInit) {
  TempDir project;
  Outcome o = run_murdal("check " + shell_quoted(project.path().string()), "/");
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "Error: Config load failed: Config file not found: " +
                       (project.path() / ".murdal.yml").string() + "\n" + kHint);
  Outcome inspect = run_murdal("inspect", project.path());
  EXPECT_EQ(inspect.status, 1);
  EXPECT_THAT(inspect.err, HasSubstr(kHint));
}

// Each real file in a scratch project beside a small fixture: inspect reads or refuses it,
// and always answers with a whole report.
TEST(InspectCommand, RealFilesNeverCrashIt) {
  // Beside the repository, as on the machines the tool is developed on.
  const fs::path files = fs::path(MURDAL_TEST_DIR) / "../../shared/wild_inputs/files";
  // The files are optional, so a machine without them reports a skip and not a failure.
  if (!fs::is_directory(files)) GTEST_SKIP() << files << " is absent";
  TempDir project;
  write_grouped_project(project.path());
  for (const auto& folder : fs::directory_iterator(files)) {
    if (!folder.is_directory()) continue;
    for (const auto& file : fs::directory_iterator(folder.path())) {
      // A .csv stands in for the BOM and any other file for the workbook. The remaining input
      // stays the small fixture, which is known to read.
      bool bom = file.path().extension() == ".csv";
      std::string path = file.path().string();
      write_text(project.path() / ".murdal.yml",
                 "inputs:\n  bom: " + (bom ? "\"" + path + "\"" : std::string("bom.csv")) +
                     "\n  fmea: " + (bom ? std::string("dfmea.xlsx") : "\"" + path + "\"") + "\n");
      Outcome o = run_murdal("inspect --format json", project.path());
      SCOPED_TRACE(path + "\n" + o.err);
      // A crash would show as another status, or -1 when no normal exit was seen. The assertion
      // stops there, before output that may be cut short is parsed.
      ASSERT_TRUE(o.status == 0 || o.status == 1);
      Json entry = json_text::parse(o.out)["inputs"][bom ? 0 : 1];
      EXPECT_EQ(entry["file"], path);
      EXPECT_TRUE(entry["read"] == true || !entry["error"].get<std::string>().empty());
      // The other input is the readable fixture, so the exit status depends on the real file
      // alone.
      EXPECT_EQ(o.status == 0, entry["read"] == true);
    }
  }
}

}  // namespace
}  // namespace murdal::cli
