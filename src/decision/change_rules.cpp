#include "decision/change_rules.hpp"

#include <fmt/args.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "platform/input_file.hpp"
#include "platform/regex.hpp"
#include "platform/repr.hpp"
#include "platform/unicode.hpp"
#include "platform/yaml.hpp"

namespace murdal::decision {

namespace fs = std::filesystem;
using models::Component;
using models::DiffEvent;
using models::DiffEventType;
using models::FailCategory;
using models::FMEAItem;
using models::RuleResult;
using models::Severity;

namespace {

// A rule file is a few lines; anything this large is not one.
constexpr std::size_t kMaxRuleFileBytes = 4u << 20;

// Handlers are tried in order, so the general Error comes last and receives only what the first
// two let through. A missing file keeps its own exception type; the other failures become
// RuleFileError with the path in the message.
std::string read_rule_file(const fs::path& path) {
  std::string text;
  try {
    text = input_file::read_bytes(path, kMaxRuleFileBytes);
  } catch (const input_file::FileTooLargeError&) {
    throw RuleFileError("Rule file is too large (over 4 MiB): " + path.string());
  } catch (const FileNotFoundError&) {
    throw;
  } catch (const Error&) {
    throw RuleFileError("Rule file is not a regular file: " + path.string());
  }
  if (!unicode::is_valid_utf8(text))
    throw RuleFileError("Rule file is not valid UTF-8: " + path.string());
  return text;
}

// Follows the link that Linux keeps to the running program. Where it cannot be read the result is
// empty, and default_rules_path goes on without the candidates that sit beside the program.
std::optional<fs::path> executable_dir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe.parent_path();
}

// ---------------------------------------------------------------------------
// Templates.

bool is_supplied(const Json& values, std::string_view name) {
  return values.contains(std::string(name));
}

std::string supplied_names(const Json& values) {
  std::string out;
  for (auto it = values.begin(); it != values.end(); ++it)
    out += (out.empty() ? "" : ", ") + it.key();
  return out;
}

// Widest field and longest precision a template may ask for: messages are a
// line of text, and fmt would build a field of a billion spaces as asked.
constexpr long long kMaxTemplateWidth = 1000;

// Every replacement field must name a supplied value; fmt would otherwise
// take "{}" or "{0}" positionally and fill it silently. Widths and
// precisions, written or taken from a value, stay within kMaxTemplateWidth.
void check_placeholders(const std::string& rule_id, const char* which, const std::string& tpl,
                        const Json& values) {
  auto fail = [&](const std::string& name) {
    throw RuleFileError(
        "Rule " + rule_id + ": the " + which + " template uses {" + name +
        "}, which this rule does not supply (it supplies: " + supplied_names(values) + ")");
  };
  auto check_name = [&](std::string_view name) {
    if (!is_supplied(values, name)) fail(std::string(name));
  };
  auto check_width = [&](long long width) {
    if (width > kMaxTemplateWidth)
      throw LimitExceededError("Rule " + rule_id + ": the " + which +
                               " template asks for a width or precision above " +
                               std::to_string(kMaxTemplateWidth) + " (the limit)");
  };
  std::size_t i = 0;
  while (i < tpl.size()) {
    char c = tpl[i];
    if ((c == '{' || c == '}') && i + 1 < tpl.size() && tpl[i + 1] == c) {
      i += 2;
      continue;
    }
    if (c != '{') {
      ++i;
      continue;
    }
    std::size_t end = tpl.find_first_of(":}!", i + 1);
    if (end == std::string::npos) break;  // unterminated: fmt reports it
    check_name(std::string_view(tpl).substr(i + 1, end - i - 1));
    i = end;
    if (tpl[i] == ':') {
      // Format specifier; it may hold nested fields such as {entity_id:>{width}}.
      ++i;
      long long number = 0;  // a run of digits, stopped just past the limit
      while (i < tpl.size() && tpl[i] != '}') {
        if (tpl[i] == '{') {
          std::size_t close = tpl.find('}', i + 1);
          if (close == std::string::npos) break;
          std::string name = tpl.substr(i + 1, close - i - 1);
          check_name(name);
          const Json& v = values[name];
          if (v.is_number_unsigned())
            check_width(static_cast<long long>(
                std::min<std::uint64_t>(v.get<std::uint64_t>(), kMaxTemplateWidth + 1)));
          else if (v.is_number_integer())
            check_width(v.get<long long>());
          i = close;
        }
        if (std::isdigit(static_cast<unsigned char>(tpl[i]))) {
          number = std::min(number * 10 + (tpl[i] - '0'), kMaxTemplateWidth + 1);
          check_width(number);
        } else {
          number = 0;
        }
        ++i;
      }
    } else if (tpl[i] == '!') {
      ++i;  // conversions are not supported; fmt reports them below
    }
  }
}

}  // namespace

