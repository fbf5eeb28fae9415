#include "platform/input_file.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace murdal::input_file {

namespace {

[[noreturn]] void throw_read_error(const std::filesystem::path& path, int err) {
  throw Error("Cannot read " + path.string() + ": " + std::strerror(err));
}

}  // namespace

std::string read_bytes(const std::filesystem::path& path, std::size_t max_bytes) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) throw FileNotFoundError(path.string());
  if (std::filesystem::is_directory(path, ec)) throw_read_error(path, EISDIR);

  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                       &std::fclose);
  if (!file) throw_read_error(path, errno);

  // Read in chunks rather than trusting the reported size: devices and pipes
  // report none.
  std::string bytes;
  if (auto size = std::filesystem::file_size(path, ec); !ec && size <= max_bytes)
    bytes.reserve(static_cast<std::size_t>(size));
  char chunk[1 << 16];
  while (true) {
    std::size_t got = std::fread(chunk, 1, sizeof chunk, file.get());
    if (got > 0) {
      if (bytes.size() + got > max_bytes)
        throw FileTooLargeError(path.string() + " is larger than " + std::to_string(max_bytes) +
                                " bytes");
      bytes.append(chunk, got);
    }
    if (got < sizeof chunk) {
      if (std::ferror(file.get())) throw_read_error(path, errno);
      break;
    }
  }
  return bytes;
}

}  // namespace murdal::input_file
