// libFuzzer target: any bytes, saved as an .xlsx file, must give FMEA items or
// an FmeaParseError (or a limit passed); never a crash, a hang or unbounded memory.
#include <cstddef>
#include <cstdint>
#include <string>

#include "adapters/fmea.hpp"
#include "fuzz_support.hpp"
#include "parsers/fmea_excel.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto input_path = murdal::fuzz::scratch_path("murdal-fmea-fuzz-", ".xlsx");
  murdal::fuzz::write_bytes(input_path, {reinterpret_cast<const char*>(data), size});
  try {
    // The standard reading (with the requirement column, as the second entry point reads it)
    // and the check's reading, both through the one reader.
    if (size % 2 == 0)
      murdal::adapters::read_fmea(input_path, {});
    else
      murdal::parsers::parse_fmea_excel(input_path);
  } catch (const murdal::adapters::FmeaParseError&) {
  } catch (const murdal::LimitExceededError&) {
  }
  return 0;
}
