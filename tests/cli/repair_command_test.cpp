// `murdal repair` run as a user would, on a damaged state folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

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
using ::testing::ElementsAre;
using ::testing::HasSubstr;

using murdal::testing::Outcome;

Outcome run_murdal(const std::string& args, const fs::path& cwd) {
  return murdal::testing::run_murdal_in(args, cwd);
}

// The conversion throws if the value is not a list of strings, so a report of another shape fails
// the test.
std::vector<std::string> texts(const Json& list) { return list.get<std::vector<std::string>>(); }

TEST(RepairCommand, RebuildsTheManifestAndListsWhatItDropped) {
  TempDir project, capture;
  write_small_project(project.path());
  const std::string root = "'" + project.path().string() + "'";
  // Each check leaves one run file. The exit statuses are ignored because findings may make them
  // nonzero; the assertion on the number of files is what proves the runs were saved.
  for (int i = 0; i < 2; ++i) run_murdal("check " + root, capture.path());
  const fs::path state = project.path() / ".murdal";
  std::vector<fs::path> runs;
  for (const auto& e : fs::directory_iterator(state / "runs")) runs.push_back(e.path());
  ASSERT_EQ(runs.size(), 2u);
  // Directory order is undefined; sorting makes the choice of the run to remove repeatable.
  std::sort(runs.begin(), runs.end());
  const std::string gone = runs[0].stem().string();
  // Sets up three kinds of damage, each with its own list in the report: a run in the manifest
  // whose file is gone, a run file that is not JSON, and a baseline with an unknown status.
  fs::remove(runs[0]);
  write_text(state / "runs" / "run-garbage.json", "{ not json");
  write_text(state / "baselines" / "B-bad.json", R"({"baseline_id": "B-bad", "status": "odd"})");

  Outcome o = run_murdal("repair --format json " + root, capture.path());
  ASSERT_EQ(o.status, 0) << o.err;
  const Json report = json_text::parse(o.out);
  // Two runs less the removed one leaves 1; the garbage file is not counted.
  EXPECT_EQ(report["runs_indexed"], 1);
  EXPECT_THAT(texts(report["skipped_run_files"]), ElementsAre("run-garbage.json"));
  EXPECT_THAT(texts(report["skipped_baseline_files"]), ElementsAre("B-bad.json"));
  EXPECT_THAT(texts(report["lost_runs"]), ElementsAre(gone));
  EXPECT_EQ(report["previous_manifest_unreadable"], false);

  // A manifest that no longer parses is replaced, and checks work again.
  write_text(state / "manifest.json", "{\"runs\": ");
  // Shows that the broken manifest really stops a check, so the success after the repair means
  // something.
  EXPECT_EQ(run_murdal("check " + root, capture.path()).status, 1);
  o = run_murdal("repair " + root, capture.path());
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_THAT(o.out, HasSubstr("Manifest rebuilt: 1 runs, 1 baselines indexed in "));
  EXPECT_THAT(o.out, HasSubstr("The previous manifest could not be read; it was replaced\n"));
  // The first repair left the garbage file in place, so the second one names it again.
  EXPECT_THAT(o.out, HasSubstr("  unreadable run file: run-garbage.json\n"));
  EXPECT_NE(run_murdal("check " + root, capture.path()).status, 1);
}

TEST(RepairCommand, NoUsableStateFolderIsExitOne) {
  TempDir project, outside, capture;
  const std::string root = "'" + project.path().string() + "'";
  Outcome o = run_murdal("repair " + root, capture.path());
  EXPECT_EQ(o.status, 1);
  EXPECT_THAT(o.err, HasSubstr(".murdal does not exist"));
  // The link leads to a real, empty folder. Repair must refuse it before writing, which the last
  // line proves by finding that folder still empty.
  fs::create_directory_symlink(outside.path(), project.path() / ".murdal");
  o = run_murdal("repair " + root, capture.path());
  EXPECT_EQ(o.status, 1);
  EXPECT_THAT(o.err, HasSubstr(".murdal is a symbolic link"));
  EXPECT_TRUE(fs::is_empty(outside.path()));
}

}  // namespace
}  // namespace murdal::cli
