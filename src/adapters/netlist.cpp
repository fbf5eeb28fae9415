#include "adapters/netlist.hpp"

namespace murdal::adapters {
// Placeholder until the reader lands.
NetlistResult parse_netlist(const std::filesystem::path&) { throw NetlistParseError("not implemented"); }
std::map<std::string, std::set<std::string>> get_connected_refs(const std::vector<models::Connection>&) { return {}; }
}  // namespace murdal::adapters
