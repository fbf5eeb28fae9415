// Schematic netlist reader on arbitrary bytes: through a file (decoding, line
// ends) and as raw text. Reader errors (including a coordinate that is no
// number) are expected; anything else is a finding.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "adapters/kicad_schematic.hpp"
#include "adapters/netlist.hpp"
#include "fuzz_support.hpp"

namespace {

// Every connection joins two different references of its net.
void check(const murdal::adapters::NetlistResult& result) {
  for (const auto& c : result.connections) {
    if (c.from_ref == c.to_ref) __builtin_trap();
    bool found = false;
    for (const auto& net : result.nets) found = found || net.name == c.net_name;
    if (!found) __builtin_trap();
  }
  for (const auto& net : result.nets)
    if (net.pins.empty()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    check(murdal::adapters::parse_netlist_text(bytes));
  } catch (const murdal::Error&) {
  }
  static const auto scratch_file = murdal::fuzz::scratch_path("murdal_netlist_fuzz_", ".kicad_sch");
  murdal::fuzz::write_bytes(scratch_file, bytes);
  try {
    auto result = murdal::adapters::parse_netlist(scratch_file);
    check(result);
    murdal::adapters::get_connected_refs(result.connections);
  } catch (const murdal::Error&) {
  }
  // The check's reading of a configured schematic.
  try {
    auto reading = murdal::adapters::read_schematic(scratch_file, false);
    check({reading.nets, reading.connections, 0});
  } catch (const murdal::Error&) {
  }
  return 0;
}
