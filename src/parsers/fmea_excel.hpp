// Second entry point of the FMEA reader: also reads the requirement-id column
// into FMEAItem::requirement_ids. Used by the revision change review.
#pragma once

#include "adapters/fmea.hpp"

namespace murdal::parsers {

using FmeaParseError = adapters::FmeaParseError;

// Throws FileNotFoundError or FmeaParseError, with the messages of parse_fmea.
std::vector<models::FMEAItem> parse_fmea_excel(const std::filesystem::path& filepath);

}  // namespace murdal::parsers
