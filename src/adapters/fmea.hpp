// FMEA workbook reader: the active worksheet of a design FMEA .xlsx becomes
// FMEAItem records. Finds the header row itself; English and Japanese headers.
// Called by the gate-check service for inputs.fmea and by the change review;
// parsers/fmea_excel is the same reader with the requirement-id column.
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

struct FmeaReadOptions {
  // Adds the requirement-id column as the last field of the header table.
  bool requirement_ids = false;
};

// Throws FileNotFoundError or FmeaParseError.
std::vector<models::FMEAItem> parse_fmea(const std::filesystem::path& filepath);
std::vector<models::FMEAItem> parse_fmea(const std::filesystem::path& filepath,
                                         const FmeaReadOptions& options);

}  // namespace murdal::adapters
