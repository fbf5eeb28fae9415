/*
 * Pins how reports find the base for their file paths and which findings a gate outcome blocks on.
 * A base is either discovered by climbing from the project to the nearest .git entry, or worked
 * out from a prefix handed in; both ways yield a prefix and the folder it starts from. The last
 * test changes a single GateOutcome step by step, so each expectation there depends on the
 * assignments before it.
 */
#include "reporters/finding_location.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "../support/temp_files.hpp"
#include "platform/error.hpp"

namespace murdal::reporters {
namespace {

namespace fs = std::filesystem;
using murdal::testing::TempDir;

TEST(FindPathBase, TheNearestGitWorkTreeAboveTheProject) {
  TempDir dir;
  fs::create_directories(dir.path() / "repo/.git");
  fs::create_directories(dir.path() / "repo/hw/board");
  fs::create_directories(dir.path() / "repo/vendor/lib/board");
  // A worktree or submodule has a .git file.
  std::ofstream(dir.path() / "repo/vendor/lib/.git") << "gitdir: ../../.git/modules/lib\n";

  PathBase base = find_path_base(dir.path() / "repo/hw/board");
  EXPECT_EQ(base.kind, PathBase::Kind::REPOSITORY);
  EXPECT_EQ(base.prefix, "hw/board");
  EXPECT_EQ(base.folder, dir.path() / "repo");

  // The nearer .git file wins over repo/.git, so the prefix is "board" and not "vendor/lib/board".
  // The trailing slash must not add an empty part to it.
  base = find_path_base(dir.path() / "repo/vendor/lib/board/");
  EXPECT_EQ(base.prefix, "board");
  EXPECT_EQ(base.folder, dir.path() / "repo/vendor/lib");

  // A project that is itself the work tree root has an empty prefix, not ".".
  base = find_path_base(dir.path() / "repo");
  EXPECT_EQ(base.prefix, "");
  EXPECT_EQ(base.folder, dir.path() / "repo");
}

struct PrefixCase {
  std::string root;
  std::string prefix;
  std::string kept;
  std::string folder;  // "": not derivable
};

class GivenPathBase : public ::testing::TestWithParam<PrefixCase> {};

TEST_P(GivenPathBase, PrefixAndTheFolderItImplies) {
  const PrefixCase& c = GetParam();
  const PathBase base = given_path_base(c.root, c.prefix);
  EXPECT_EQ(base.kind, PathBase::Kind::GIVEN);
  EXPECT_EQ(base.prefix, c.kept);
  EXPECT_EQ(base.folder, fs::path(c.folder));
}

// The folder is the root with the prefix cut from its end: "/ci/repo/hw/board" less "hw/board"
// leaves "/ci/repo". "/ci/work" does not end in "boards/main", so the prefix is kept but no folder
// follows from it.
INSTANTIATE_TEST_SUITE_P(
    Table, GivenPathBase,
    ::testing::Values(PrefixCase{"/ci/repo/hw/board", "hw/board", "hw/board", "/ci/repo"},
                      PrefixCase{"/ci/repo/hw/board", "./hw//board/", "hw/board", "/ci/repo"},
                      PrefixCase{"/ci/repo", ".", "", "/ci/repo"},
                      PrefixCase{"/ci/repo", "", "", "/ci/repo"},
                      PrefixCase{"/ci/work", "boards/main", "boards/main", ""}));

TEST(GivenPathBase, RefusesPrefixesOutsideTheRepository) {
  // The last prefix starts inside the repository and leaves it only once the dots are resolved, to
  // "../board".
  for (const char* prefix : {"/abs/board", "../board", "hw/../../board"})
    EXPECT_THROW(given_path_base("/ci/repo", prefix), Error) << prefix;
}

TEST(GateOutcome, WhatBlocks) {
  models::Violation error(models::ViolationFields{
      .check_id = "COVERAGE_GAP", .severity = models::ViolationSeverity::ERROR, .entity_id = "R1"});
  models::Violation warning(models::ViolationFields{.check_id = "ORPHAN_FMEA",
                                                    .severity = models::ViolationSeverity::WARNING,
                                                    .entity_id = "U1"});
  GateOutcome gate;
  gate.verdict = models::GateVerdict::FAIL;
  EXPECT_TRUE(gate.blocks(error));
  EXPECT_FALSE(gate.blocks(warning));
  gate.fail_on_checks = {"ORPHAN_FMEA"};
  EXPECT_TRUE(gate.blocks(warning));
  // Under a WARN verdict even a check named in fail_on_checks does not block.
  gate.verdict = models::GateVerdict::WARN;
  EXPECT_FALSE(gate.blocks(warning));
  gate.waived[error.finding_key] = {"W-2026-001", "why"};
  EXPECT_FALSE(gate.blocks(error));
  EXPECT_EQ(gate.waiver_of(error)->waiver_id, "W-2026-001");
}

}  // namespace
}  // namespace murdal::reporters
