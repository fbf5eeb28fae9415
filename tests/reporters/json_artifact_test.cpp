/*
 * Checks the JSON artifact from the scored result to the file on disk: its keys and values, the
 * hashes of the input files, the text form and the writing. Most tests score a list of violations
 * with the real engine, pass the result to build_artifact and compare the returned object key by
 * key. Clock, project folder and working directory are controlled by the tests where the outcome
 * depends on them.
 */
#include "reporters/json_artifact.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "../support/temp_files.hpp"
#include "platform/digest.hpp"
#include "platform/input_file.hpp"
#include "platform/version.hpp"
#include "scoring/engine.hpp"

namespace {

namespace fs = std::filesystem;
using murdal::FixedClock;
using murdal::Json;
using murdal::TimePoint;
using murdal::config::Config;
using murdal::models::GateResult;
using murdal::models::Violation;
using murdal::models::ViolationSeverity;
using murdal::testing::read_text;
using murdal::testing::ScopedCwd;
using murdal::testing::TempDir;
using murdal::testing::write_text;
using namespace murdal::reporters;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Keys come out in the object's own iteration order, so comparing this list checks the layout of
// the artifact and not just which keys are present.
std::vector<std::string> keys_of(const Json& o) {
  std::vector<std::string> out;
  for (auto it = o.begin(); it != o.end(); ++it) out.push_back(it.key());
  return out;
}

// 2026-03-15 23:59:58.000250 UTC: the local date may differ.
TimePoint fixed_time() {
  using namespace std::chrono;
  // The 250 microseconds must show up as ".000250": a fraction written without leading zeros would
  // read as a quarter of a second.
  return sys_days{year{2026} / 3 / 15} + hours{23} + minutes{59} + seconds{58} + microseconds{250};
}

// No finding key is passed in, so tests that need one compare with the key on the scored result.
// The evidence mixes a string and an array to show that nested values pass through unchanged.
Violation violation(const std::string& check, ViolationSeverity sev, const std::string& entity,
                    const std::string& message) {
  return Violation({.check_id = check,
                    .severity = sev,
                    .entity_id = entity,
                    .message = message,
                    .recommended_action = "Fix it",
                    .evidence = {{"ref", entity}, {"rows", {1, 2}}},
                    .entity_type = "component",
                    .issue_code = "MISSING",
                    .location_hint = ""});
}

// Since the score and the weights hash come from the real engine, tests compare the artifact with
// this result and need no edit when the scoring changes.
GateResult scored(const std::vector<Violation>& violations, const Config& config = {}) {
  return murdal::scoring::calculate_score(violations, config);
}

TEST(BuildArtifactTest, NineteenKeysInOrderWithTheirValues) {
  FixedClock clock(fixed_time());
  Config config;
  config.project.project_id = "P-7";
  const GateResult r = scored(
      {violation("COVERAGE_GAP", ViolationSeverity::ERROR, "R1", "R1 has no FMEA row — add one"),
       violation("ORPHAN_FMEA", ViolationSeverity::WARNING, "F-2", "→ orphan")},
      config);
  // The counts 10, 7 and 25 come back in the summary as total components, covered components and
  // FMEA rows. The two empty optionals mean no composed verdict and no project folder.
  const Json a = build_artifact(r, config, 10, 7, 25, std::nullopt, std::nullopt, clock);

  EXPECT_THAT(keys_of(a),
              ElementsAre("schema_version", "run_id", "timestamp", "tool_version", "project",
                          "inputs", "scoring", "result", "sub_scores", "coverage_disclaimer",
                          "score_breakdown", "violations", "gate_verdict", "score", "summary",
                          "delta", "applied_waivers", "canonical_verdict_source", "meta"));
  EXPECT_EQ(a["schema_version"], "0.4");
  EXPECT_EQ(a["tool_version"], murdal::TOOL_VERSION);
  // The date and time parts follow the fixed clock in UTC; for the six hex digits at the end only
  // the form is checked, not the value.
  EXPECT_TRUE(std::regex_match(a["run_id"].get<std::string>(),
                               std::regex("run-20260315-235958-[0-9a-f]{6}")))
      << a["run_id"];
  EXPECT_EQ(a["timestamp"], "2026-03-15T23:59:58.000250+00:00");
  EXPECT_EQ(a["project"], Json({{"name", "unnamed_project"},
                                {"project_id", "P-7"},
                                {"baseline_id", nullptr},
                                {"change_id", nullptr}}));
  // With no input configured the object is empty, not null and not filled with blank entries.
  EXPECT_EQ(a["inputs"], Json::object());
  EXPECT_EQ(a["scoring"], Json({{"score", r.score},
                                {"score_model_version", "1.0"},
                                {"rule_set_version", "0.4"},
                                {"weights_hash", r.summary["weights_hash"]}}));
  EXPECT_EQ(a["result"], Json({{"score", r.score},
                               {"verdict", "FAIL"},
                               {"pass_threshold", 85},
                               {"warn_threshold", 60}}));
  ASSERT_EQ(a["sub_scores"].size(), r.sub_scores.size());
  EXPECT_THAT(keys_of(a["sub_scores"][0]), ElementsAre("category", "score", "max_deduction",
                                                       "actual_deduction", "violation_count"));
  EXPECT_EQ(a["coverage_disclaimer"], murdal::scoring::COVERAGE_DISCLAIMER());
  ASSERT_EQ(a["score_breakdown"].size(), r.score_breakdown.size());
  EXPECT_THAT(keys_of(a["score_breakdown"][0]),
              ElementsAre("check_id", "count", "weight", "deducted"));
  ASSERT_EQ(a["violations"].size(), 2u);
  EXPECT_THAT(keys_of(a["violations"][0]),
              ElementsAre("check_id", "severity", "entity_id", "message", "recommended_action",
                          "evidence", "entity_type", "issue_code", "location_hint", "finding_key"));
  EXPECT_EQ(a["violations"][0]["severity"], "error");
  EXPECT_EQ(a["violations"][0]["evidence"], Json({{"ref", "R1"}, {"rows", {1, 2}}}));
  EXPECT_EQ(a["violations"][1]["finding_key"], r.violations[1].finding_key);
  // This is the block built when no composed verdict is passed. It repeats the verdict and score
  // of the result, and its blocking reasons stay empty even though the verdict is FAIL.
  EXPECT_EQ(a["gate_verdict"], Json({{"verdict", "FAIL"},
                                     {"requires_human_signoff", false},
                                     {"score", r.score},
                                     {"blocking_reasons", Json::array()},
                                     {"delta", nullptr},
                                     {"delta_status", "NO_PREVIOUS_RUN"}}));
  // The score is written in several places, and a reader may take any of them, so they have to
  // agree.
  EXPECT_EQ(a["score"], r.score);
  EXPECT_EQ(a["scoring"]["score"], a["score"]);
  EXPECT_EQ(a["result"]["score"], a["score"]);
  EXPECT_EQ(a["summary"], Json({{"total_components", 10},
                                {"covered_components", 7},
                                {"total_fmea_rows", 25},
                                {"errors", 1},
                                {"warnings", 1}}));
  EXPECT_TRUE(a["delta"].is_null());
  EXPECT_EQ(a["applied_waivers"], Json::array());
  EXPECT_EQ(a["canonical_verdict_source"], "result");
  EXPECT_EQ(a["meta"], Json({{"requirement_links", nullptr},
                             {"approval_status", nullptr},
                             {"reviewer", nullptr},
                             {"parent_run_id", nullptr},
                             {"comparison_policy", "latest_sequential"}}));
}

TEST(BuildArtifactTest, WithoutViolationsListsAreEmptyButSubScoresStay) {
  const GateResult r = scored({});
  const Json a = build_artifact(r, Config{});
  EXPECT_EQ(a["violations"], Json::array());
  EXPECT_EQ(a["score_breakdown"].size(), r.score_breakdown.size());
  // Sub-scores are listed per category whether or not anything was deducted, so their number does
  // not depend on the findings.
  EXPECT_EQ(a["sub_scores"].size(), 3u);
  EXPECT_EQ(a["summary"]["errors"], 0);
}

// An empty object counts as no verdict at all, and the default block is written with "result" as
// the source. A filled one is copied as it stands, including a key such as "extra" that the
// default block does not have.
TEST(BuildArtifactTest, ComposedVerdictIsUsedOnlyWhenNonEmpty) {
  const GateResult r = scored({});
  struct Case {
    std::optional<Json> verdict;
    std::string source;
  } cases[] = {
      {std::nullopt, "result"},
      {Json::object(), "result"},
      {Json({{"verdict", "CONDITIONAL"}, {"extra", 1}}), "gate_verdict"},
  };
  for (const auto& c : cases) {
    const Json a = build_artifact(r, Config{}, 0, 0, 0, c.verdict);
    EXPECT_EQ(a["canonical_verdict_source"], c.source);
    if (c.source == "gate_verdict") {
      EXPECT_EQ(a["gate_verdict"], *c.verdict);
    } else {
      EXPECT_EQ(a["gate_verdict"]["delta_status"], "NO_PREVIOUS_RUN");
    }
  }
}

// The relative inputs exist only under the project folder while the process works in another one,
// so a correct hash proves that paths were resolved against the project folder.
TEST(BuildArtifactTest, InputsAreHashedWhereTheServiceReadsThem) {
  TempDir project, elsewhere;
  write_text(project.path() / "data" / "bom.csv", "ref,value\nR1,10k\n");
  write_text(project.path() / "fmea.xlsx", "not really a workbook");
  write_text(project.path() / ".murdal.yml", "version: '0.3'\n");
  const std::string absolute_netlist = (elsewhere.path() / "board.kicad_sch").string();
  write_text(absolute_netlist, "(kicad_sch)");
  const std::string bom_hash = murdal::digest::sha256_hex("ref,value\nR1,10k\n");

  // An input with an empty path gets no key, while one that is configured but missing keeps its
  // key with an empty hash. The keys follow a fixed order: netlist, bom, fmea, config.
  struct Case {
    std::string netlist, bom, fmea;
    bool with_config;
    std::vector<std::string> keys;
  } cases[] = {
      {"", "data/bom.csv", "fmea.xlsx", false, {"bom", "fmea"}},
      {absolute_netlist, "data/bom.csv", "fmea.xlsx", true, {"netlist", "bom", "fmea", "config"}},
      {"missing.kicad_sch", "data/bom.csv", "", false, {"netlist", "bom"}},
  };
  // Declared after both folders, so it is destroyed before the one it points to.
  ScopedCwd cwd(elsewhere.path());  // relative paths must not be looked up here
  for (const auto& c : cases) {
    Config config;
    config.inputs.netlist = c.netlist;
    config.inputs.bom = c.bom;
    config.inputs.fmea = c.fmea;
    if (c.with_config) config.config_path = project.path() / ".murdal.yml";
    const Json inputs =
        build_artifact(scored({}), config, 0, 0, 0, std::nullopt, project.path())["inputs"];
    EXPECT_EQ(keys_of(inputs), c.keys);
    EXPECT_EQ(inputs["bom"], Json({{"path", "data/bom.csv"}, {"sha256", bom_hash}}));
    if (!c.netlist.empty()) {
      EXPECT_EQ(inputs["netlist"]["path"], c.netlist);
      // Both sides are booleans: the hash must be empty exactly when the netlist is the missing
      // file, and filled for the absolute path.
      EXPECT_EQ(inputs["netlist"]["sha256"] == "", c.netlist == "missing.kicad_sch");
    }
    if (c.with_config) {
      // The config path is reported in full, whereas the other inputs keep the text from the
      // configuration, such as "data/bom.csv".
      EXPECT_EQ(inputs["config"]["path"], (project.path() / ".murdal.yml").string());
      EXPECT_EQ(inputs["config"]["sha256"], murdal::digest::sha256_hex("version: '0.3'\n"));
    }
  }
  // Without a project folder a relative path is looked up from the working directory.
  Config config;
  config.inputs.bom = "data/bom.csv";
  // The working directory is still the other folder, which holds no data/bom.csv, so the lookup
  // finds nothing and the hash is empty.
  EXPECT_EQ(build_artifact(scored({}), config)["inputs"]["bom"]["sha256"], "");
}

// Hashes passed in win over the disk. The real BOM hash is not "as-read" and fmea.xlsx does not
// exist, so both values can only come from the map. The netlist has no entry there and is looked
// up on disk, where it is missing.
TEST(BuildArtifactTest, HashesTheReadersTookAreNotTakenAgain) {
  TempDir project;
  write_text(project.path() / "bom.csv", "ref,value\nR1,10k\n");
  Config config;
  config.inputs.bom = "bom.csv";
  config.inputs.fmea = "fmea.xlsx";
  config.inputs.netlist = "missing.kicad_sch";
  murdal::state::InputHashes hashes;
  hashes.insert_or_assign("bom", "as-read");
  hashes.insert_or_assign("fmea", "as-read-too");
  const Json inputs = build_artifact(scored({}), config, 0, 0, 0, std::nullopt, project.path(),
                                     murdal::system_clock(), &hashes)["inputs"];
  EXPECT_EQ(inputs["bom"]["sha256"], "as-read");
  EXPECT_EQ(inputs["fmea"]["sha256"], "as-read-too");
  EXPECT_EQ(inputs["netlist"], Json({{"path", "missing.kicad_sch"}, {"sha256", ""}}));
}

TEST(FileHashTest, HashesBytesInChunksAndReportsMissingAsEmpty) {
  TempDir dir;
  // The size is 24593 bytes, so reading in blocks of 8192 takes three full blocks and a last one
  // of 17; a hash that dropped or padded the short block would differ.
  std::string big(3 * 8192 + 17, '\0');
  // The cast keeps the low eight bits. As 31 is odd, each run of 256 bytes holds every byte value
  // once, zero and line breaks included, which a text-mode read could spoil.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31);
  write_text(dir.path() / "big.bin", big);
  write_text(dir.path() / "abc.txt", "abc");
  // This is the well-known SHA-256 test value for "abc", so it checks the digest independently of
  // the project's own code, which the next check compares against.
  EXPECT_EQ(murdal::input_file::compute_file_hash(dir.path() / "abc.txt"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(murdal::input_file::compute_file_hash(dir.path() / "big.bin"),
            murdal::digest::sha256_hex(big));
  EXPECT_EQ(murdal::input_file::compute_file_hash(dir.path() / "absent.csv"), "");
  EXPECT_THROW(murdal::input_file::compute_file_hash(dir.path()),
               murdal::Error);  // a folder cannot be hashed
  // Opening a pipe for reading normally waits for a writer, and none ever comes here, so the hash
  // function has to turn the pipe down without such a wait.
  ASSERT_EQ(mkfifo((dir.path() / "pipe").c_str(), 0600), 0);
  EXPECT_THROW(murdal::input_file::compute_file_hash(dir.path() / "pipe"),
               murdal::Error);  // an error, not a hang
}

TEST(TextFormTest, FormatJsonKeepsNonAsciiAndLayout) {
  FixedClock clock(fixed_time());
  const GateResult r =
      scored({violation("COVERAGE_GAP", ViolationSeverity::ERROR, "R1", "R1 — 部品 → FMEA")});
  const std::string text = format_json(r, Config{}, 1, 0, 0, std::nullopt, std::nullopt, clock);
  EXPECT_THAT(text, HasSubstr("\"message\": \"R1 — 部品 → FMEA\""));
  EXPECT_THAT(text, Not(HasSubstr("\\u")));
  // Empty lists stay on one line, and top-level keys are indented by two spaces.
  EXPECT_THAT(text, HasSubstr("\"applied_waivers\": [],\n"));
  EXPECT_THAT(text, HasSubstr("\n  \"schema_version\": \"0.4\",\n"));
  EXPECT_EQ(text.front(), '{');
  EXPECT_EQ(text.back(), '}');
  Json parsed = murdal::json_text::parse(text);
  EXPECT_EQ(keys_of(parsed).size(), 19u);
  // Parsing and writing again must give the same text, which holds only if key order, number form
  // and spacing all survive the round trip.
  EXPECT_EQ(text, murdal::json_text::to_text(parsed));
}

TEST(WriteArtifactTest, WritesTextFormIntoNewFoldersAndRefusesBadText) {
  TempDir dir;
  const Json a = build_artifact(scored({}), Config{});
  const fs::path out = dir.path() / "reports" / "deep" / "result.json";
  // Neither "reports" nor "deep" exists yet, so the writer has to create the parent folders. It
  // returns the path it wrote.
  EXPECT_EQ(write_artifact(a, out), out);
  EXPECT_EQ(read_text(out), murdal::json_text::to_text(a));
  EXPECT_EQ(write_artifact(a, out), out);  // replaces an existing file

  Json bad = a;
  // The byte 0xFF never occurs in UTF-8, so this text cannot be written as JSON. The error must
  // leave nothing behind at the target path, not even a partial file.
  bad["violations"] = {{{"evidence", {{"raw", std::string("\xff")}}}}};
  const fs::path bad_out = dir.path() / "bad.json";
  EXPECT_THROW(write_artifact(bad, bad_out), murdal::Error);
  EXPECT_FALSE(fs::exists(bad_out));
}

}  // namespace
