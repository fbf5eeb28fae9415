// Second entry point of the BOM reader; same rules and messages.
#pragma once

#include "adapters/bom.hpp"

namespace murdal::parsers {

using BomParseError = adapters::BomParseError;

std::vector<models::Component> parse_bom_csv(const std::filesystem::path& filepath);
std::vector<models::Component> parse_bom_csv_text(std::string_view text);

}  // namespace murdal::parsers
