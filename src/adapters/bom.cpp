#include "adapters/bom.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "adapters/bom_rows.hpp"
#include "platform/csv_reader.hpp"
#include "platform/input_file.hpp"
#include "platform/logging.hpp"
#include "platform/repr.hpp"
#include "platform/unicode.hpp"

namespace murdal::adapters {

namespace {

// A BOM bigger than this is not a bill of materials.
constexpr std::size_t kMaxBomBytes = 256u << 20;

enum Field {
  kReference,
  kValue,
  kFootprint,
  kPartNumber,
  kManufacturer,
  kDescription,
  kQuantity,
  kCategory,
  kFieldCount
};

struct FieldAliases {
  Field field;
  std::vector<std::string_view> aliases;
};

// Accepted header names, lower case; fields and aliases in matching order.
const std::array<FieldAliases, kFieldCount>& column_aliases() {
  static const std::array<FieldAliases, kFieldCount> table = {{
      {kReference, {"reference", "ref", "refdes", "designator", "references", "ref des"}},
      {kValue, {"value", "val", "part value"}},
      {kFootprint, {"footprint", "package", "fp"}},
      {kPartNumber,
       {"part number", "partnumber", "mpn", "mfr part", "manufacturer part number", "mfg part",
        "p/n", "part no", "part_number"}},
      {kManufacturer, {"manufacturer", "mfr", "mfg", "vendor", "make"}},
      {kDescription, {"description", "desc", "comment", "remarks"}},
      {kQuantity, {"quantity", "qty", "count"}},
      {kCategory, {"category", "type", "part type", "component type"}},
  }};
  return table;
}

// Column position of each field; the leftmost matching header cell wins.
using ColumnMap = std::array<std::optional<std::size_t>, kFieldCount>;

ColumnMap build_column_map(const csv::Record& header) {
  ColumnMap columns;
  for (std::size_t col = 0; col < header.size(); ++col) {
    const std::string name = unicode::to_lower(unicode::trim_view(header[col]));
    for (const auto& [field, aliases] : column_aliases()) {
      if (columns[field]) continue;
      bool matches = false;
      for (std::string_view alias : aliases) matches = matches || alias == name;
      if (matches) {
        columns[field] = col;
        break;
      }
    }
  }
  return columns;
}

std::string header_list(const csv::Record& header) { return repr_list_excerpt(header); }

bool is_blank(const csv::Record& record) {
  for (const auto& cell : record)
    if (!unicode::trim_view(cell).empty()) return false;
  return true;
}

class ComponentBuilder {
 public:
  ComponentBuilder(const csv::Record& header, const ColumnMap& columns) : header_(header) {
    columns_ = {columns[kReference],  columns[kValue],
                columns[kCategory],   columns[kDescription],
                columns[kPartNumber], columns[kManufacturer],
                columns[kFootprint],  std::vector<bool>(header.size(), false)};
    // Quantity is matched so it stays out of the extra fields, but Component
    // has nowhere to keep it.
    for (const auto& col : columns)
      if (col) columns_.taken[*col] = true;
  }

  // Empty when the record has no reference.
  std::optional<models::Component> build(const csv::Record& record) const {
    models::ComponentFields fields = component_fields(record, header_, columns_);
    if (fields.reference.empty()) return std::nullopt;
    return models::Component(std::move(fields));
  }

