// Prints the nets the schematic reader finds, one line per net: "NET", the net
// name, then each pin as REF:PIN, tab-separated. bench/kicad_boards.py compares
// them with the nets of the design's board.
#include <iostream>

#include "adapters/kicad_schematic.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: schematic_nets_tool ROOT.kicad_sch\n";
    return 2;
  }
  try {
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
