// BOM reader: a bill of materials saved as CSV becomes Component records.
// Called by the gate-check service for inputs.bom and by the change review.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/loader.hpp"
#include "models/canonical.hpp"
#include "platform/error.hpp"

namespace murdal::adapters {

class BomParseError : public Error {
 public:
  using Error::Error;
};

// How a file was read: what `murdal inspect` shows and what the warnings are about.
struct BomReading {
  std::string encoding;        // "utf-8", "latin-1", "cp1252" or "cp932"
  std::string delimiter;       // ",", ";", "\t" or "|"
  std::size_t header_row = 1;  // line of the header, from 1
  std::vector<std::pair<std::string, std::string>> columns;  // heading -> field
  std::vector<std::string> unused_headings;
  // Unused headings that may hold a field left without a column: field -> headings.
  std::vector<std::pair<std::string, std::vector<std::string>>> candidates;
  std::size_t rows = 0;  // data rows with a reference
  std::vector<models::Component> components;
  std::vector<std::string> warnings;
  std::string sha256;   // of the bytes read, in lower-case hex; empty for text
  std::size_t dnp = 0;  // parts marked do-not-place and left out (a schematic as the BOM)
  // The header's cells as the file writes them (empty for a schematic as the BOM).
  std::vector<std::string> headings;
  // The lines BomReadOptions::keep_cells asked for, with their cells as written.
  struct Line {
    std::size_t line = 0;  // from 1
    std::vector<std::string> cells;
  };
  std::vector<Line> kept_lines;
};

struct BomReadOptions {
  // The standard reading alone: UTF-8 (byte-order mark dropped) else Latin-1, ',' as the
  // delimiter, the header on the first record, the standard heading table; the settings are
  // not looked at and the only warnings are about fields over many lines.
  bool standard = false;
  // Keeps the raw cells of each line one of whose parts it answers true for (the line a
  // finding points to, shown as it stands in the file).
  std::function<bool(const models::Component&)> keep_cells;
};

// The one reading of a BOM file, for the check, inspect, the review, benches and fuzzers.
// The standard reading first; when it would refuse the file, a ';' or tab delimiter, a
// preamble above the header (first 20 lines), more heading names and a CP932 file are
// detected; settings cover the rest. Throws FileNotFoundError or BomParseError (saying what
// was expected and what was tried).
BomReading read_bom(const std::filesystem::path& filepath, const config::BomSettings& settings,
                    const BomReadOptions& options = {});

// The same on text already decoded; line ends inside quoted fields stay as they are.
BomReading read_bom_text(std::string_view text, const config::BomSettings& settings,
                         const BomReadOptions& options = {});

// The standard reading's components (read_bom with options.standard); its warnings are
// logged. Throws FileNotFoundError or BomParseError.
std::vector<models::Component> parse_bom(const std::filesystem::path& filepath);

// The same on already decoded CSV text. Throws BomParseError.
std::vector<models::Component> parse_bom_text(std::string_view text);

// The field ("reference", "value", ...) a heading names in the standard table, if any.
std::optional<std::string> standard_bom_field(std::string_view heading);

}  // namespace murdal::adapters
