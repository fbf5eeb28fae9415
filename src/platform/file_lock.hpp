// An exclusive advisory lock on a lock file (flock), held for the duration of
// one read-modify-write of a state directory, so that several processes writing
// to one project never lose each other's records. flock
// locks belong to the open file, so they also exclude threads of one process,
// and the kernel drops them when a holder dies. Readers take no lock.
#pragma once

#include <chrono>
#include <filesystem>

#include "platform/error.hpp"

namespace murdal {

class LockError : public Error {
 public:
  using Error::Error;
};

class FileLock {
 public:
  static constexpr std::chrono::milliseconds DEFAULT_TIMEOUT{30000};

  // Creates the lock file when missing (its directory must exist) and waits
  // until the lock is ours. Throws LockError when it cannot be opened or is
  // still held by another after `timeout`.
  explicit FileLock(const std::filesystem::path& lock_file,
                    std::chrono::milliseconds timeout = DEFAULT_TIMEOUT);
  ~FileLock();

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  void release() noexcept;
  int fd_ = -1;
};

}  // namespace murdal
