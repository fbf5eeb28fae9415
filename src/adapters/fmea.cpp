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

// The values index ColumnMap and also config::FMEA_FIELDS(), in map_with_settings and field_name.
// The order here must therefore match that list, and kFieldCount must stay last because it sizes
// the arrays.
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

// Aliases are compared with normalised headings, so one holding a capital letter would not match.
// They are views into string literals; text with a shorter life would leave them dangling.
struct FieldAliases {
  Field field;
  std::vector<std::string_view> aliases;  // lower case
};

// Ordered: fields are tried in this order, and so are their aliases.
const std::vector<FieldAliases>& header_aliases() {
  // Built once and handed out by reference. WorksheetParser keeps that reference, so the table has
  // to live as long as the program.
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

// The standard table plus the requirement column, for callers that ask for it. Without this entry
// kRequirementIds stays unmapped and requirement_ids comes out empty.
const std::vector<FieldAliases>& header_aliases_with_requirements() {
  static const std::vector<FieldAliases> table = [] {
    // A copy: the shared standard table must not gain the extra entry.
    auto t = header_aliases();
    t.push_back({kRequirementIds, {"requirement", "requirement id", "req id", "要求"}});
    return t;
  }();
  return table;
}

// Serves both as the number of rows WorksheetParser holds back and as the bound of
// find_header_row, so the search sees exactly the rows that were held.
constexpr std::size_t kMaxHeaderSearch = 10;
// Counted in code points, not bytes: "対象" takes six bytes but counts 2, so it matches as a whole
// heading and not inside a longer one. It also keeps "no" from matching "notes".
constexpr std::size_t kMinPartialAliasLength = 3;

using ColumnMap = std::array<std::optional<std::size_t>, kFieldCount>;

// Cell texts of one row, trimmed, from column A to the last cell.
using TextRow = std::vector<std::string>;

// Both sides of a heading comparison must go through this, the settings' headings included, or
// case and outer spaces would make them differ.
std::string normalise(std::string_view text) { return unicode::to_lower(unicode::trim_view(text)); }

// Cells the sheet leaves out stay as empty strings, so a position in the result is still the
// sheet's column index that ColumnMap stores.
TextRow text_row(const xlsx::Row& row) {
  TextRow out(row.width());
  for (const auto& cell : row.cells) out[cell.column] = unicode::trim(cell.text);
  return out;
}

// Cells holding nothing but white space count as blank, and so does a row without cells.
bool is_blank(const xlsx::Row& row) {
  for (const auto& cell : row.cells)
    if (!unicode::trim_view(cell.text).empty()) return false;
  return true;
}

// ---- header ----------------------------------------------------------------

bool looks_like_header(const TextRow& row) {
  // The cells are joined with spaces, so "Failure" and "Mode" in two neighbouring cells also pass.
  // Passing this test therefore doesn't prove that one column can be mapped to the failure mode;
  // the callers check that separately.
  std::string joined;
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (i) joined += ' ';
    joined += row[i];
  }
  joined = unicode::to_lower(joined);
  if (joined.find("failure mode") != std::string::npos ||
      joined.find("故障モード") != std::string::npos)
    return true;
  // Second chance for a header without those words: cells reading exactly S, O and D, in whatever
  // order and columns.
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

// These letters are settled before the alias table is consulted, and they match a whole cell, not
// a part of one.
std::optional<Field> single_letter_field(std::string_view text) {
  if (text == "s") return kSeverity;
  if (text == "o") return kOccurrence;
  if (text == "d") return kDetection;
  return std::nullopt;
}

bool has_partial_alias(const std::string& name, const FieldAliases& entry) {
  for (auto alias : entry.aliases)
    if (unicode::code_point_length(alias) >= kMinPartialAliasLength &&
        name.find(alias) != std::string::npos)
      return true;
  return false;
}

bool contains_any(const std::string& name, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(),
                     [&](std::string_view w) { return name.find(w) != std::string::npos; });
}

// A heading that names a control or a method holds text: it is never a rating, and it is the
// prevention control when it says so, else the detection control (the one the checks read).
std::optional<Field> control_heading_field(const std::string& name) {
  if (!contains_any(name, {"control", "contrôle", "controle", "mitigation", "method", "méthode",
                           "moyen", "管理", "控制", "方法", "対策"}))
    return std::nullopt;
  if (contains_any(name, {"prevent", "prévention", "予防", "预防", "預防"}))
    return kPreventionControl;
  return kDetectionControl;
}

bool is_rating(Field f) { return f == kSeverity || f == kOccurrence || f == kDetection; }

// The fields a heading may supply in the partial pass of the reading of real workbooks:
// ratings first (a "Severity of Effect" column holds numbers), then in table order.
std::vector<Field> partial_candidates(const std::string& name,
                                      const std::vector<FieldAliases>& table) {
  // Actions and their results come after the analysis ("Action Results", "Recommended
  // Controls"); the risk priority number is a product of the ratings.
  if ((contains_any(name, {"action", "recommend"}) && !contains_any(name, {"action priority"})) ||
      contains_any(name, {"rpn", "risk priority", "risk preference"}))
    return {};
  if (auto control = control_heading_field(name)) return {*control};
  std::vector<Field> out;
  for (const auto& entry : table)
    if (is_rating(entry.field) && has_partial_alias(name, entry)) out.push_back(entry.field);
  for (const auto& entry : table)
    if (!is_rating(entry.field) && has_partial_alias(name, entry)) out.push_back(entry.field);
  return out;
}

