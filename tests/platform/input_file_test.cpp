/*
 * Checks two limits that last as long as an object lives: Confinement keeps file reads inside one
 * folder, and LockWaitLimit cuts short the wait for a FileLock. Within a confinement, read_bytes,
 * read_regular_file and check_confined throw OutsideProjectError for a path that really leads
 * elsewhere, while other threads read freely. A wait that runs out throws LockTimeoutError, and
 * the limit object remembers it.
 */
#include "platform/input_file.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

#include "../support/temp_files.hpp"
#include "platform/file_lock.hpp"

namespace fs = std::filesystem;
using murdal::testing::TempDir;
using murdal::testing::write_text;
namespace input_file = murdal::input_file;

namespace {

// Confined, only files whose real path lies inside the folder are read, by
// every read of the module; the same reads are free outside the confinement.
TEST(InputFileConfinement, RefusesWhatLiesOutsideTheFolder) {
  TempDir root;
  const fs::path project = root.path() / "project";
  write_text(project / "bom.csv", "inside");
  write_text(project / "sheets" / "part.kicad_sch", "inside");
  write_text(root.path() / "secret.csv", "outside");
  fs::create_symlink(root.path() / "secret.csv", project / "link.csv");
  // This link leads back to the parent folder, so project/up/secret.csv looks local and is not. In
  // contrast, sheets/../bom.csv contains dots but ends inside, so only the resolved path can
  // decide.
  fs::create_directory_symlink(root.path(), project / "up");
  struct Case {
    fs::path path;
    bool readable;
  };
  const Case cases[] = {
      {project / "bom.csv", true},
      {project / "sheets" / ".." / "bom.csv", true},
      {project / "sheets" / "part.kicad_sch", true},
      {project / ".." / "secret.csv", false},
      {root.path() / "secret.csv", false},
      {project / "link.csv", false},
      {project / "up" / "secret.csv", false},
  };
  {
    input_file::Confinement confined(project);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.path.string());
      if (c.readable) {
        EXPECT_EQ(input_file::read_bytes(c.path, 100), "inside");
      } else {
        EXPECT_THROW(input_file::read_bytes(c.path, 100), input_file::OutsideProjectError);
        EXPECT_THROW(input_file::read_regular_file(c.path, 100, [](std::string_view) {}),
                     input_file::OutsideProjectError);
        EXPECT_THROW(input_file::check_confined(c.path), input_file::OutsideProjectError);
      }
    }
    // A missing file inside the folder keeps its own error, so callers can tell absent from
    // forbidden.
    EXPECT_THROW(input_file::read_bytes(project / "missing.csv", 100), murdal::FileNotFoundError);
    // Another thread is not confined.
    std::thread other(
        [&] { EXPECT_EQ(input_file::read_bytes(project / "link.csv", 100), "outside"); });
    other.join();
  }
  EXPECT_EQ(input_file::read_bytes(project / "link.csv", 100), "outside");
}

TEST(LockWaitLimitTest, ShortensWaitsOnItsThreadAndTellsATimeOut) {
  TempDir dir;
  const fs::path lock_file = dir.path() / ".lock";
  // Taken before the second thread starts and held until after the join, so that thread's attempt
  // can only time out.
  murdal::FileLock held(lock_file);
  std::thread other([&] {
    murdal::LockWaitLimit limit(std::chrono::milliseconds(50));
    EXPECT_FALSE(limit.timed_out());
    EXPECT_THROW(murdal::FileLock{lock_file}, murdal::LockTimeoutError);
    EXPECT_TRUE(limit.timed_out());
  });
  other.join();
}

}  // namespace