// Checks the names first and formats second, so an unknown name gives a message listing the usable
// ones and not fmt's own. What fmt rejects afterwards, such as a stray brace or a format that does
// not suit the value, becomes a RuleFileError quoting the template.
std::string fill_template(const std::string& rule_id, const char* which, const std::string& tpl,
                          const Json& values) {
  check_placeholders(rule_id, which, tpl, values);
  // The store keeps only pointers to the names; `values` outlives the call.
  fmt::dynamic_format_arg_store<fmt::format_context> args;
  for (auto it = values.begin(); it != values.end(); ++it) {
    const char* name = it.key().c_str();
    const Json& v = it.value();
    // Integers stay integers so that numeric formats work: "{new_value:02d}" with 9 gives "09",
    // while the same format on text would throw. Values that are neither integer nor text are
    // rendered as YAML text.
    if (v.is_number_integer())
      args.push_back(fmt::arg(name, v.get<long long>()));
    else if (v.is_string())
      args.push_back(fmt::arg(name, v.get<std::string>()));
    else
      args.push_back(fmt::arg(name, yaml::text_form(v)));
  }
  try {
    return fmt::vformat(tpl, args);
  } catch (const fmt::format_error& e) {
    throw RuleFileError("Rule " + rule_id + ": the " + which + " template '" + tpl +
                        "' cannot be filled: " + e.what());
  }
}

namespace {

// ---------------------------------------------------------------------------
// Rule entries: keys are looked up when a rule first needs them, so an entry
// whose rule finds nothing never fails on a key it did not use.

class Entry {
 public:
  // Keeps a reference, so the Json must outlive the Entry; evaluate_rules holds the vector
  // unchanged while it loops. The position counts from 0 and is shown from 1 in messages.
  Entry(const Json& json, std::size_t position) : json_(json), position_(position) {}

  std::string id() const {
    const Json& v = required("id");
    return v.is_string() ? v.get<std::string>() : yaml::text_form(v);
  }

  // Evaluators call this only once they have a finding, which is when severity, message and action
  // are first read. A rule entry without an action therefore loads without complaint and fails at
  // its first finding. Message and action take separate values, since a rule may offer more names
  // to one than to the other.
  RuleResult result(FailCategory default_category, const std::string& entity_id,
                    const Json& message_values, const Json& action_values,
                    std::optional<DiffEvent> event) const {
    std::string rule_id = id();
    RuleResult r{rule_id, severity(),
                 fill_template(rule_id, "message", text("message"), message_values), entity_id};
    r.recommended_action = fill_template(rule_id, "action", text("action"), action_values);
    r.category = category(default_category);
    r.diff_event = std::move(event);
    return r;
  }

  // "when": {"severity_gte": N}, default 8.
  const Json& severity_threshold() const {
    static const Json kDefault = 8;
    auto when = json_.find("when");
    if (when == json_.end() || when->is_null()) return kDefault;
    if (!when->is_object())
      throw RuleFileError(where() + ": 'when' must be a mapping, got " + yaml::kind_name(*when));
    auto gte = when->find("severity_gte");
    if (gte == when->end()) return kDefault;
    // NaN compares false with everything and would switch the rule off.
    if (!gte->is_number() || (gte->is_number_float() && !std::isfinite(gte->get<double>())))
      throw RuleFileError(where() + ": 'severity_gte' must be a number, got '" +
                          yaml::text_form(*gte) + "'");
    return *gte;
  }

 private:
  // Names the entry by position and, where it has one, by id. It looks the id up directly and not
  // through required(), which itself calls where() when a key is missing and would recurse without
  // end.
  std::string where() const {
    std::string s = "Rule entry " + std::to_string(position_ + 1);
    auto it = json_.find("id");
    if (it != json_.end()) s += " (" + yaml::text_form(*it) + ")";
    return s;
  }

  const Json& required(const char* key) const {
    auto it = json_.find(key);
    if (it == json_.end()) throw RuleFileError(where() + " has no '" + key + "'");
    return *it;
  }