// The standard reading (real = false): one cell may supply several fields in the partial
// pass. Real workbooks (real = true): a heading supplies one field; headings that can mean
// one field alone are placed first, so "Failure Causes Potential Serious results" gives way
// to a plain cause column.
ColumnMap build_column_map(const TextRow& header, const std::vector<FieldAliases>& table,
                           bool real = false) {
  ColumnMap map;
  std::vector<std::string> names;
  for (const auto& cell : header) names.push_back(normalise(cell));
  std::vector<bool> used(names.size(), false);

  // Exact pass: the first field without a column whose alias equals the text.
  for (std::size_t col = 0; col < names.size(); ++col) {
    const std::string& name = names[col];
    if (name.empty()) continue;
    if (auto field = single_letter_field(name)) {
      if (!map[*field]) map[*field] = col;
      used[col] = true;
      continue;
    }
    for (const auto& entry : table) {
      if (map[entry.field]) continue;
      bool match = false;
      for (auto alias : entry.aliases) match = match || name == alias;
      if (match) {
        map[entry.field] = col;
        used[col] = true;
        break;
      }
    }
  }

  if (real) {
    std::vector<std::vector<Field>> candidates(names.size());
    for (std::size_t col = 0; col < names.size(); ++col)
      if (!used[col] && !names[col].empty())
        candidates[col] = partial_candidates(names[col], table);
    for (bool single : {true, false}) {
      for (std::size_t col = 0; col < names.size(); ++col) {
        if (used[col] || (single && candidates[col].size() != 1)) continue;
        for (Field f : candidates[col]) {
          if (map[f]) continue;
          map[f] = col;
          used[col] = true;
          break;
        }
      }
    }
    return map;
  }

  // Partial pass: one cell may supply several fields; short aliases stay exact.
  for (std::size_t col = 0; col < names.size(); ++col) {
    const std::string& name = names[col];
    if (name.empty()) continue;
    for (const auto& entry : table) {
      if (map[entry.field]) continue;
      if (has_partial_alias(name, entry)) map[entry.field] = col;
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
  // Gives nothing as soon as a byte outside ASCII turns up, dropping the pieces so far, and
  // split_references then starts again with the regular expression.
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= value.size(); ++i) {
    // A made-up comma after the last character closes the last piece, so "R1, C3" gives R1 and C3
    // without extra code after the loop.
    const unsigned char c = i < value.size() ? static_cast<unsigned char>(value[i]) : ',';
    if (c >= 0x80) return std::nullopt;
    if (c != ',' && c != ';' && c != ' ' && (c < 0x09 || c > 0x0D)) continue;
    // Separators in a row leave i equal to start, so no empty reference is added.
    if (i > start) out.emplace_back(value.substr(start, i - start));
    start = i + 1;
  }
  return out;
}

// An empty cell gives an empty list. On both routes empty pieces are dropped, so a leading or
// doubled separator adds no reference.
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

// Takes off one sign at most, so "-Infinity" and "+inf" count.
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
  // Without this step a written-out infinity would pass for "no number" and quietly become 1. The
  // sign may be lost here because the message quotes the cell's own text.
  if (!number && is_infinity_word(value)) number = HUGE_VAL;
  if (!number) return 1;
  if (std::isinf(*number))
    throw RowError(std::string(field) + " '" + value +
                   "' is infinite and cannot be converted to an integer");
  double whole = std::trunc(*number);
  // Casting a double outside the range of long long is undefined behaviour, hence the check on the
  // truncated value. The bounds are plus and minus 2^63, both excluded. The negated form also
  // catches a NaN, for which both comparisons are false.
  if (!(whole > -9223372036854775808.0 && whole < 9223372036854775808.0))
    throw RowError(std::string(field) + " '" + value + "' is too large for an integer");
  return static_cast<long long>(whole);
}

// Three digits are a minimum: row 7 gives "FMEA-007" and row 1234 gives "FMEA-1234". The buffer
// holds the largest 64-bit number.
std::string generated_id(std::size_t row_number) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "FMEA-%03zu", row_number);
  return buf;
}

