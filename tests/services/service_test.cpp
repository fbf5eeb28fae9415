/*
 * Runs the gate check on small projects in temporary folders and checks the returned result, the
 * files left under .murdal and the errors thrown. A check loads the configuration, reads the
 * inputs, saves the run and then composes the gate verdict from waivers, sign-offs and the delta
 * against an earlier run. Where a step fails decides what is left behind: broken inputs leave no
 * state folder, while a failure in the verdict stage comes after the run was saved. Tests that
 * damage a stored record do so between the project setup or a first check and the check under
 * test. The last test covers listing records without the lock.
 */
#include "services/service.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "../support/project_fixture.hpp"
#include "platform/digest.hpp"
#include "platform/json_text.hpp"
#include "services/signoff_service.hpp"
#include "services/waiver_service.hpp"
#include "signoff/signoff.hpp"
#include "waiver/waiver.hpp"

namespace murdal::services {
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

// Keys come out in the order the object holds them, so comparing with ElementsAre checks the order
// of the output as well as its content.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

// Keeps the artifact's order and any repeats, so a test can check how findings are sorted and not
// only which are there.
std::vector<std::string> check_ids(const Json& artifact) {
  std::vector<std::string> ids;
  for (const auto& v : artifact["violations"]) ids.push_back(v["check_id"].get<std::string>());
  return ids;
}

// Gives the stage of the failure, or nullopt when the check passes. This is a real check: on a
// healthy project it saves a run.
std::optional<GateCheckStage> gate_check_stage(const fs::path& root) {
  try {
    run_gate_check(root);
  } catch (const GateCheckError& e) {
    return e.stage();
  }
  return std::nullopt;
}

// Companion of gate_check_stage that returns the message instead. Using both on one project runs
// the check twice, so the failure has to be repeatable.
std::string gate_check_message(const fs::path& root) {
  try {
    run_gate_check(root);
  } catch (const GateCheckError& e) {
    return e.what();
  }
  return "<no error>";
}

// Covers the whole result of a check started from an unrelated working directory: the returned
// fields, the stored run file, the manifest entry and the input hashes.
TEST(GateCheckService, RunsTheWholeGateFromAnotherWorkingDirectory) {
  TempDir project, elsewhere;
  write_small_project(project.path());
  ScopedCwd cwd(elsewhere.path());  // relative inputs must still come from the project folder

  Json result = run_gate_check(project.path());

  EXPECT_THAT(keys_of(result),
              ElementsAre("run_id", "score", "verdict", "gate_verdict", "delta", "violations_count",
                          "decision_trace", "artifact", "project_root"));
  EXPECT_EQ(result["score"], 54);
  // This is the checker's own verdict, which follows the findings and the score. The gate_verdict
  // object further down is composed separately and can differ once waivers apply.
  EXPECT_EQ(result["verdict"], "FAIL");
  EXPECT_EQ(result["violations_count"], 5);
  EXPECT_EQ(result["project_root"], project.path().string());
  EXPECT_TRUE(result["delta"].is_null());
  // A step carries the [APPLIED] suffix only when it took effect. The project has no waivers here
  // and no strict policy is asked for, so those steps are listed without it.
  EXPECT_THAT(result["decision_trace"],
              ElementsAre("blocking_violations_check: Identify blocking (ERROR severity) "
                          "violations [APPLIED]",
                          "waiver_application: Apply active waivers to blocking violations",
                          "verdict_determination: Determine verdict based on violations and "
                          "waivers [APPLIED]",
                          "policy_version_mismatch: Apply strict version mismatch policy",
                          "policy_fail_on_new_errors: Apply fail on new errors policy"));
  // A plain FAIL is not open to approval, so no sign-off is required and the approval state is
  // NOT_APPLICABLE instead of PENDING.
  EXPECT_EQ(result["gate_verdict"].dump(),
            R"({"verdict":"FAIL","requires_human_signoff":false,"signoff_status":"NOT_REQUIRED",)"
            R"("approval_state":"NOT_APPLICABLE","rationale":""})");

  const Json& artifact = result["artifact"];
  EXPECT_THAT(check_ids(artifact), ElementsAre("COVERAGE_GAP", "COMPONENT_MISMATCH", "ORPHAN_FMEA",
                                               "SEVERITY_NO_CONTROL", "CONNECTIVITY_GAP"));
  // Four components with three covered leaves one uncovered, which is the single COVERAGE_GAP in
  // the list above.
  EXPECT_EQ(artifact["summary"]["total_components"], 4);
  EXPECT_EQ(artifact["summary"]["covered_components"], 3);
  EXPECT_EQ(artifact["summary"]["total_fmea_rows"], 4);

  // The stored run, the result and the artifact share the store's run id.
  std::string run_id = result["run_id"];
  EXPECT_EQ(artifact["run_id"], run_id);
  fs::path run_file = project.path() / ".murdal" / "runs" / (run_id + ".json");
  ASSERT_TRUE(fs::exists(run_file));
  EXPECT_EQ(json_text::parse(read_text(run_file)), artifact);
  EXPECT_EQ(artifact["project"]["baseline_id"],
            json_text::parse(read_text(project.path() / ".murdal" /
                                       "manifest.json"))["runs"][run_id]["baseline_id"]);

  // Inputs keep the configured text, and their hashes are those of the files
  // in the project folder, although the process runs elsewhere.
  for (const char* name : {"netlist", "bom", "fmea"}) {
    const Json& entry = artifact["inputs"][name];
    std::string configured = entry["path"];
    EXPECT_TRUE(fs::path(configured).is_relative()) << name;
    // The hash is computed here from the file in the project folder. A service that resolved the
    // relative path against the working directory would find no such file there.
    EXPECT_EQ(entry["sha256"], digest::sha256_hex(read_text(project.path() / configured))) << name;
  }
}

// The schematic is the one input that may be absent although the configuration names it: the
// connectivity check then does not run and the check goes on. Two runs on the same inputs share a
// baseline id but still get run ids of their own.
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
  // The absent schematic gets no entry at all, not an empty hash, in the record of what the run
  // read.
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

