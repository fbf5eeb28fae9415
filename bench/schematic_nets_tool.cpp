// Prints the nets the schematic reader finds, one line per net: "NET", the net
// name, then each pin as REF:PIN, tab-separated. bench/kicad_boards.py compares
// them with the nets of the design's board. With --bom it prints the components
// the schematic gives as the BOM instead, one line each: "PART", reference,
// value, footprint.
#include <iostream>
#include <string>

#include "adapters/kicad_schematic.hpp"

int main(int argc, char** argv) {
  const bool bom = argc == 3 && std::string(argv[1]) == "--bom";
  if (argc != 2 && !bom) {
    std::cerr << "usage: schematic_nets_tool [--bom] ROOT.kicad_sch\n";
    return 2;
  }
  try {
    if (bom) {
      const auto reading = murdal::adapters::read_schematic_bom(argv[2], {});
      for (const auto& c : reading.components) {
        std::cout << "PART\t" << c.reference << '\t' << c.value << '\t' << c.footprint << '\n';
      }
      return 0;
    }
    const auto schematic = murdal::adapters::read_kicad_schematic(argv[1], true);
    for (const auto& net : schematic.nets) {
      std::cout << "NET\t" << net.name;
      for (const auto& [reference, pin] : net.pins) std::cout << '\t' << reference << ':' << pin;
      std::cout << '\n';
    }
  } catch (const std::exception& e) {
    std::cerr << "error: " << e.what() << '\n';
    return 1;
  }
}
