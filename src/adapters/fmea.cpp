#include "adapters/fmea.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "models/checks.hpp"
#include "platform/digest.hpp"
#include "platform/number_text.hpp"
#include "platform/regex.hpp"
#include "platform/repr.hpp"
#include "platform/unicode.hpp"
#include "platform/xlsx_reader.hpp"

namespace murdal::adapters {

namespace {

enum Field {
  kFmeaId,
  kItem,
  kFunction,
  kFailureMode,
  kFailureEffect,
  kFailureCause,
  kSeverity,
  kOccurrence,
  kDetection,
  kAp,
  kPreventionControl,
  kDetectionControl,
  kLinkedComponents,
  kRequirementIds,
  kFieldCount
};

struct FieldAliases {
  Field field;
  std::vector<std::string_view> aliases;  // lower case
};

// Ordered: fields are tried in this order, and so are their aliases.
const std::vector<FieldAliases>& header_aliases() {
  static const std::vector<FieldAliases> table = {
      {kFmeaId, {"id", "fmea id", "fmea_id", "no", "number", "row id"}},
      {kItem, {"item", "focus element", "element", "component", "part", "対象", "フォーカス要素"}},
      {kFunction, {"function", "function of focus element", "機能"}},
      {kFailureMode, {"failure mode", "potential failure mode", "故障モード"}},
      {kFailureEffect,
       {"failure effect", "potential effect", "effect of failure", "effect", "影響"}},
      {kFailureCause, {"failure cause", "potential cause", "cause", "原因"}},
      {kSeverity, {"severity", "sev", "s", "重大度"}},
      {kOccurrence, {"occurrence", "occ", "o", "発生度"}},
      {kDetection, {"detection", "det", "d", "検出度"}},
      {kAp, {"ap", "action priority", "rpn", "アクション優先度"}},
      {kPreventionControl,
       {"prevention control", "current prevention control", "prevention", "予防管理策"}},
      {kDetectionControl,
       {"detection control", "current detection control", "det control", "検出管理策"}},
      {kLinkedComponents,
       {"linked components", "related components", "component ref", "reference", "部品"}},
  };
  return table;
}

const std::vector<FieldAliases>& header_aliases_with_requirements() {
  static const std::vector<FieldAliases> table = [] {
    auto t = header_aliases();
    t.push_back({kRequirementIds, {"requirement", "requirement id", "req id", "要求"}});
    return t;
  }();
  return table;
}

constexpr std::size_t kMaxHeaderSearch = 10;
constexpr std::size_t kMinPartialAliasLength = 3;

using ColumnMap = std::array<std::optional<std::size_t>, kFieldCount>;

// Cell texts of one row, trimmed, from column A to the last cell.
using TextRow = std::vector<std::string>;

std::string normalise(std::string_view text) { return unicode::to_lower(unicode::trim_view(text)); }

TextRow text_row(const xlsx::Row& row) {
  TextRow out(row.width());
  for (const auto& cell : row.cells) out[cell.column] = unicode::trim(cell.text);
  return out;
}

bool is_blank(const xlsx::Row& row) {
  for (const auto& cell : row.cells)
    if (!unicode::trim_view(cell.text).empty()) return false;
  return true;
}

// ---- header ----------------------------------------------------------------

bool looks_like_header(const TextRow& row) {
  std::string joined;
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (i) joined += ' ';
    joined += row[i];
  }
  joined = unicode::to_lower(joined);
  if (joined.find("failure mode") != std::string::npos ||
      joined.find("故障モード") != std::string::npos)
    return true;
  bool s = false, o = false, d = false;
  for (const auto& cell : row) {
    std::string n = normalise(cell);
    s = s || n == "s";
    o = o || n == "o";
    d = d || n == "d";
  }
  return s && o && d;
}

// Index into rows of the header row, searching at most the first ten rows.
std::optional<std::size_t> find_header_row(const std::vector<TextRow>& rows) {
  for (std::size_t i = 0; i < rows.size() && i < kMaxHeaderSearch; ++i)
    if (looks_like_header(rows[i])) return i;
  return std::nullopt;
}

std::optional<Field> single_letter_field(std::string_view text) {
  if (text == "s") return kSeverity;
  if (text == "o") return kOccurrence;
  if (text == "d") return kDetection;
  return std::nullopt;
}

ColumnMap build_column_map(const TextRow& header, const std::vector<FieldAliases>& table) {
  ColumnMap map;
  std::vector<std::string> names;
  for (const auto& cell : header) names.push_back(normalise(cell));

  // Exact pass: the first field without a column whose alias equals the text.
  for (std::size_t col = 0; col < names.size(); ++col) {
    const std::string& name = names[col];
    if (name.empty()) continue;
    if (auto field = single_letter_field(name)) {
      if (!map[*field]) map[*field] = col;
      continue;
    }
    for (const auto& entry : table) {
      if (map[entry.field]) continue;
      bool match = false;
      for (auto alias : entry.aliases) match = match || name == alias;
      if (match) {
        map[entry.field] = col;
        break;
      }
    }
  }

  // Partial pass: one cell may supply several fields; short aliases stay exact.
  for (std::size_t col = 0; col < names.size(); ++col) {
    const std::string& name = names[col];
    if (name.empty()) continue;
    for (const auto& entry : table) {
      if (map[entry.field]) continue;
      for (auto alias : entry.aliases) {
        if (unicode::code_point_length(alias) >= kMinPartialAliasLength &&
            name.find(alias) != std::string::npos) {
          map[entry.field] = col;
          break;
        }
      }
    }
  }
  return map;
}

// ---- one item --------------------------------------------------------------

class RowError : public Error {
 public:
  using Error::Error;
};

// ASCII text splits at [,;\s]+ without the regular expression: most cells are.
std::optional<std::vector<std::string>> split_ascii_references(std::string_view value) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= value.size(); ++i) {
    const unsigned char c = i < value.size() ? static_cast<unsigned char>(value[i]) : ',';
    if (c >= 0x80) return std::nullopt;
    if (c != ',' && c != ';' && c != ' ' && (c < 0x09 || c > 0x0D)) continue;
    if (i > start) out.emplace_back(value.substr(start, i - start));
    start = i + 1;
  }
  return out;
}