// Converts one data row. Nothing comes back for a row without a failure mode; a rating that can't
// become an integer throws, and the callers add the row number to the message.
std::optional<models::FMEAItem> row_to_fmea_item(const xlsx::Row& row, std::size_t row_number,
                                                 const ColumnMap& map) {
  // A field without a column reads as an empty cell, so a missing column and an empty cell lead to
  // the same defaults below.
  auto value = [&](Field f) -> std::string {
    if (!map[f]) return "";
    return unicode::trim(row.text(*map[f]));
  };
  models::FMEAItem item;
  item.failure_mode = value(kFailureMode);
  // Stands before the ratings, so that notes or totals under the table are skipped instead of
  // failing on odd values in the rating columns.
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
  // Derived from the severity, not read from the sheet. With no severity column the rating is 1
  // for each row, and that is what gets compared.
  item.safety_relevant = item.severity >= models::SAFETY_SEVERITY_THRESHOLD;
  std::string ap = value(kAp);
  // A missing or empty priority becomes "L"; other text is taken over as written.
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

  // Rows must come in sheet order. After a failure they still arrive but are passed over, which
  // lets the reader reach the end of the sheet.
  void add_row(const xlsx::Row& row) {
    row_count_ = row.number;
    if (state_ == kSearching) {
      head_.push_back(row);
      if (head_.size() == kMaxHeaderSearch) resolve_header();
    } else if (state_ == kReading) {
      read_data_row(row);
    }
  }

  // Call once, after the last row: it moves the items out. A sheet with fewer than ten rows hasn't
  // had its header resolved yet, so that happens here.
  std::vector<models::FMEAItem> finish() {
    if (state_ == kSearching) {
      if (row_count_ < 2)
        throw FmeaParseError("FMEA Excel must have at least a header row and one data row");
      resolve_header();
    }
    // One failed row gives up the whole sheet: items read before it are not returned.
    if (error_) throw FmeaParseError(*error_);
    return std::move(items_);
  }

 private:
  enum State { kSearching, kReading, kFailed };

  // Moving to kFailed is what keeps the first error, since no later row is looked at.
  void fail(std::string message) {
    error_ = std::move(message);
    state_ = kFailed;
    head_.clear();
  }

  // Runs once, on the tenth row or from finish. It picks the header among the held rows, maps its
  // columns and then converts the held rows below it; those above it are dropped.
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
    // Needed although a header was found: a row with just S, O and D passes the search but has no
    // failure-mode column.
    if (!map_[kFailureMode])
      return fail("Required column 'Failure Mode' not found. Available headers: " +
                  repr_list_excerpt(texts[*header]));
    // Must be set before the loop below, which checks it before each row and so stops at the first
    // one that fails.
    state_ = kReading;
    // Moved to a local vector because read_data_row can call fail, which clears head_; looping
    // over head_ itself would then run on destroyed rows.
    std::vector<xlsx::Row> rest(std::make_move_iterator(head_.begin() + *header + 1),
                                std::make_move_iterator(head_.end()));
    head_.clear();
    for (const auto& row : rest)
      if (state_ == kReading) read_data_row(row);
  }

  void read_data_row(const xlsx::Row& row) {
    if (is_blank(row)) return;
    try {
      // The sheet's own row number is passed on, so ids, sources and messages agree with what a
      // user sees in the workbook even when rows are skipped.
      if (auto item = row_to_fmea_item(row, row.number, map_)) items_.push_back(std::move(*item));
    } catch (const std::exception& e) {
      fail("Error parsing row " + std::to_string(row.number) + ": " + e.what());
    }
  }

  // Held by reference, so the table must outlive the parser.
  const std::vector<FieldAliases>& table_;
  State state_ = kSearching;
  // The number of the latest row, not a count of calls: with rows 1 and 3 present it ends at 3.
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

// Headings of certain meaning that the standard table lacks (Chinese, French, the AIAG forms'
// own words), after the standard names of each field so those keep their precedence. RPN is a
// product of the ratings, not the action priority.
std::vector<FieldAliases> with_more_headings(std::vector<FieldAliases> table) {
  static const std::vector<std::pair<Field, std::vector<std::string_view>>> kMore = {
      {kFmeaId, {"序号", "序號", "编号", "編號"}},
      {kItem, {"产品名称", "產品名稱"}},
      {kFunction, {"功能", "fonction", "fonctions"}},
      {kFailureMode,
       {"故障模式", "失效模式", "mode de défaillance", "modes de défaillance",
        "mode de defaillance", "modes de defaillance"}},
      {kFailureEffect,
       {"故障影响", "故障影響", "失效影响", "失效影響", "失效后果", "失效後果", "effet", "effets",
        "consequence", "conséquence", "result"}},
      {kFailureCause, {"故障原因", "失效原因", "起因"}},
      {kSeverity, {"严重度", "嚴重度", "gravité", "gravite", "sévérité", "severite"}},
      {kOccurrence, {"发生度", "發生度", "频度", "頻度", "fréquence", "frequence"}},
      {kDetection, {"探测度", "探測度", "侦测度", "偵測度", "检测度", "檢測度", "détection"}},
      {kDetectionControl,
       {"current design controls", "existing design controls", "current design mitigations",
        "现有控制方法", "現有控制方法"}},
      {kLinkedComponents,
       {"ref des", "ref. des.", "refdes", "designator", "designators", "reference designator",
        "reference designators", "ref designator", "reference(s)", "references", "指定子", "位号",
        "位號", "repère", "repères"}},
  };
  for (auto& entry : table) {
    if (entry.field == kAp) std::erase(entry.aliases, std::string_view("rpn"));
    for (const auto& [field, aliases] : kMore)
      if (entry.field == field)
        entry.aliases.insert(entry.aliases.end(), aliases.begin(), aliases.end());
  }
  return table;
}

// "5 - S e v" -> "sev": numbering in front and letters spaced out by a form.
std::string plain_heading(std::string_view text) {
  // A heading wrapped over lines ("POTENTIAL\nFAILURE\nMODE") reads as one line.
  static const regex::Regex space_run("\\s+");
  std::string n;
  for (const auto& piece : space_run.split(normalise(text)))
    if (!piece.empty()) n += (n.empty() ? "" : " ") + piece;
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

// Gives one cell for each cell, so column indexes found on the result also hold for the original
// row.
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
      if (plain_heading(header[col]) == plain_heading(heading)) {
        forced[static_cast<std::size_t>(f - config::FMEA_FIELDS().begin())] = col;
        plain[col].clear();
        break;
      }
    }
  }
  ColumnMap map = build_column_map(plain, table, /*real=*/true);
  for (std::size_t i = 0; i < kFieldCount; ++i)
    if (forced[i]) map[i] = forced[i];
  return map;
}

// Counts fields, not columns: one cell supplying failure mode and effect counts 2.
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
  std::vector<xlsx::MergedRange> merged;
};

// index is a position in SheetRows. map and headings belong together; join_split_headings replaces
// both or neither.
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
  // header_row counts from 1: a setting of 3 gives first = 2 and last = 3, a window of one row. If
  // the sheet is shorter, the loop doesn't run and no header is found.
  if (settings.header_row > 0) {
    first = static_cast<std::size_t>(settings.header_row - 1);
    last = std::min(sheet.texts.size(), first + 1);
  }
  for (std::size_t i = first; i < last; ++i) {
    ColumnMap map = map_with_settings(sheet.texts[i], settings, table);
    // A row the user named is taken without the candidate test; read_fmea reports it later if it
    // has no failure-mode column.
    if (!is_header_candidate(sheet.texts[i], map) && settings.header_row == 0) continue;
    // Strictly more, so the earlier row wins a tie.
    if (!best || mapped(map) > mapped(best->map)) best = HeaderChoice{i, map, sheet.texts[i]};
  }
  return best;
}

