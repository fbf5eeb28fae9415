/*
 * Checks that a file write either replaces its target completely or leaves it as it was, and that
 * a lock file admits one holder at a time. The write tests compare contents and then list the
 * directory, because a forgotten temporary file would show up only there. The lock tests use a
 * short timeout to tell a held lock from a released one.
 */
#include "platform/atomic_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "../support/temp_files.hpp"
#include "platform/file_lock.hpp"

namespace fs = std::filesystem;
using murdal::FileLock;
using murdal::LockError;
using murdal::testing::read_text;
using murdal::testing::TempDir;
namespace atomic_file = murdal::atomic_file;

namespace {

// Sorted, since directory_iterator promises no order. Names starting with a dot are listed too, so
// hidden leftovers are noticed.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(AtomicFileTest, WritesNewFileOwnerOnlyAndLeavesNothingElse) {
  TempDir dir;
  atomic_file::write(dir.path() / "a.json", "{\n  \"k\": \"Ä—→\"\n}");
  EXPECT_EQ(read_text(dir.path() / "a.json"), "{\n  \"k\": \"Ä—→\"\n}");
  struct stat st {};
  ASSERT_EQ(stat((dir.path() / "a.json").c_str(), &st), 0);
  // The mask keeps just the permission bits; 0600 means that the owner reads and writes and nobody
  // else does either.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"a.json"});
}

TEST(AtomicFileTest, ReplacesExistingFileInOneStep) {
  TempDir dir;
  atomic_file::write(dir.path() / "a.json", "old");
  // The second text is longer than the first and must stand alone, with nothing of "old" left.
  atomic_file::write(dir.path() / "a.json", "new contents");
  EXPECT_EQ(read_text(dir.path() / "a.json"), "new contents");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"a.json"});
}

TEST(AtomicFileTest, FailureRemovesTemporaryFileAndKeepsTarget) {
  TempDir dir;
  // A non-empty directory at the target makes the rename fail, even for root.
  fs::create_directories(dir.path() / "target.json" / "inside");
  EXPECT_THROW(atomic_file::write(dir.path() / "target.json", "data", ".waiver_"),
               atomic_file::FileWriteError);
  // The target is the only name left, so the temporary file was removed even though the rename
  // failed.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"target.json"});
  EXPECT_TRUE(fs::is_directory(dir.path() / "target.json" / "inside"));
}

// Pieces land in order; a producer failing halfway leaves the old target whole.
TEST(AtomicFileTest, PiecesAreJoinedAndAFailingProducerKeepsTheTarget) {
  TempDir dir;
  const fs::path target = dir.path() / "run.json";
  // The callback receives a function and calls it once per piece; four calls here give one file,
  // {"a": 1}.
  atomic_file::write_pieces(target, [](const atomic_file::Pieces& piece) {
    for (const char* p : {"{", "\"a\"", ": 1", "}"}) piece(p);
  });
  EXPECT_EQ(read_text(target), "{\"a\": 1}");
  EXPECT_THROW(atomic_file::write_pieces(target,
                                         [](const atomic_file::Pieces& piece) {
                                           // This piece is handed over before the exception, yet
                                           // it must not reach the target, and the producer's own
                                           // exception must come out to the caller.
                                           piece("{\"half");
                                           throw std::runtime_error("disk on fire");
                                         }),
               std::runtime_error);
  EXPECT_EQ(read_text(target), "{\"a\": 1}");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"run.json"});
}

TEST(AtomicFileTest, MissingDirectoryIsAnErrorNamingThePath) {
  TempDir dir;
  // A plain try block instead of EXPECT_THROW, because the message is examined as well.
  try {
    atomic_file::write(dir.path() / "nope" / "a.json", "x");
    FAIL() << "expected an error";
  } catch (const atomic_file::FileWriteError& e) {
    EXPECT_NE(std::string(e.what()).find("nope"), std::string::npos) << e.what();
  }
  // The write must not create the missing parent directory on its own.
  EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST(AtomicFileTest, CreateDirectoriesMakesAncestorsAndAcceptsExisting) {
  TempDir dir;
  atomic_file::create_directories(dir.path() / "a" / "b" / "c");
  EXPECT_TRUE(fs::is_directory(dir.path() / "a" / "b" / "c"));
  EXPECT_NO_THROW(atomic_file::create_directories(dir.path() / "a" / "b"));
  // The stream is a temporary, so the file is written and closed before the next line runs.
  std::ofstream(dir.path() / "file") << "x";
  // An existing path is accepted only when it is a directory; a regular file in its place is an
  // error.
  EXPECT_THROW(atomic_file::create_directories(dir.path() / "file"), atomic_file::FileWriteError);
}

TEST(FileLockTest, SecondHolderWaitsThenTimesOut) {
  TempDir dir;
  const fs::path lock_file = dir.path() / ".lock";
  // Held through a pointer so that reset() can release it at a chosen moment.
  auto first = std::make_unique<FileLock>(lock_file);
  // flock belongs to the open file, so another thread is shut out as well.
  std::thread other(
      [&] { EXPECT_THROW(FileLock(lock_file, std::chrono::milliseconds(50)), LockError); });
  // Joining before the release makes sure the whole 50 ms attempt ran while the first lock was
  // held.
  other.join();
  first.reset();
  // The same attempt succeeds now, so the earlier failure came from the holder and the file left
  // behind doesn't block.
  EXPECT_NO_THROW(FileLock(lock_file, std::chrono::milliseconds(50)));
}

TEST(FileLockTest, MovedLockIsReleasedOnce) {
  TempDir dir;
  const fs::path lock_file = dir.path() / ".lock";
  {
    // Three objects pass one lock along, and all three destructors run at the end of the block.
    // The moved-from ones must own nothing by then, and the last must let go.
    FileLock a(lock_file);
    FileLock b(std::move(a));
    FileLock c = std::move(b);
  }
  EXPECT_NO_THROW(FileLock(lock_file, std::chrono::milliseconds(50)));
}

TEST(FileLockTest, UnopenableLockFileIsAnError) {
  TempDir dir;
  // The parent directory doesn't exist, so the lock file can't be created; this must fail at once
  // as a LockError.
  EXPECT_THROW(FileLock(dir.path() / "missing" / ".lock"), LockError);
}

}  // namespace
