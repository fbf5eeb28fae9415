// BOM reader on arbitrary bytes: through a file (decoding, line ends) and as
// raw text. Reader errors are expected; anything else is a finding.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "adapters/bom.hpp"

namespace {

const std::filesystem::path& scratch_file() {
  static const std::filesystem::path path =
      std::filesystem::temp_directory_path() /
      ("murdal_bom_fuzz_" + std::to_string(getpid()) + ".csv");
  return path;
}

void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) __builtin_trap();
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    murdal::adapters::parse_bom_text(bytes);
  } catch (const murdal::Error&) {
  }
  write_bytes(scratch_file(), bytes);
  try {
    auto components = murdal::adapters::parse_bom(scratch_file());
    for (const auto& c : components)
      if (c.reference.empty() || c.id != c.reference) __builtin_trap();
  } catch (const murdal::Error&) {
  }
  return 0;
}