std::vector<std::string> split_references(const std::string& value) {
  static const regex::Regex separators("[,;\\s]+");
  std::vector<std::string> out;
  if (value.empty()) return out;
  if (auto ascii = split_ascii_references(value)) return std::move(*ascii);
  for (const auto& piece : separators.split(value)) {
    std::string trimmed = unicode::trim(piece);
    if (!trimmed.empty()) out.push_back(std::move(trimmed));
  }
  return out;
}

bool is_infinity_word(std::string_view text) {
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) text.remove_prefix(1);
  std::string lower = unicode::to_lower(text);
  return lower == "inf" || lower == "infinity";
}

// Severity, occurrence and detection: truncated toward zero; 1 when empty or
// no number. An infinite or out-of-range value has no integer and stops the read.
long long rating(std::string_view field, const std::string& value) {
  if (value.empty()) return 1;
  std::optional<double> number = number_text::parse_decimal(value);
  if (!number && is_infinity_word(value)) number = HUGE_VAL;
  if (!number) return 1;
  if (std::isinf(*number))
    throw RowError(std::string(field) + " '" + value +
                   "' is infinite and cannot be converted to an integer");
  double whole = std::trunc(*number);
  if (!(whole > -9223372036854775808.0 && whole < 9223372036854775808.0))
    throw RowError(std::string(field) + " '" + value + "' is too large for an integer");
  return static_cast<long long>(whole);
}

std::string generated_id(std::size_t row_number) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "FMEA-%03zu", row_number);
  return buf;
}

std::optional<models::FMEAItem> row_to_fmea_item(const xlsx::Row& row, std::size_t row_number,
                                                 const ColumnMap& map) {
  auto value = [&](Field f) -> std::string {
    if (!map[f]) return "";
    return unicode::trim(row.text(*map[f]));
  };
  models::FMEAItem item;
  item.failure_mode = value(kFailureMode);
  if (item.failure_mode.empty()) return std::nullopt;
  item.id = value(kFmeaId);
  if (item.id.empty()) item.id = generated_id(row_number);
  item.item = value(kItem);
  item.function = value(kFunction);
  item.failure_effect = value(kFailureEffect);
  item.failure_cause = value(kFailureCause);
  item.severity = rating("severity", value(kSeverity));
  item.occurrence = rating("occurrence", value(kOccurrence));
  item.detection = rating("detection", value(kDetection));
  item.safety_relevant = item.severity >= models::SAFETY_SEVERITY_THRESHOLD;
  std::string ap = value(kAp);
  item.ap = ap.empty() ? std::string("L") : std::move(ap);
  item.prevention_control = value(kPreventionControl);
  item.detection_control = value(kDetectionControl);
  item.linked_components = split_references(value(kLinkedComponents));
  item.requirement_ids = split_references(value(kRequirementIds));
  item.source = {models::SourceInput::FMEA, row_number};
  return item;
}

