// `murdal review` end to end: the built binary on two revisions of the
// bundled example project (examples/power-board and its generated rev B).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/json_text.hpp"

namespace {

namespace fs = std::filesystem;
using murdal::Json;

// parent_path drops the last component, so MURDAL_TEST_DIR must not end in a slash. The three
// constants build on each other and rely on being initialised in this order.
const fs::path kRepo = fs::path(MURDAL_TEST_DIR).parent_path();
const fs::path kRevA = kRepo / "examples" / "power-board";
const fs::path kRevB = kRepo / "examples" / "power-board-rev-b";

struct Outcome {
  int status = -1;
  std::string out, err;
};

// Wraps the text in single quotes for the shell. A quote inside closes the string, adds an escaped
// quote and opens it again, so it's becomes 'it'\''s'.
std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs the binary and reads its output through a pipe while errors go to a file. With a single
// pipe to drain, the child can't block on a second one that nobody is reading. A status of -1
// means that it could not be started or did not exit normally.
Outcome murdal(const std::vector<std::string>& args) {
  // The process id keeps test processes running in parallel apart. Calls within one process reuse
  // the name, which works because each call removes the file before returning.
  fs::path err_file =
      fs::path(testing::TempDir()) / ("review_stderr_" + std::to_string(::getpid()));
  std::string cmd = quoted(std::string(MURDAL_BINARY_DIR) + "/murdal");
  for (const auto& a : args) cmd += " " + quoted(a);
  cmd += " 2>" + quoted(err_file.string());
  Outcome run;
  FILE* pipe = ::popen(cmd.c_str(), "r");
  if (!pipe) return run;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) run.out.append(buf, n);
  // Called after the pipe has reached its end. It waits for the command, so the error file is
  // complete when it is read below.
  int rc = ::pclose(pipe);
  run.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  std::ifstream in(err_file);
  std::stringstream ss;
  ss << in.rdbuf();
  run.err = ss.str();
  fs::remove(err_file);
  return run;
}

// The revision's FMEA workbook: the first .xlsx of the folder by name.
fs::path workbook_in(const fs::path& dir) {
  std::vector<fs::path> found;
  // With an error code the iterator doesn't throw on a missing folder; the loop ends and the
  // fallback name is returned.
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == ".xlsx") found.push_back(it->path());
  // Directory order is unspecified, so without sorting the choice among several workbooks could
  // vary between machines.
  std::sort(found.begin(), found.end());
  return found.empty() ? dir / "dfmea.xlsx" : found.front();
}

// The order matters to callers: index 2 is the path of the old BOM, which one test replaces with a
// missing file.
std::vector<std::string> review_args(const fs::path& old_dir, const fs::path& new_dir) {
  return {"review",
          "--old-bom",
          (old_dir / "bom.csv").string(),
          "--new-bom",
          (new_dir / "bom.csv").string(),
          "--old-fmea",
          workbook_in(old_dir).string(),
          "--new-fmea",
          workbook_in(new_dir).string()};
}

// Joins rule and entity into one string, such as "TRACE_NEW_COMPONENT:U99", so a matcher can ask
// for the pair or for the rule's prefix alone.
std::vector<std::string> ids(const Json& results) {
  std::vector<std::string> out;
  for (const auto& r : results)
    out.push_back(r["rule_id"].get<std::string>() + ":" + r["entity_id"].get<std::string>());
  return out;
}

// Revision A and the readers arrive together with the example project.
class ReviewCommand : public testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp keeps the test body from running. Revision A's BOM stands for the whole
    // example here; revision B is not looked for.
    if (!fs::exists(kRevA / "bom.csv")) GTEST_SKIP() << "no example project at " << kRevA;
  }
};