  std::string text(const char* key) const {
    const Json& v = required(key);
    if (!v.is_string())
      throw RuleFileError(where() + ": '" + key + "' must be text, got " + yaml::kind_name(v));
    return v.get<std::string>();
  }

  Severity severity() const {
    return models::from_string<Severity>(yaml::text_form(required("severity")));
  }

  // Unlike severity, the category may be left out; the evaluator's own default then applies.
  FailCategory category(FailCategory fallback) const {
    auto it = json_.find("category");
    if (it == json_.end()) return fallback;
    return models::from_string<FailCategory>(yaml::text_form(*it));
  }

  const Json& json_;
  std::size_t position_;
};

bool at_or_above(long long severity, const Json& threshold) {
  // Whole thresholds are compared as integers, without a detour through floating point.
  if (threshold.is_number_integer()) return severity >= threshold.get<long long>();
  if (threshold.is_number_unsigned()) return false;  // beyond any long long
  // Handles a fractional threshold: with 7.5, severity 8 reaches it and 7 does not.
  return static_cast<double>(severity) >= threshold.get<double>();
}

template <typename T>
std::unordered_map<std::string_view, const T*> by_id(const std::vector<T>& records) {
  // Keys are views into the records and values are pointers to them, so the vector must neither
  // change nor go away while the map is in use.
  std::unordered_map<std::string_view, const T*> map;
  map.reserve(records.size());
  for (const T& r : records) map[r.id] = &r;  // the last record of an id wins
  return map;
}

// Every new component must appear in the new FMEA: in linked_components or as
// a reference word (upper-case ASCII letters then digits) in an item text.
void evaluate_trace_new_component(const Entry& entry, const std::vector<DiffEvent>& events,
                                  const std::vector<FMEAItem>& new_items,
                                  std::vector<RuleResult>& out) {
  // In "Driver U12 overheats" this finds U12. The word boundaries keep it from taking part of a
  // longer word, so "U12A" gives nothing, and neither does lower-case "u12".
  static const regex::Regex kReferenceWord(R"(\b([A-Z]+\d+)\b)");
  // Holds copies of the names, gathered from all rows before any event is judged, so the order of
  // the rows does not matter.
  std::unordered_set<std::string> covered;
  for (const FMEAItem& row : new_items) {
    covered.insert(row.linked_components.begin(), row.linked_components.end());
    for (const auto& m : kReferenceWord.find_all(row.item)) covered.emplace(m.group(row.item, 1));
  }
  for (const DiffEvent& e : events) {
    if (e.event_type != DiffEventType::COMPONENT_ADDED || covered.count(e.entity_id)) continue;
    // One set of values serves both templates, so message and action may each use {entity_id} and
    // no other name.
    Json values = {{"entity_id", e.entity_id}};
    out.push_back(entry.result(FailCategory::TRACE_FAIL, e.entity_id, values, values, e));
  }
}

// The requirements of a safety-relevant row whose components changed must be
// re-tested, whatever happened to the row's controls.
void evaluate_safety_req_test(const Entry& entry, const std::vector<DiffEvent>& events,
                              const std::vector<FMEAItem>& new_items,
                              std::vector<RuleResult>& out) {
  // The views point into the events, which the caller keeps alive for the whole call. Removed
  // components are not collected, so a removal alone does not ask for a re-test.
  std::unordered_set<std::string_view> changed;
  for (const DiffEvent& e : events)
    if (e.event_type == DiffEventType::COMPONENT_ADDED ||
        e.event_type == DiffEventType::COMPONENT_CHANGED)
      changed.insert(e.entity_id);
  for (const FMEAItem& row : new_items) {
    if (!row.safety_relevant || row.requirement_ids.empty()) continue;
    bool touched = false;
    for (const auto& ref : row.linked_components) touched = touched || changed.count(ref);
    if (!touched) continue;
    // One finding per requirement and row: a requirement listed in two touched rows is reported
    // twice. No diff event is attached, because a row can be touched by several changed components
    // at once.
    for (const auto& req : row.requirement_ids) {
      Json values = {{"entity_id", req}};
      out.push_back(entry.result(FailCategory::TRACE_FAIL, req, values, values, std::nullopt));
    }
  }
}

// A severity that rises to the threshold must come with a new detection
// control; a new prevention control alone does not answer it.
void evaluate_severity_control_review(const Entry& entry, const std::vector<DiffEvent>& events,
                                      const std::vector<FMEAItem>& new_items,
                                      const std::vector<FMEAItem>& old_items,
                                      std::vector<RuleResult>& out) {
  // Both versions of a row are needed to see whether its detection control changed, so the old and
  // new items are indexed by id, which is what the event's entity_id is matched with.
  auto old_rows = by_id(old_items);
  auto new_rows = by_id(new_items);
  for (const DiffEvent& e : events) {
    if (e.event_type != DiffEventType::SEVERITY_CHANGED) continue;
    auto direction = e.metadata.find("direction");
    if (direction == e.metadata.end() || *direction != "increased") continue;
    if (!e.new_value.is_number_integer()) continue;
    // The new value alone is compared, so with the default of 8 a rise from 6 to 9 counts, one
    // from 6 to 7 does not, and one from 9 to 10 counts as well. The threshold is read here, after
    // the cheaper tests, so a malformed 'when' raises an error only if some severity really rose.
    if (!at_or_above(e.new_value.get<long long>(), entry.severity_threshold())) continue;
    auto o = old_rows.find(e.entity_id);
    auto n = new_rows.find(e.entity_id);
    // A row missing on either side has no earlier or later control to compare with, so the event
    // is passed over.
    if (o == old_rows.end() || n == new_rows.end()) continue;
    // Any difference in the text counts as an answer to the rise. With severity going from 6 to 9
    // and "Visual check" on both sides, the finding is made; a changed text ends it here.
    if (o->second->detection_control != n->second->detection_control) continue;
    Json message_values = {
        {"entity_id", e.entity_id}, {"old_value", e.old_value}, {"new_value", e.new_value}};
    // The action template gets no old value, so {old_value} in it is refused by check_placeholders
    // although the message may use it.
    Json action_values = {{"entity_id", e.entity_id}, {"new_value", e.new_value}};
    out.push_back(
        entry.result(FailCategory::RISK_FAIL, e.entity_id, message_values, action_values, e));
  }
}

}  // namespace

