// BOM reader: a bill of materials saved as CSV becomes Component records.
// Called by the gate-check service for inputs.bom and by the change review.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "models/canonical.hpp"
#include "platform/error.hpp"

namespace murdal::adapters {

class BomParseError : public Error {
 public:
  using Error::Error;
};

// Reads the file (UTF-8 with the byte-order mark dropped, else Latin-1).
// Throws FileNotFoundError or BomParseError.
std::vector<models::Component> parse_bom(const std::filesystem::path& filepath);

// Parses already decoded CSV text. Throws BomParseError.
std::vector<models::Component> parse_bom_text(std::string_view text);

}  // namespace murdal::adapters
