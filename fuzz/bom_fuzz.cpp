// BOM reader on arbitrary bytes: through a file (decoding, line ends) and as
// raw text. Reader errors are expected; anything else is a finding.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "adapters/bom.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    murdal::adapters::parse_bom_text(bytes);
  } catch (const murdal::Error&) {
  }
  static const auto scratch_file = murdal::fuzz::scratch_path("murdal_bom_fuzz_", ".csv");
  murdal::fuzz::write_bytes(scratch_file, bytes);
  // The standard reading and the check's reading, both through the one reader.
  for (bool standard : {true, false}) {
    try {
      auto reading = murdal::adapters::read_bom(scratch_file, {}, {.standard = standard});
      for (const auto& c : reading.components)
        if (c.reference.empty() || c.id != c.reference) __builtin_trap();
      if (reading.sha256.size() != 64) __builtin_trap();
    } catch (const murdal::Error&) {
    }
  }
  return 0;
}