 private:
  const csv::Record& header_;
  RowColumns columns_;
};

// Room for one component per line, so a big BOM is not moved around while
// it grows. Capped: blank lines make no components.
std::size_t estimated_rows(std::string_view text) {
  std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  if (lines == 0) lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\r'));
  return std::min<std::size_t>(lines, 1'000'000);
}

// A stray quote makes one field swallow the rows after it; a field that runs
// over this many lines is almost surely one.
constexpr std::size_t kSuspectFieldLines = 5;

void warn_on_long_field(const csv::Record& record, std::size_t row) {
  if (auto warning = long_field_warning(record, row))
    logging::get("src.adapters.bom")->warn("BOM " + *warning);
}

}  // namespace

models::ComponentFields component_fields(const csv::Record& record, const csv::Record& header,
                                         const RowColumns& columns) {
  auto cell = [&](const std::optional<std::size_t>& col) {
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
    if (columns.taken[col]) continue;
    std::string_view text = unicode::trim_view(record[col]);
    if (!text.empty()) fields.extra_fields[unicode::trim(header[col])] = std::string(text);
  }
  return fields;
}

std::optional<std::string> long_field_warning(const csv::Record& record, std::size_t row) {
  for (const std::string& field : record) {
    const auto line_ends = static_cast<std::size_t>(std::count(field.begin(), field.end(), '\n'));
    if (line_ends < kSuspectFieldLines) continue;
    return "row " + std::to_string(row) + ": a quoted field runs over " +
           std::to_string(line_ends + 1) +
           " lines; a stray quote may have joined the rows after it into one";
  }
  return std::nullopt;
}

namespace {

std::vector<models::Component> read_components(std::string_view text, csv::CsvOptions options) {
  csv::CsvReader reader(text, options);
  csv::Record header;
  csv::Record record;
  std::vector<models::Component> components;
  components.reserve(estimated_rows(text));
  try {
    if (!reader.next(header) || !reader.next(record))
      throw BomParseError("BOM CSV must have at least a header row and one data row");

    const ColumnMap columns = build_column_map(header);
    if (!columns[kReference])
      throw BomParseError("Required column 'Reference' not found. Available columns: " +
                          header_list(header));

    const ComponentBuilder builder(header, columns);
    do {
      if (is_blank(record)) continue;
      const std::size_t row_idx = reader.record_count();
      warn_on_long_field(record, row_idx);
      try {
        if (auto component = builder.build(record)) {
          component->source = {models::SourceInput::BOM, reader.record_line()};
          components.push_back(std::move(*component));
        }
      } catch (const std::exception& e) {
        throw BomParseError("Error parsing row " + std::to_string(row_idx) + ": " + e.what());
      }
    } while (reader.next(record));
  } catch (const csv::CsvError& e) {
    throw BomParseError("Malformed BOM CSV at row " + std::to_string(reader.record_count() + 1) +
                        ": " + e.what());
  }
  return components;
}

}  // namespace

std::optional<std::string> standard_bom_field(std::string_view heading) {
  static const std::array<std::string_view, kFieldCount> kNames = {
      "reference",    "value",       "footprint", "part_number",
      "manufacturer", "description", "quantity",  "category"};
  const std::string name = unicode::to_lower(unicode::trim_view(heading));
  for (const auto& [field, aliases] : column_aliases())
    for (std::string_view alias : aliases)
      if (alias == name) return std::string(kNames[field]);
  return std::nullopt;
}

std::vector<models::Component> parse_bom(const std::filesystem::path& filepath) {
  std::string bytes;
  try {
    bytes = input_file::read_bytes(filepath, kMaxBomBytes);
  } catch (const input_file::FileTooLargeError& e) {
    throw BomParseError(std::string("BOM file too large: ") + e.what());
  } catch (const FileNotFoundError&) {
    throw;
  } catch (const Error& e) {  // a folder, FIFO or device named as the file
    throw BomParseError(e.what());
  }
  // UTF-8 without its byte-order mark, else the whole file as Latin-1 (the
  // same rule as unicode::decode_utf8_or_latin1, without copying UTF-8).
  std::string latin1;
  std::string_view text = bytes;
  if (unicode::is_valid_utf8(bytes)) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  } else {
    latin1 = unicode::latin1_to_utf8(bytes);
    text = latin1;
  }
  // Line ends read as by a text-mode file: CR LF and CR become LF, which
  // only shows inside quoted fields.
  return read_components(text, csv::CsvOptions{.line_ends_to_lf = true});
}

std::vector<models::Component> parse_bom_text(std::string_view text) {
  return read_components(text, csv::CsvOptions{});
}

}  // namespace murdal::adapters
