// Connectivity of a real KiCad 6+ schematic (.kicad_sch with its sub-sheets), computed
// the way KiCad computes it: placed symbols with their library pins in exact integer
// coordinates, wires, junctions, labels, power pins, buses and the sheet hierarchy.
// The gate-check service calls it when the proximity reader (netlist.hpp) finds no
// positioned pin in a file that has a `lib_symbols` section.
#pragma once

#include <cstddef>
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

// How a configured schematic was read.
struct SchematicReading {
  std::vector<models::Net> nets;
  std::vector<models::Connection> connections;
  std::size_t components = 0;  // distinct references on the schematic
  std::vector<std::string> warnings;
  std::string sha256;  // of the root file's bytes as read, in lower-case hex
};

// The one reading of a schematic, for the check, inspect, benches and fuzzers, on one read of
// the root file: a file that starts as "(kicad_sch" must be one whole S-expression
// (NetlistParseError naming the file and the line: cut short, unbalanced parentheses); then
// the proximity reader (parse_netlist), then, when that finds no positioned pin on a KiCad 6+
// file, the KiCad reader. A netlist KiCad exported (S-expression or XML) is read as KiCad
// wrote it. Anything else (a board, a project file, a KiCad 5 schematic, a file in which
// no net is found) is refused with NetlistParseError saying what the input takes.
SchematicReading read_schematic(const std::filesystem::path& file, bool include_power_nets);

}  // namespace murdal::adapters
