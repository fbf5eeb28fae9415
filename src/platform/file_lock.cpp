/*
 * Takes an exclusive flock by trying without blocking and sleeping between tries until a deadline.
 * The deadline uses the smaller of the caller's timeout and a per-thread limit that LockWaitLimit
 * sets and later restores. A wait that runs out also sets a per-thread flag, so an enclosing
 * LockWaitLimit can report it even if the exception was swallowed. LockWaitLimit objects must end
 * in reverse order of creation, since each puts back the values it found.
 */
#include "platform/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

namespace murdal {

namespace {

std::string describe(const std::filesystem::path& path, int err) {
  return path.string() + ": " + std::strerror(err);
}

thread_local std::chrono::milliseconds wait_limit = std::chrono::milliseconds::max();
thread_local bool wait_timed_out = false;

}  // namespace

LockWaitLimit::LockWaitLimit(std::chrono::milliseconds limit)
    : previous_(wait_limit), previous_timed_out_(wait_timed_out) {
  // A nested limit can only shorten the wait: 2000 ms inside 500 ms stays 500 ms.
  wait_limit = std::min(limit, wait_limit);
  wait_timed_out = false;
}

LockWaitLimit::~LockWaitLimit() {
  wait_limit = previous_;
  // A timeout seen in the nested scope stays visible to the enclosing one.
  wait_timed_out = previous_timed_out_ || wait_timed_out;
}

bool LockWaitLimit::timed_out() const { return wait_timed_out; }

FileLock::FileLock(const std::filesystem::path& lock_file, std::chrono::milliseconds timeout) {
  fd_ = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd_ < 0) throw LockError("Cannot open lock file " + describe(lock_file, errno));

  // Poll rather than block so that a stuck holder ends in an error, not a hang.
  const auto deadline = std::chrono::steady_clock::now() + std::min(timeout, wait_limit);
  auto pause = std::chrono::microseconds(200);
  while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    if (err == EINTR) continue;
    if (err != EWOULDBLOCK) {
      // A throwing constructor runs no destructor, so the descriptor must be closed here.
      release();
      throw LockError("Cannot lock " + describe(lock_file, err));
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      release();
      wait_timed_out = true;
      throw LockTimeoutError("Timed out waiting for the lock on " + lock_file.string() +
                             " (another process is writing)");
    }
    std::this_thread::sleep_for(pause);
    // Doubles from 200 us; after 12800 us the cap of 20000 us applies.
    pause = std::min(pause * 2, std::chrono::microseconds(20000));
  }
}

FileLock::~FileLock() { release(); }

FileLock::FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

void FileLock::release() noexcept {
  if (fd_ >= 0) {
    ::close(fd_);  // closing the last descriptor drops the flock
    fd_ = -1;
  }
}

}  // namespace murdal