// ---- the worksheet ------------------------------------------------------------

// Rows arrive one at a time from the sheet: the first ten are kept for the
// header search, the rest become items as they come. The first error is kept
// and raised once the whole sheet was read, so a damaged sheet reports its
// damage first, as when all rows are read before any is looked at.
class WorksheetParser {
 public:
  explicit WorksheetParser(const std::vector<FieldAliases>& table) : table_(table) {}

  void add_row(const xlsx::Row& row) {
    row_count_ = row.number;
    if (state_ == kSearching) {
      head_.push_back(row);
      if (head_.size() == kMaxHeaderSearch) resolve_header();
    } else if (state_ == kReading) {
      read_data_row(row);
    }
  }

  std::vector<models::FMEAItem> finish() {
    if (state_ == kSearching) {
      if (row_count_ < 2)
        throw FmeaParseError("FMEA Excel must have at least a header row and one data row");
      resolve_header();
    }
    if (error_) throw FmeaParseError(*error_);
    return std::move(items_);
  }

 private:
  enum State { kSearching, kReading, kFailed };

  void fail(std::string message) {
    error_ = std::move(message);
    state_ = kFailed;
    head_.clear();
  }

  void resolve_header() {
    std::vector<TextRow> texts;
    for (const auto& row : head_) texts.push_back(text_row(row));
    auto header = find_header_row(texts);
    if (!header) {
      return fail(
          "Could not find FMEA header row. Expected columns like 'Failure Mode', 'Severity', "
          "etc.");
    }
    map_ = build_column_map(texts[*header], table_);
    if (!map_[kFailureMode])
      return fail("Required column 'Failure Mode' not found. Available headers: " +
                  repr_list_excerpt(texts[*header]));
    state_ = kReading;
    std::vector<xlsx::Row> rest(std::make_move_iterator(head_.begin() + *header + 1),
                                std::make_move_iterator(head_.end()));
    head_.clear();
    for (const auto& row : rest)
      if (state_ == kReading) read_data_row(row);
  }

  void read_data_row(const xlsx::Row& row) {
    if (is_blank(row)) return;
    try {
      if (auto item = row_to_fmea_item(row, row.number, map_)) items_.push_back(std::move(*item));
    } catch (const std::exception& e) {
      fail("Error parsing row " + std::to_string(row.number) + ": " + e.what());
    }
  }

  const std::vector<FieldAliases>& table_;
  State state_ = kSearching;
  std::size_t row_count_ = 0;
  std::vector<xlsx::Row> head_;
  ColumnMap map_;
  std::optional<std::string> error_;
  std::vector<models::FMEAItem> items_;
};

std::vector<models::FMEAItem> parse_worksheet(const xlsx::Workbook& workbook,
                                              const std::vector<FieldAliases>& table) {
  WorksheetParser parser(table);
  workbook.read_active_sheet([&](const xlsx::Row& row) { parser.add_row(row); });
  return parser.finish();
}

// ---------------------------------------------------------------------------
// Reading real workbooks

constexpr std::size_t kRealHeaderSearch = 20;

// Headings of certain meaning that the standard table lacks (Chinese forms), after the
// standard names of each field so those keep their precedence.
std::vector<FieldAliases> with_more_headings(std::vector<FieldAliases> table) {
  static const std::vector<std::pair<Field, std::string_view>> kMore = {
      {kFmeaId, "序号"},          {kItem, "产品名称"},          {kFunction, "功能"},
      {kFailureMode, "故障模式"}, {kFailureEffect, "故障影响"}, {kFailureCause, "故障原因"},
  };
  for (auto& entry : table)
    for (const auto& [field, alias] : kMore)
      if (entry.field == field) entry.aliases.push_back(alias);
  return table;
}

