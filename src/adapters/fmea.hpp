// FMEA workbook reader: the active worksheet of a design FMEA .xlsx becomes
// FMEAItem records. Finds the header row itself; English and Japanese headers.
// Called by the gate-check service for inputs.fmea and by the change review;
// parsers/fmea_excel is the same reader with the requirement-id column.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "config/loader.hpp"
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
  // The standard reading alone: the active sheet, the header among its first ten rows, the
  // standard heading table; the settings are not looked at.
  bool standard = false;
  // Keeps the cells of each row whose item it answers true for (the row a finding points to,
  // shown as it stands in the sheet). Not looked at by the standard reading.
  std::function<bool(const models::FMEAItem&)> keep_cells;
};

// How a workbook was read: what `murdal inspect` shows and what the warnings are about.
struct FmeaReading {
  std::string sheet;
  std::size_t header_row = 1;                                // from 1
  std::vector<std::pair<std::string, std::string>> columns;  // heading -> field
  std::vector<std::string> unused_headings;
  // Fields without a column, each with the unused headings that may be it ("Occurance",
  // "Probability" for occurrence): for the user to name in inputs.fmea_options.columns.
  std::vector<std::pair<std::string, std::vector<std::string>>> candidates;
  std::size_t rows = 0;
  std::vector<models::FMEAItem> items;
  std::vector<std::string> warnings;
  std::string sha256;  // of the bytes read, in lower-case hex
  // The header's cells from column A, a heading split over two rows joined (empty for the
  // standard reading).
  std::vector<std::string> headings;
  // The rows FmeaReadOptions::keep_cells asked for: their cells from column A as the reader
  // took them (a merged cell's value in each row it covers).
  struct Row {
    std::size_t row = 0;  // the sheet's row number, from 1
    std::vector<std::string> cells;
  };
  std::vector<Row> kept_rows;
};

// The one reading of a workbook, for the check, inspect, the review, benches and fuzzers.
// The reader for real workbooks: a later row that names more known columns is the header (a
// title row never is); a heading split over two rows is joined; when the active sheet has no
// header and exactly one other sheet has one, that sheet is read. Settings cover the rest.
// Throws FileNotFoundError or FmeaParseError (saying what was searched).
FmeaReading read_fmea(const std::filesystem::path& filepath, const config::FmeaSettings& settings,
                      const FmeaReadOptions& options = {});

// The standard reading's records (read_fmea with options.standard). Throws FileNotFoundError
// or FmeaParseError.
std::vector<models::FMEAItem> parse_fmea(const std::filesystem::path& filepath);
std::vector<models::FMEAItem> parse_fmea(const std::filesystem::path& filepath,
                                         FmeaReadOptions options);

}  // namespace murdal::adapters