  // An override without a value leaves the configured path in force: the FMEA is still read from
  // the project folder, while the BOM comes from the absolute path.
  Json result =
      run_gate_check(project.path(), {.config_overrides = {{"bom", bom}, {"fmea", std::nullopt}}});

  EXPECT_EQ(result["artifact"]["inputs"]["bom"]["path"], bom);
  EXPECT_EQ(result["artifact"]["inputs"]["bom"]["sha256"],
            digest::sha256_hex(read_text(other.path() / "bom.csv")));
  EXPECT_THAT(check_ids(result["artifact"]), ::testing::Not(::testing::Contains("COVERAGE_GAP")));
}

// Each case spoils one fresh project and names the start of the message and the stage expected for
// it. Only the start is compared, which leaves the detail after messages such as "Failed to open
// FMEA Excel: " free to vary.
TEST(GateCheckService, BadProjectFoldersEndInStageMessages) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> setup;
    // A function and not a fixed text, because several messages contain the path of the temporary
    // folder, known only once the case runs.
    std::function<std::string(const fs::path&)> expected_prefix;
    GateCheckStage stage;
  };
  const std::vector<Case> cases = {
      {"no .murdal.yml", [](const fs::path& root) { fs::remove(root / ".murdal.yml"); },
       [](const fs::path& root) {
         return "Config load failed: Config file not found: " + (root / ".murdal.yml").string();
       },
       GateCheckStage::CONFIG},
      {"invalid configuration",
       [](const fs::path& root) { write_text(root / ".murdal.yml", "gate:\n  warn_score: 90\n"); },
       [](const fs::path&) { return std::string("Config load failed: Config validation failed:"); },
       GateCheckStage::CONFIG},
      {"no input paths",
       [](const fs::path& root) { write_text(root / ".murdal.yml", "project: {}\n"); },
       [](const fs::path&) {
         return std::string(
             "Input parsing failed: BOM file path not specified (use --bom or .murdal.yml "
             "inputs.bom)");
       },
       GateCheckStage::INPUTS},
      {"empty FMEA path",
       [](const fs::path& root) {
         // An empty path counts as not specified, so the message points to the option and the
         // configuration key instead of reporting a file that was not found.
         write_text(root / ".murdal.yml", "inputs:\n  bom: bom.csv\n  fmea: ''\n");
       },
       [](const fs::path&) {
         return std::string(
             "Input parsing failed: FMEA file path not specified (use --fmea or .murdal.yml "
             "inputs.fmea)");
       },
       GateCheckStage::INPUTS},
      {"missing BOM file", [](const fs::path& root) { fs::remove(root / "bom.csv"); },
       [](const fs::path& root) {
         return "Input parsing failed: File not found: " + (root / "bom.csv").string();
       },
       GateCheckStage::INPUTS},
      {"missing FMEA file", [](const fs::path& root) { fs::remove(root / "dfmea.xlsx"); },
       [](const fs::path& root) {
         return "Input parsing failed: File not found: " + (root / "dfmea.xlsx").string();
       },
       GateCheckStage::INPUTS},
      {"FMEA that is no workbook",
       [](const fs::path& root) { write_text(root / "dfmea.xlsx", "not a zip"); },
       [](const fs::path&) {
         return std::string("Input parsing failed: Failed to open FMEA Excel: ");
       },
       GateCheckStage::INPUTS},
      // The inputs are read at once; the first failing one in this order is reported.
      {"every input broken",
       [](const fs::path& root) {
         fs::remove(root / "bom.csv");
         write_text(root / "dfmea.xlsx", "not a zip");
         write_text(root / "board.kicad_sch", "(kicad_sch (version");
       },
       [](const fs::path& root) {
         return "Input parsing failed: File not found: " + (root / "bom.csv").string();
       },
       GateCheckStage::INPUTS},
      {"workbook and schematic broken",
       [](const fs::path& root) {
         // The BOM is intact here, so the workbook is the first failing input and its message wins
         // over that of the schematic.
         write_text(root / "dfmea.xlsx", "not a zip");
         write_text(root / "board.kicad_sch", "(kicad_sch (version");
       },
       [](const fs::path&) {
         return std::string("Input parsing failed: Failed to open FMEA Excel: ");
       },
       GateCheckStage::INPUTS},
      {"schematic cut short",
       [](const fs::path& root) { write_text(root / "board.kicad_sch", "(kicad_sch (version"); },
       [](const fs::path& root) {
         return "Input parsing failed: Invalid KiCad schematic " +
                (root / "board.kicad_sch").string() + ": cut short or unbalanced parentheses";
       },
       GateCheckStage::INPUTS},
      {"damaged manifest",
       [](const fs::path& root) { write_text(root / ".murdal" / "manifest.json", "{\"runs\": ["); },
       [](const fs::path&) { return std::string("State store failed: Cannot load manifest: "); },
       GateCheckStage::STATE},
  };
  for (const auto& c : cases) {
    TempDir project;
    write_small_project(project.path());
    c.setup(project.path());
    // Taken after the setup, since the damaged manifest case creates .murdal itself. For the other
    // cases the folder must still be absent after two failed checks, which shows that nothing is
    // stored before the inputs have been read.
    bool had_state = fs::exists(project.path() / ".murdal");
    EXPECT_THAT(gate_check_message(project.path()), StartsWith(c.expected_prefix(project.path())))
        << c.name;
    EXPECT_EQ(gate_check_stage(project.path()), c.stage) << c.name;
    if (!had_state) {
      EXPECT_FALSE(fs::exists(project.path() / ".murdal")) << c.name;
    }
  }
}

