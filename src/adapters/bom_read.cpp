// The one reading of a BOM: the standard reading wherever it reads the file, and the
// detections that read what it would refuse (encoding, delimiter, preamble, more headings).
#include <unicode/ucnv.h>
#include <unicode/ucsdet.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "adapters/bom.hpp"
#include "adapters/bom_rows.hpp"
#include "platform/csv_reader.hpp"
#include "platform/digest.hpp"
#include "platform/input_file.hpp"
#include "platform/repr.hpp"
#include "platform/unicode.hpp"

namespace murdal::adapters {

namespace {

// A BOM bigger than this is not a bill of materials.
constexpr std::size_t kMaxBomBytes = 256u << 20;
// A header further down than this is not searched for.
constexpr std::size_t kHeaderSearchLines = 20;
// A range such as R3-R5 is expanded only when it is short.
constexpr long kMaxRange = 1000;

const char* kReferenceHeadings =
    "'Reference', 'Ref', 'RefDes', 'Designator', 'References', 'Ref Des', 'Refs', "
    "'Reference(s)', 'Designators', 'Reference Designator', '指定子', 'Part' (EAGLE)";

// Headings whose meaning is certain but that the standard table lacks (lower case, white
// space runs as one space). Only for fields the standard table left without a column.
const std::map<std::string, std::string>& more_headings() {
  static const std::map<std::string, std::string> kHeadings = {
      {"refs", "reference"},
      {"reference(s)", "reference"},
      {"designators", "reference"},
      {"reference designator", "reference"},
      {"reference designators", "reference"},
      {"ref designator", "reference"},
      {"指定子", "reference"},
      {"designation", "value"},  // KiCad board editor's BOM export
      {"名称", "value"},
      {"フットプリント", "footprint"},
      {"数量", "quantity"},
      {"qté", "quantity"},
      {"備考", "description"},
  };
  return kHeadings;
}

std::string squeeze(std::string_view text) {
  std::string lower = unicode::to_lower(unicode::trim_view(text));
  std::string out;
  bool space = false;
  for (char c : lower) {
    bool ws = c == ' ' || c == '\n' || c == '\r' || c == '\t';
    if (ws) {
      space = true;
      continue;
    }
    if (space && !out.empty()) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

bool has_heading(const csv::Record& header, std::string_view name) {
  return std::any_of(header.begin(), header.end(),
                     [&](const std::string& h) { return squeeze(h) == name; });
}

// EAGLE's bom.ulp calls the designator column "Part" ("Parts" when grouped by value), next to
// "Device" and "Package".
bool is_eagle_part(const csv::Record& header, const std::string& name) {
  return (name == "part" || name == "parts") && has_heading(header, "device") &&
         has_heading(header, "package");
}

// ---------------------------------------------------------------------------
// Encoding

std::string convert_with_icu(std::string_view bytes, const char* charset, bool strict) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, decltype(&ucnv_close)> conv(ucnv_open(charset, &status), &ucnv_close);
  if (U_FAILURE(status)) throw BomParseError(std::string("Unknown encoding: ") + charset);
  if (strict) {
    ucnv_setToUCallBack(conv.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  }
  std::u16string wide(bytes.size() + 1, u'\0');
  int32_t n = ucnv_toUChars(conv.get(), wide.data(), static_cast<int32_t>(wide.size()),
                            bytes.data(), static_cast<int32_t>(bytes.size()), &status);
  if (U_FAILURE(status)) throw BomParseError(std::string("Not valid ") + charset + " text");
  wide.resize(static_cast<std::size_t>(n));
  std::string out;
  UErrorCode st2 = U_ZERO_ERROR;
  std::unique_ptr<UConverter, decltype(&ucnv_close)> utf8(ucnv_open("UTF-8", &st2), &ucnv_close);
  out.resize(wide.size() * 3 + 1);
  int32_t m = ucnv_fromUChars(utf8.get(), out.data(), static_cast<int32_t>(out.size()), wide.data(),
                              static_cast<int32_t>(wide.size()), &st2);
  out.resize(static_cast<std::size_t>(m));
  return out;
}

// ICU names Shift_JIS as the likeliest charset and the bytes decode as CP932 without an error.
bool looks_like_cp932(std::string_view bytes) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCharsetDetector, decltype(&ucsdet_close)> det(ucsdet_open(&status),
                                                                 &ucsdet_close);
  if (U_FAILURE(status)) return false;
  ucsdet_setText(det.get(), bytes.data(), static_cast<int32_t>(bytes.size()), &status);
  const UCharsetMatch* match = ucsdet_detect(det.get(), &status);
  if (U_FAILURE(status) || match == nullptr) return false;
  const char* name = ucsdet_getName(match, &status);
  if (U_FAILURE(status) || name == nullptr || std::string_view(name) != "Shift_JIS") return false;
  try {
    convert_with_icu(bytes, "windows-31j", true);
  } catch (const BomParseError&) {
    return false;
  }
  return true;
}

// UTF-8 without its byte-order mark, else the whole file as Latin-1 (the mark then kept); the
// detected reading also knows CP932 and the encodings a setting names.
std::string decode(std::string bytes, const std::string& setting, bool standard,
                   std::string& encoding) {
  if (standard) {
    if (!unicode::is_valid_utf8(bytes)) {
      encoding = "latin-1";
      return unicode::latin1_to_utf8(bytes);
    }
    encoding = "utf-8";
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.erase(0, 3);
    return bytes;
  }
  if (setting.empty() || setting == "utf-8") {
    if (unicode::is_valid_utf8(bytes)) {
      encoding = "utf-8";
      if (bytes.starts_with("\xEF\xBB\xBF")) bytes.erase(0, 3);
      return bytes;
    }
    if (setting == "utf-8")
      throw BomParseError("The BOM is not valid UTF-8 (inputs.bom_options.encoding: utf-8)");
  }
  encoding = setting;
  if (setting.empty()) encoding = looks_like_cp932(bytes) ? "cp932" : "latin-1";
  if (encoding == "latin-1") return unicode::latin1_to_utf8(bytes);
  return convert_with_icu(bytes, encoding == "cp932" ? "windows-31j" : "windows-1252", false);
}

// ---------------------------------------------------------------------------
// Layout

struct Layout {
  char delimiter = ',';
  std::size_t header_index = 0;                // records before the header
  std::map<std::string, std::size_t> columns;  // field -> column
};

std::vector<csv::Record> head_records(std::string_view text, char delimiter, std::size_t count) {
  csv::CsvReader reader(text, csv::CsvOptions{.line_ends_to_lf = true, .delimiter = delimiter});
  std::vector<csv::Record> out;
  csv::Record r;
  while (out.size() < count && reader.next(r)) out.push_back(r);
  return out;
}

// Column of each field: the settings' headings, then the standard table (leftmost wins),
// then the further headings. Throws for a configured heading that is not in the row.
std::map<std::string, std::size_t> map_columns(const csv::Record& header,
                                               const config::BomSettings& settings,
                                               bool strict_settings) {
  std::map<std::string, std::size_t> columns;
  std::vector<bool> taken(header.size(), false);
  for (const auto& [field, heading] : settings.columns) {
    bool found = false;
    for (std::size_t col = 0; col < header.size() && !found; ++col) {
      if (squeeze(header[col]) != squeeze(heading)) continue;
      columns[field] = col;
      taken[col] = found = true;
    }
    if (!found && strict_settings)
      throw BomParseError("inputs.bom_options.columns." + field + ": heading '" + heading +
                          "' not found in the header row " + repr_list_excerpt(header));
  }
  for (std::size_t col = 0; col < header.size(); ++col) {
    if (taken[col]) continue;
    auto field = standard_bom_field(header[col]);
    if (field && !columns.count(*field)) columns[*field] = col, taken[col] = true;
  }
  for (std::size_t col = 0; col < header.size(); ++col) {
    if (taken[col]) continue;
    std::string name = squeeze(header[col]);
    auto it = more_headings().find(name);
    std::optional<std::string> field;
    if (it != more_headings().end()) field = it->second;
    if (!field) field = standard_bom_field(name);  // "Manufacturer\nPart Number"
    if (is_eagle_part(header, name)) field = "reference";
    if (field && !columns.count(*field)) columns[*field] = col, taken[col] = true;
  }
  return columns;
}

std::string delimiter_name(char d) { return d == '\t' ? "tab" : std::string("'") + d + "'"; }

// The first of the first 20 lines (or the configured line) that names a reference column,
// with ',' first; ';', tab and '|' only when the line read with ',' is one column.
Layout find_layout(std::string_view text, const config::BomSettings& settings) {
  std::vector<char> delimiters;
  if (!settings.delimiter.empty())
    delimiters.push_back(settings.delimiter.front());
  else
    delimiters = {',', ';', '\t', '|'};
  const auto commas = head_records(text, ',', kHeaderSearchLines + 1);
  for (char d : delimiters) {
    const auto records = d == ',' ? commas : head_records(text, d, kHeaderSearchLines + 1);
    std::size_t first =
        settings.header_row > 0 ? static_cast<std::size_t>(settings.header_row - 1) : 0;
    std::size_t last = settings.header_row > 0 ? first + 1 : kHeaderSearchLines;
    for (std::size_t i = first; i < last && i + 1 < records.size(); ++i) {
      if (settings.delimiter.empty() && d != ',' && (i >= commas.size() || commas[i].size() != 1))
        continue;
      auto columns = map_columns(records[i], settings, false);
      if (columns.count("reference")) return Layout{d, i, map_columns(records[i], settings, true)};
    }
  }
  std::string tried;
  for (char d : delimiters) tried += (tried.empty() ? "" : ", ") + delimiter_name(d);
  const csv::Record first = commas.empty() ? csv::Record{} : commas.front();
  if (commas.size() < 2)
    throw BomParseError("BOM CSV must have at least a header row and one data row");
  std::string where = settings.header_row > 0
                          ? "line " + std::to_string(settings.header_row)
                          : "the first " + std::to_string(kHeaderSearchLines) + " lines";
  throw BomParseError("Required column 'Reference' not found. Available columns: " +
                      repr_list_excerpt(first) + ". Expected a heading such as " +
                      kReferenceHeadings + " in " + where + " (delimiters tried: " + tried +
                      "); name yours with inputs.bom_options.columns.reference in .murdal.yml");
}

[[noreturn]] void throw_malformed(const csv::CsvError& e, const csv::CsvReader& reader) {
  throw BomParseError("Malformed BOM CSV at row " + std::to_string(reader.record_count() + 1) +
                      ": " + e.what());
}

// The standard layout: ',' and the header on the first record, the standard table alone.
Layout standard_layout(std::string_view text, csv::CsvOptions options) {
  csv::CsvReader reader(text, options);
  csv::Record header;
  csv::Record record;
  bool two_records = false;
  try {
    two_records = reader.next(header) && reader.next(record);
  } catch (const csv::CsvError& e) {
    throw_malformed(e, reader);
  }
  if (!two_records) throw BomParseError("BOM CSV must have at least a header row and one data row");
  Layout layout;
  for (std::size_t col = 0; col < header.size(); ++col) {
    auto field = standard_bom_field(header[col]);
    if (field && !layout.columns.count(*field)) layout.columns[*field] = col;
  }
  if (!layout.columns.count("reference"))
    throw BomParseError("Required column 'Reference' not found. Available columns: " +
                        repr_list_excerpt(header));
  return layout;
}

// ---------------------------------------------------------------------------
// Designators

bool is_grouped(std::string_view ref) {
  return ref.find_first_of(", ;\t\n") != std::string_view::npos ||
         (ref.find('-') != std::string_view::npos && ref.find('-') > 0);
}

// "R3" -> ("R", 3); empty prefix or no number -> nullopt.
std::optional<std::pair<std::string, long>> split_number(std::string_view ref) {
  std::size_t i = ref.size();
  while (i > 0 && ref[i - 1] >= '0' && ref[i - 1] <= '9') --i;
  if (i == 0 || i == ref.size() || ref.size() - i > 6) return std::nullopt;
  return std::pair<std::string, long>(std::string(ref.substr(0, i)),
                                      std::stol(std::string(ref.substr(i))));
}

std::vector<std::string> split_designators(const std::string& cell) {
  std::vector<std::string> out;
  std::string piece;
  auto flush = [&] {
    if (piece.empty()) return;
    auto dash = piece.find('-');
    if (dash != std::string::npos && dash > 0) {
      auto a = split_number(std::string_view(piece).substr(0, dash));
      auto b = split_number(std::string_view(piece).substr(dash + 1));
      if (a && b && a->first == b->first && a->second <= b->second &&
          b->second - a->second < kMaxRange) {
        for (long n = a->second; n <= b->second; ++n) out.push_back(a->first + std::to_string(n));
        piece.clear();
        return;
      }
    }
    out.push_back(piece);
    piece.clear();
  };
  for (char c : cell) {
    if (c == ',' || c == ';' || c == ' ' || c == '\t' || c == '\n' || c == '\r')
      flush();
    else
      piece += c;
  }
  flush();
  return out;
}

// ---------------------------------------------------------------------------
// Rows

class RowReader {
 public:
  RowReader(const csv::Record& header, const Layout& layout, bool split)
      : header_(header), split_(split) {
    auto column = [&](const char* field) -> std::optional<std::size_t> {
      auto it = layout.columns.find(field);
      if (it == layout.columns.end()) return std::nullopt;
      return it->second;
    };
    columns_ = {column("reference"),   column("value"),
                column("category"),    column("description"),
                column("part_number"), column("manufacturer"),
                column("footprint"),   std::vector<bool>(header.size(), false)};
    for (const auto& [field, col] : layout.columns) columns_.taken[col] = true;
    for (std::size_t col = 0; col < header.size(); ++col) {
      const std::string name = squeeze(header[col]);
      if (name == "comment" || name == "name") value_like_.push_back({col, false});
    }
  }

  void add(const csv::Record& record, std::size_t line, BomReading& out) {
    for (auto& [col, filled] : value_like_)
      filled = filled || (col < record.size() && !unicode::trim_view(record[col]).empty());
    models::ComponentFields fields = component_fields(record, header_, columns_);
    if (fields.reference.empty()) return;
    ++out.rows;
    if (is_grouped(fields.reference)) ++grouped_;
    const models::SourceRow source{models::SourceInput::BOM, line};
    if (!split_ || !is_grouped(fields.reference)) {
      out.components.emplace_back(std::move(fields)).source = source;
      return;
    }
    for (const std::string& ref : split_designators(fields.reference)) {
      models::ComponentFields one = fields;
      one.reference = ref;
      out.components.emplace_back(std::move(one)).source = source;
    }
  }

  std::size_t grouped() const { return grouped_; }

  // Columns headed "Comment" or "Name" that hold text in some data row.
  std::vector<std::size_t> filled_value_like_columns() const {
    std::vector<std::size_t> out;
    for (const auto& [col, filled] : value_like_)
      if (filled) out.push_back(col);
    return out;
  }

 private:
  const csv::Record& header_;
  bool split_;
  RowColumns columns_;
  std::vector<std::pair<std::size_t, bool>> value_like_;  // (column, holds text)
  std::size_t grouped_ = 0;
};

bool looks_like_mojibake(std::string_view text) {
  // UTF-8 read as Latin-1: "Ã" or "Â" followed by a character from U+0080 to U+00BF.
  for (std::size_t i = 0; i + 3 < text.size(); ++i) {
    if (text[i] == '\xC3' && (text[i + 1] == '\x83' || text[i + 1] == '\x82') &&
        text[i + 2] == '\xC2')
      return true;
  }
  return false;
}

void add_warnings(const csv::Record& header, const RowReader& rows,
                  const config::BomSettings& settings, std::string_view text, BomReading& out) {
  if (out.components.empty()) out.warnings.push_back("no components read");
  if (rows.grouped() > 0 && !settings.split_designators)
    out.warnings.push_back(
        (rows.grouped() == 1 ? std::string("1 row holds")
                             : std::to_string(rows.grouped()) + " rows hold") +
        " several designators in one cell (such as 'C1, C2' or 'R3-R5'); "
        "set inputs.bom_options.split_designators: true to read one component each");
  bool values = std::any_of(out.components.begin(), out.components.end(),
                            [](const models::Component& c) { return !c.value.empty(); });
  if (!values && !out.components.empty()) {
    for (std::size_t col : rows.filled_value_like_columns())
      out.warnings.push_back("no values read, while column '" + unicode::trim(header[col]) +
                             "' holds values; if they are the values, set "
                             "inputs.bom_options.columns.value: '" +
                             unicode::trim(header[col]) + "'");
  }
  if (looks_like_mojibake(text))
    out.warnings.push_back(
        "text looks like UTF-8 read as Latin-1 (mojibake such as 'Ã©'); set "
        "inputs.bom_options.encoding");
}

}  // namespace

namespace {

std::string read_file_bytes(const std::filesystem::path& filepath) {
  try {
    return input_file::read_bytes(filepath, kMaxBomBytes);
  } catch (const input_file::FileTooLargeError& e) {
    throw BomParseError(std::string("BOM file too large: ") + e.what());
  } catch (const FileNotFoundError&) {
    throw;
  } catch (const Error& e) {  // a folder, FIFO or device named as the file
    throw BomParseError(e.what());
  }
}

Layout choose_layout(std::string_view text, const config::BomSettings& settings,
                     const BomReadOptions& options, csv::CsvOptions csv_options,
                     const std::string& source) {
  if (options.standard) return standard_layout(text, csv_options);
  try {
    return find_layout(text, settings);
  } catch (const csv::CsvError& e) {  // a record past the reader's limits near the top
    throw BomParseError("Malformed BOM CSV " + source + ": " + e.what());
  }
}

// Reads the decoded text into `out`: layout, column map, components, warnings.
void read_records(std::string_view text, const config::BomSettings& settings,
                  const BomReadOptions& options, csv::CsvOptions csv_options,
                  const std::string& source, BomReading& out) {
  const Layout layout = choose_layout(text, settings, options, csv_options, source);
  out.delimiter = layout.delimiter == '\t' ? "\\t" : std::string(1, layout.delimiter);
  out.header_row = layout.header_index + 1;

  csv_options.delimiter = layout.delimiter;
  csv::CsvReader reader(text, csv_options);
  csv::Record header;
  csv::Record record;
  try {
    for (std::size_t i = 0; i <= layout.header_index; ++i) reader.next(header);
  } catch (const csv::CsvError& e) {
    throw_malformed(e, reader);
  }
  std::vector<bool> used(header.size(), false);
  for (const auto& [field, col] : layout.columns) {
    out.columns.emplace_back(unicode::trim(header[col]), field);
    used[col] = true;
  }
  for (std::size_t col = 0; col < header.size(); ++col)
    if (!used[col] && !unicode::trim_view(header[col]).empty())
      out.unused_headings.push_back(unicode::trim(header[col]));

  // A line holds one part at most unless designators are split: room for all of them at once.
  out.components.reserve(std::min<std::size_t>(
      static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1, 1'000'000));
  const bool split = !options.standard && settings.split_designators;
  RowReader rows(header, layout, split);
  try {
    while (reader.next(record)) {
      bool blank = std::all_of(record.begin(), record.end(),
                               [](const std::string& c) { return unicode::trim_view(c).empty(); });
      if (blank) continue;
      const std::size_t row_idx = reader.record_count();
      if (auto warning = long_field_warning(record, row_idx)) out.warnings.push_back(*warning);
      try {
        rows.add(record, reader.record_line(), out);
      } catch (const std::exception& e) {
        throw BomParseError("Error parsing row " + std::to_string(row_idx) + ": " + e.what());
      }
    }
  } catch (const csv::CsvError& e) {
    throw_malformed(e, reader);
  }
  if (!options.standard) add_warnings(header, rows, settings, text, out);
}

}  // namespace

BomReading read_bom(const std::filesystem::path& filepath, const config::BomSettings& settings,
                    const BomReadOptions& options) {
  std::string bytes = read_file_bytes(filepath);
  BomReading out;
  out.sha256 = digest::sha256_hex(bytes);
  const std::string text =
      decode(std::move(bytes), settings.encoding, options.standard, out.encoding);
  // Line ends read as by a text-mode file: CR LF and CR become LF, which only shows inside
  // quoted fields.
  read_records(text, settings, options, csv::CsvOptions{.line_ends_to_lf = true}, filepath.string(),
               out);
  return out;
}

BomReading read_bom_text(std::string_view text, const config::BomSettings& settings,
                         const BomReadOptions& options) {
  BomReading out;
  out.encoding = "utf-8";
  read_records(text, settings, options, csv::CsvOptions{}, "text", out);
  return out;
}

}  // namespace murdal::adapters