// A heading split over two rows: cells empty in the header row take the text of the row above
// (a group heading over its columns) or below (column headings under a group), and the
// joined row is mapped again. Re-ratings after actions ("New Sev") are left out.
void join_split_headings(const SheetRows& sheet, const config::FmeaSettings& settings,
                         const std::vector<FieldAliases>& table, HeaderChoice& choice) {
  // Take "Item, Failure Mode, Effect, Cause" and three empty cells, with S, O and D below those
  // three. The upper row maps 4 fields and the lower 3, so the upper one is chosen; joining fills
  // its empty cells and the count rises from 4 to 7.
  TextRow joined = choice.headings;
  auto fill_from = [&](std::size_t other) {
    const TextRow& row = sheet.texts[other];
    // One filled cell or none is a title or a blank row, with no column headings to offer.
    if (filled_cells(row) < 2) return;
    auto fm = choice.map[kFailureMode];
    // A row below with text in the failure-mode column is already data, and its values must not
    // turn into headings. The row above isn't put to this test.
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
  // Unless the joined row names more fields, the choice stays as it was, so stray text picked up
  // from a neighbour doesn't reach the reported headings.
  if (mapped(map) <= mapped(choice.map)) return;
  choice.map = map;
  choice.headings = std::move(joined);
}

// Three distinct columns at least (failure mode and two more): a legend or index sheet has
// fewer.
bool is_full_header(const HeaderChoice& choice) {
  // Counts columns where mapped counts fields: failure mode and effect sharing one cell plus a
  // severity column are three fields but two columns, which isn't enough. std::unique drops
  // neighbouring repeats, hence the sort.
  std::vector<std::size_t> cols;
  for (const auto& c : choice.map)
    if (c) cols.push_back(*c);
  std::sort(cols.begin(), cols.end());
  return std::unique(cols.begin(), cols.end()) - cols.begin() >= 3;
}

SheetRows load_sheet(const xlsx::Workbook& workbook, const std::string& name) {
  SheetRows sheet{name, {}, {}, {}};
  sheet.merged = workbook.read_sheet(name, [&](const xlsx::Row& row) {
    // Row numbers may skip: keep the sheet's own, index by position.
    sheet.texts.push_back(text_row(row));
    sheet.rows.push_back(row);
  });
  return sheet;
}

// ---- data rows of real workbooks ---------------------------------------------------

std::string rows_excerpt(const std::vector<std::size_t>& rows) {
  std::string out;
  for (std::size_t i = 0; i < rows.size() && i < 5; ++i)
    out += (i ? ", " : "") + std::to_string(rows[i]);
  if (rows.size() > 5) out += ", …";
  return out;
}

// Vertically merged cells below the header: the merge's top-left value stands for every row
// it covers, down its first column only (the columns to its right are the same wide cell).
// The id is not spread: each row keeps an id of its own.
class MergedCells {
 public:
  MergedCells() = default;
  MergedCells(const std::vector<xlsx::MergedRange>& ranges, std::size_t header_row) {
    for (const auto& r : ranges)
      if (r.first_row > header_row && r.last_row > r.first_row) ranges_.push_back(r);
    std::sort(ranges_.begin(), ranges_.end(),
              [](const auto& x, const auto& y) { return x.first_row < y.first_row; });
  }
  bool empty() const { return ranges_.empty(); }

  // Rows come in ascending order, every row of the sheet below the header.
  void observe(const xlsx::Row& row) {
    std::erase_if(active_, [&](const Active& a) { return a.last_row < row.number; });
    while (next_ < ranges_.size() && ranges_[next_].first_row <= row.number) {
      const auto& r = ranges_[next_++];
      if (r.first_row != row.number) continue;
      std::string text = unicode::trim(row.text(r.first_column));
      if (!text.empty()) active_.push_back({r.first_row, r.last_row, r.first_column, text});
    }
  }

  // The row's empty cells under a merge take its value; returns whether the id was one.
  bool fill(xlsx::Row& row, const ColumnMap& map) const {
    bool id_merged = false;
    for (const Active& a : active_) {
      if (a.first_row == row.number || !row.text(a.column).empty()) continue;
      bool mapped = false;
      for (std::size_t f = 0; f < kFieldCount; ++f)
        if (map[f] == a.column) {
          if (f == kFmeaId)
            id_merged = true;
          else
            mapped = true;
        }
      if (!mapped) continue;
      auto at =
          std::lower_bound(row.cells.begin(), row.cells.end(), a.column,
                           [](const xlsx::Cell& c, std::size_t col) { return c.column < col; });
      row.cells.insert(at, xlsx::Cell{a.column, a.text});
    }
    return id_merged;
  }
  bool covers(std::size_t row_number) const {
    return std::any_of(active_.begin(), active_.end(),
                       [&](const Active& a) { return a.first_row < row_number; });
  }

 private:
  struct Active {
    std::size_t first_row, last_row;
    std::uint32_t column;
    std::string text;
  };
  std::vector<xlsx::MergedRange> ranges_;
  std::size_t next_ = 0;
  std::vector<Active> active_;
};

// The words are ASCII or have no case: compared without case mapping, as every data row is.
bool equals_word(std::string_view text, std::string_view word) {
  return text.size() == word.size() &&
         std::equal(text.begin(), text.end(), word.begin(), [](char a, char b) {
           return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
         });
}

bool is_one_of(std::string_view text, const std::vector<std::string_view>& words) {
  return std::any_of(words.begin(), words.end(),
                     [&](std::string_view w) { return equals_word(text, w); });
}

// A heading row of a revision history under the form: a date column beside a revision,
// description or author column.
bool is_revision_history_heading(const xlsx::Row& row) {
  static const std::vector<std::string_view> kDate = {"date", "datum", "fecha", "日付", "日期"};
  static const std::vector<std::string_view> kOther = {
      "rev",         "rev.",         "revision", "version", "ver.",       "description",
      "change",      "changes",      "author",   "by",      "changed by", "approved",
      "approved by", "prepared by",  "name",     "remarks", "comment",    "comments",
      "reason",      "modification", "改訂",     "版本",    "修订",       "修訂"};
  // Data rows have no date heading: most rows are settled by the first loop.
  auto cells = [&](const std::vector<std::string_view>& words) {
    return std::any_of(row.cells.begin(), row.cells.end(), [&](const xlsx::Cell& c) {
      return c.text.size() <= 16 && is_one_of(unicode::trim_view(c.text), words);
    });
  };
  return cells(kDate) && cells(kOther);
}

std::size_t own_cells(const xlsx::Row& row) {
  return static_cast<std::size_t>(
      std::count_if(row.cells.begin(), row.cells.end(),
                    [](const auto& c) { return !unicode::trim_view(c.text).empty(); }));
}

// "R1-R7", "R1–R7" and "C13-17" name every reference between (KiCad writes ranges so); a
// range of more than this many stays as written.
constexpr long long kMaxRangeMembers = 1000;

struct RefParts {
  std::string prefix;
  std::string digits;
};

std::optional<RefParts> ref_parts(std::string_view ref, bool prefix_optional) {
  std::size_t i = 0;
  while (i < ref.size() && std::isalpha(static_cast<unsigned char>(ref[i]))) ++i;
  if (i == 0 && !prefix_optional) return std::nullopt;
  std::string_view digits = ref.substr(i);
  if (digits.empty() || digits.size() > 9) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  return RefParts{std::string(ref.substr(0, i)), std::string(digits)};
}

std::optional<std::vector<std::string>> expand_range(std::string_view first,
                                                     std::string_view last) {
  auto a = ref_parts(first, false);
  auto b = ref_parts(last, true);
  if (!a || !b) return std::nullopt;
  if (!b->prefix.empty() && unicode::to_upper(b->prefix) != unicode::to_upper(a->prefix))
    return std::nullopt;
  long long from = std::stoll(a->digits), to = std::stoll(b->digits);
  if (to <= from || to - from >= kMaxRangeMembers) return std::nullopt;
  std::vector<std::string> out;
  for (long long n = from; n <= to; ++n) {
    std::string digits = std::to_string(n);
    if (a->digits.size() > 1 && a->digits[0] == '0' && digits.size() < a->digits.size())
      digits.insert(0, a->digits.size() - digits.size(), '0');
    out.push_back(a->prefix + digits);
  }
  return out;
}

std::vector<std::string> expand_ranges(const std::vector<std::string>& refs) {
  static constexpr std::string_view kDashes[] = {"-", "–"};
  std::vector<std::string> out;
  for (std::size_t i = 0; i < refs.size(); ++i) {
    const std::string& ref = refs[i];
    bool lone_dash = std::find(std::begin(kDashes), std::end(kDashes), ref) != std::end(kDashes);
    if (lone_dash && !out.empty() && i + 1 < refs.size()) {  // "R1 - R7"
      if (auto members = expand_range(out.back(), refs[i + 1])) {
        out.pop_back();
        out.insert(out.end(), members->begin(), members->end());
        ++i;
        continue;
      }
    }
    bool expanded = false;
    for (std::string_view dash : kDashes) {
      auto at = ref.find(dash);
      if (at == std::string::npos || at == 0) continue;
      if (auto members = expand_range(std::string_view(ref).substr(0, at),
                                      std::string_view(ref).substr(at + dash.size()))) {
        out.insert(out.end(), members->begin(), members->end());
        expanded = true;
      }
      break;
    }
    if (!expanded) out.push_back(ref);
  }
  return out;
}

// Rows below the header of a real workbook that become items, what was doubtful in them, and
// how the first failing one failed.
class RowItems {
 public:
  std::vector<models::FMEAItem> items;
  std::optional<std::string> error;  // "Error parsing row N: ..."
  MergedCells merged;

  void set_fill_down(bool on) { fill_down_ = on; }

  void set_keep_cells(std::function<bool(const models::FMEAItem&)> keep) {
    keep_cells_ = std::move(keep);
  }
  std::vector<FmeaReading::Row> kept_rows;

  void set_rating_words(const std::vector<std::pair<std::string, long long>>& words) {
    rating_words_.clear();
    for (const auto& [word, rating] : words) rating_words_.emplace_back(normalise(word), rating);
  }

  void add(const xlsx::Row& row, const ColumnMap& map) {
    if (error || history_from_) return;
    merged.observe(row);
    if (is_blank(row)) return;
    if (is_revision_history_heading(row)) {
      history_from_ = row.number;
      history_heading_.clear();
      for (const auto& c : row.cells)
        if (!unicode::trim_view(c.text).empty()) history_heading_.push_back(unicode::trim(c.text));
      return;
    }
    if (!mapped_columns_) mapped_columns_ = mapped_columns(map);
    if (*mapped_columns_ >= 3 && own_cells(row) == 1) {
      if (map[kFailureMode] && !unicode::trim_view(row.text(*map[kFailureMode])).empty())
        section_rows_.push_back(row.number);
      above_ = {};  // a new section: nothing above it carries down
      return;
    }
    try {
      if ((merged.covers(row.number) || fill_down_) && has_mapped_cell(row, map)) {
        xlsx::Row filled = row;
        if (merged.fill(filled, map)) merged_id_rows_.push_back(row.number);
        if (fill_down_) carry_down(filled, map);
        build(filled, map);
      } else {
        build(row, map);
      }
    } catch (const std::exception& e) {
      error = "Error parsing row " + std::to_string(row.number) + ": " + e.what();
    }
  }

  std::vector<std::string> warnings(const ColumnMap& map) const {
    std::vector<std::string> out;
    for (std::size_t r = 0; r < 3; ++r) {
      const Ratings& n = ratings_[r];
      if (!n.text.empty())
        out.push_back(std::string(kRatingNames[r]) + ": " + std::to_string(n.text.size()) +
                      " cells hold no number (" + n.text_examples +
                      "): they read as 1; write the rating as a number from 1 to 10, or say what "
                      "each word stands for with inputs.fmea_options.rating_words");
      if (!n.out_of_range.empty())
        out.push_back(std::string(kRatingNames[r]) + ": " + std::to_string(n.out_of_range.size()) +
                      " values outside 1-10 (" + n.range_examples + "): read as written");
      if (!n.empty.empty() && map[kRatingFields[r]])
        out.push_back(std::string(kRatingNames[r]) + ": " + std::to_string(n.empty.size()) +
                      " rows have no rating (rows " + rows_excerpt(n.empty) + "): they read as 1");
    }
    if (!rated_without_mode_.empty())
      out.push_back(std::to_string(rated_without_mode_.size()) +
                    " rows have ratings but no failure mode and were not read (rows " +
                    rows_excerpt(rated_without_mode_) +
                    "); inputs.fmea_options.fill_down: true gives each the failure mode above it");
    if (!section_rows_.empty())
      out.push_back(std::to_string(section_rows_.size()) +
                    " rows with one cell filled read as section headings, not failure modes "
                    "(rows " +
                    rows_excerpt(section_rows_) + ")");
    if (!merged_id_rows_.empty())
      out.push_back(std::to_string(merged_id_rows_.size()) +
                    " rows lie under a merged id cell and read generated ids (rows " +
                    rows_excerpt(merged_id_rows_) + ")");
    if (history_from_)
      out.push_back("the rows from row " + std::to_string(history_from_) +
                    " on read as a revision history (" + repr_list_excerpt(history_heading_) +
                    "), not as failure modes");
    return out;
  }

 private:
  static constexpr const char* kRatingNames[] = {"severity", "occurrence", "detection"};
  static constexpr Field kRatingFields[] = {kSeverity, kOccurrence, kDetection};

  struct Ratings {
    std::vector<std::size_t> text, out_of_range, empty;
    std::string text_examples, range_examples;
  };

  static std::size_t mapped_columns(const ColumnMap& map) {
    std::vector<std::size_t> cols;
    for (const auto& c : map)
      if (c) cols.push_back(*c);
    std::sort(cols.begin(), cols.end());
    return static_cast<std::size_t>(std::unique(cols.begin(), cols.end()) - cols.begin());
  }

  static bool has_mapped_cell(const xlsx::Row& row, const ColumnMap& map) {
    return std::any_of(map.begin(), map.end(), [&](const auto& c) {
      return c && !unicode::trim_view(row.text(*c)).empty();
    });
  }

  static void add_example(std::string& examples, std::size_t count, const std::string& value,
                          std::size_t row) {
    if (count > 3) return;
    if (count == 3) {
      examples += ", …";
      return;
    }
    examples += (count ? ", " : "") + repr_excerpt(value) + " in row " + std::to_string(row);
  }

  // A rating cell: a number as the standard reading takes it; "8 - High" its leading whole
  // number; other text 1, noted.
  long long rating_of(std::size_t r, const std::string& value, std::size_t row) {
    Ratings& n = ratings_[r];
    if (value.empty()) {
      n.empty.push_back(row);
      return 1;
    }
    std::optional<long long> number;
    if (number_text::parse_decimal(value) || is_infinity_word(value))
      number = rating(kRatingNames[r], value);
    else
      number = leading_rating(value);
    if (!number && !rating_words_.empty()) {
      const std::string word = normalise(value);
      for (const auto& [w, rating] : rating_words_)
        if (w == word) number = rating;
    }
    if (!number) {
      add_example(n.text_examples, n.text.size(), value, row);
      n.text.push_back(row);
      return 1;
    }
    if (*number < 1 || *number > 10) {
      add_example(n.range_examples, n.out_of_range.size(), value, row);
      n.out_of_range.push_back(row);
    }
    return *number;
  }

  // "8 - High", "10 (hazardous)", "3: rare": a whole number from 1 to 10 and then words.
  static std::optional<long long> leading_rating(const std::string& value) {
    std::size_t i = 0;
    while (i < value.size() && i < 2 && value[i] >= '0' && value[i] <= '9') ++i;
    if (i == 0 || i == value.size()) return std::nullopt;
    const char next = value[i];
    if (!(next == ' ' || next == '-' || next == '(' || next == ':' || next == '=' ||
          static_cast<unsigned char>(next) >= 0x80))
      return std::nullopt;
    long long n = std::stoll(value.substr(0, i));
    if (n < 1 || n > 10) return std::nullopt;
    return n;
  }

  void build(const xlsx::Row& row, const ColumnMap& map) {
    auto value = [&](Field f) -> std::string {
      return map[f] ? unicode::trim(row.text(*map[f])) : std::string();
    };
    auto item = row_to_fmea_item(row, row.number, map);
    if (!item) {
      for (Field f : kRatingFields)
        if (number_text::parse_decimal(value(f))) {
          rated_without_mode_.push_back(row.number);
          break;
        }
      return;
    }
    item->severity = rating_of(0, value(kSeverity), row.number);
    item->occurrence = rating_of(1, value(kOccurrence), row.number);
    item->detection = rating_of(2, value(kDetection), row.number);
    item->safety_relevant = item->severity >= models::SAFETY_SEVERITY_THRESHOLD;
    item->linked_components = expand_ranges(item->linked_components);
    items.push_back(std::move(*item));
    if (keep_cells_ && keep_cells_(items.back())) kept_rows.push_back({row.number, cells_of(row)});
  }

  static std::vector<std::string> cells_of(const xlsx::Row& row) {
    std::vector<std::string> cells(row.width());
    for (const auto& cell : row.cells) cells[cell.column] = cell.text;
    return cells;
  }

  std::function<bool(const models::FMEAItem&)> keep_cells_;

  std::array<Ratings, 3> ratings_;
  std::vector<std::size_t> rated_without_mode_, section_rows_, merged_id_rows_;
  std::size_t history_from_ = 0;
  std::vector<std::string> history_heading_;
  std::optional<std::size_t> mapped_columns_;                    // of the map rows are read on
  std::vector<std::pair<std::string, long long>> rating_words_;  // normalised words

  // inputs.fmea_options.fill_down: an empty item, function, failure mode or effect cell is the
  // one above it, as forms that write a failure mode once over its causes mean.
  static constexpr Field kCarried[] = {kItem, kFunction, kFailureMode, kFailureEffect};
  void carry_down(xlsx::Row& row, const ColumnMap& map) {
    for (std::size_t i = 0; i < std::size(kCarried); ++i) {
      if (!map[kCarried[i]]) continue;
      const auto col = static_cast<std::uint32_t>(*map[kCarried[i]]);
      std::string own = unicode::trim(row.text(col));
      if (!own.empty()) {
        above_[i] = std::move(own);
        continue;
      }
      if (above_[i].empty()) continue;
      auto at = std::lower_bound(row.cells.begin(), row.cells.end(), col,
                                 [](const xlsx::Cell& c, std::uint32_t n) { return c.column < n; });
      if (at != row.cells.end() && at->column == col)
        at->text = above_[i];
      else
        row.cells.insert(at, xlsx::Cell{col, above_[i]});
    }
  }
  bool fill_down_ = false;
  std::array<std::string, std::size(kCarried)> above_;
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
  std::vector<xlsx::MergedRange> merged;
};

// Merged ranges are stored after the rows: a sheet with some below its header is read again
// with them (`merged`), so its covered cells take their values.
StreamedSheet stream_sheet(const xlsx::Workbook& workbook, const std::string& name,
                           const config::FmeaSettings& settings,
                           const std::vector<FieldAliases>& table,
                           const std::function<bool(const models::FMEAItem&)>& keep_cells,
                           const std::vector<xlsx::MergedRange>& merged = {}) {
  // The header search looks at rows [first, last) and the join one row past them.
  const std::size_t keep = (settings.header_row > 0 ? static_cast<std::size_t>(settings.header_row)
                                                    : kRealHeaderSearch) +
                           1;
  StreamedSheet sheet{SheetRows{name, {}, {}, {}}, std::nullopt, std::nullopt, nullptr, {}, {}};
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
    sheet.data.merged = MergedCells(merged, sheet.head.rows[sheet.joined->index].number);
    sheet.data.set_rating_words(settings.rating_words);
    sheet.data.set_fill_down(settings.fill_down);
    sheet.data.set_keep_cells(keep_cells);
    for (std::size_t i = sheet.joined->index + 1; i < sheet.head.rows.size(); ++i)
      sheet.data.add(sheet.head.rows[i], sheet.joined->map);
  };
  sheet.merged = workbook.read_sheet(name, [&](const xlsx::Row& row) {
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
    auto control = std::find_if(out.columns.begin(), out.columns.end(),
                                [](const auto& c) { return c.second == "detection_control"; });
    std::string beside = std::string(field) == "detection" && control != out.columns.end()
                             ? " (column '" + control->first + "' holds the detection controls)"
                             : "";
    if (!has)
      out.warnings.push_back(std::string("no ") + field + " column" + beside +
                             ": every row reads 1; name it with inputs.fmea_options.columns." +
                             field);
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

// ---- candidate headings --------------------------------------------------------------

std::vector<std::string> heading_words(const std::string& plain) {
  std::vector<std::string> words;
  std::string word;
  for (char ch : plain + " ") {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || c >= 0x80) {
      word += ch;
    } else if (!word.empty()) {
      words.push_back(std::move(word));
      word.clear();
    }
  }
  return words;
}

std::size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = up;
    }
  }
  return row[b.size()];
}

