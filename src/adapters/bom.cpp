#include "adapters/bom.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "platform/csv_reader.hpp"
#include "platform/input_file.hpp"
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

// Characters shown as escapes in the error message: controls, format
// characters, separators other than the plain space, unassigned and private
// code points.
bool is_printable(UChar32 c) {
  if (c == ' ') return true;
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return false;
    default:
      return true;
  }
}

void append_escape(std::string& out, char32_t c) {
  static constexpr char kHex[] = "0123456789abcdef";
  const int digits = c <= 0xFF ? 2 : c <= 0xFFFF ? 4 : 8;
  out += digits == 2 ? "\\x" : digits == 4 ? "\\u" : "\\U";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(c >> shift) & 0xF];
}

// A header cell for the error message, quoted and escaped the way a list of
// texts is usually printed: single quotes unless the cell holds one and no
// double quote; the backslash, the quote in use, line ends, tabs and
// unprintable characters escaped; bytes that are not UTF-8 as \xNN.
std::string quote_cell(std::string_view cell) {
  const bool use_double =
      cell.find('\'') != std::string_view::npos && cell.find('"') == std::string_view::npos;
  const char quote = use_double ? '"' : '\'';
  std::string out(1, quote);
  const auto* p = reinterpret_cast<const uint8_t*>(cell.data());
  const auto len = static_cast<int32_t>(cell.size());
  for (int32_t i = 0; i < len;) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(p, i, len, c);
    if (c < 0) {
      for (int32_t k = start; k < i; ++k) append_escape(out, p[k]);
    } else if (c == '\\' || c == quote) {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (!is_printable(c)) {
      append_escape(out, static_cast<char32_t>(c));
    } else {
      out.append(cell.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
  }
  out += quote;
  return out;
}

std::string header_list(const csv::Record& header) {
  std::string out = "[";
  for (std::size_t i = 0; i < header.size(); ++i) {
    if (i > 0) out += ", ";
    out += quote_cell(header[i]);
  }
  return out + "]";
}

bool is_blank(const csv::Record& record) {
  for (const auto& cell : record)
    if (!unicode::trim_view(cell).empty()) return false;
  return true;
}

class ComponentBuilder {
 public:
  ComponentBuilder(const csv::Record& header, const ColumnMap& columns)
      : header_(header), columns_(columns), taken_(header.size(), false) {
    for (const auto& col : columns_)
      if (col) taken_[*col] = true;
  }

  // Empty when the record has no reference.
  std::optional<models::Component> build(const csv::Record& record) const {
    models::ComponentFields fields;
    fields.reference = value_of(record, kReference);
    if (fields.reference.empty()) return std::nullopt;
    fields.value = value_of(record, kValue);
    fields.category = value_of(record, kCategory);
    fields.description = value_of(record, kDescription);
    fields.part_number = value_of(record, kPartNumber);
    fields.manufacturer = value_of(record, kManufacturer);
    fields.footprint = value_of(record, kFootprint);
    // Quantity is matched so it stays out of the extra fields, but Component
    // has nowhere to keep it.
    for (std::size_t col = 0; col < header_.size() && col < record.size(); ++col) {
      if (taken_[col]) continue;
      std::string_view cell = unicode::trim_view(record[col]);
      if (!cell.empty()) fields.extra_fields[unicode::trim(header_[col])] = std::string(cell);
    }
    return models::Component(std::move(fields));
  }

 private:
  std::string value_of(const csv::Record& record, Field field) const {
    const auto& col = columns_[field];
    if (!col || *col >= record.size()) return {};
    return unicode::trim(record[*col]);
  }

  const csv::Record& header_;
  const ColumnMap& columns_;
  std::vector<bool> taken_;
};

// Room for one component per line, so a big BOM is not moved around while
// it grows. Capped: blank lines make no components.
std::size_t estimated_rows(std::string_view text) {
  std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  if (lines == 0) lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\r'));
  return std::min<std::size_t>(lines, 1'000'000);
}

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
      try {
        if (auto component = builder.build(record)) components.push_back(std::move(*component));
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

std::vector<models::Component> parse_bom(const std::filesystem::path& filepath) {
  std::string bytes;
  try {
    bytes = input_file::read_bytes(filepath, kMaxBomBytes);
  } catch (const input_file::FileTooLargeError& e) {
    throw BomParseError(std::string("BOM file too large: ") + e.what());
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
