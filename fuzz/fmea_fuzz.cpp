// libFuzzer target: any bytes, saved as an .xlsx file, must give FMEA items or
// an FmeaParseError; never a crash, a hang or unbounded memory.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "adapters/fmea.hpp"
#include "parsers/fmea_excel.hpp"

namespace {

const std::filesystem::path& input_path() {
  static const std::filesystem::path path =
      std::filesystem::temp_directory_path() /
      ("murdal-fmea-fuzz-" + std::to_string(getpid()) + ".xlsx");
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  {
    std::ofstream out(input_path(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  try {
    // The second entry point reads one column more; both share all other code.
    if (size % 2 == 0)
      murdal::adapters::parse_fmea(input_path());
    else
      murdal::parsers::parse_fmea_excel(input_path());
  } catch (const murdal::adapters::FmeaParseError&) {
  }
  return 0;
}
