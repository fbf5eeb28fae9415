#include "adapters/fmea.hpp"

#include <array>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "models/checks.hpp"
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

std::vector<std::string> split_references(const std::string& value) {
  static const regex::Regex separators("[,;\\s]+");
  std::vector<std::string> out;
  if (value.empty()) return out;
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
                  repr_list(texts[*header]));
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

}  // namespace

std::vector<models::FMEAItem> parse_fmea(const std::filesystem::path& filepath) {
  return parse_fmea(filepath, FmeaReadOptions{});
}

std::vector<models::FMEAItem> parse_fmea(const std::filesystem::path& filepath,
                                         const FmeaReadOptions& options) {
  std::error_code ec;
  if (!std::filesystem::exists(filepath, ec)) throw FileNotFoundError(filepath.string());

  std::optional<xlsx::Workbook> workbook;  // closed on every path when it leaves scope
  try {
    workbook.emplace(xlsx::Workbook::open(filepath));
  } catch (const std::exception& e) {
    throw FmeaParseError(std::string("Failed to open FMEA Excel: ") + e.what());
  }
  if (!workbook->has_active_sheet()) throw FmeaParseError("No active worksheet found");

  const auto& table =
      options.requirement_ids ? header_aliases_with_requirements() : header_aliases();
  try {
    return parse_worksheet(*workbook, table);
  } catch (const std::exception& e) {
    throw FmeaParseError(std::string("Error parsing worksheet: ") + e.what());
  }
}

}  // namespace murdal::adapters
