/*
 * Calls the shared FMEA reader with its requirement-id option switched on.
 */
#include "parsers/fmea_excel.hpp"

namespace murdal::parsers {

std::vector<models::FMEAItem> parse_fmea_excel(const std::filesystem::path& filepath) {
  return adapters::parse_fmea(filepath, adapters::FmeaReadOptions{.requirement_ids = true});
}

}  // namespace murdal::parsers
