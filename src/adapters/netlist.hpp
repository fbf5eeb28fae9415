// Schematic netlist reader: nets and direct component connections of a KiCad
// .kicad_sch, formed by the proximity of positioned pins to net labels.
#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "models/canonical.hpp"
#include "platform/error.hpp"

namespace murdal::adapters {

class NetlistParseError : public Error {
 public:
  using Error::Error;
};

struct NetlistResult {
  std::vector<models::Net> nets;
  std::vector<models::Connection> connections;
  // Positioned pins found in symbol blocks; zero on a real KiCad 6+ file,
  // which writes placed pins without positions.
  std::size_t positioned_pin_count = 0;
};

// Throws FileNotFoundError or NetlistParseError.
NetlistResult parse_netlist(const std::filesystem::path& filepath);

// Each reference mapped to the references it shares a connection with (both ways).
std::map<std::string, std::set<std::string>> get_connected_refs(
    const std::vector<models::Connection>& connections);

}  // namespace murdal::adapters