// The environment variable wins outright: its path is returned without testing that the file
// exists, so a wrong directory shows up as a read error and not as a silent switch to other rules.
// An empty variable counts as unset. Next come the folder beside the program and then the shared
// folder of an installed layout.
fs::path default_rules_path() {
  const char* env = std::getenv("MURDAL_RULES_DIR");
  if (env && *env) return fs::path(env) / "default.yaml";
  std::vector<fs::path> candidates;
  if (auto dir = executable_dir()) {
    candidates.push_back(*dir / "rules" / "default.yaml");
    candidates.push_back(*dir / ".." / "share" / "murdal" / "rules" / "default.yaml");
  }
  for (const auto& c : candidates) {
    std::error_code ec;
    if (fs::is_regular_file(c, ec)) return c.lexically_normal();
  }
  // Named in the "not found" error when neither is there.
  return candidates.empty() ? fs::path("rules") / "default.yaml" : candidates.front();
}

namespace {

// Budgets of one review. A real rule file has a handful of entries, and a
// review of two 200,000-part revisions gives a few hundred thousand results;
// 9,000 entries over 2,000 added parts would otherwise make 18 million.
constexpr std::size_t kMaxRuleEvaluations = 20'000'000;  // entries x (changes + FMEA rows)
constexpr std::size_t kMaxRuleResults = 1'000'000;

// Entries with ids the engine does not know are passed over, but one that
// differs from a known id by a letter or two, or only in case, is a typo that
// would silently switch a rule off.
constexpr std::string_view kKnownRuleIds[] = {"TRACE_NEW_COMPONENT", "SAFETY_REQ_TEST",
                                              "SEVERITY_CONTROL_REVIEW"};

// Counts the single-letter insertions, deletions and replacements that turn a into b, ignoring
// case. One row of the usual table is enough, as each cell needs only its left, upper and
// upper-left neighbours. "SAFETY_REQ_TST" is 1 away from "SAFETY_REQ_TEST"; two swapped letters
// count as 2.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      // Saved before the cell is overwritten, because it is the upper-left neighbour of the next
      // column.
      const std::size_t above = row[j];
      const bool same = std::toupper(static_cast<unsigned char>(a[i - 1])) ==
                        std::toupper(static_cast<unsigned char>(b[j - 1]));
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// Runs at load time, so a typo stops the whole load even if the rule would have found nothing.
// Entries without a text id are left for Entry::id to deal with.
void refuse_misspelt_id(const Json& entry, std::size_t position, const fs::path& path) {
  auto it = entry.find("id");
  if (it == entry.end() || !it->is_string()) return;
  const std::string& id = it->get_ref<const std::string&>();
  // Bounds the work on absurdly long ids. The longest known id has 23 characters, so an id over 64
  // is at least 42 edits away and could not match anyway.
  if (id.size() > 64) return;
  for (std::string_view known : kKnownRuleIds) {
    // An exact match must leave before the distance test, which would give 0 and refuse it. The
    // same letters in another case also give 0 but are not equal, so "safety_req_test" is refused
    // with a hint. A new known id needs more than two edits between it and the others, or one
    // could be taken for a typo of the other.
    if (id == known) return;
    if (edit_distance(id, known) <= 2)
      throw RuleFileError("Rule entry " + std::to_string(position + 1) + ": unknown rule id " +
                          repr(id) + " (did you mean " + std::string(known) +
                          "?): " + path.string());
  }
}

}  // namespace

