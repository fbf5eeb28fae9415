#include "adapters/fmea.hpp"

namespace murdal::adapters {
// Placeholder until the reader lands.
std::vector<models::FMEAItem> parse_fmea(const std::filesystem::path&) { throw FmeaParseError("not implemented"); }
}  // namespace murdal::adapters
