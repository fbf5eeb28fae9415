/*
 * Runs the gate check on small projects in temporary folders and compares the returned JSON with
 * the input files and with what the check stored under .murdal. A test writes a project, often
 * damages or replaces one part of it, and then reads either the result of run_gate_check or,
 * through gate_check_message, the text of the GateCheckError it throws. Some tests run the check
 * twice on one folder, because baselines and the comparison with an earlier run depend on the
 * state the first run leaves behind.
 */
#include "api/service.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "platform/digest.hpp"
#include "platform/json_text.hpp"
#include "project_fixture.hpp"

namespace murdal::api {
namespace {

namespace fs = std::filesystem;
using murdal::testing::read_text;
using murdal::testing::ScopedCwd;
using murdal::testing::TempDir;
using murdal::testing::write_small_project;
using murdal::testing::write_text;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The keys come in the object's own order, and the tests compare them in that order, so moving a
// field in the result breaks them.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

std::vector<std::string> check_ids(const Json& artifact) {
  std::vector<std::string> ids;
  for (const auto& v : artifact["violations"]) ids.push_back(v["check_id"].get<std::string>());
  return ids;
}

// Hands back a marker when nothing is thrown, so a check that wrongly succeeds fails the caller's
// comparison with a readable text. Exceptions of other types are let through.
std::string gate_check_message(const fs::path& root) {
  try {
    run_gate_check(root);
  } catch (const GateCheckError& e) {
    return e.what();
  }
  return "<no error>";
}

TEST(GateCheckService, RunsTheWholeGateFromAnotherWorkingDirectory) {
  TempDir project, elsewhere;
  write_small_project(project.path());
  ScopedCwd cwd(elsewhere.path());  // relative inputs must still come from the project folder

  Json result = run_gate_check(project.path());

  EXPECT_THAT(keys_of(result),
              ElementsAre("run_id", "score", "verdict", "gate_verdict", "delta", "violations_count",
                          "decision_trace", "artifact", "project_root"));
  EXPECT_EQ(result["score"], 54);
  EXPECT_EQ(result["verdict"], "FAIL");
  EXPECT_EQ(result["violations_count"], 5);
  EXPECT_EQ(result["project_root"], project.path().string());
  EXPECT_TRUE(result["delta"].is_null());
  EXPECT_EQ(result["decision_trace"], Json::array());
  // Compares the dumped text and not single fields, so the order of the keys and the absence of
  // further ones are checked too.
  EXPECT_EQ(result["gate_verdict"].dump(),
            R"({"verdict":"FAIL","requires_human_signoff":false,"signoff_status":"NOT_REQUIRED",)"
            R"("approval_state":"NOT_APPLICABLE","rationale":""})");

  const Json& artifact = result["artifact"];
  // The five ids are compared in the order the artifact lists them and agree with
  // violations_count. Of 4 components 3 are covered, which leaves one for COVERAGE_GAP.
  EXPECT_THAT(check_ids(artifact), ElementsAre("COVERAGE_GAP", "COMPONENT_MISMATCH", "ORPHAN_FMEA",
                                               "SEVERITY_NO_CONTROL", "CONNECTIVITY_GAP"));
  EXPECT_EQ(artifact["summary"]["total_components"], 4);
  EXPECT_EQ(artifact["summary"]["covered_components"], 3);
  EXPECT_EQ(artifact["summary"]["total_fmea_rows"], 4);

  // The stored run, the result and the artifact share the store's run id.
  std::string run_id = result["run_id"];
  EXPECT_EQ(artifact["run_id"], run_id);
  fs::path run_file = project.path() / ".murdal" / "runs" / (run_id + ".json");
  ASSERT_TRUE(fs::exists(run_file));
  // Compared as parsed JSON, so the layout of the stored file does not matter.
  EXPECT_EQ(json_text::parse(read_text(run_file)), artifact);
  EXPECT_EQ(artifact["project"]["baseline_id"],
            json_text::parse(read_text(project.path() / ".murdal" /
                                       "manifest.json"))["runs"][run_id]["baseline_id"]);

  // Inputs keep the configured text, and their hashes are those of the files
  // in the project folder, although the process runs elsewhere.
  for (const char* name : {"netlist", "bom", "fmea"}) {
    // The configured text is relative, so the test joins it to the project folder before hashing.
    // A check that resolved it against the working directory would look in elsewhere, where no
    // inputs were written.
    const Json& entry = artifact["inputs"][name];
    std::string configured = entry["path"];
    EXPECT_TRUE(fs::path(configured).is_relative()) << name;
    EXPECT_EQ(entry["sha256"], digest::sha256_hex(read_text(project.path() / configured))) << name;
  }
}

TEST(GateCheckService, MissingSchematicIsSkippedAndUnchangedInputsShareABaseline) {
  TempDir project;
  write_small_project(project.path());
  fs::remove(project.path() / "board.kicad_sch");

  Json first = run_gate_check(project.path());
  Json second = run_gate_check(project.path());

  EXPECT_THAT(check_ids(first["artifact"]),
              ::testing::Not(::testing::Contains("CONNECTIVITY_GAP")));
  EXPECT_EQ(first["artifact"]["project"]["baseline_id"],
            second["artifact"]["project"]["baseline_id"]);
  EXPECT_NE(first["run_id"], second["run_id"]);
  Json manifest = json_text::parse(read_text(project.path() / ".murdal" / "manifest.json"));
  // The schematic was removed before the first run, so the manifest has no hash for it; bom and
  // fmea are the two inputs left.
  EXPECT_THAT(keys_of(manifest["runs"][first["run_id"].get<std::string>()]["input_hashes"]),
              ElementsAre("bom", "fmea"));
}

TEST(GateCheckService, OverridesAndAbsolutePaths) {
  TempDir project, other;
  write_small_project(project.path());
  // A BOM elsewhere, named by an absolute override: D1 is gone, so no coverage gap.
  write_text(other.path() / "bom.csv",
             "Reference,Value,Part Number\nU1,LM2596,LM2596S-5.0\nR1,10k,\nC1,100uF,\n");
  std::string bom = (other.path() / "bom.csv").string();

  // An override without a value counts as not given, so the FMEA still comes from the configured
  // path, while the BOM is read from the other folder.
  Json result = run_gate_check(project.path(), {{"bom", bom}, {"fmea", std::nullopt}});

  EXPECT_EQ(result["artifact"]["inputs"]["bom"]["path"], bom);
  EXPECT_EQ(result["artifact"]["inputs"]["bom"]["sha256"],
            digest::sha256_hex(read_text(other.path() / "bom.csv")));
  EXPECT_THAT(check_ids(result["artifact"]), ::testing::Not(::testing::Contains("COVERAGE_GAP")));
}

TEST(GateCheckService, BadProjectFoldersEndInStageMessages) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> setup;
    // Takes the project folder because some messages contain its path, which differs from case to
    // case.
    std::function<std::string(const fs::path&)> expected_prefix;
  };
  // The text before the first colon names the stage that failed. With no inputs set the missing
  // BOM is reported first, and an empty FMEA path counts as not specified.
  const std::vector<Case> cases = {
      {"no .murdal.yml", [](const fs::path& root) { fs::remove(root / ".murdal.yml"); },
       [](const fs::path& root) {
         return "Config load failed: Config file not found: " + (root / ".murdal.yml").string();
       }},
      {"invalid configuration",
       [](const fs::path& root) { write_text(root / ".murdal.yml", "gate:\n  warn_score: 90\n"); },
       [](const fs::path&) {
         return std::string("Config load failed: Config validation failed:");
       }},
      {"no input paths",
       [](const fs::path& root) { write_text(root / ".murdal.yml", "project: {}\n"); },
       [](const fs::path&) {
         return std::string(
             "Input parsing failed: BOM file path not specified (use --bom or .murdal.yml "
             "inputs.bom)");
       }},
      {"empty FMEA path",
       [](const fs::path& root) {
         write_text(root / ".murdal.yml", "inputs:\n  bom: bom.csv\n  fmea: ''\n");
       },
       [](const fs::path&) {
         return std::string(
             "Input parsing failed: FMEA file path not specified (use --fmea or .murdal.yml "
             "inputs.fmea)");
       }},
      {"missing BOM file", [](const fs::path& root) { fs::remove(root / "bom.csv"); },
       [](const fs::path& root) {
         return "Input parsing failed: File not found: " + (root / "bom.csv").string();
       }},
      {"missing FMEA file", [](const fs::path& root) { fs::remove(root / "dfmea.xlsx"); },
       [](const fs::path& root) {
         return "Input parsing failed: File not found: " + (root / "dfmea.xlsx").string();
       }},
      {"FMEA that is no workbook",
       [](const fs::path& root) { write_text(root / "dfmea.xlsx", "not a zip"); },
       [](const fs::path&) {
         return std::string("Input parsing failed: Failed to open FMEA Excel: ");
       }},
      {"damaged manifest",
       [](const fs::path& root) { write_text(root / ".murdal" / "manifest.json", "{\"runs\": ["); },
       [](const fs::path&) { return std::string("State store failed: Cannot load manifest: "); }},
  };
  for (const auto& c : cases) {
    // A new project for each case keeps the damage done by one setup out of the next.
    TempDir project;
    write_small_project(project.path());
    c.setup(project.path());
    // Taken after setup and before the check: the damaged manifest case creates .murdal itself,
    // while in the others a failed check must leave no such folder.
    bool had_state = fs::exists(project.path() / ".murdal");
    EXPECT_THAT(gate_check_message(project.path()), StartsWith(c.expected_prefix(project.path())))
        << c.name;
    if (!had_state) {
      EXPECT_FALSE(fs::exists(project.path() / ".murdal")) << c.name;
    }
  }
}