// The folder is checked before anything else and must not be created by the attempt. An empty path
// is refused in the same way, with nothing after the colon, and does not fall back to the working
// directory.
TEST(GateCheckService, MissingProjectFolderWritesNothing) {
  TempDir parent;
  fs::path root = parent.path() / "nowhere";
  EXPECT_EQ(gate_check_message(root), "Project root does not exist: " + root.string());
  EXPECT_EQ(gate_check_stage(root), GateCheckStage::PROJECT_ROOT);
  EXPECT_EQ(gate_check_message(""), "Project root does not exist: ");
  EXPECT_FALSE(fs::exists(root));
}

// The stage message is text for the user; the exception underneath travels along as an exception
// pointer, so a caller can still tell a missing file from other input failures.
TEST(GateCheckService, ErrorKeepsItsCause) {
  TempDir project;
  write_small_project(project.path());
  fs::remove(project.path() / "bom.csv");
  try {
    run_gate_check(project.path());
    FAIL() << "no error";
  } catch (const GateCheckError& e) {
    ASSERT_TRUE(e.cause());
    EXPECT_THROW(std::rethrow_exception(e.cause()), FileNotFoundError);
  }
}

// The only earlier run cannot be parsed, so the comparison has no base. The delta is then null, as
// on a first run, and the check still reaches its verdict.
TEST(GateCheckService, RunFileThatIsNotJsonDoesNotStopTheNextCheck) {
  TempDir project;
  write_small_project(project.path());
  Json first = run_gate_check(project.path());
  write_text(project.path() / ".murdal" / "runs" / (first["run_id"].get<std::string>() + ".json"),
             "garbage {");

  Json second = run_gate_check(project.path(), {.compare_latest = true});
  EXPECT_EQ(second["verdict"], "FAIL");
  EXPECT_TRUE(second["delta"].is_null());
}

