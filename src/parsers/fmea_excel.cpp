#include "parsers/fmea_excel.hpp"

namespace murdal::parsers {
// Placeholder until the reader lands.
std::vector<models::FMEAItem> parse_fmea_excel(const std::filesystem::path&) { throw FmeaParseError("not implemented"); }
}  // namespace murdal::parsers
