// Scratch files for the fuzz targets that hand their input to a reader
// through the file system.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace murdal::fuzz {

// A file in the temp folder private to this process: <prefix><pid><suffix>.
inline std::filesystem::path scratch_path(const std::string& prefix, const std::string& suffix) {
  return std::filesystem::temp_directory_path() / (prefix + std::to_string(getpid()) + suffix);
}

// Replaces the file's contents; a harness that cannot write stops at once.
inline void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) __builtin_trap();
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

}  // namespace murdal::fuzz
