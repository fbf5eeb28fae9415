/*
 * Reads input files whole, in chunks or into a SHA-256, under a byte limit and an optional
 * per-thread folder confinement. Both readers open first and then run their checks on the open
 * descriptor: confinement, file type, reported size. Content is read only after these pass, and
 * the limit is applied again to the bytes that arrive. Confinement sets the folder that the
 * check_confined functions compare against and restores the earlier one when it ends.
 */
#include "platform/input_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>

#include "platform/digest.hpp"

namespace murdal::input_file {

namespace {

[[noreturn]] void throw_read_error(const std::filesystem::path& path, int err) {
  throw Error("Cannot read " + path.string() + ": " + std::strerror(err));
}

// A large buffer asks for huge pages before it is first touched: a fresh small page costs
// more to fault in than to fill. Only a hint; without huge pages nothing changes.
void advise_huge_pages(char* data, std::size_t size) {
#if defined(MADV_HUGEPAGE)
  constexpr std::size_t kLarge = std::size_t{4} << 20;
  constexpr std::uintptr_t kPage = 4096;
  if (size < kLarge) return;
  // Rounds the start up and the end down to page bounds, since madvise needs an aligned start and
  // the advice must not reach past the buffer. An address of 4100 becomes 8192.
  auto begin = (reinterpret_cast<std::uintptr_t>(data) + kPage - 1) & ~(kPage - 1);
  auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(kPage - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)data, (void)size;
#endif
}

thread_local std::filesystem::path confined_to;  // canonical; empty when not confined

// Compares whole path components, not characters: /a/bc is not inside /a/b, while /a/b itself is.
// Both paths must already be free of links and "..", or the comparison means nothing.
bool inside(const std::filesystem::path& root, const std::filesystem::path& real) {
  auto [root_end, rest] = std::mismatch(root.begin(), root.end(), real.begin(), real.end());
  return root_end == root.end();
}

[[noreturn]] void refuse_outside(const std::filesystem::path& path) {
  throw OutsideProjectError("Refusing to read " + path.string() +
                            ": it lies outside the project folder " + confined_to.string() +
                            " (inputs are confined to it)");
}

}  // namespace

// An inner Confinement replaces the outer folder for this thread until it is destroyed; the two
// are not combined.
Confinement::Confinement(const std::filesystem::path& folder) : previous_(confined_to) {
  std::error_code ec;
  std::filesystem::path real = std::filesystem::canonical(folder, ec);
  // A folder that cannot be resolved still gives a non-empty path, because an empty one would
  // switch confinement off.
  confined_to = ec ? std::filesystem::absolute(folder).lexically_normal() : real;
}

Confinement::~Confinement() { confined_to = previous_; }

void check_confined(int fd, const std::filesystem::path& path) {
  if (confined_to.empty()) return;
  std::error_code ec;
  // The open file itself, so a link swapped after a check cannot lead elsewhere.
  const auto real = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
  // A descriptor whose path cannot be read back is refused, not let through.
  if (ec || !inside(confined_to, real)) refuse_outside(path);
}

// Works on the name alone, without opening anything. The resolution accepts a path whose last
// parts do not exist yet, so a missing file inside the folder passes.
void check_confined(const std::filesystem::path& path) {
  if (confined_to.empty()) return;
  std::error_code ec;
  const auto real = std::filesystem::weakly_canonical(std::filesystem::absolute(path), ec);
  if (ec || !inside(confined_to, real)) refuse_outside(path);
}

std::string read_bytes(const std::filesystem::path& path, std::size_t max_bytes) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) throw FileNotFoundError(path.string());
  // Non-blocking open and a type check: a FIFO, a device or /dev/stdin named
  // as an input is refused instead of hanging or reading without end.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw_read_error(path, errno);
  const std::unique_ptr<const int, void (*)(const int*)> closer(&fd,
                                                                [](const int* f) { ::close(*f); });
  check_confined(fd, path);
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw_read_error(path, errno);
  if (S_ISDIR(st.st_mode)) throw_read_error(path, EISDIR);
  if (!S_ISREG(st.st_mode)) throw Error("Cannot read " + path.string() + ": not a regular file");

  // Straight into the result, sized by the reported size but not trusting
  // it: a file may grow while read.
  auto too_large = [&] {
    return FileTooLargeError(path.string() + " is larger than " + std::to_string(max_bytes) +
                             " bytes");
  };
  const auto size = static_cast<std::uintmax_t>(st.st_size);
  if (size > max_bytes) throw too_large();
  std::string bytes;
  // Reserving allocates without filling, so the huge page advice lands before resize writes zeros
  // to the pages.
  bytes.reserve(static_cast<std::size_t>(size) + 1);
  advise_huge_pages(bytes.data(), bytes.capacity());
  // For a file of 100 bytes the buffer holds 101: one read can fill 100, and the next returns 0
  // with room left, so the buffer never grows.
  bytes.resize(static_cast<std::size_t>(size) + 1);  // + 1 to see the end in one pass
  std::size_t used = 0;
  while (true) {
    if (used == bytes.size()) {
      if (used > max_bytes) throw too_large();
      // Reached only when the file outgrew its reported size. The cap of one byte past the limit
      // is enough to prove an excess: with a limit of 150, a buffer of 101 grows to 151, and
      // filling that throws.
      bytes.resize(std::min(bytes.size() * 2, max_bytes + 1));
    }
    const ssize_t got = ::read(fd, bytes.data() + used, bytes.size() - used);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw_read_error(path, errno);
    }
    if (got == 0) break;
    used += static_cast<std::size_t>(got);
  }
  if (used > max_bytes) throw too_large();
  bytes.resize(used);
  return bytes;
}

