// Connectivity of a real KiCad 6+ schematic (.kicad_sch with its sub-sheets), computed
// the way KiCad computes it: placed symbols with their library pins in exact integer
// coordinates, wires, junctions, labels, power pins, buses and the sheet hierarchy.
// The gate-check service calls it when the proximity reader (netlist.hpp) finds no
// positioned pin in a file that has a `lib_symbols` section.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "adapters/netlist.hpp"
#include "models/canonical.hpp"

namespace murdal::adapters {

struct KicadBomLine {
  std::string reference;
  std::string value;
  std::string footprint;
  bool in_bom = true;
  bool on_board = true;
};

struct KicadSchematic {
  // Every net with at least one pin, in plain string order of the names; pins of
  // `#` references and of `(on_board no)` symbols are left out.
  std::vector<models::Net> nets;
  // For each net's distinct references in plain string order, one connection per pair.
  // Power nets yield none unless asked for.
  std::vector<models::Connection> connections;
  // One line per reference (not `#`), in plain string order.
  std::vector<KicadBomLine> bom;
  // Names of the nets driven by power pins (GND, +3V3, ...).
  std::vector<std::string> power_nets;
};

// Reads a root schematic and its sub-sheets (paths relative to the sheet that names them).
// Throws FileNotFoundError for a missing root file and NetlistParseError for a file that
// is not a KiCad schematic, a missing sub-sheet file or a sheet recursion.
KicadSchematic read_kicad_schematic(const std::filesystem::path& root_file,
                                    bool include_power_nets);

// The same, shaped as the proximity reader's result (positioned_pin_count stays 0).
NetlistResult read_kicad_connectivity(const std::filesystem::path& root_file,
                                      bool include_power_nets);

// True when the file is a KiCad schematic with a `lib_symbols` section (KiCad 6 and later).
// Never throws; unreadable or malformed files answer false.
bool looks_like_kicad6_schematic(const std::filesystem::path& file);

// The connections of a configured schematic as the gate check reads them, on one read of
// the file: require_whole_schematic, then the proximity reader (parse_netlist), then, when
// that finds no positioned pin on a KiCad 6+ file, the KiCad reader. Gives what those calls
// in that order give (errors included). `sha256` receives the hash of the bytes read.
NetlistResult read_schematic_connections(const std::filesystem::path& file, bool include_power_nets,
                                         std::string* sha256 = nullptr);

// Throws NetlistParseError naming the file and the line when a file that starts as a KiCad
// schematic, "(kicad_sch", is not one whole S-expression (cut short, unbalanced
// parentheses): the older proximity reader would take whatever it finds in it.
void require_whole_schematic(const std::filesystem::path& file);

}  // namespace murdal::adapters
