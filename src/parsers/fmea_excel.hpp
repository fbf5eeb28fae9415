// Second entry point of the FMEA reader: also reads the requirement-id column.
#pragma once

#include "adapters/fmea.hpp"

namespace murdal::parsers {

using FmeaParseError = adapters::FmeaParseError;

std::vector<models::FMEAItem> parse_fmea_excel(const std::filesystem::path& filepath);

}  // namespace murdal::parsers
