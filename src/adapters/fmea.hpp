// FMEA workbook reader: the active worksheet of a design FMEA .xlsx becomes
// FMEAItem records. Finds the header row itself; English and Japanese headers.
#pragma once

#include <filesystem>
#include <vector>

#include "models/canonical.hpp"
#include "platform/error.hpp"

namespace murdal::adapters {

class FmeaParseError : public Error {
 public:
  using Error::Error;
};

// Throws FileNotFoundError or FmeaParseError.
std::vector<models::FMEAItem> parse_fmea(const std::filesystem::path& filepath);

}  // namespace murdal::adapters