// Words that may name a field but do not say so for certain, and the fields worth naming.
const std::vector<std::pair<Field, std::vector<std::string_view>>>& candidate_words() {
  static const std::vector<std::pair<Field, std::vector<std::string_view>>> kWords = {
      {kItem, {"component", "device", "subsystem", "element", "step"}},
      {kFailureMode, {"failure", "problem", "hazard", "fault", "malfunction", "falha", "awaria"}},
      {kFailureEffect,
       {"effect", "consequence", "consequences", "impact", "efeito", "konsekwencje"}},
      {kFailureCause, {"cause", "causes", "reason", "mechanism", "causa", "przyczyna"}},
      {kSeverity, {"severity", "criticality", "gravity", "severidade", "dotkliwość"}},
      {kOccurrence,
       {"occurrence", "probability", "likelihood", "likeliness", "frequency", "ocorrência",
        "prawdopodobieństwo"}},
      {kDetection, {"detection", "detectability", "detecção"}},
      {kDetectionControl,
       {"control", "controls", "mitigation", "measure", "measures", "controles", "mitygacja"}},
      {kLinkedComponents, {"designator", "reference", "components"}},
  };
  return kWords;
}

// A heading word close to a candidate word: equal, or a letter or two off in a long word
// ("occurance", "failiure").
bool near_word(std::string_view word, std::string_view candidate) {
  if (word == candidate) return true;
  if (word.size() < 6 || candidate.size() < 6) return false;
  return edit_distance(word, candidate) <= 2;
}

