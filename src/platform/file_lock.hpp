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

// The lock stayed held by another for the whole wait.
class LockTimeoutError : public LockError {
 public:
  using LockError::LockError;
};

// While it lives, every FileLock taken on this thread waits at most `limit`:
// the server gives up on a busy project while its caller is still waiting,
// and tells a busy project from a failure by timed_out() whatever the caller
// made of the error.
class LockWaitLimit {
 public:
  explicit LockWaitLimit(std::chrono::milliseconds limit);
  ~LockWaitLimit();
  LockWaitLimit(const LockWaitLimit&) = delete;
  LockWaitLimit& operator=(const LockWaitLimit&) = delete;

  // A lock wait on this thread ran out since this limit was set.
  bool timed_out() const;

 private:
  std::chrono::milliseconds previous_;
  bool previous_timed_out_;
};

class FileLock {
 public:
  static constexpr std::chrono::milliseconds DEFAULT_TIMEOUT{30000};

  // Creates the lock file when missing (its directory must exist) and waits
  // until the lock is ours. Throws LockError when it cannot be opened or is
  // still held by another after `timeout` (LockTimeoutError).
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
