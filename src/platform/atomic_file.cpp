/*
 * Replaces a file in one step. write_pieces creates a uniquely named temporary, hands the producer
 * a callback that appends to it, then flushes, closes, renames over the target and flushes the
 * directory, in that order. write takes the same path with a single piece. The temporary sits in
 * the target's own directory because rename cannot cross file systems.
 */
#include "platform/atomic_file.hpp"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace murdal::atomic_file {

namespace fs = std::filesystem;

namespace {

constexpr int kMaxNameAttempts = 100;

[[noreturn]] void fail(const std::string& what, const fs::path& path, int err) {
  throw FileWriteError(what + " " + path.string() + ": " + std::strerror(err));
}

std::string random_part() {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789_";
  constexpr std::size_t kSize = sizeof(kAlphabet) - 1;
  unsigned char bytes[8];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    std::random_device rd;
    for (auto& b : bytes) b = static_cast<unsigned char>(rd());
  }
  std::string out;
  // The alphabet has 37 characters, so a byte of 40 picks index 3, 'd'. The slight bias of the
  // remainder is harmless: names need only be unlikely to collide, and O_EXCL settles the rest.
  for (unsigned char b : bytes) out += kAlphabet[b % kSize];
  return out;
}

// Opens a new temporary file beside the target; O_EXCL guarantees no existing
// file (or planted symlink) is reused.
int create_temp_file(const fs::path& dir, std::string_view prefix, fs::path& temp_path) {
  for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
    temp_path = dir / (std::string(prefix) + random_part() + ".tmp");
    int fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) return fd;
    // Only a name already taken is worth another try; a missing directory or denied permission
    // would fail the same way each time.
    if (errno != EEXIST) fail("Cannot create temporary file for", temp_path, errno);
  }
  fail("Cannot create temporary file in", dir, EEXIST);
}

void write_all(int fd, std::string_view bytes, const fs::path& path) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("Cannot write", path, errno);
    }
    // write may accept fewer bytes than asked, so the loop goes on with the rest.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void fsync_fd(int fd, const fs::path& path) {
  while (::fsync(fd) != 0) {
    if (errno == EINTR) continue;
    // Some file systems cannot sync directories; that is no write failure.
    if (errno == EINVAL) return;
    fail("Cannot flush", path, errno);
  }
}

}  // namespace

void sync_directory(const fs::path& dir) {
  const fs::path target = dir.empty() ? fs::path(".") : dir;
  int fd = ::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) fail("Cannot open directory", target, errno);
  try {
    fsync_fd(fd, target);
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
}

void create_directories(const fs::path& dir) {
  // Find the missing ancestors, create them outermost first, and flush each
  // parent so the new entry survives a power loss.
  std::vector<fs::path> missing;
  // Walks upwards and stops at the first existing ancestor, or at an empty path for a relative
  // one. With only a present, a/b/c collects a/b/c and then a/b, hence the reverse loop below.
  for (fs::path p = dir; !p.empty() && !fs::exists(p); p = p.parent_path()) {
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    std::error_code ec;
    fs::create_directory(*it, ec);
    if (ec) throw FileWriteError("Cannot create directory " + it->string() + ": " + ec.message());
    sync_directory(it->parent_path());
  }
  // Catches the case where the path exists but is a regular file, which the walk above takes as
  // present.
  if (!fs::is_directory(dir)) fail("Cannot create directory", dir, ENOTDIR);
}

void write(const fs::path& target, std::string_view bytes, std::string_view temp_prefix) {
  write_pieces(
      target, [&](const Pieces& piece) { piece(bytes); }, temp_prefix);
}

void write_pieces(const fs::path& target, const std::function<void(const Pieces&)>& produce,
                  std::string_view temp_prefix) {
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  fs::path temp_path;
  int fd = create_temp_file(dir, temp_prefix, temp_path);
  try {
    produce([&](std::string_view bytes) { write_all(fd, bytes, temp_path); });
    fsync_fd(fd, temp_path);
    int rc = ::close(fd);
    // Cleared before the result is checked, so the handler below cannot close the same number
    // twice; by then it might belong to another thread's file.
    fd = -1;
    if (rc != 0) fail("Cannot write", temp_path, errno);
    if (::rename(temp_path.c_str(), target.c_str()) != 0) fail("Cannot replace", target, errno);
  } catch (...) {
    if (fd >= 0) ::close(fd);
    ::unlink(temp_path.c_str());  // best effort; the old target is untouched
    throw;
  }
  // Outside the try block because the temporary name is gone once the rename has succeeded.
  sync_directory(dir);
}

}  // namespace murdal::atomic_file
