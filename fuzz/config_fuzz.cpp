// Configuration loader on arbitrary bytes: as text and through a file (size
// cap, UTF-8 check). Config errors are expected; anything else is a finding.
#include <cstdint>
#include <string>
#include <string_view>

#include "config/loader.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    murdal::config::parse_config_text(text, "fuzz.yml");
  } catch (const murdal::Error&) {
  }
  static const auto scratch_file = murdal::fuzz::scratch_path("murdal_config_fuzz_", ".yml");
  murdal::fuzz::write_bytes(scratch_file, text);
  try {
    murdal::config::Config config = murdal::config::load_config(scratch_file);
    if (config.gate.warn_score >= config.gate.pass_score) __builtin_trap();  // validated
  } catch (const murdal::Error&) {
  }
  return 0;
}