// The fields a heading may name: a word equal to one of a field's words says more than a
// word a letter or two off. "Failure" qualifies other headings ("Effect of Failure"): a
// heading that names another field as well is no failure mode. A heading of certain meaning
// is no candidate.
std::vector<Field> fields_named(const std::string& heading,
                                const std::vector<FieldAliases>& table) {
  const std::string plain = plain_heading(heading);
  if (!partial_candidates(plain, table).empty() ||
      contains_any(plain, {"rpn", "risk priority", "risk preference", "action", "recommend"}))
    return {};
  std::vector<Field> exact, near;
  for (const auto& [field, words] : candidate_words())
    for (const auto& w : heading_words(plain))
      for (auto c : words) {
        if (w == c && std::find(exact.begin(), exact.end(), field) == exact.end())
          exact.push_back(field);
        else if (near_word(w, c) && std::find(near.begin(), near.end(), field) == near.end())
          near.push_back(field);
      }
  std::vector<Field> out = exact.empty() ? near : exact;
  if (out.size() > 1) std::erase(out, kFailureMode);
  return out;
}

std::vector<std::pair<std::string, std::vector<std::string>>> candidate_headings(
    const ColumnMap& map, const std::vector<std::string>& headings,
    const std::vector<FieldAliases>& table) {
  std::vector<std::pair<std::string, std::vector<std::string>>> out;
  std::vector<std::vector<Field>> named;
  for (const auto& heading : headings) named.push_back(fields_named(heading, table));
  for (const auto& [field, words] : candidate_words()) {
    if (map[field]) continue;
    std::vector<std::string> found;
    for (std::size_t i = 0; i < headings.size(); ++i)
      if (std::find(named[i].begin(), named[i].end(), field) != named[i].end())
        found.push_back(headings[i]);
    if (!found.empty()) out.emplace_back(config::FMEA_FIELDS()[field], std::move(found));
  }
  return out;
}

