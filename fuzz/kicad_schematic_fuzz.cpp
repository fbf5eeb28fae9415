// Fuzz target for the KiCad schematic reader. The input is split at "\n@@@\n" into a root
// file and up to three sheet files (a.kicad_sch, b.kicad_sch, c.kicad_sch) in a private
// folder, so hierarchies, shared sheets and recursion are reachable. Any outcome but a
// clean result or NetlistParseError / FileNotFoundError is a finding.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "adapters/kicad_schematic.hpp"
#include "adapters/sexpr.hpp"

namespace fs = std::filesystem;

namespace {

const fs::path& folder() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("murdal_kicad_fuzz_" + std::to_string(getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  try {
    murdal::adapters::sexpr::Document::parse(std::string(input));
  } catch (const murdal::adapters::sexpr::SyntaxError&) {
  }

  const char* names[] = {"root.kicad_sch", "a.kicad_sch", "b.kicad_sch", "c.kicad_sch"};
  for (const char* name : names) fs::remove(folder() / name);
  std::size_t part = 0;
  while (part < 4) {
    std::size_t cut = input.find("\n@@@\n");
    std::ofstream(folder() / names[part], std::ios::binary) << input.substr(0, cut);
    ++part;
    if (cut == std::string_view::npos) break;
    input.remove_prefix(cut + 5);
  }
  for (bool power : {false, true}) {
    try {
      murdal::adapters::read_kicad_schematic(folder() / "root.kicad_sch", power);
    } catch (const murdal::adapters::NetlistParseError&) {
    } catch (const murdal::FileNotFoundError&) {
    }
  }
  murdal::adapters::looks_like_kicad6_schematic(folder() / "root.kicad_sch");
  return 0;
}