TEST(GateCheckService, MissingProjectFolderWritesNothing) {
  TempDir parent;
  fs::path root = parent.path() / "nowhere";
  EXPECT_EQ(gate_check_message(root), "Project root does not exist: " + root.string());
  // An empty path is refused like a missing folder and not taken as the working directory.
  EXPECT_EQ(gate_check_message(""), "Project root does not exist: ");
  EXPECT_FALSE(fs::exists(root));
}

TEST(GateCheckService, ErrorKeepsItsCause) {
  TempDir project;
  write_small_project(project.path());
  fs::remove(project.path() / "bom.csv");
  try {
    run_gate_check(project.path());
    FAIL() << "no error";
  } catch (const GateCheckError& e) {
    // Must hold before the rethrow, as std::rethrow_exception may not be given a null pointer. The
    // cause keeps its own type, which the line below checks.
    ASSERT_TRUE(e.cause());
    EXPECT_THROW(std::rethrow_exception(e.cause()), FileNotFoundError);
  }
}

TEST(GateCheckService, RunFileThatIsNotJsonDoesNotStopTheNextCheck) {
  TempDir project;
  write_small_project(project.path());
  Json first = run_gate_check(project.path());
  write_text(project.path() / ".murdal" / "runs" / (first["run_id"].get<std::string>() + ".json"),
             "garbage {");

  // Asks for a comparison with the latest run, whose file can no longer be parsed. The check must
  // still reach its verdict and give a null delta instead of an error.
  Json second = run_gate_check(project.path(), {}, /*compare_latest=*/true);
  EXPECT_EQ(second["verdict"], "FAIL");
  EXPECT_TRUE(second["delta"].is_null());
}

}  // namespace
}  // namespace murdal::api
