// Connectivity of a real KiCad 6+ schematic (.kicad_sch with its sub-sheets), computed
// the way KiCad computes it: placed symbols with their library pins in exact integer
// coordinates, wires, junctions, labels, power pins, buses and the sheet hierarchy.
// The gate-check service calls it when the proximity reader (netlist.hpp) finds no
// positioned pin in a file that has a `lib_symbols` section.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "adapters/bom.hpp"
#include "adapters/netlist.hpp"
#include "models/canonical.hpp"

namespace murdal::adapters {

struct KicadBomLine {
  std::string reference;
  std::string value;
  std::string footprint;
  bool in_bom = true;
  bool on_board = true;
  bool dnp = false;    // (dnp yes), or a DNP field that says so
  bool power = false;  // a power or flag symbol
  // The symbol's other fields as written ("MPN", "Manufacturer", ...), non-empty ones only.
  std::vector<std::pair<std::string, std::string>> fields;
  std::filesystem::path sheet;  // the file of the sheet that places it
  std::size_t line = 0;         // of the symbol in that file, from 1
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

// One sheet instance of a KiCad 6+ schematic's hierarchy, for drawing it and finding things on it.
struct SchematicSheet {
  std::string path;    // "/" for the root, else "/<sheet uuid>/<sheet uuid>" from the root down
  std::string name;    // the sheet's name; "" for the root
  std::string parent;  // the parent's path; "" for the root
  std::filesystem::path file;
  std::string page;                     // its page number as KiCad numbers it
  std::vector<std::string> references;  // placed here (not `#`), in plain string order, once each
  std::vector<std::string> nets;        // of the pins placed here, in plain string order
};

// A placed symbol of one sheet instance as that instance sees it.
struct SheetSymbol {
  std::string uuid;
  std::string reference;
  int unit = 1;
};

// A connection point of one sheet instance (a wire end, pin end, label, junction, sheet pin),
// in counts of 0.0001 mm, with the name of its net.
struct NetPoint {
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::string net;
};

struct SheetConnectivity {
  std::vector<SheetSymbol> symbols;
  std::vector<NetPoint> points;  // only points on a net with a pin
};

struct SchematicSheets {
  std::vector<SchematicSheet> sheets;  // the root first, then depth-first in file order
  // Per sheet, in the same order: the symbols of every sheet, the points of the one asked for.
  std::vector<SheetConnectivity> connectivity;
  // One line per reference (not `#`), in plain string order, as read_kicad_schematic gives.
  std::vector<KicadBomLine> parts;
};

// The hierarchy of a root schematic, with its nets computed as read_kicad_schematic does
// (power nets included) and each sheet's symbols as that instance names them. With
// `connectivity_of` naming a sheet path, that sheet's entry of `connectivity` has its points
// too (the others have none). Throws as read_kicad_schematic does.
SchematicSheets read_schematic_sheets(const std::filesystem::path& root_file,
                                      const std::string& connectivity_of = {});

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
  // The placed parts of a KiCad 6+ schematic, one per reference (empty for other inputs).
  std::vector<KicadBomLine> parts;
  // Of a schematic read by proximity: each reference's symbol and the line it starts on in
  // the file (parts stays empty for those).
  std::vector<std::pair<std::string, std::size_t>> symbol_lines;
};

// The one reading of a schematic, for the check, inspect, benches and fuzzers, on one read of
// the root file: a file that starts as "(kicad_sch" must be one whole S-expression
// (NetlistParseError naming the file and the line: cut short, unbalanced parentheses); then
// the proximity reader (parse_netlist), then, when that finds no positioned pin on a KiCad 6+
// file, the KiCad reader. A netlist KiCad exported (S-expression or XML) is read as KiCad
// wrote it. Anything else (a board, a project file, a KiCad 5 schematic, a file in which
// no net is found) is refused with NetlistParseError saying what the input takes.
SchematicReading read_schematic(const std::filesystem::path& file, bool include_power_nets);

// The schematic as the BOM: its parts as components, one per reference across units and sheet
// instances, without power and flag symbols, `(in_bom no)` parts and parts marked DNP
// (`(dnp yes)`, or a DNP field that says so). Reference, value and footprint come from the
// symbol; fields the BOM reader knows by name (MPN, Manufacturer, Description, ...) fill the
// component, the others go to its extra fields. Each component's source names its sheet file
// and the symbol's line there.
// DNP parts are kept when `keep_dnp` says so, as the BOM reader keeps them.
struct SchematicBom {
  std::vector<models::Component> components;
  std::vector<std::string> dnp;  // references left out as DNP
  std::size_t not_in_bom = 0;    // parts left out as (in_bom no)
};
SchematicBom schematic_bom(const std::vector<KicadBomLine>& parts, bool keep_dnp);

// The BOM reading of a root schematic (read_schematic, then schematic_bom; inputs.bom_options
// keep_dnp alone applies). Throws as read_schematic does, and BomParseError when the file is
// not a KiCad 6 or later schematic.
BomReading read_schematic_bom(const std::filesystem::path& file,
                              const config::BomSettings& settings);
// The same on a reading already made (its parts are used, the rest stays).
BomReading schematic_bom_reading(const std::filesystem::path& file,
                                 const SchematicReading& schematic,
                                 const config::BomSettings& settings);

// Where a BOM and a schematic disagree: references on one side only, values or footprints
// that differ (compared without regard to letter case of the references). One warning each
// kind, naming some of them; none when they agree.
std::vector<std::string> bom_drift(const std::vector<models::Component>& bom,
                                   const std::vector<models::Component>& schematic);

// True when the path names a KiCad schematic (.kicad_sch).
bool is_schematic_path(const std::filesystem::path& file);

}  // namespace murdal::adapters