// Waivers for every error finding of the small project (COVERAGE_GAP D1,
// COMPONENT_MISMATCH C1), as a reviewer would file them.
void waive_errors(const fs::path& root, const std::optional<std::string>& expires_at = {}) {
  // Writes straight to the waiver folder without running a check first. The expiry date goes to
  // the D1 waiver only; the one for C1 never lapses, so a test that passes a date varies just one
  // of the two.
  waiver::WaiverStore store(root / ".murdal" / "waivers");
  store.create({.check_id = "COVERAGE_GAP",
                .entity_id = "D1",
                .rationale = "Protection diode covered by the supplier FMEA",
                .approved_by = "lead",
                .expires_at = expires_at});
  store.create({.check_id = "COMPONENT_MISMATCH",
                .entity_id = "C1",
                .rationale = "Renamed part, same electrical function",
                .approved_by = "lead"});
}

// With both error findings waived, the gate verdict moves from FAIL to CONDITIONAL and a person
// has to sign. The checker's verdict and the stored artifact stay at FAIL, so a waiver never
// rewrites what was found.
TEST(GateCheckVerdictStage, WaivedOnlyRunIsConditionalAndWaitsForSignoff) {
  TempDir project;
  write_small_project(project.path());
  waive_errors(project.path());

  GateCheckRun run = run_gate_check_full(project.path());
  const Json& result = run.result;
  EXPECT_EQ(result["verdict"], "FAIL");  // the checker's verdict (score 54)
  EXPECT_EQ(result["gate_verdict"].dump(),
            R"({"verdict":"CONDITIONAL","requires_human_signoff":true,"signoff_status":"PENDING",)"
            R"("approval_state":"PENDING","rationale":""})");
  // The five steps of a plain run plus the approval step, which is added only when there is an
  // approval state to resolve.
  ASSERT_EQ(result["decision_trace"].size(), 6u);
  EXPECT_EQ(result["decision_trace"].back(),
            "approval_state_resolution: Resolve approval state from signoff store [APPLIED]");
  EXPECT_THAT(run.gate_verdict.blocking_reasons_str(),
              ElementsAre(StartsWith("[WAIVED:W-"), StartsWith("[WAIVED:W-")));
  EXPECT_EQ(run.gate_verdict.applied_waiver_details.size(), 2u);
  EXPECT_EQ(run.gate_verdict.delta_status, "BASELINE_NOT_FOUND");
  // The stored run keeps the checker's verdict.
  EXPECT_EQ(result["artifact"]["gate_verdict"]["verdict"], "FAIL");

  // The audit file holds the full trace, the approval step last with its states.
  const std::string run_id = result["run_id"];
  // The result's decision_trace holds one line of text per step, while the audit file also keeps
  // each step's input and output states. The run id appears in the file name, at the top level and
  // inside the approval step.
  Json audit = json_text::parse(
      read_text(project.path() / ".murdal" / "audit" / (run_id + "_decision_trace.json")));
  EXPECT_EQ(audit["run_id"], run_id);
  EXPECT_EQ(audit["trace"].back().dump(),
            R"({"step":"approval_state_resolution","description":"Resolve approval state from )"
            R"(signoff store","input_state":{"run_id":")" +
                run_id +
                R"(","has_signoff_record":false},"output_state":{"approval_state":"PENDING",)"
                R"("signoff_status":"PENDING"},"applied":true})");

  // strict_no_waiver: the same findings fail.
  Json strict = run_gate_check(project.path(), {.strict_no_waiver = true});
  EXPECT_EQ(strict["gate_verdict"]["verdict"], "FAIL");
  EXPECT_EQ(strict["gate_verdict"]["approval_state"], "NOT_APPLICABLE");
  EXPECT_EQ(strict["decision_trace"].size(), 5u);
}

