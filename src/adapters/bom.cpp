/*
 * Holds the pieces of BOM reading that work on one heading or one record, and two entry points
 * that return only components. Those entry points run the standard reading through read_bom or
 * read_bom_text, which call back here: standard_bom_field maps the headings, long_field_warning
 * checks each non-blank record, and component_fields turns the record into fields. No state is
 * shared beyond the constant alias table.
 */
#include "adapters/bom.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "adapters/bom_rows.hpp"
#include "platform/logging.hpp"
#include "platform/unicode.hpp"

namespace murdal::adapters {

namespace {

struct FieldAliases {
  std::string_view field;
  std::vector<std::string_view> aliases;
};

// Accepted header names, lower case; fields and aliases in matching order. No alias is
// listed under two fields.
const std::vector<FieldAliases>& column_aliases() {
  // Aliases must be lower case, since standard_bom_field lowers only the heading before it
  // compares.
  static const std::vector<FieldAliases> table = {
      {"reference", {"reference", "ref", "refdes", "designator", "references", "ref des"}},
      {"value", {"value", "val", "part value"}},
      {"footprint", {"footprint", "package", "fp"}},
      {"part_number",
       {"part number", "partnumber", "mpn", "mfr part", "manufacturer part number", "mfg part",
        "p/n", "part no", "part_number"}},
      {"manufacturer", {"manufacturer", "mfr", "mfg", "vendor", "make"}},
      {"description", {"description", "desc", "comment", "remarks"}},
      {"quantity", {"quantity", "qty", "count"}},
      {"category", {"category", "type", "part type", "component type"}},
  };
  return table;
}

// A stray quote makes one field swallow the rows after it; a field that runs
// over this many lines is almost surely one.
constexpr std::size_t kSuspectFieldLines = 5;

void log_warnings(const BomReading& reading) {
  for (const std::string& warning : reading.warnings)
    logging::get("src.adapters.bom")->warn("BOM " + warning);
}

}  // namespace

// An empty reference marks a row without a part: the other fields then stay unset and the caller
// skips the row. columns.taken needs an entry for each header column.
models::ComponentFields component_fields(const csv::Record& record, const csv::Record& header,
                                         const RowColumns& columns) {
  auto cell = [&](const std::optional<std::size_t>& col) {
    // A field without a column, or a row shorter than the header, gives an empty string.
    return col && *col < record.size() ? unicode::trim(record[*col]) : std::string();
  };
  models::ComponentFields fields;
  fields.reference = cell(columns.reference);
  if (fields.reference.empty()) return fields;
  fields.value = cell(columns.value);
  fields.category = cell(columns.category);
  fields.description = cell(columns.description);
  fields.part_number = cell(columns.part_number);
  fields.manufacturer = cell(columns.manufacturer);
  fields.footprint = cell(columns.footprint);
  for (std::size_t col = 0; col < header.size() && col < record.size(); ++col) {
    // Only mapped columns are taken, so a second heading for the same field ends up in
    // extra_fields.
    if (columns.taken[col]) continue;
    std::string_view text = unicode::trim_view(record[col]);
    if (!text.empty()) fields.extra_fields[unicode::trim(header[col])] = std::string(text);
  }
  return fields;
}

std::optional<std::string> long_field_warning(const csv::Record& record, std::size_t row) {
  for (const std::string& field : record) {
    const auto line_ends = static_cast<std::size_t>(std::count(field.begin(), field.end(), '\n'));
    // Four line ends (five lines) pass; five are reported as 6 lines. Only the first such field of
    // a record is named.
    if (line_ends < kSuspectFieldLines) continue;
    return "row " + std::to_string(row) + ": a quoted field runs over " +
           std::to_string(line_ends + 1) +
           " lines; a stray quote may have joined the rows after it into one";
  }
  return std::nullopt;
}

std::optional<std::string> standard_bom_field(std::string_view heading) {
  // " MPN " becomes "mpn" and gives part_number. White space inside a heading is kept, so "Ref
  // Des" with two spaces finds nothing.
  const std::string name = unicode::to_lower(unicode::trim_view(heading));
  for (const auto& [field, aliases] : column_aliases())
    for (std::string_view alias : aliases)
      if (alias == name) return std::string(field);
  return std::nullopt;
}

std::vector<models::Component> parse_bom(const std::filesystem::path& filepath) {
  BomReading reading = read_bom(filepath, config::BomSettings{}, BomReadOptions{.standard = true});
  log_warnings(reading);
  // A member of a local is not moved implicitly on return; without std::move the vector would be
  // copied.
  return std::move(reading.components);
}

std::vector<models::Component> parse_bom_text(std::string_view text) {
  BomReading reading = read_bom_text(text, config::BomSettings{}, BomReadOptions{.standard = true});
  log_warnings(reading);
  return std::move(reading.components);
}

}  // namespace murdal::adapters
