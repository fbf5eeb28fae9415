// The one reading of a BOM: the standard reading wherever it reads the file, and the
// detections that read what it would refuse (encoding, delimiter, preamble, more headings).
#include <unicode/ucnv.h>
#include <unicode/ucsdet.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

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

// The marks and placeholders looked for are ASCII: lower-casing ASCII letters is enough to
// find them, and costs far less per cell than full case mapping.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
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

// An export in UTF-16 starts with its byte-order mark (FF FE or FE FF), which no UTF-8 or
// single-byte text does.
bool has_utf16_mark(std::string_view bytes) {
  return bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF");
}

// UTF-16 with its mark, else the byte order whose zero bytes ASCII text shows.
std::string decode_utf16(std::string_view bytes) {
  const char* charset = "UTF-16";
  if (!has_utf16_mark(bytes)) {
    std::size_t even = 0, odd = 0;
    for (std::size_t i = 0; i < bytes.size() && i < 4096; ++i)
      if (bytes[i] == '\0') ++(i % 2 == 0 ? even : odd);
    charset = odd >= even ? "UTF-16LE" : "UTF-16BE";
  }
  std::string text;
  try {
    text = convert_with_icu(bytes, charset, true);
  } catch (const BomParseError&) {
    throw BomParseError(
        "The BOM is not valid UTF-16 text; set inputs.bom_options.encoding to its encoding");
  }
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  return text;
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
  if (setting == "utf-16" || (setting.empty() && has_utf16_mark(bytes))) {
    encoding = "utf-16";
    return decode_utf16(bytes);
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
  std::size_t header_line = 1;                 // line the header starts on
  std::map<std::string, std::size_t> columns;  // field -> column
};

// A record of the first lines, with the line (from 1) it starts on.
struct HeadRecord {
  csv::Record cells;
  std::size_t line = 0;
};

// The first `count` records, and at least those that start up to `until_line` and one more.
std::vector<HeadRecord> head_records(std::string_view text, char delimiter, std::size_t count,
                                     std::size_t until_line) {
  csv::CsvReader reader(text, csv::CsvOptions{.line_ends_to_lf = true, .delimiter = delimiter});
  std::vector<HeadRecord> out;
  csv::Record r;
  while ((out.size() < count || (until_line > 0 && out.back().line <= until_line)) &&
         reader.next(r))
    out.push_back({r, reader.record_line()});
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

// A distributor's cart or a purchase list: quantities and part numbers, but no designators.
bool looks_like_purchase_list(const csv::Record& header) {
  bool quantity = false, part = false;
  for (const std::string& cell : header) {
    const std::string name = squeeze(cell);
    const auto field = standard_bom_field(name);
    quantity = quantity || field == "quantity" || name.find("qty") != std::string::npos ||
               name.find("quantity") != std::string::npos;
    part = part || field == "part_number" || field == "manufacturer" ||
           name.find("part #") != std::string::npos || name.find("mfr") != std::string::npos ||
           name.find("part number") != std::string::npos;
  }
  return quantity && part;
}

// Index of the record that starts on `line`.
std::optional<std::size_t> record_on_line(const std::vector<HeadRecord>& records,
                                          std::size_t line) {
  for (std::size_t i = 0; i < records.size(); ++i)
    if (records[i].line == line) return i;
  return std::nullopt;
}

[[noreturn]] void refuse_header(const std::vector<HeadRecord>& commas,
                                const std::vector<char>& delimiters,
                                const config::BomSettings& settings) {
  if (commas.size() < 2)
    throw BomParseError("BOM CSV must have at least a header row and one data row");
  std::string tried;
  for (char d : delimiters) tried += (tried.empty() ? "" : ", ") + delimiter_name(d);
  // The cells shown are those of the line tried: the configured one, else line 1.
  csv::Record shown = commas.front().cells;
  std::string where = "the first " + std::to_string(kHeaderSearchLines) + " lines";
  if (settings.header_row > 0) {
    const auto line = static_cast<std::size_t>(settings.header_row);
    where = "line " + std::to_string(line);
    if (auto i = record_on_line(commas, line)) {
      shown = commas[*i].cells;
    } else if (line < commas.back().line) {
      std::size_t start = 0;
      for (const auto& r : commas)
        if (r.line < line) start = r.line;
      throw BomParseError("inputs.bom_options.header_row: line " + std::to_string(line) +
                          " lies inside the record that starts on line " + std::to_string(start) +
                          " (a quoted cell over several lines); name the line the header "
                          "starts on");
    } else {
      throw BomParseError("inputs.bom_options.header_row: line " + std::to_string(line) +
                          " is past the end of the file, or has no data line after it");
    }
  }
  std::string message =
      "Required column 'Reference' not found. Available columns: " + repr_list_excerpt(shown) +
      ". ";
  if (looks_like_purchase_list(shown))
    message +=
        "The file looks like a purchase list: no designators; the gate needs the BOM with the "
        "reference designator of each part, exported from the design tool. ";
  message += "Expected a heading such as " + std::string(kReferenceHeadings) + " in " + where +
             " (delimiters tried: " + tried +
             "); name yours with inputs.bom_options.columns.reference in .murdal.yml";
  throw BomParseError(message);
}

// The first of the first 20 lines (or the configured line) that names a reference column,
// with ',' first; ';', tab and '|' only when the line read with ',' is one column. Lines are
// those an editor shows: a quoted cell over several lines counts each of them.
Layout find_layout(std::string_view text, const config::BomSettings& settings) {
  std::vector<char> delimiters;
  if (!settings.delimiter.empty())
    delimiters.push_back(settings.delimiter.front());
  else
    delimiters = {',', ';', '\t', '|'};
  const auto configured_line = static_cast<std::size_t>(std::max(0LL, settings.header_row));
  const auto commas = head_records(text, ',', kHeaderSearchLines + 1, configured_line);
  for (char d : delimiters) {
    const auto records =
        d == ',' ? commas : head_records(text, d, kHeaderSearchLines + 1, configured_line);
    std::size_t first = 0, last = kHeaderSearchLines;
    if (configured_line > 0) {
      auto i = record_on_line(records, configured_line);
      if (!i) continue;
      first = *i, last = *i + 1;
    }
    for (std::size_t i = first; i < last && i + 1 < records.size(); ++i) {
      if (settings.delimiter.empty() && d != ',' &&
          (i >= commas.size() || commas[i].cells.size() != 1))
        continue;
      auto columns = map_columns(records[i].cells, settings, false);
      if (columns.count("reference"))
        return Layout{d, i, records[i].line, map_columns(records[i].cells, settings, true)};
    }
  }
  refuse_header(commas, delimiters, settings);
}

// A line such as "Collated Components:" between two tables, or "Component Count:,27" under
// one: a label ending in a colon, alone or with one value. Also a word alone on its line
// with no digit in it, as a tool's name under the table ("KiCost") or a group heading
// ("Resistors"): a designator always carries a number.
bool is_section_title(const csv::Record& record) {
  std::size_t filled = 0;
  std::string_view first;
  for (const auto& cell : record) {
    std::string_view t = unicode::trim_view(cell);
    if (t.empty()) continue;
    if (++filled == 1) first = t;
  }
  if (filled == 1 &&
      std::none_of(first.begin(), first.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return true;
  return filled >= 1 && filled <= 2 && first.ends_with(':');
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

// "R3", "U1A", "J_PWR2": a letter first, then a number, then at most two unit letters.
bool is_designator(std::string_view text) {
  if (text.empty() || !std::isalpha(static_cast<unsigned char>(text.front()))) return false;
  std::size_t end = text.size();
  for (int letters = 0;
       letters < 2 && end > 0 && std::isalpha(static_cast<unsigned char>(text[end - 1])); ++letters)
    --end;
  if (end == 0 || !std::isdigit(static_cast<unsigned char>(text[end - 1]))) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
  });
}

bool is_grouped(std::string_view ref) {
  return ref.find_first_of(", ;\t\n") != std::string_view::npos ||
         (ref.find('-') != std::string_view::npos && ref.find('-') > 0) ||
         ref.find("\xE2\x80\x93") != std::string_view::npos ||  // en dash
         ref.find("\xE2\x80\x94") != std::string_view::npos;    // em dash
}

// "R3" -> ("R", 3); empty prefix or no number -> nullopt.
std::optional<std::pair<std::string, long>> split_number(std::string_view ref) {
  std::size_t i = ref.size();
  while (i > 0 && ref[i - 1] >= '0' && ref[i - 1] <= '9') --i;
  if (i == 0 || i == ref.size() || ref.size() - i > 6) return std::nullopt;
  return std::pair<std::string, long>(std::string(ref.substr(0, i)),
                                      std::stol(std::string(ref.substr(i))));
}

// "R3-R5" and "C13-17": the designators of the range, none when it is no short range.
std::optional<std::vector<std::string>> expand_range(std::string_view piece) {
  const std::size_t dash = piece.find('-');
  if (dash == 0 || dash == std::string_view::npos) return std::nullopt;
  const std::string_view left = piece.substr(0, dash), right = piece.substr(dash + 1);
  auto a = is_designator(left) ? split_number(left) : std::nullopt;
  if (!a || right.empty()) return std::nullopt;
  std::optional<std::pair<std::string, long>> b;
  if (std::all_of(right.begin(), right.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    if (right.size() <= 6)
      b = std::pair<std::string, long>(a->first, std::stol(std::string(right)));
  } else if (is_designator(right)) {
    b = split_number(right);
  }
  if (!b || unicode::to_lower(b->first) != unicode::to_lower(a->first) || a->second > b->second ||
      b->second - a->second >= kMaxRange)
    return std::nullopt;
  std::vector<std::string> out;
  for (long n = a->second; n <= b->second; ++n) out.push_back(a->first + std::to_string(n));
  return out;
}

// The designators of a cell such as "C1, C2", "R3-R5", "C1 - C4", "C13-17" or "U1 U2"; none
// when a piece is no designator or range (the cell is then kept whole).
std::optional<std::vector<std::string>> split_designators(std::string_view cell) {
  std::string text;  // dashes as '-', without the spaces around them
  for (std::size_t i = 0; i < cell.size(); ++i) {
    bool dash = cell[i] == '-';
    if (cell.substr(i, 3) == "\xE2\x80\x93" || cell.substr(i, 3) == "\xE2\x80\x94") {
      dash = true;
      i += 2;
    }
    if (!dash) {
      text += cell[i];
      continue;
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
    text += '-';
    while (i + 1 < cell.size() && (cell[i + 1] == ' ' || cell[i + 1] == '\t')) ++i;
  }
  std::vector<std::string> out;
  std::string piece;
  bool understood = true;
  auto flush = [&] {
    if (piece.empty()) return;
    // "C1,4,5": a bare number takes the prefix of the designator before it.
    if (!out.empty() && piece.size() <= 6 &&
        std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      if (auto last = split_number(out.back())) piece = last->first + piece;
    }
    if (is_designator(piece)) {
      out.push_back(piece);
    } else if (auto range = expand_range(piece)) {
      out.insert(out.end(), range->begin(), range->end());
    } else {
      understood = false;
    }
    piece.clear();
  };
  for (char c : text) {
    if (c == ',' || c == ';' || c == ' ' || c == '\t' || c == '\n' || c == '\r')
      flush();
    else
      piece += c;
  }
  flush();
  if (!understood || out.empty()) return std::nullopt;
  return out;
}

// A designator cell that names no part: a dash, "N/A", a "Total" line.
bool is_placeholder(std::string_view ref) {
  static const std::vector<std::string_view> kPlaceholders = {
      "-",   "--", "\xE2\x80\x93", "\xE2\x80\x94", "n/a",    "na",  "none",    "tbd",
      "tba", "?",  "total",        "totals",       "total:", "sum", "subtotal"};
  if (ref.size() > 8) return false;
  const std::string lower = ascii_lower(ref);
  return std::find(kPlaceholders.begin(), kPlaceholders.end(), lower) != kPlaceholders.end();
}

// ---------------------------------------------------------------------------
// Do-not-place parts

// Columns that say a part is not placed when they hold a mark ("DNP": "x", "yes", "DNP").
bool is_dnp_heading(const std::string& name) {
  static const std::vector<std::string_view> kHeadings = {"dnp",
                                                          "dnf",
                                                          "dni",
                                                          "do not place",
                                                          "do not populate",
                                                          "do not fit",
                                                          "do not mount",
                                                          "do not install",
                                                          "not fitted",
                                                          "not populated",
                                                          "no stuff",
                                                          "nostuff",
                                                          "no fit",
                                                          "nofit"};
  return std::find(kHeadings.begin(), kHeadings.end(), name) != kHeadings.end();
}

// Columns that say a part is not placed when they say no ("Fitted": "No").
bool is_fitted_heading(const std::string& name) {
  static const std::vector<std::string_view> kHeadings = {
      "fitted", "fit",      "populate",  "populated", "mount",     "mounted", "place",
      "placed", "assemble", "assembled", "install",   "installed", "stuff",   "stuffed"};
  return std::find(kHeadings.begin(), kHeadings.end(), name) != kHeadings.end();
}

bool says_no(const std::string& cell) {
  static const std::vector<std::string_view> kNo = {"no",  "n",   "0",          "false",
                                                    "dnp", "dnf", "not fitted", "no fit"};
  return std::find(kNo.begin(), kNo.end(), cell) != kNo.end();
}

bool says_yes(const std::string& cell) {
  static const std::vector<std::string_view> kEmpty = {"", "0", "no", "n", "false", "-", "fitted"};
  return std::find(kEmpty.begin(), kEmpty.end(), cell) == kEmpty.end();
}

// A cell that is a do-not-place mark on its own.
bool is_dnp_mark(const std::string& cell) {
  static const std::vector<std::string_view> kMarks = {"dnp",
                                                       "dnf",
                                                       "dni",
                                                       "do not place",
                                                       "do not populate",
                                                       "do not fit",
                                                       "do not mount",
                                                       "do not install",
                                                       "not fitted",
                                                       "not populated",
                                                       "not placed",
                                                       "no stuff",
                                                       "nostuff",
                                                       "no pop",
                                                       "nopop",
                                                       "fitted: no",
                                                       "fitted:no",
                                                       "fitted = no",
                                                       "populate: no",
                                                       "fit: no"};
  return std::find(kMarks.begin(), kMarks.end(), cell) != kMarks.end();
}

char ascii_lower_char(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Where `needle` (lower case) stands in `text` without regard to ASCII case.
std::size_t find_ascii_ci(std::string_view text, std::string_view needle, std::size_t from = 0) {
  for (std::size_t i = from; i + needle.size() <= text.size(); ++i) {
    std::size_t k = 0;
    while (k < needle.size() && ascii_lower_char(text[i + k]) == needle[k]) ++k;
    if (k == needle.size()) return i;
  }
  return std::string_view::npos;
}

bool is_word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// A value or description that carries the mark among its words ("10k DNP", "Do not fit").
bool mentions_dnp(std::string_view text) {
  static const std::vector<std::string_view> kPhrases = {
      "do not fit",   "do not place", "do not populate", "do not install",
      "do not mount", "not fitted",   "fitted: no",      "no stuff"};
  // Every phrase holds "no" and every mark "dn": most texts hold neither.
  if (find_ascii_ci(text, "no") == std::string_view::npos &&
      find_ascii_ci(text, "dn") == std::string_view::npos)
    return false;
  for (auto phrase : kPhrases)
    if (find_ascii_ci(text, phrase) != std::string_view::npos) return true;
  for (std::size_t at = find_ascii_ci(text, "dn"); at != std::string_view::npos;
       at = find_ascii_ci(text, "dn", at + 1)) {
    if (at + 2 >= text.size()) break;
    const char third = ascii_lower_char(text[at + 2]);
    const bool before = at == 0 || !is_word_char(text[at - 1]);
    const bool after = at + 3 == text.size() || !is_word_char(text[at + 3]);
    if ((third == 'p' || third == 'f' || third == 'i') && before && after) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Rows

// What the rows held beside their parts, for the warnings.
struct RowNotes {
  std::size_t grouped = 0;                    // cells with several designators
  std::vector<std::string> kept_whole;        // grouped cells that are no list of designators
  std::vector<std::string> repeated_in_cell;  // "R23" of "R23, R23"
  std::vector<std::string> placeholders;      // designator cells that name no part
  std::vector<std::string> left_out;          // parts marked do not place
  std::optional<std::size_t> second_table;    // line of a repeated header
};

// Headings under which values are often written when the BOM has no value column.
bool is_value_like_heading(const std::string& name) {
  static const std::vector<std::string_view> kNames = {"comment", "name",      "item", "part",
                                                       "device",  "component", "名稱", "品名",
                                                       "型號",    "型号",      "規格", "规格"};
  return std::find(kNames.begin(), kNames.end(), name) != kNames.end() ||
         name.find("value") != std::string::npos || name.find("值") != std::string::npos ||
         name.find("値") != std::string::npos;
}

bool is_whole_number(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

class RowReader {
 public:
  // `detect`: the reading for real files (placeholders, DNP, a second table, split cells);
  // without it, the standard reading.
  RowReader(const csv::Record& header, const Layout& layout, const config::BomSettings& settings,
            bool detect)
      : header_(header), settings_(settings), detect_(detect) {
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
      if (col != columns_.reference && col != columns_.value && is_value_like_heading(name))
        value_like_.push_back({col, false});
      if (is_dnp_heading(name)) dnp_columns_.push_back(col);
      if (is_fitted_heading(name)) fitted_columns_.push_back(col);
    }
  }

  // Adds the record's parts; false when the record starts a second table.
  bool add(const csv::Record& record, std::size_t line, BomReading& out) {
    if (detect_ && repeats_header(record)) {
      notes_.second_table = line;
      return false;
    }
    for (auto& [col, filled] : value_like_) {
      std::string_view cell = col < record.size() ? unicode::trim_view(record[col]) : "";
      filled = filled || (!cell.empty() && !is_whole_number(cell));
    }
    models::ComponentFields fields = component_fields(record, header_, columns_);
    if (fields.reference.empty()) return true;
    if (detect_ && is_placeholder(fields.reference)) {
      notes_.placeholders.push_back(fields.reference);
      return true;
    }
    ++out.rows;
    std::vector<std::string> refs = designators(fields.reference);
    if (detect_ && !settings_.keep_dnp && not_placed(record, fields)) {
      notes_.left_out.insert(notes_.left_out.end(), refs.begin(), refs.end());
      return true;
    }
    const models::SourceRow source{models::SourceInput::BOM, line};
    if (refs.size() == 1) {
      fields.reference = std::move(refs.front());
      out.components.emplace_back(std::move(fields)).source = source;
      return true;
    }
    for (std::string& ref : refs) {
      models::ComponentFields one = fields;
      one.reference = std::move(ref);
      out.components.emplace_back(std::move(one)).source = source;
    }
    return true;
  }

  const RowNotes& notes() const { return notes_; }

  // Columns of value-like headings that hold text in some data row.
  std::vector<std::size_t> filled_value_like_columns() const {
    std::vector<std::size_t> out;
    for (const auto& [col, filled] : value_like_)
      if (filled) out.push_back(col);
    return out;
  }

 private:
  // A header line again: KiCad's grouped BOM writes a second, collated table below the first.
  bool repeats_header(const csv::Record& record) const {
    const std::size_t col = *columns_.reference;
    if (col >= record.size()) return false;
    const std::string heading = squeeze(header_[col]);
    return !heading.empty() && squeeze(record[col]) == heading;
  }

  // The parts of one designator cell: split when it lists several, once each.
  std::vector<std::string> designators(const std::string& cell) {
    if (!is_grouped(cell)) return {cell};
    ++notes_.grouped;
    if (!detect_ || !settings_.split_designators) return {cell};
    auto split = split_designators(cell);
    if (!split) {
      notes_.kept_whole.push_back(cell);
      return {cell};
    }
    std::vector<std::string> once;
    for (std::string& ref : *split) {
      const bool seen = std::any_of(once.begin(), once.end(), [&](const std::string& r) {
        return unicode::to_lower(r) == unicode::to_lower(ref);
      });
      if (seen)
        notes_.repeated_in_cell.push_back(ref);
      else
        once.push_back(std::move(ref));
    }
    return once;
  }

  bool not_placed(const csv::Record& record, const models::ComponentFields& fields) const {
    auto cell = [&](std::size_t col) {
      return col < record.size() ? unicode::trim_view(record[col]) : std::string_view();
    };
    for (std::size_t col : dnp_columns_)
      if (says_yes(ascii_lower(cell(col)))) return true;
    for (std::size_t col : fitted_columns_)
      if (says_no(ascii_lower(cell(col)))) return true;
    // A mark is a short cell: longer ones are not lowered to be compared.
    constexpr std::size_t kLongestMark = 16;
    for (std::size_t col = 0; col < record.size() && col < header_.size(); ++col) {
      std::string_view text = cell(col);
      if (col != columns_.reference && !text.empty() && text.size() <= kLongestMark &&
          std::string_view("dnfp").find(ascii_lower_char(text.front())) != std::string_view::npos &&
          is_dnp_mark(ascii_lower(text)))
        return true;
    }
    return mentions_dnp(fields.value) || mentions_dnp(fields.description);
  }

  const csv::Record& header_;
  const config::BomSettings& settings_;
  bool detect_;
  RowColumns columns_;
  std::vector<std::pair<std::size_t, bool>> value_like_;  // (column, holds text)
  std::vector<std::size_t> dnp_columns_, fitted_columns_;
  RowNotes notes_;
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

std::string rows_text(std::size_t n, const char* one, const char* many) {
  return n == 1 ? std::string("1 ") + one : std::to_string(n) + " " + many;
}

// Designators that stand on more than one row, each with its lines.
// Designators compare without regard to case; ASCII ones, nearly all, fold cheaply.
std::string folded(const std::string& ref) {
  const bool ascii = std::all_of(ref.begin(), ref.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  return ascii ? ascii_lower(ref) : unicode::to_lower(ref);
}

// Designators that stand on more than one row, each with its lines, in file order.
std::vector<std::string> repeated_designators(const std::vector<models::Component>& components) {
  std::unordered_map<std::string, std::size_t> first;  // folded designator -> first index
  first.reserve(components.size());
  std::map<std::size_t, std::vector<std::size_t>> lines;  // first index -> lines, when repeated
  for (std::size_t i = 0; i < components.size(); ++i) {
    auto [it, added] = first.emplace(folded(components[i].reference), i);
    if (added) continue;
    auto& at = lines[it->second];
    if (at.empty()) at.push_back(components[it->second].source.row);
    at.push_back(components[i].source.row);
  }
  std::vector<std::string> out;
  for (const auto& [index, at] : lines) {
    std::string where;
    for (std::size_t line : at) where += (where.empty() ? "" : ", ") + std::to_string(line);
    out.push_back("'" + components[index].reference + "' (lines " + where + ")");
  }
  return out;
}

std::string some(const std::vector<std::string>& items) {
  constexpr std::size_t kShown = 10;
  std::string out;
  for (std::size_t i = 0; i < items.size() && i < kShown; ++i) out += (i ? ", " : "") + items[i];
  if (items.size() > kShown) out += ", ...";
  return out;
}

void add_warnings(const csv::Record& header, const RowReader& rows,
                  const config::BomSettings& settings, std::string_view text, BomReading& out) {
  const RowNotes& notes = rows.notes();
  if (out.components.empty()) out.warnings.push_back("no components read");
  if (notes.second_table)
    out.warnings.push_back("line " + std::to_string(*notes.second_table) +
                           " repeats the header: a second table starts there (such as the "
                           "'Collated Components' of a grouped BOM); only the table from line " +
                           std::to_string(out.header_row) +
                           " was read; set inputs.bom_options.header_row: " +
                           std::to_string(*notes.second_table) + " to read the second one");
  if (notes.grouped > 0 && !settings.split_designators)
    out.warnings.push_back(
        rows_text(notes.grouped, "row holds", "rows hold") +
        " several designators in one cell (such as 'C1, C2' or 'R3-R5'); "
        "set inputs.bom_options.split_designators: true to read one component each");
  if (!notes.kept_whole.empty())
    out.warnings.push_back(
        rows_text(notes.kept_whole.size(), "designator cell is", "designator cells are") +
        " no list of designators and each was read as one part: " +
        repr_list_excerpt(notes.kept_whole));
  if (!notes.repeated_in_cell.empty())
    out.warnings.push_back("designators repeated within one cell were read once: " +
                           repr_list_excerpt(notes.repeated_in_cell));
  if (auto repeated = repeated_designators(out.components); !repeated.empty())
    out.warnings.push_back("designators listed more than once, each read as a part of its own: " +
                           some(repeated));
  if (!notes.placeholders.empty())
    out.warnings.push_back(rows_text(notes.placeholders.size(), "row names", "rows name") +
                           " no part in the designator column and " +
                           (notes.placeholders.size() == 1 ? "was" : "were") +
                           " not read as parts: " + repr_list_excerpt(notes.placeholders));
  if (!notes.left_out.empty())
    out.warnings.push_back(
        rows_text(notes.left_out.size(), "part", "parts") +
        " marked do not place (DNP, DNF, 'do not fit', 'Fitted: No') left out: " +
        repr_list_excerpt(notes.left_out) + "; set inputs.bom_options.keep_dnp: true to read them");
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

// Headings left unused that may hold a field the reading found no column for.
void add_candidates(const csv::Record& header, const std::vector<bool>& used, BomReading& out) {
  static const std::vector<std::pair<std::string, std::vector<std::string_view>>> kHints = {
      {"value", {"value", "val", "comment", "name", "item", "device", "名稱", "品名", "値", "值"}},
      {"footprint", {"footprint", "package", "case", "pattern", "封装"}},
      {"part_number", {"part", "mpn", "p/n", "pn", "number", "#"}},
      {"manufacturer", {"manufacturer", "mfr", "mfg", "maker", "vendor", "brand", "メーカー"}},
      {"description", {"description", "desc", "comment", "remark", "note"}}};
  // Not a structured binding: clang 14 (the fuzz build) cannot capture one in a lambda.
  for (const auto& hint : kHints) {
    const std::string& field = hint.first;
    const std::vector<std::string_view>& hints = hint.second;
    const bool mapped = std::any_of(out.columns.begin(), out.columns.end(),
                                    [&](const auto& c) { return c.second == field; });
    if (mapped) continue;
    std::vector<std::string> headings;
    for (std::size_t col = 0; col < header.size(); ++col) {
      if (used[col]) continue;
      const std::string name = squeeze(header[col]);
      if (name.empty()) continue;
      if (std::any_of(hints.begin(), hints.end(),
                      [&](std::string_view h) { return name.find(h) != std::string::npos; }))
        headings.push_back(unicode::trim(header[col]));
    }
    if (!headings.empty()) out.candidates.emplace_back(field, std::move(headings));
  }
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

// The record's cells, when one of the parts it just added is asked for.
void keep_line_cells(const csv::Record& record, std::size_t parts_before,
                     const std::function<bool(const models::Component&)>& keep, BomReading& out) {
  const std::size_t line =
      out.components.size() > parts_before ? out.components[parts_before].source.row : 0;
  for (std::size_t i = parts_before; i < out.components.size(); ++i) {
    if (!keep(out.components[i])) continue;
    out.kept_lines.push_back({line, record});
    return;
  }
}

// Reads the decoded text into `out`: layout, column map, components, warnings.
void read_records(std::string_view text, const config::BomSettings& settings,
                  const BomReadOptions& options, csv::CsvOptions csv_options,
                  const std::string& source, BomReading& out) {
  const Layout layout = choose_layout(text, settings, options, csv_options, source);
  out.delimiter = layout.delimiter == '\t' ? "\\t" : std::string(1, layout.delimiter);
  out.header_row = layout.header_line;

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
  out.headings = header;

  // A line holds one part at most unless designators are split: room for all of them at once.
  out.components.reserve(std::min<std::size_t>(
      static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1, 1'000'000));
  RowReader rows(header, layout, settings, !options.standard);
  try {
    while (reader.next(record)) {
      bool blank = std::all_of(record.begin(), record.end(),
                               [](const std::string& c) { return unicode::trim_view(c).empty(); });
      if (blank) continue;
      const std::size_t row_idx = reader.record_count();
      if (auto warning = long_field_warning(record, row_idx)) out.warnings.push_back(*warning);
      if (!options.standard && is_section_title(record)) continue;
      try {
        const std::size_t parts_before = out.components.size();
        if (!rows.add(record, reader.record_line(), out)) break;
        if (options.keep_cells) keep_line_cells(record, parts_before, options.keep_cells, out);
      } catch (const std::exception& e) {
        throw BomParseError("Error parsing row " + std::to_string(row_idx) + ": " + e.what());
      }
    }
  } catch (const csv::CsvError& e) {
    throw_malformed(e, reader);
  }
  if (!options.standard) {
    add_warnings(header, rows, settings, text, out);
    add_candidates(header, used, out);
  }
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