// The first check finds five findings. Removing D1 from the BOM takes away its coverage gap, so
// the second has one resolved, four persistent and no new ones. The base of the delta must be the
// earlier run and not the run that was just saved.
TEST(GateCheckVerdictStage, CompareLatestGivesTheDeltaAgainstThePreviousRun) {
  TempDir project;
  write_small_project(project.path());
  Json first = run_gate_check(project.path(), {.compare_latest = true});
  EXPECT_TRUE(first["delta"].is_null());  // the first run has nothing to compare with

  // D1 leaves the BOM: its coverage gap is resolved, nothing new.
  write_text(project.path() / "bom.csv",
             "Reference,Value,Part Number,Footprint\n"
             "U1,LM2596,LM2596S-5.0,TO-263-5\n"
             "R1,10k,RC0603FR-0710KL,0603\n"
             "C1,100uF,EEE-FK1V101P,CP_8x10\n");
  Json second = run_gate_check(project.path(), {.compare_latest = true, .strict_version = true});
  const Json& delta = second["delta"];
  ASSERT_TRUE(delta.is_object());
  EXPECT_EQ(delta["base_run_id"], first["run_id"]);
  EXPECT_EQ(delta["current_run_id"], second["run_id"]);
  EXPECT_EQ(delta["new_count"], 0);
  EXPECT_EQ(delta["resolved_count"], 1);
  // A resolved finding no longer exists in the current run, so its details are kept under
  // "previous".
  EXPECT_EQ(delta["resolved_findings"][0]["previous"]["entity_id"], "D1");
  EXPECT_EQ(delta["persistent_count"], 4);

  // Without compare_latest there is no delta.
  EXPECT_TRUE(run_gate_check(project.path())["delta"].is_null());
}

