// Schematic netlist reader: nets and direct component connections of a KiCad
// .kicad_sch, formed by the proximity of positioned pins to net labels (a pin
// within 2.54 units of a label is on the label's net; wires play no part).
// Called by the gate-check service when inputs.netlist names a file.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/canonical.hpp"
#include "platform/error.hpp"

namespace murdal::adapters {

class NetlistParseError : public Error {
 public:
  using Error::Error;
};

// A pin or label coordinate that looks numeric but is no number ("1.2.3", "+").
// Deliberately not a NetlistParseError: it names the offending text.
class NumberConversionError : public Error {
 public:
  using Error::Error;
};

struct NetlistResult {
  std::vector<models::Net> nets;
  std::vector<models::Connection> connections;
  // Positioned pins found in symbol blocks; zero on a real KiCad 6+ file,
  // which writes placed pins without positions.
  std::size_t positioned_pin_count = 0;
  // Each placed reference once, with the line its first symbol block starts on (from 1), in
  // the order of the file; filled by the proximity reader only.
  std::vector<std::pair<std::string, std::size_t>> symbol_lines;
};

// Bounds on the work and output a crafted file can ask for: a few kilobytes
// of labels and pins stacked on one spot would otherwise make billions of
// entries. Real schematics stay far below them. Passing one raises
// NetlistParseError (naming the file when read from one).
struct NetlistLimits {
  std::size_t max_file_bytes = 256u << 20;
  std::size_t max_distance_tests = 200'000'000;  // pin-to-label tests
  std::size_t max_net_pins = 5'000'000;          // (reference, pin) entries over all nets
  // Each connection can become a finding of some kilobytes; the 200,000-part
  // benchmark project has some 50,000, while 1,000 parts on one net make 500,000.
  std::size_t max_connections = 200'000;
};

// Throws FileNotFoundError, NetlistParseError or NumberConversionError.
NetlistResult parse_netlist(const std::filesystem::path& filepath,
                            const NetlistLimits& limits = {});

// The same on the bytes of a file, decoded as parse_netlist decodes them.
NetlistResult parse_netlist_bytes(std::string bytes, const NetlistLimits& limits = {});

// The same on already decoded text (UTF-8, any line ends).
NetlistResult parse_netlist_text(std::string_view text, const NetlistLimits& limits = {});

// A netlist KiCad exported (`kicad-cli sch export netlist`, or the schematic editor's export):
// its nets and pins exactly as KiCad computed them.
struct KicadNetlist {
  // Nets with at least one pin in plain string order of the names; `#` references left out.
  std::vector<models::Net> nets;
  // For each net's distinct references in plain string order, one connection per pair.
  // Power nets (a power input pin on a net of a global name) yield none unless asked for.
  std::vector<models::Connection> connections;
  std::vector<std::string> power_nets;
  std::size_t components = 0;  // distinct references among its components
};

enum class KicadNetlistForm { None, SExpression, Xml };

// Which form of KiCad's netlist export the text is, by its first element: (export ...) or
// <export ...> after an XML declaration; None for anything else. Never throws.
KicadNetlistForm kicad_netlist_form(std::string_view text);

// Reads a netlist KiCad exported, in either form (UTF-8 text). Throws NetlistParseError when
// it is damaged or passes the limits.
KicadNetlist read_kicad_netlist(std::string_view text, bool include_power_nets,
                                const NetlistLimits& limits = {});

// Each reference mapped to the references it shares a connection with (both ways).
std::map<std::string, std::set<std::string>> get_connected_refs(
    const std::vector<models::Connection>& connections);

}  // namespace murdal::adapters