// "5 - S e v" -> "sev": numbering in front and letters spaced out by a form.
std::string plain_heading(std::string_view text) {
  std::string n = normalise(text);
  static const regex::Regex numbering("^[0-9]+\\s*-\\s*");
  if (auto m = numbering.search(n)) n = n.substr(m->end);
  static const regex::Regex spaced("^(?:\\p{L}\\s+)+\\p{L}$");
  if (spaced.search(n))
    n.erase(std::remove_if(n.begin(), n.end(), [](char c) { return c == ' ' || c == '\n'; }),
            n.end());
  return n;
}

std::size_t filled_cells(const TextRow& row) {
  return static_cast<std::size_t>(
      std::count_if(row.begin(), row.end(), [](const std::string& c) { return !c.empty(); }));
}

TextRow plain_row(const TextRow& row) {
  TextRow out;
  for (const auto& cell : row) out.push_back(plain_heading(cell));
  return out;
}

// The settings' headings first, then the table on the row's cells.
ColumnMap map_with_settings(const TextRow& header, const config::FmeaSettings& settings,
                            const std::vector<FieldAliases>& table) {
  TextRow plain = plain_row(header);
  std::vector<std::optional<std::size_t>> forced(kFieldCount);
  for (const auto& [field, heading] : settings.columns) {
    auto f = std::find(config::FMEA_FIELDS().begin(), config::FMEA_FIELDS().end(), field);
    if (f == config::FMEA_FIELDS().end()) continue;
    for (std::size_t col = 0; col < header.size(); ++col) {
      if (normalise(header[col]) == normalise(heading)) {
        forced[static_cast<std::size_t>(f - config::FMEA_FIELDS().begin())] = col;
        plain[col].clear();
        break;
      }
    }
  }
  ColumnMap map = build_column_map(plain, table);
  for (std::size_t i = 0; i < kFieldCount; ++i)
    if (forced[i]) map[i] = forced[i];
  return map;
}

std::size_t mapped(const ColumnMap& map) {
  return static_cast<std::size_t>(
      std::count_if(map.begin(), map.end(), [](const auto& c) { return c.has_value(); }));
}

// A header names a failure-mode column (the standard test, the table or the settings) and
// has two cells at least: a title row is never the header.
bool is_header_candidate(const TextRow& row, const ColumnMap& map) {
  return filled_cells(row) >= 2 && (looks_like_header(row) || map[kFailureMode]);
}

struct SheetRows {
  std::string name;
  std::vector<xlsx::Row> rows;
  std::vector<TextRow> texts;
};

struct HeaderChoice {
  std::size_t index = 0;
  ColumnMap map;
  TextRow headings;
};

// The first candidate, unless a later one in the window names more known columns.
std::optional<HeaderChoice> choose_header(const SheetRows& sheet,
                                          const config::FmeaSettings& settings,
                                          const std::vector<FieldAliases>& table) {
  std::optional<HeaderChoice> best;
  std::size_t first = 0, last = std::min(sheet.texts.size(), kRealHeaderSearch);
  if (settings.header_row > 0) {
    first = static_cast<std::size_t>(settings.header_row - 1);
    last = std::min(sheet.texts.size(), first + 1);
  }
  for (std::size_t i = first; i < last; ++i) {
    ColumnMap map = map_with_settings(sheet.texts[i], settings, table);
    if (!is_header_candidate(sheet.texts[i], map) && settings.header_row == 0) continue;
    if (!best || mapped(map) > mapped(best->map)) best = HeaderChoice{i, map, sheet.texts[i]};
  }
  return best;
}

// A heading split over two rows: cells empty in the header row take the text of the row above
// (a group heading over its columns) or below (column headings under a group), and the
// joined row is mapped again. Re-ratings after actions ("New Sev") are left out.
void join_split_headings(const SheetRows& sheet, const config::FmeaSettings& settings,
                         const std::vector<FieldAliases>& table, HeaderChoice& choice) {
  TextRow joined = choice.headings;
  auto fill_from = [&](std::size_t other) {
    const TextRow& row = sheet.texts[other];
    if (filled_cells(row) < 2) return;
    auto fm = choice.map[kFailureMode];
    if (other > choice.index && fm && *fm < row.size() && !row[*fm].empty()) return;  // data
    if (row.size() > joined.size()) joined.resize(row.size());
    for (std::size_t c = 0; c < row.size(); ++c) {
      std::string n = normalise(row[c]);
      if (!joined[c].empty() || n.starts_with("new ") || n.starts_with("revised ")) continue;
      joined[c] = row[c];
    }
  };
  // Below first: the row above is often a title block.
  if (choice.index + 1 < sheet.texts.size()) fill_from(choice.index + 1);
  if (choice.index > 0) fill_from(choice.index - 1);
  ColumnMap map = map_with_settings(joined, settings, table);
  if (mapped(map) <= mapped(choice.map)) return;
  choice.map = map;
  choice.headings = std::move(joined);
}