// Damages one supporting record per case and expects one warning on stderr and a verdict all the
// same. The verdict column shows how each loss is handled: unreadable waivers waive nothing, and
// an unreadable sign-off leaves the run waiting for approval.
TEST(GateCheckVerdictStage, BestEffortStepsWarnAndGoOn) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> setup;
    const char* warning;
    const char* verdict;
  };
  const std::vector<Case> cases = {
      {"previous run with a broken violation list",
       [](const fs::path& root) {
         Json first = run_gate_check(root);
         fs::path file = root / ".murdal" / "runs" / (first["run_id"].get<std::string>() + ".json");
         Json artifact = json_text::parse(read_text(file));
         // The file stays valid JSON and only the violation list has the wrong type. The run
         // therefore loads as a base and the failure arises in computing the delta, unlike a run
         // file that cannot be parsed, which just gives a null delta.
         artifact["violations"] = "broken";
         write_text(file, json_text::to_text(artifact));
       },
       "Delta computation skipped (non-fatal): ", "FAIL"},
      {"waiver with an unknown status",
       [](const fs::path& root) {
         write_text(root / ".murdal" / "waivers" / "W-2026-001.json", R"({"status": "gone"})");
       },
       "Waiver store loading failed (non-fatal): ", "FAIL"},
      {"sign-off with an unknown state",
       [](const fs::path& root) {
         // The waivers are needed to reach CONDITIONAL. Without them the verdict would be FAIL, no
         // sign-off would be looked up and the damaged record would go unnoticed.
         waive_errors(root);
         write_text(root / ".murdal" / "signoffs" / "S-2026-001.json", R"({"state": "closed"})");
       },
       "Signoff resolution failed (non-fatal): ", "CONDITIONAL"},
      {"audit folder that is a file",
       [](const fs::path& root) { write_text(root / ".murdal" / "audit", "not a folder"); },
       "Audit trace write failed (non-fatal): ", "FAIL"},
  };
  for (const auto& c : cases) {
    TempDir project;
    write_small_project(project.path());
    c.setup(project.path());
    ::testing::internal::CaptureStderr();
    Json result;
    try {
      // An exception must not leave the capture open: GoogleTest allows one stderr capture at a
      // time and aborts on a second. The handler closes it before the error goes on.
      result = run_gate_check(project.path(), {.compare_latest = true});
    } catch (...) {
      ::testing::internal::GetCapturedStderr();
      throw;
    }
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, HasSubstr(" [WARNING] src.api.service: " + std::string(c.warning))) << c.name;
    // MatchesRegex has to match the whole output, and the text part excludes line breaks, so a
    // second warning or any stray line on stderr fails the case.
    EXPECT_THAT(err, ::testing::MatchesRegex("[0-9-]{10} [0-9:]{8},[0-9]{3} \\[WARNING\\] "
                                             "src\\.api\\.service: [^\n]+\n"))
        << c.name;
    EXPECT_EQ(result["gate_verdict"]["verdict"], c.verdict) << c.name;
  }
}

// Approval stays PENDING, so a sign-off that cannot be read never counts as given, while UNKNOWN
// sets it apart from a run that nobody has signed yet. The trace keeps its five steps because the
// approval step did not complete.
TEST(GateCheckVerdictStage, SignoffFailureReportsUnknown) {
  TempDir project;
  write_small_project(project.path());
  waive_errors(project.path());
  write_text(project.path() / ".murdal" / "signoffs" / "S-2026-001.json", R"({"state": "closed"})");
  ::testing::internal::CaptureStderr();
  Json result = run_gate_check(project.path());
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(result["gate_verdict"]["approval_state"], "PENDING");
  EXPECT_EQ(result["gate_verdict"]["signoff_status"], "UNKNOWN");
  EXPECT_EQ(result["decision_trace"].size(), 5u);  // no approval step
}

// The level does not change the decision_trace of the result, and an empty level is accepted like
// the named ones. An unknown level is an error, raised only in the verdict stage after the run was
// stored.
TEST(GateCheckVerdictStage, TraceDetailLevels) {
  TempDir project;
  write_small_project(project.path());
  Json standard = run_gate_check(project.path());
  for (const char* level : {"summary", "detailed", ""}) {
    Json other = run_gate_check(project.path(), {.trace_detail = level});
    EXPECT_EQ(other["decision_trace"], standard["decision_trace"]) << level;
  }

  // Counted just before the failing call, since the checks above have each saved a run too. The
  // count must then rise by exactly one.
  const std::size_t runs_before =
      json_text::parse(read_text(project.path() / ".murdal" / "manifest.json"))["runs"].size();
  try {
    run_gate_check(project.path(), {.trace_detail = "verbose"});
    FAIL() << "no error";
  } catch (const GateCheckError& e) {
    EXPECT_EQ(e.stage(), GateCheckStage::VERDICT);
    EXPECT_THAT(e.what(), StartsWith("Gate composition failed: 'verbose' is not a valid"));
  }
  // The run stays saved.
  EXPECT_EQ(
      json_text::parse(read_text(project.path() / ".murdal" / "manifest.json"))["runs"].size(),
      runs_before + 1);
}