std::vector<Json> load_rules(const std::optional<fs::path>& rules_path) {
  fs::path path = rules_path ? *rules_path : default_rules_path();
  Json doc;
  try {
    doc = yaml::load(read_rule_file(path));
  } catch (const yaml::YamlError& e) {
    throw yaml::YamlError("Invalid YAML in " + path.string() + ": " + e.what());
  }
  if (!doc.is_object())
    throw RuleFileError("Rule file must be a YAML mapping with the key 'rules', got " +
                        yaml::kind_name(doc) + ": " + path.string());
  auto rules = doc.find("rules");
  if (rules == doc.end() || rules->is_null()) return {};
  if (!rules->is_array())
    throw RuleFileError("'rules' must be a list, got " + yaml::kind_name(*rules) + ": " +
                        path.string());
  std::vector<Json> entries;
  for (std::size_t i = 0; i < rules->size(); ++i) {
    if (!(*rules)[i].is_object())
      throw RuleFileError("Rule entry " + std::to_string(i + 1) + " must be a mapping, got " +
                          yaml::kind_name((*rules)[i]) + ": " + path.string());
    refuse_misspelt_id((*rules)[i], i, path);
    entries.push_back((*rules)[i]);
  }
  return entries;
}

std::vector<RuleResult> evaluate_rules(const std::vector<DiffEvent>& diff_events,
                                       const std::vector<FMEAItem>& new_fmea_items,
                                       const std::vector<Component>& /*new_components*/,
                                       const std::vector<FMEAItem>& old_fmea_items,
                                       const std::optional<fs::path>& rules_path) {
  const fs::path path = rules_path ? *rules_path : default_rules_path();
  std::vector<Json> rules = load_rules(path);
  const std::size_t per_entry = diff_events.size() + new_fmea_items.size() + old_fmea_items.size();
  if (!rules.empty() && per_entry > kMaxRuleEvaluations / rules.size())
    throw LimitExceededError(path.string() + ": " + std::to_string(rules.size()) +
                             " rule entries over " + std::to_string(per_entry) +
                             " changes and FMEA rows make more than " +
                             std::to_string(kMaxRuleEvaluations) + " evaluations (the limit)");
  std::vector<RuleResult> results;
  for (std::size_t i = 0; i < rules.size(); ++i) {
    Entry entry(rules[i], i);
    std::string id = entry.id();
    try {
      if (id == "TRACE_NEW_COMPONENT")
        evaluate_trace_new_component(entry, diff_events, new_fmea_items, results);
      else if (id == "SAFETY_REQ_TEST")
        evaluate_safety_req_test(entry, diff_events, new_fmea_items, results);
      else if (id == "SEVERITY_CONTROL_REVIEW")
        evaluate_severity_control_review(entry, diff_events, new_fmea_items, old_fmea_items,
                                         results);
    } catch (const LimitExceededError& e) {  // a template width
      throw LimitExceededError(path.string() + ": " + e.what());
    }
    if (results.size() > kMaxRuleResults)
      throw LimitExceededError(path.string() + ": rule entries 1 to " + std::to_string(i + 1) +
                               " give more than " + std::to_string(kMaxRuleResults) +
                               " results (the limit)");
  }
  return results;
}

}  // namespace murdal::decision