// Three distinct columns at least (failure mode and two more): a legend or index sheet has
// fewer.
bool is_full_header(const HeaderChoice& choice) {
  std::vector<std::size_t> cols;
  for (const auto& c : choice.map)
    if (c) cols.push_back(*c);
  std::sort(cols.begin(), cols.end());
  return std::unique(cols.begin(), cols.end()) - cols.begin() >= 3;
}

SheetRows load_sheet(const xlsx::Workbook& workbook, const std::string& name) {
  SheetRows sheet{name, {}, {}};
  workbook.read_sheet(name, [&](const xlsx::Row& row) {
    // Row numbers may skip: keep the sheet's own, index by position.
    sheet.texts.push_back(text_row(row));
    sheet.rows.push_back(row);
  });
  return sheet;
}

// The rows of a data row that become items, and how the first failing one failed.
struct RowItems {
  std::vector<models::FMEAItem> items;
  std::optional<std::string> error;  // "Error parsing row N: ..."

  void add(const xlsx::Row& row, const ColumnMap& map) {
    if (error || is_blank(row)) return;
    try {
      if (auto item = row_to_fmea_item(row, row.number, map)) items.push_back(std::move(*item));
    } catch (const std::exception& e) {
      error = "Error parsing row " + std::to_string(row.number) + ": " + e.what();
    }
  }
};

// Reads a sheet keeping only the rows the header search can look at; the rows below
// become items as they come, on the header those rows give. Gives what reading the
// whole sheet first and then its rows gives, without holding the sheet: a failure of
// the header search is raised once the sheet was read, one of the join where the
// caller joins.
struct StreamedSheet {
  SheetRows head;
  std::optional<HeaderChoice> choice;  // as found, before the join
  std::optional<HeaderChoice> joined;
  std::exception_ptr join_failure;
  RowItems data;  // on the joined header
};

StreamedSheet stream_sheet(const xlsx::Workbook& workbook, const std::string& name,
                           const config::FmeaSettings& settings,
                           const std::vector<FieldAliases>& table) {
  // The header search looks at rows [first, last) and the join one row past them.
  const std::size_t keep = (settings.header_row > 0 ? static_cast<std::size_t>(settings.header_row)
                                                    : kRealHeaderSearch) +
                           1;
  StreamedSheet sheet{SheetRows{name, {}, {}}, std::nullopt, std::nullopt, nullptr, {}};
  bool resolved = false;
  std::exception_ptr search_failure;
  auto resolve = [&] {
    resolved = true;
    try {
      sheet.choice = choose_header(sheet.head, settings, table);
    } catch (...) {
      search_failure = std::current_exception();
      return;
    }
    if (!sheet.choice) return;
    try {
      sheet.joined = sheet.choice;
      join_split_headings(sheet.head, settings, table, *sheet.joined);
    } catch (...) {
      sheet.join_failure = std::current_exception();
      sheet.joined.reset();
      return;
    }
    if (!sheet.joined->map[kFailureMode]) return;
    for (std::size_t i = sheet.joined->index + 1; i < sheet.head.rows.size(); ++i)
      sheet.data.add(sheet.head.rows[i], sheet.joined->map);
  };
  workbook.read_sheet(name, [&](const xlsx::Row& row) {
    if (!resolved) {
      // Row numbers may skip: keep the sheet's own, index by position.
      sheet.head.texts.push_back(text_row(row));
      sheet.head.rows.push_back(row);
      if (sheet.head.rows.size() == keep) resolve();
    } else if (sheet.joined && sheet.joined->map[kFailureMode]) {
      sheet.data.add(row, sheet.joined->map);
    }
  });
  if (!resolved) resolve();
  if (search_failure) std::rethrow_exception(search_failure);
  return sheet;
}

std::string field_name(std::size_t f) { return config::FMEA_FIELDS()[f]; }