TEST(GateCheckVerdictStage, LapsedAndLapsingWaiversAreNamed) {
  TempDir project;
  write_small_project(project.path());
  // Dates are worked out from the system clock, the same kind of time the service judges by, so
  // the waivers stay three days ahead or one day past whenever the test runs.
  const auto in_days = [](int days) {
    return clock_text::format_timestamp(system_clock().now() + std::chrono::hours{24 * days});
  };
  waive_errors(project.path(), in_days(3));
  waiver::WaiverStore store(project.path() / ".murdal" / "waivers");
  // No entity is given, and the expiry lies one day back, so this waiver has lapsed before the
  // check starts.
  store.create({.check_id = "ORPHAN_FMEA",
                .rationale = "Q9 is fitted by the assembly house",
                .approved_by = "lead",
                .expires_at = in_days(-1)});
  // Thirty days ahead is too far off to be announced. Of the four waivers only two give a notice:
  // the one ending in three days and the lapsed one.
  store.create({.check_id = "SEVERITY_NO_CONTROL",
                .rationale = "later",
                .approved_by = "lead",
                .expires_at = in_days(30)});

  GateCheckRun run = run_gate_check_full(project.path());
  ASSERT_EQ(run.waiver_notices.size(), 2u);
  // The first waiver created in the store gets number 001 under the current year, which here is
  // the one for D1.
  EXPECT_EQ(run.waiver_notices[0].waiver_id,
            "W-" + clock_text::format_utc(system_clock().now(), "%Y") + "-001");
  EXPECT_FALSE(run.waiver_notices[0].expired);
  EXPECT_TRUE(run.waiver_notices[1].expired);
  // The lapsed waiver was marked on disk; the lapsing one still applies.
  EXPECT_EQ(store.get_expired_waivers().size(), 1u);
  // Still CONDITIONAL, because the lapsed waiver was not for an error finding: both error findings
  // keep a waiver that applies.
  EXPECT_EQ(run.result["gate_verdict"]["verdict"], "CONDITIONAL");
}

// A read-only checkout has no lock file to take: listing waivers and
// sign-offs of an initialised project reads only.
TEST(RecordServices, ListingsNeedNoLock) {
  // All records are written first, through the stores, and only then is the lock made unusable.
  // The sign-off refers to a run saved with an empty violation list, which is enough for its
  // status to be looked up.
  TempDir project;
  state::StateStore(project.path()).init();
  waiver::WaiverStore(project.path() / ".murdal" / "waivers")
      .create({.check_id = "COVERAGE_GAP", .rationale = "ok", .approved_by = "lead"});
  Json artifact = {{"violations", Json::array()}};
  const std::string run_id = state::StateStore(project.path()).save_run(artifact);
  signoff::SignoffStore(project.path() / ".murdal" / "signoffs")
      .create({.run_id = run_id, .decision = "approved", .reviewer = "r"});
  fs::remove(project.path() / ".murdal" / ".lock");
  // A directory under the lock's name makes any attempt to open it as a file fail, even for a user
  // whom read-only permissions would not stop. A listing that took the lock would fail here.
  fs::create_directory(project.path() / ".murdal" / ".lock");  // cannot be opened as a lock file
  EXPECT_EQ(WaiverService(project.path()).list_waivers().size(), 1u);
  EXPECT_EQ(SignoffService(project.path()).list_signoffs().size(), 1u);
  // The status lookup reads the sign-off for this run and must work without the lock as well, not
  // only the two listings.
  EXPECT_EQ(SignoffService(project.path()).get_signoff_status(run_id)["status"], "SIGNED");
}

}  // namespace
}  // namespace murdal::services