TEST_F(ReviewCommand, JudgesRevisionBOfTheExample) {
  auto args = review_args(kRevA, kRevB);
  args.insert(args.end(), {"--format", "json"});
  Outcome run = murdal(args);
  // Status 30 goes with the verdict FAIL, as 0 goes with PASS. Stopping here avoids parsing output
  // that may be missing.
  ASSERT_EQ(run.status, 30) << run.err;
  Json doc = murdal::json_text::parse(run.out);
  EXPECT_EQ(doc["version"], "0.1.0");
  EXPECT_EQ(doc["verdict"], "FAIL");
  auto errors = ids(doc["errors"]);
  auto warnings = ids(doc["warnings"]);
  // U99 is covered by no row; C99 (item text) and R99 (linked) are.
  EXPECT_THAT(errors, testing::Contains("TRACE_NEW_COMPONENT:U99"));
  EXPECT_THAT(errors, testing::Not(testing::Contains("TRACE_NEW_COMPONENT:C99")));
  EXPECT_THAT(errors, testing::Not(testing::Contains("TRACE_NEW_COMPONENT:R99")));
  EXPECT_THAT(errors, testing::Contains(testing::StartsWith("SAFETY_REQ_TEST:")));
  EXPECT_THAT(warnings, testing::Contains(testing::StartsWith("SEVERITY_CONTROL_REVIEW:")));
  // The totals must agree with the lists in the same document, so the example can gain findings
  // without these lines changing.
  EXPECT_EQ(doc["metadata"]["total_errors"], errors.size());
  EXPECT_EQ(doc["metadata"]["total_warnings"], warnings.size());
  EXPECT_EQ(doc["metadata"]["total_diff_events"], doc["diff_summary"].size());
  std::vector<std::string> kinds;
  for (const auto& e : doc["diff_summary"]) kinds.push_back(e["event_type"].get<std::string>());
  // Each kind has to occur at least once; further kinds and repeated events are allowed.
  for (const char* kind : {"component_added", "component_removed", "component_changed",
                           "fmea_row_added", "severity_changed", "fmea_row_changed"})
    EXPECT_THAT(kinds, testing::Contains(kind));
  // A failing verdict is a result and not an error, so nothing may appear on standard error.
  EXPECT_TRUE(run.err.empty()) << run.err;

  Outcome console = murdal(review_args(kRevA, kRevB));
  EXPECT_EQ(console.status, 30);
  EXPECT_NE(console.out.find("[TRACE_NEW_COMPONENT] U99 — "), std::string::npos) << console.out;
  EXPECT_NE(console.out.find("Verdict: FAIL"), std::string::npos) << console.out;
}

// Comparing a revision with itself gives no changes, and the verdict is then PASS with status 0.
TEST_F(ReviewCommand, SameRevisionPasses) {
  Outcome run = murdal(review_args(kRevA, kRevA));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("Changes: none"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Verdict: PASS"), std::string::npos) << run.out;
}

TEST_F(ReviewCommand, CannotRun) {
  fs::path dir = fs::path(testing::TempDir()) / ("review_cli_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::path bad_rules = dir / "bad.yaml";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the command reads it. The rule is valid YAML but its message uses a placeholder
  // that is refused for this rule.
  std::ofstream(bad_rules) << "rules:\n  - id: TRACE_NEW_COMPONENT\n    severity: error\n"
                              "    message: '{old_value}'\n    action: 'x'\n";
  fs::path missing = dir / "missing.csv";

  auto args = review_args(kRevA, kRevB);
  // Index 2 is the value of --old-bom.
  args[2] = missing.string();
  Outcome run = murdal(args);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("File not found: " + missing.string()), std::string::npos) << run.err;

  args = review_args(kRevA, kRevB);
  args.insert(args.end(), {"--rules", (dir / "none.yaml").string()});
  run = murdal(args);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("File not found: "), std::string::npos) << run.err;

  args = review_args(kRevA, kRevB);
  args.insert(args.end(), {"--rules", bad_rules.string()});
  run = murdal(args);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("{old_value}"), std::string::npos) << run.err;
  // The rules are refused before any part of a report is printed.
  EXPECT_TRUE(run.out.empty());
  fs::remove_all(dir);
}

// A plain test outside the fixture, so it also runs without the example project: a bad command
// line gives status 2 whether or not the files exist. The suite needs its own name, as GoogleTest
// doesn't allow TEST and TEST_F to share one.
TEST(ReviewCommandLine, BadCommandLine) {
  auto args = review_args(kRevA, kRevB);
  args.insert(args.end(), {"--format", "markdown"});
  EXPECT_EQ(murdal(args).status, 2);
  // Three of the four input options are missing here.
  EXPECT_EQ(murdal({"review", "--old-bom", "a.csv"}).status, 2);
}

}  // namespace