void add_warnings(FmeaReading& out, const std::vector<std::string>& sheet_names) {
  if (out.items.empty()) {
    // A blank form is often the active sheet of a workbook whose rows are on another.
    std::vector<std::string> others;
    for (const auto& name : sheet_names)
      if (name != out.sheet) others.push_back(name);
    out.warnings.push_back("no rows read from sheet '" + out.sheet + "'" +
                           (others.empty()
                                ? std::string()
                                : "; the workbook's other sheets: " + repr_list_excerpt(others) +
                                      "; name one with inputs.fmea_options.sheet"));
    return;
  }
  bool has_severity = std::any_of(out.columns.begin(), out.columns.end(),
                                  [](const auto& c) { return c.second == "severity"; });
  if (!has_severity)
    out.warnings.push_back(
        "no severity column: every row reads S=1; name it with "
        "inputs.fmea_options.columns.severity");
  for (const char* field : {"occurrence", "detection"}) {
    bool has = std::any_of(out.columns.begin(), out.columns.end(),
                           [&](const auto& c) { return c.second == field; });
    if (!has)
      out.warnings.push_back(std::string("no ") + field + " column: every row reads 1; name it " +
                             "with inputs.fmea_options.columns." + field);
  }
  const auto& first = out.items.front();
  bool same = out.items.size() > 1 &&
              std::all_of(out.items.begin(), out.items.end(), [&](const models::FMEAItem& i) {
                return i.severity == first.severity && i.occurrence == first.occurrence &&
                       i.detection == first.detection;
              });
  if (same)
    out.warnings.push_back("every row has the same S/O/D (" + std::to_string(first.severity) + "/" +
                           std::to_string(first.occurrence) + "/" +
                           std::to_string(first.detection) +
                           "): check that the rating columns were found");
}

}  // namespace