ReadError::ReadError(const std::filesystem::path& path, int error_number)
    : Error("Cannot read " + path.string() + ": " + std::strerror(error_number)),
      error_number_(error_number) {}

// Each chunk views a buffer that the next read overwrites, so on_chunk must copy what it keeps. A
// file that grows past the limit throws after earlier chunks were delivered, so a caller must
// discard partial results on an exception. Without follow_link, a symbolic link as the last path
// component fails to open.
void read_regular_file(const std::filesystem::path& path, std::size_t max_bytes,
                       const std::function<void(std::string_view)>& on_chunk, bool follow_link) {
  const int fd =
      ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (follow_link ? 0 : O_NOFOLLOW));
  if (fd < 0) throw ReadError(path, errno);
  const std::unique_ptr<const int, void (*)(const int*)> closer(&fd,
                                                                [](const int* f) { ::close(*f); });
  check_confined(fd, path);
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw ReadError(path, errno);
  if (S_ISDIR(st.st_mode)) throw ReadError(path, EISDIR);
  if (!S_ISREG(st.st_mode)) throw ReadError(path, EINVAL);
  if (static_cast<std::size_t>(st.st_size) > max_bytes) throw ReadError(path, EFBIG);

  char buf[65536];
  std::size_t total = 0;
  while (true) {
    const ssize_t got = ::read(fd, buf, sizeof buf);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw ReadError(path, errno);
    }
    if (got == 0) break;
    total += static_cast<std::size_t>(got);
    if (total > max_bytes) throw ReadError(path, EFBIG);  // grew while read
    on_chunk(std::string_view(buf, static_cast<std::size_t>(got)));
  }
}

// An absolute configured path ignores the project root. Nothing is checked here; confinement
// applies when the file is opened.
std::filesystem::path resolve_input_path(const std::filesystem::path& project_root,
                                         const std::string& configured_path) {
  std::filesystem::path p(configured_path);
  return p.is_absolute() ? p : project_root / p;
}

std::string compute_file_hash(const std::filesystem::path& filepath) {
  std::error_code ec;
  // A missing file hashes to "", which no real digest equals, while a file that exists but cannot
  // be read throws ReadError.
  if (!std::filesystem::exists(filepath, ec)) return "";
  digest::Sha256 sha;
  read_regular_file(filepath, std::numeric_limits<std::size_t>::max(),
                    [&](std::string_view chunk) { sha.update(chunk.data(), chunk.size()); });
  return sha.hex_digest();
}

}  // namespace murdal::input_file
