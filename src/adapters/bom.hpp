// BOM reader: a bill of materials saved as CSV becomes Component records.
// Called by the gate-check service for inputs.bom and by the change review.
#pragma once

#include <filesystem>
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

// Reads the file (UTF-8 with the byte-order mark dropped, else Latin-1).
// Throws FileNotFoundError or BomParseError.
std::vector<models::Component> parse_bom(const std::filesystem::path& filepath);

// Parses already decoded CSV text. Throws BomParseError.
std::vector<models::Component> parse_bom_text(std::string_view text);

// How a file was read: what `murdal inspect` shows and what the warnings are about.
struct BomReading {
  std::string encoding;        // "utf-8", "latin-1", "cp1252" or "cp932"
  std::string delimiter;       // ",", ";", "\t" or "|"
  std::size_t header_row = 1;  // line of the header, from 1
  std::vector<std::pair<std::string, std::string>> columns;  // heading -> field
  std::vector<std::string> unused_headings;
  std::size_t rows = 0;  // data rows with a reference
  std::vector<models::Component> components;
  std::vector<std::string> warnings;
  std::string sha256;  // of the bytes read, in lower-case hex
};

// The reader for real files: the standard reading first; when it would refuse the file, a
// ';' or tab delimiter, a preamble above the header (first 20 lines), more heading names and
// a CP932 file are detected; settings cover the rest. Throws FileNotFoundError or
// BomParseError (saying what was expected and what was tried).
BomReading read_bom(const std::filesystem::path& filepath, const config::BomSettings& settings);

// The field ("reference", "value", ...) a heading names in the standard table, if any.
std::optional<std::string> standard_bom_field(std::string_view heading);

}  // namespace murdal::adapters