namespace {

// The standard reading: the active sheet, its header among the first ten rows, the standard
// headings.
FmeaReading read_standard(const xlsx::Workbook& workbook, const std::filesystem::path& filepath,
                          const FmeaReadOptions& options) {
  if (!workbook.has_active_sheet()) throw FmeaParseError("No active worksheet found");
  const auto& table =
      options.requirement_ids ? header_aliases_with_requirements() : header_aliases();
  FmeaReading out;
  out.sheet = workbook.active_sheet_name();
  try {
    out.items = parse_worksheet(workbook, table);
  } catch (const LimitExceededError& e) {
    throw LimitExceededError(filepath.string() + ": " + e.what());
  } catch (const std::exception& e) {
    throw FmeaParseError(std::string("Error parsing worksheet: ") + e.what());
  }
  out.rows = out.items.size();
  return out;
}

// The reading for real workbooks (see read_fmea in the header).
FmeaReading read_detected(const xlsx::Workbook& workbook, const std::filesystem::path& filepath,
                          const config::FmeaSettings& settings, const FmeaReadOptions& options) {
  const auto table = with_more_headings(options.requirement_ids ? header_aliases_with_requirements()
                                                                : header_aliases());
  const std::vector<std::string> names = workbook.worksheet_names();
  std::string list = repr_list_excerpt(names);

  std::vector<std::string> order;
  if (!settings.sheet.empty()) {
    if (std::find(names.begin(), names.end(), settings.sheet) == names.end())
      throw FmeaParseError("inputs.fmea_options.sheet: no worksheet named '" + settings.sheet +
                           "'; the workbook has " + list);
    order.push_back(settings.sheet);
  } else {
    if (!workbook.has_active_sheet()) throw FmeaParseError("No active worksheet found");
    order.push_back(workbook.active_sheet_name());
  }

  FmeaReading out;
  std::optional<SheetRows> sheet;
  std::optional<HeaderChoice> choice;
  // The active sheet's joined header and items, read as it streamed; dropped for another sheet.
  std::optional<HeaderChoice> joined;
  std::exception_ptr join_failure;
  std::optional<RowItems> data;
  try {
    StreamedSheet first = stream_sheet(workbook, order.front(), settings, table);
    sheet = std::move(first.head);
    choice = std::move(first.choice);
    joined = std::move(first.joined);
    join_failure = first.join_failure;
    data = std::move(first.data);
    if ((!choice || !is_full_header(*choice)) && settings.sheet.empty()) {
      // The active sheet is a cover page or a legend: read the one other sheet with a header.
      std::vector<std::pair<SheetRows, HeaderChoice>> others;
      for (const auto& name : names) {
        if (name == order.front()) continue;
        SheetRows other = load_sheet(workbook, name);
        auto c = choose_header(other, settings, table);
        if (c && is_full_header(*c)) others.emplace_back(std::move(other), *c);
      }
      if (others.size() == 1) {
        out.warnings.push_back("read sheet '" + others.front().first.name +
                               "': the active sheet '" + order.front() +
                               "' has no full header row");
        sheet = std::move(others.front().first);
        choice = others.front().second;
        data.reset();
        joined.reset();
        join_failure = nullptr;
      }
    }
  } catch (const LimitExceededError& e) {
    throw LimitExceededError(filepath.string() + ": " + e.what());
  } catch (const std::exception& e) {
    throw FmeaParseError(std::string("Error parsing worksheet: ") + e.what());
  }
  if (!choice) {
    throw FmeaParseError(
        "Error parsing worksheet: Could not find FMEA header row. Expected columns like "
        "'Failure Mode', 'Severity', etc. Searched " +
        (settings.header_row > 0 ? "row " + std::to_string(settings.header_row)
                                 : "the first " + std::to_string(kRealHeaderSearch) + " rows") +
        " of sheet '" + sheet->name + "' (worksheets: " + list +
        "); name the sheet with inputs.fmea_options.sheet or the failure-mode heading with "
        "inputs.fmea_options.columns.failure_mode");
  }
  if (!data)
    join_split_headings(*sheet, settings, table, *choice);
  else if (join_failure)
    std::rethrow_exception(join_failure);
  else
    choice = std::move(joined);
  if (!choice->map[kFailureMode])
    throw FmeaParseError(
        "Error parsing worksheet: Required column 'Failure Mode' not found. Available headers: " +
        repr_list_excerpt(choice->headings) +
        ". Expected a heading such as 'Failure Mode', 'Potential Failure Mode' or '故障モード'; "
        "name yours with inputs.fmea_options.columns.failure_mode");

  out.sheet = sheet->name;
  out.header_row = sheet->rows[choice->index].number;
  std::vector<bool> used(choice->headings.size(), false);
  for (std::size_t f = 0; f < kFieldCount; ++f) {
    if (!choice->map[f]) continue;
    std::size_t col = *choice->map[f];
    if (col < used.size()) used[col] = true;
    out.columns.emplace_back(col < choice->headings.size() ? choice->headings[col] : "",
                             field_name(f));
  }
  for (std::size_t c = 0; c < choice->headings.size(); ++c)
    if (!used[c] && !choice->headings[c].empty())
      out.unused_headings.push_back(choice->headings[c]);
  if (!data) {
    data.emplace();
    for (std::size_t i = choice->index + 1; i < sheet->rows.size(); ++i)
      data->add(sheet->rows[i], choice->map);
  }
  if (data->error) throw FmeaParseError("Error parsing worksheet: " + *data->error);
  out.items = std::move(data->items);
  out.rows = out.items.size();
  add_warnings(out, names);
  return out;
}

}  // namespace

FmeaReading read_fmea(const std::filesystem::path& filepath, const config::FmeaSettings& settings,
                      const FmeaReadOptions& options) {
  std::error_code ec;
  if (!std::filesystem::exists(filepath, ec)) throw FileNotFoundError(filepath.string());
  std::optional<xlsx::Workbook> workbook;  // closed on every path when it leaves scope
  try {
    workbook.emplace(xlsx::Workbook::open(filepath));
  } catch (const std::exception& e) {
    throw FmeaParseError(std::string("Failed to open FMEA Excel: ") + e.what());
  }
  FmeaReading out = options.standard ? read_standard(*workbook, filepath, options)
                                     : read_detected(*workbook, filepath, settings, options);
  out.sha256 = digest::sha256_hex(workbook->file_bytes());
  return out;
}

std::vector<models::FMEAItem> parse_fmea(const std::filesystem::path& filepath) {
  return parse_fmea(filepath, FmeaReadOptions{});
}

std::vector<models::FMEAItem> parse_fmea(const std::filesystem::path& filepath,
                                         FmeaReadOptions options) {
  options.standard = true;
  return read_fmea(filepath, config::FmeaSettings{}, options).items;
}

}  // namespace murdal::adapters
