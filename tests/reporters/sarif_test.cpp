/*
 * Checks the SARIF log built from a scored result: the rule list and its help texts, one result
 * per finding, the file URIs, suppressions for waived findings and the cap on results. Most tests
 * give the shared sample result sources or waivers, build the log and look into its single run.
 * The rule help is compared with the README itself, so changing a check's section there means
 * changing the help in the code too. The last test ties the text form to the built object.
 */
#include "reporters/sarif.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <sstream>
#include <string>

#include "fixtures.hpp"
#include "models/checks.hpp"
#include "platform/version.hpp"

namespace murdal::reporters {
namespace {

using models::SourceInput;
using testing::sample_config;
using testing::sample_result;

// Unlike the bare sample, each of the three findings has a source here, so all of them get a
// physical location.
models::GateResult located_result() {
  models::GateResult r = sample_result();
  r.violations[0].source = {SourceInput::BOM, 9};
  r.violations[1].source = {SourceInput::FMEA, 4};
  r.violations[2].source = {SourceInput::FMEA, 12};
  return r;
}

// Returns a reference into the log. When the log is a temporary, what is taken from it must be
// copied within the same statement, as the tests do by storing a Json by value.
const Json& run_of(const Json& log) { return log["runs"][0]; }

// The README's section of a check, its white space collapsed.
std::string readme_section(std::string_view id) {
  // A README that cannot be opened reads as empty, so no heading is found and the result is empty,
  // which the caller asserts against.
  std::ifstream in(std::string(MURDAL_SOURCE_DIR) + "/README.md");
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string readme = buffer.str();
  // The line breaks on both sides make the id match a whole heading, not the start of a longer
  // one.
  const std::string heading = "\n### " + std::string(id) + "\n";
  const auto start = readme.find(heading);
  if (start == std::string::npos) return {};
  const auto body = start + heading.size();
  // The section runs to the next heading of any level. For the last section the search finds
  // nothing and the length becomes huge, which substr cuts to what is left.
  std::string section = readme.substr(body, readme.find("\n#", body) - body);
  std::string collapsed;
  for (char c : section) {
    // The cast is needed because isspace is undefined for negative values, which the bytes of
    // non-ASCII characters can be.
    const bool space = std::isspace(static_cast<unsigned char>(c)) != 0;
    if (!space)
      collapsed += c;
    else if (!collapsed.empty() && collapsed.back() != ' ')
      collapsed += ' ';
  }
  while (!collapsed.empty() && collapsed.back() == ' ') collapsed.pop_back();
  return collapsed;
}

// Turns line breaks into spaces, then removes one space of a pair until no pair is left: "a\n\nb"
// becomes "a  b", then "a b". Nothing is trimmed at the ends, so a help text with outer white
// space would not match its section.
std::string collapsed(std::string text) {
  for (char& c : text)
    if (c == '\n') c = ' ';
  for (auto at = text.find("  "); at != std::string::npos; at = text.find("  ")) text.erase(at, 1);
  return text;
}

SarifOptions with_verdict(models::GateVerdict verdict) {
  SarifOptions options;
  options.gate.verdict = verdict;
  return options;
}

TEST(Sarif, ToolRulesAndRunHeader) {
  Json log = build_sarif(located_result(), sample_config(), "/work/board",
                         with_verdict(models::GateVerdict::WARN));
  EXPECT_EQ(log["version"], "2.1.0");
  EXPECT_EQ(log["runs"].size(), 1u);
  const Json& driver = run_of(log)["tool"]["driver"];
  EXPECT_EQ(driver["name"], "murdal");
  EXPECT_EQ(driver["version"], TOOL_VERSION);
  EXPECT_EQ(driver["informationUri"], TOOL_DOCS_URL);
  // Rules are listed for every known check, in the order of the check table, even for checks
  // without a finding. The ruleIndex of a result counts on that order.
  ASSERT_EQ(driver["rules"].size(), models::checks::ALL.size());
  for (std::size_t i = 0; i < models::checks::ALL.size(); ++i) {
    const auto& check = models::checks::ALL[i];
    const Json& rule = driver["rules"][i];
    EXPECT_EQ(rule["id"], check.id);
    EXPECT_EQ(rule["shortDescription"]["text"], check.description);
    // The help is the check's README section, shown without following the link.
    const std::string section = readme_section(check.id);
    ASSERT_FALSE(section.empty()) << check.id;
    EXPECT_EQ(collapsed(rule["help"]["markdown"]), section);
    std::string plain = section;
    // The plain help is the markdown with only the backticks taken out, so any other markup used
    // in a section has to appear in the plain text as well.
    std::erase(plain, '`');
    EXPECT_EQ(collapsed(rule["help"]["text"]), plain);
    EXPECT_EQ(rule["defaultConfiguration"]["level"], models::to_string(check.severity));
    // The link target is the id in lower case with its underscores kept, as for
    // SEVERITY_NO_CONTROL, which gives "#severity_no_control".
    std::string anchor(check.id);
    for (char& c : anchor) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(rule["helpUri"], std::string(TOOL_DOCS_URL) + "#" + anchor);
  }
  EXPECT_EQ(driver["rules"][3]["helpUri"], std::string(TOOL_DOCS_URL) + "#severity_no_control");
  // Invocations are written only to report findings left out, and none are here.
  EXPECT_FALSE(run_of(log).contains("invocations"));
  EXPECT_EQ(driver["rules"][5]["name"], "SafetyNoTest");
  EXPECT_EQ(run_of(log)["originalUriBaseIds"]["PROJECTROOT"]["uri"], "file:///work/board/");
  EXPECT_EQ(run_of(log)["properties"]["verdict"], "WARN");
}

TEST(Sarif, OneResultPerFindingWithLevelLocationAndFingerprint) {
  models::GateResult r = located_result();
  Json results = run_of(build_sarif(r, sample_config(), "/work/board"))["results"];
  ASSERT_EQ(results.size(), 3u);
  const Json& gap = results[0];
  EXPECT_EQ(gap["ruleId"], "COVERAGE_GAP");
  EXPECT_EQ(gap["ruleIndex"], 0);
  EXPECT_EQ(gap["level"], "error");
  EXPECT_EQ(gap["message"]["text"], r.violations[0].message);
  // The finding key serves as the fingerprint, which is what lets a viewer match the same finding
  // across runs.
  EXPECT_EQ(gap["partialFingerprints"][SARIF_FINGERPRINT], r.violations[0].finding_key);
  const Json& physical = gap["locations"][0]["physicalLocation"];
  EXPECT_EQ(physical["artifactLocation"], (Json{{"uri", "bom.csv"}, {"uriBaseId", "PROJECTROOT"}}));
  EXPECT_EQ(physical["region"], (Json{{"startLine", 9}}));
  EXPECT_EQ(gap["locations"][0]["logicalLocations"][0]["name"], "R7");
  EXPECT_EQ(gap["properties"]["recommendedAction"], r.violations[0].recommended_action);
  EXPECT_FALSE(gap.contains("suppressions"));

  // Points into the rule list, not the results: the second finding belongs to the third rule, as
  // the check between them found nothing.
  EXPECT_EQ(results[1]["ruleIndex"], 2);
  EXPECT_EQ(results[1]["level"], "warning");
  EXPECT_EQ(results[1]["locations"][0]["physicalLocation"]["artifactLocation"]["uri"],
            "dfmea.xlsx");
  EXPECT_EQ(results[1]["locations"][0]["physicalLocation"]["region"]["startLine"], 4);
  EXPECT_EQ(results[2]["locations"][0]["physicalLocation"]["region"]["startLine"], 12);
}

struct LocationCase {
  const char* name;
  std::string root;
  std::string configured;  // inputs.netlist
  // A row of 0 means the whole file and gives no region; any other row becomes the start line.
  std::size_t row;
  Json artifact_location;  // null: no physical location
  bool region;
  // Left at its default, paths are relative to the project folder and named by PROJECTROOT.
  PathBase base = {};
  std::string sheet = {};  // the finding's own file (a sub-sheet)
};

// Stands for a project at /r/hw/p inside a repository at /r.
const PathBase kRepository{PathBase::Kind::REPOSITORY, "hw/p", "/r"};
// Only the prefix is known here, so paths can be built by putting it in front, but no folder can
// be named.
const PathBase kGivenOnly{PathBase::Kind::GIVEN, "boards/p", ""};

class SarifLocations : public ::testing::TestWithParam<LocationCase> {};

TEST_P(SarifLocations, InputPathsBecomeUris) {
  const LocationCase& c = GetParam();
  config::Config config = sample_config();
  config.inputs.netlist = c.configured;
  models::GateResult r = sample_result();
  // Leaves only the first finding, so results[0] is the one given the netlist source below.
  r.violations.erase(r.violations.begin() + 1, r.violations.end());
  r.violations[0].source = {SourceInput::NETLIST, c.row, c.sheet};
  SarifOptions options;
  options.base = c.base;
  const Json loc = run_of(build_sarif(r, config, c.root, options))["results"][0]["locations"][0];
  // Without a configured netlist there is no file to name, so the result has no physical location
  // and the remaining checks do not apply.
  if (c.artifact_location.is_null()) {
    EXPECT_FALSE(loc.contains("physicalLocation"));
    return;
  }
  EXPECT_EQ(loc["physicalLocation"]["artifactLocation"], c.artifact_location);
  EXPECT_EQ(loc["physicalLocation"].contains("region"), c.region);
}

// Paths are resolved first, then made relative to the base: from /r/hw/p, "../lib/b.kicad_sch" is
// /r/hw/lib/b.kicad_sch and so "hw/lib/b.kicad_sch" under /r. A file outside the base gets an
// absolute file URI and no base id. Spaces, "#" and non-ASCII bytes are percent-encoded; a raw "#"
// would start a fragment and cut the path short. In the last row the finding's own sheet takes the
// place of the configured netlist.
INSTANTIATE_TEST_SUITE_P(
    Table, SarifLocations,
    ::testing::Values(
        LocationCase{"WholeFile", "/p", "board.kicad_sch", 0,
                     Json{{"uri", "board.kicad_sch"}, {"uriBaseId", "PROJECTROOT"}}, false},
        LocationCase{"SubfolderAndSpacesEncoded", "/p/", "hw/main board#2.kicad_sch", 3,
                     Json{{"uri", "hw/main%20board%232.kicad_sch"}, {"uriBaseId", "PROJECTROOT"}},
                     true},
        LocationCase{"DotsResolved", "/p/./x/..", "./a/../b.kicad_sch", 0,
                     Json{{"uri", "b.kicad_sch"}, {"uriBaseId", "PROJECTROOT"}}, false},
        LocationCase{"AbsoluteInsideProject", "/p", "/p/sch/b.kicad_sch", 0,
                     Json{{"uri", "sch/b.kicad_sch"}, {"uriBaseId", "PROJECTROOT"}}, false},
        LocationCase{"OutsideProjectIsAbsolute", "/p", "../shared/b\xC3\xA9.kicad_sch", 0,
                     Json{{"uri", "file:///shared/b%C3%A9.kicad_sch"}}, false},
        LocationCase{"NotConfigured", "/p", "", 0, nullptr, false},
        LocationCase{"FromTheRepositoryRoot", "/r/hw/p", "b.kicad_sch", 0,
                     Json{{"uri", "hw/p/b.kicad_sch"}, {"uriBaseId", "REPOROOT"}}, false,
                     kRepository},
        LocationCase{"OutsideProjectInsideRepository", "/r/hw/p", "../lib/b.kicad_sch", 0,
                     Json{{"uri", "hw/lib/b.kicad_sch"}, {"uriBaseId", "REPOROOT"}}, false,
                     kRepository},
        LocationCase{"OutsideRepositoryIsAbsolute", "/r/hw/p", "/elsewhere/b.kicad_sch", 0,
                     Json{{"uri", "file:///elsewhere/b.kicad_sch"}}, false, kRepository},
        LocationCase{"GivenPrefix", "/ci/work/p", "b.kicad_sch", 0,
                     Json{{"uri", "boards/p/b.kicad_sch"}, {"uriBaseId", "REPOROOT"}}, false,
                     kGivenOnly},
        LocationCase{"SubSheetWithItsLine", "/r/hw/p", "b.kicad_sch", 41,
                     Json{{"uri", "hw/p/sheets/power.kicad_sch"}, {"uriBaseId", "REPOROOT"}}, true,
                     kRepository, "/r/hw/p/sheets/power.kicad_sch"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(Sarif, FindingWithoutSourceHasOnlyItsLogicalLocation) {
  // The bare sample has no sources, and no file is guessed from the configured inputs; the entity
  // still names the place.
  Json loc =
      run_of(build_sarif(sample_result(), sample_config(), "/p"))["results"][0]["locations"][0];
  EXPECT_FALSE(loc.contains("physicalLocation"));
  EXPECT_EQ(loc["logicalLocations"][0], (Json{{"name", "R7"}}));
}

TEST(Sarif, WaivedFindingsCarryASuppression) {
  models::GateResult r = located_result();
  WaivedFindings waived = {{r.violations[1].finding_key, {"W-2025-004", "Q9 fitted on rev D"}}};
  SarifOptions options;
  options.gate.waived = waived;
  Json results = run_of(build_sarif(r, sample_config(), "/p", options))["results"];
  EXPECT_FALSE(results[0].contains("suppressions"));
  // A waived finding stays among the results and is only marked as suppressed, with the waiver's
  // reason as the justification.
  EXPECT_EQ(results[1]["suppressions"],
            Json::array({Json{{"kind", "external"},
                              {"status", "accepted"},
                              {"justification", "Q9 fitted on rev D"},
                              {"properties", {{"waiverId", "W-2025-004"}}}}}));
}

// The base id changes with the kind of base, and its URI names the folder. With only a prefix
// given that folder is unknown, so the entry has a description and no URI.
TEST(Sarif, BaseIdsNameTheFolderPathsAreRelativeTo) {
  struct Case {
    PathBase base;
    Json expected;
  };
  const Case cases[] = {
      {{},
       Json{{"PROJECTROOT",
             {{"uri", "file:///p/"}, {"description", {{"text", "The project folder"}}}}}}},
      {kRepository,
       Json{{"REPOROOT",
             {{"uri", "file:///r/"}, {"description", {{"text", "The repository root"}}}}}}},
      {kGivenOnly, Json{{"REPOROOT", {{"description", {{"text", "The repository root"}}}}}}},
  };
  for (const auto& c : cases) {
    SarifOptions options;
    options.base = c.base;
    EXPECT_EQ(
        run_of(build_sarif(located_result(), sample_config(), "/p", options))["originalUriBaseIds"],
        c.expected);
  }
}

TEST(Sarif, BeyondTheCapErrorsComeFirstAndANotificationCountsTheRest) {
  // In order of discovery the four findings are error, warning, warning, error, so simply keeping
  // the first three would lose the second error.
  models::GateResult r = located_result();  // error, warning, warning
  r.violations.push_back(r.violations[0]);  // a second error, last
  // Only the entity id is changed, to tell the copy from the first error in the results.
  r.violations.back().entity_id = "R8";
  SarifOptions options;
  options.max_results = 3;
  const Json run = run_of(build_sarif(r, sample_config(), "/p", options));
  ASSERT_EQ(run["results"].size(), 3u);
  EXPECT_EQ(run["results"][0]["level"], "error");
  // R8 moves up from last place to second, behind the first error, and one warning is the finding
  // dropped.
  EXPECT_EQ(run["results"][1]["properties"]["entityId"], "R8");
  EXPECT_EQ(run["results"][2]["level"], "warning");
  const Json& notification = run["invocations"][0]["toolExecutionNotifications"][0];
  // Leaving findings out is no failure of the run: it still counts as successful and carries a
  // warning.
  EXPECT_EQ(run["invocations"][0]["executionSuccessful"], true);
  EXPECT_EQ(notification["level"], "warning");
  EXPECT_EQ(notification["message"]["text"],
            "1 of 4 findings left out: a run holds at most 3 results, errors first. The other "
            "reports of the check list them all.");
  EXPECT_EQ(run["properties"]["findingsLeftOut"], 1);

  // With the cap equal to the number of findings nothing is left out, so there is no notification
  // either.
  options.max_results = 4;
  EXPECT_FALSE(run_of(build_sarif(r, sample_config(), "/p", options)).contains("invocations"));
}

TEST(Sarif, TextFormKeepsNonAsciiAndEndsWithoutNewline) {
  std::string text = format_sarif(located_result(), sample_config(), "/p");
  EXPECT_NE(text.find("F-3 \u2014 component U9"), std::string::npos);
  EXPECT_EQ(text.back(), '}');
  // Compares against a second build, so the log must not hold anything that changes between two
  // calls, such as the time or a random id.
  EXPECT_EQ(Json::parse(text), build_sarif(located_result(), sample_config(), "/p"));
}

}  // namespace
}  // namespace murdal::reporters