std::string failure_mode_candidates(const TextRow& headings,
                                    const std::vector<FieldAliases>& table) {
  TextRow filled;
  for (const auto& h : headings)
    if (!h.empty()) filled.push_back(h);
  for (const auto& [field, found] : candidate_headings(ColumnMap{}, filled, table))
    if (field == "failure_mode") return "; the failure mode may be " + repr_list_excerpt(found);
  return "";
}

// The headings a user may copy into the settings: the searched row with the most text cells
// (a data row holds numbers).
std::string fullest_row(const SheetRows& sheet, const config::FmeaSettings& settings,
                        const std::vector<FieldAliases>& table) {
  std::size_t first = 0, last = std::min(sheet.texts.size(), kRealHeaderSearch);
  if (settings.header_row > 0) {
    first = static_cast<std::size_t>(settings.header_row - 1);
    last = std::min(sheet.texts.size(), first + 1);
  }
  auto text_cells = [](const TextRow& row) {
    return std::count_if(row.begin(), row.end(), [](const std::string& c) {
      return !c.empty() && !number_text::parse_decimal(c);
    });
  };
  std::optional<std::size_t> best;
  for (std::size_t i = first; i < last; ++i)
    if (text_cells(sheet.texts[i]) > 0 &&
        (!best || text_cells(sheet.texts[i]) > text_cells(sheet.texts[*best])))
      best = i;
  if (!best) return "";
  TextRow cells;
  for (const auto& c : sheet.texts[*best])
    if (!c.empty()) cells.push_back(c);
  return ". Row " + std::to_string(sheet.rows[*best].number) + " holds " +
         repr_list_excerpt(cells) + failure_mode_candidates(cells, table);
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
    StreamedSheet first =
        stream_sheet(workbook, order.front(), settings, table, options.keep_cells);
    if (first.joined && first.joined->map[kFailureMode] &&
        !MergedCells(first.merged, first.head.rows[first.joined->index].number).empty())
      first =
          stream_sheet(workbook, order.front(), settings, table, options.keep_cells, first.merged);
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
        "inputs.fmea_options.columns.failure_mode" +
        fullest_row(*sheet, settings, table));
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
        "name yours with inputs.fmea_options.columns.failure_mode" +
        failure_mode_candidates(choice->headings, table));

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
  out.candidates = candidate_headings(choice->map, out.unused_headings, table);
  if (!data) {
    data.emplace();
    data->merged = MergedCells(sheet->merged, out.header_row);
    data->set_rating_words(settings.rating_words);
    data->set_fill_down(settings.fill_down);
    data->set_keep_cells(options.keep_cells);
    for (std::size_t i = choice->index + 1; i < sheet->rows.size(); ++i)
      data->add(sheet->rows[i], choice->map);
  }
  if (data->error) throw FmeaParseError("Error parsing worksheet: " + *data->error);
  out.items = std::move(data->items);
  out.rows = out.items.size();
  out.headings = choice->headings;
  out.kept_rows = std::move(data->kept_rows);
  add_warnings(out, names);
  for (auto& w : data->warnings(choice->map)) out.warnings.push_back(std::move(w));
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
