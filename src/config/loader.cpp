/*
 * Builds a Config from YAML text, lays the caller's overrides over it and checks the result.
 * load_config runs the whole path: read the file under a size cap, require UTF-8, parse, build,
 * override, validate. Building is lenient: odd values fall back to defaults, are dropped or are
 * turned into markers such as -1 or 0, which validate then reports. Unknown keys of the known
 * sections only add warnings. The default weights, the field lists and the encoding list live here
 * too, so that parsing and validation share them.
 */
#include "config/loader.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

#include "models/checks.hpp"
#include "platform/digest.hpp"
#include "platform/input_file.hpp"
#include "platform/json_text.hpp"
#include "platform/unicode.hpp"
#include "platform/yaml.hpp"

namespace murdal::config {

// Built on first use and then shared, in the order of models::checks::ALL. Callers get a reference
// to the one table, so a changed set of weights needs its own copy.
const WeightMap& DEFAULT_WEIGHTS() {
  static const WeightMap kWeights = [] {
    WeightMap weights;
    for (const auto& check : models::checks::ALL)
      weights.emplace_back(std::string(check.id), check.default_weight);
    return weights;
  }();
  return kWeights;
}

// Stands in when the gate section has no fail_on key; an empty fail_on does not bring it back, see
// parse_fail_on.
const std::vector<std::string>& DEFAULT_FAIL_ON() {
  static const std::vector<std::string> kFailOn = {std::string(models::checks::SAFETY_NO_TEST.id),
                                                   std::string(models::checks::COVERAGE_GAP.id)};
  return kFailOn;
}

namespace {
bool is_valid_check_id(const std::string& id) { return models::find_check(id) != nullptr; }
}  // namespace

// An id that is not in the list weighs 0, so the caller cannot tell it from a check whose weight
// was set to 0.
long long weight_of(const WeightMap& weights, const std::string& check_id) {
  for (const auto& [id, w] : weights)
    if (id == check_id) return w;
  return 0;
}

const std::vector<std::string>& BOM_FIELDS() {
  static const std::vector<std::string> kFields = {"reference",   "value",        "footprint",
                                                   "part_number", "manufacturer", "description",
                                                   "quantity",    "category"};
  return kFields;
}

const std::vector<std::string>& FMEA_FIELDS() {
  static const std::vector<std::string> kFields = {"fmea_id",
                                                   "item",
                                                   "function",
                                                   "failure_mode",
                                                   "failure_effect",
                                                   "failure_cause",
                                                   "severity",
                                                   "occurrence",
                                                   "detection",
                                                   "ap",
                                                   "prevention_control",
                                                   "detection_control",
                                                   "linked_components",
                                                   "requirement_ids"};
  return kFields;
}

// Only the final spellings belong here. bom_settings turns aliases such as "sjis" into these
// before validation compares them, so a new encoding needs an entry here and its aliases there.
const std::vector<std::string>& BOM_ENCODINGS() {
  static const std::vector<std::string> kEncodings = {"utf-8", "latin-1", "cp1252", "cp932",
                                                      "utf-16"};
  return kEncodings;
}

// ---------------------------------------------------------------------------

namespace {

// [+-]?[0-9](_?[0-9])*, checked by hand: std::regex recurses once per
// character, and a config value can be a megabyte long.
bool spells_whole_number(std::string_view s) {
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  if (s.empty() || !std::isdigit(static_cast<unsigned char>(s[0]))) return false;
  for (std::size_t i = 1; i < s.size(); ++i) {
    const bool digit = std::isdigit(static_cast<unsigned char>(s[i]));
    // An underscore counts only between digits: "1_000" passes, while "1__0", "1_" and "_1" fail.
    const bool underscore_before_digit =
        s[i] == '_' && i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1]));
    if (!digit && !underscore_before_digit) return false;
  }
  return true;
}

// Whole numbers, and text that spells one ("1_000" too).
std::optional<long long> to_int(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string: {
      std::string s = unicode::trim(value.get<std::string>());
      // The spelling is checked first because strtoll stops at the first character it cannot use
      // and would read "12abc" as 12.
      if (!spells_whole_number(s)) return std::nullopt;
      // strtoll would also stop at an underscore and read "1_000" as 1.
      s.erase(std::remove(s.begin(), s.end(), '_'), s.end());
      // strtoll sets errno only on failure, so an ERANGE left by an earlier call would make a good
      // number look too large.
      errno = 0;
      long long n = std::strtoll(s.c_str(), nullptr, 10);
      if (errno == ERANGE) return std::nullopt;
      return n;
    }
    default:
      return json_text::whole_number(value);
  }
}

}  // namespace

// The fallback is silent: a pass_score of "high" gives the default score, with neither an error
// nor a warning.
long long _safe_int(const Json& value, long long default_value) {
  return to_int(value).value_or(default_value);
}

namespace {

// A missing section and one that is not a mapping both read as an empty mapping, so callers can
// look up keys without checking. The result refers into doc or to the shared empty object, so doc
// must outlive it.
const Json& section(const Json& doc, const char* key) {
  static const Json kEmpty = Json::object();
  auto it = doc.find(key);
  if (it == doc.end() || !it->is_object()) return kEmpty;
  return *it;
}

// The fallback serves a missing key only. A key that is present with a null value goes through
// yaml::text_form instead.
std::string text_or(const Json& sec, const char* key, const std::string& fallback) {
  auto it = sec.find(key);
  return it == sec.end() ? fallback : yaml::text_form(*it);
}

// Here null counts as absent, unlike in text_or.
std::optional<std::string> optional_text(const Json& sec, const char* key) {
  auto it = sec.find(key);
  if (it == sec.end() || it->is_null()) return std::nullopt;
  return yaml::text_form(*it);
}

// Decides what an on/off setting or a fail_on means when it is no plain boolean. Null, false, 0,
// empty text, an empty list and an empty mapping are falsy; any other text is not, so the quoted
// word "false" or "no" switches a setting on.
bool is_falsy(const Json& v) {
  return v.is_null() || (v.is_boolean() && !v.get<bool>()) ||
         (v.is_number() && v.get<double>() == 0) || (v.is_array() && v.empty()) ||
         (v.is_string() && v.get<std::string>().empty()) || (v.is_object() && v.empty());
}

// Changes weights that are already in the list and never adds one. Ids match in any letter case.
// Unknown ids and values that are no whole number are skipped, so the earlier weight stays; a
// negative number is stored, and validate rejects it.
void merge_weights(WeightMap& weights, const Json& sec) {
  auto it = sec.find("weights");
  if (it == sec.end() || !it->is_object()) return;
  for (auto w = it->begin(); w != it->end(); ++w) {
    std::string id = unicode::to_upper(w.key());
    if (!is_valid_check_id(id)) continue;
    auto n = to_int(w.value());
    if (!n) continue;
    for (auto& [wid, wv] : weights)
      if (wid == id) wv = *n;
  }
}

// A missing key gives the defaults, but an empty one, such as [] or null, gives an empty list:
// that is how a project turns the rule off. Ids match in any letter case, and entries that name no
// known check are left out without a warning.
std::vector<std::string> parse_fail_on(const Json& gate) {
  auto it = gate.find("fail_on");
  if (it == gate.end()) return DEFAULT_FAIL_ON();
  if (is_falsy(*it)) return {};
  std::vector<std::string> out;
  auto take = [&](const Json& entry) {
    std::string id = unicode::to_upper(yaml::text_form(entry));
    if (is_valid_check_id(id)) out.push_back(id);
  };
  if (it->is_array()) {
    for (const auto& e : *it) take(e);
  } else if (it->is_object()) {
    // For a mapping the keys are the check ids; their values are not looked at.
    for (auto e = it->begin(); e != it->end(); ++e) take(Json(e.key()));
  } else if (it->is_string()) {
    // A bare text iterates by character; no single character is a check id.
  } else {
    take(*it);
  }
  return out;
}

// The keys each section knows; anything else gets a warning naming it.
const std::vector<std::pair<std::string, std::vector<std::string>>>& known_keys() {
  // The empty name stands for the top level, and dots join nested names. Keep this in step with
  // what build_config reads, or a key that works is reported as ignored. Mappings whose keys the
  // user chooses, such as scoring.weights or the columns, have no entry, so their keys raise no
  // warning.
  static const std::vector<std::pair<std::string, std::vector<std::string>>> kKeys = {
      {"", {"version", "project", "inputs", "scoring", "gate", "output"}},
      {"project", {"name", "project_id", "baseline_id", "change_id"}},
      {"inputs",
       {"netlist", "bom", "fmea", "netlist_power_nets", "confine", "bom_options", "fmea_options"}},
      {"inputs.bom_options",
       {"delimiter", "encoding", "header_row", "columns", "split_designators", "keep_dnp"}},
      {"inputs.fmea_options", {"sheet", "header_row", "columns", "rating_words", "fill_down"}},
      {"scoring", {"weights"}},
      {"gate", {"pass_score", "warn_score", "fail_on"}},
      {"output", {"report", "json"}},
  };
  return kKeys;
}

// Descends only through known keys, so an unknown section gives one warning and not one for each
// key inside it. A path without an entry in known_keys matches nothing, which ends the descent.
void warn_unknown_keys(const Json& sec, const std::string& where,
                       std::vector<std::string>& warnings) {
  if (!sec.is_object()) return;
  for (const auto& [name, keys] : known_keys()) {
    if (name != where) continue;
    for (auto it = sec.begin(); it != sec.end(); ++it) {
      std::string path = where.empty() ? it.key() : where + "." + it.key();
      if (std::find(keys.begin(), keys.end(), it.key()) == keys.end()) {
        std::string allowed;
        for (const auto& k : keys) allowed += (allowed.empty() ? "" : ", ") + k;
        warnings.push_back(path + ": unknown key, ignored (known here: " + allowed + ")");
      } else if (it->is_object()) {
        warn_unknown_keys(*it, path, warnings);
      }
    }
  }
}

// Header rows: a whole number, -1 when the value is no whole number (validation names it).
long long header_row_setting(const Json& sec) {
  // Missing or null gives 0, meaning not set. Every negative number becomes -1 as well, so "3"
  // gives 3, while "x" and -5 both give -1 and validate reports them.
  auto it = sec.find("header_row");
  if (it == sec.end() || it->is_null()) return 0;
  long long row = to_int(*it).value_or(-1);
  return row < 0 ? -1 : row;
}

// Field names are lowered to match BOM_FIELDS and FMEA_FIELDS; headings keep their letter case.
// Unknown fields are kept so that validate_columns can name them.
ColumnSettings column_settings(const Json& sec) {
  ColumnSettings columns;
  auto it = sec.find("columns");
  if (it == sec.end() || !it->is_object()) return columns;
  for (auto c = it->begin(); c != it->end(); ++c)
    columns.emplace_back(unicode::to_lower(c.key()), yaml::text_form(c.value()));
  return columns;
}

BomSettings bom_settings(const Json& sec) {
  BomSettings b;
  b.delimiter = text_or(sec, "delimiter", "");
  // Both the word tab and a backslash followed by t, which YAML leaves as two characters outside
  // double quotes, become a real tab.
  if (b.delimiter == "tab" || b.delimiter == "\\t") b.delimiter = "\t";
  // Lowered first, since the aliases below are compared in lower case: "Shift_JIS" becomes
  // "shift_jis" and then "cp932". A name that matches no alias stays as it is, so the error can
  // quote it.
  b.encoding = unicode::to_lower(text_or(sec, "encoding", ""));
  if (b.encoding == "shift_jis" || b.encoding == "shift-jis" || b.encoding == "sjis")
    b.encoding = "cp932";
  if (b.encoding == "utf8" || b.encoding == "utf-8-sig") b.encoding = "utf-8";
  if (b.encoding == "windows-1252") b.encoding = "cp1252";
  if (b.encoding == "latin1" || b.encoding == "iso-8859-1") b.encoding = "latin-1";
  b.header_row = header_row_setting(sec);
  b.columns = column_settings(sec);
  if (b.encoding == "utf16" || b.encoding == "utf-16le" || b.encoding == "utf-16be" ||
      b.encoding == "ucs-2")
    b.encoding = "utf-16";
  // A real boolean is taken as it is and anything else by is_falsy; without the key the default of
  // BomSettings stays.
  if (auto it = sec.find("split_designators"); it != sec.end())
    b.split_designators = it->is_boolean() ? it->get<bool>() : !is_falsy(*it);
  if (auto it = sec.find("keep_dnp"); it != sec.end())
    b.keep_dnp = it->is_boolean() ? it->get<bool>() : !is_falsy(*it);
  return b;
}

FmeaSettings fmea_settings(const Json& sec) {
  FmeaSettings f;
  f.sheet = text_or(sec, "sheet", "");
  f.header_row = header_row_setting(sec);
  f.columns = column_settings(sec);
  // A rating that is no whole number becomes 0, which lies outside 1 to 10, so
  // validate_input_settings reports the word instead of losing it.
  auto words = sec.find("rating_words");
  if (words != sec.end() && words->is_object())
    for (auto w = words->begin(); w != words->end(); ++w)
      f.rating_words.emplace_back(w.key(), to_int(w.value()).value_or(0));
  if (auto it = sec.find("fill_down"); it != sec.end())
    f.fill_down = it->is_boolean() ? it->get<bool>() : !is_falsy(*it);
  return f;
}

Config build_config(const Json& doc) {
  Config c;
  const Json root = doc.is_object() ? doc : Json::object();
  c.version = text_or(root, "version", SUPPORTED_SCHEMA_VERSION);

  const Json& project = section(root, "project");
  c.project.name = text_or(project, "name", "unnamed_project");
  c.project.project_id = optional_text(project, "project_id");
  c.project.baseline_id = optional_text(project, "baseline_id");
  c.project.change_id = optional_text(project, "change_id");

  const Json& inputs = section(root, "inputs");
  c.inputs.netlist = text_or(inputs, "netlist", "");
  c.inputs.bom = text_or(inputs, "bom", "");
  c.inputs.fmea = text_or(inputs, "fmea", "");
  if (auto it = inputs.find("netlist_power_nets"); it != inputs.end())
    c.inputs.netlist_power_nets = it->is_boolean() ? it->get<bool>() : !is_falsy(*it);
  if (auto it = inputs.find("confine"); it != inputs.end())
    c.inputs.confine = it->is_boolean() ? it->get<bool>() : !is_falsy(*it);
  c.inputs.bom_options = bom_settings(section(inputs, "bom_options"));
  c.inputs.fmea_options = fmea_settings(section(inputs, "fmea_options"));
  // One call at the top level is enough, since warn_unknown_keys goes down into the nested
  // sections itself.
  warn_unknown_keys(root, "", c.warnings);

  merge_weights(c.scoring.weights, section(root, "scoring"));

  const Json& gate = section(root, "gate");
  // A missing key gives null, so _safe_int handles absent and unusable scores in the same way.
  auto get = [](const Json& sec, const char* key) {
    auto it = sec.find(key);
    return it == sec.end() ? Json() : *it;
  };
  c.gate.pass_score = _safe_int(get(gate, "pass_score"), DEFAULT_PASS_SCORE);
  c.gate.warn_score = _safe_int(get(gate, "warn_score"), DEFAULT_WARN_SCORE);
  c.gate.fail_on = parse_fail_on(gate);

  const Json& output = section(root, "output");
  c.output.report = text_or(output, "report", "./report.md");
  c.output.json = text_or(output, "json", "./result.json");
  return c;
}

// An override that is absent or empty leaves the configured value alone, so an empty "bom" cannot
// clear a path set in the file. Keys other than these five have no effect.
void apply_overrides(Config& c, const Overrides& overrides) {
  auto apply = [&](const char* key, std::string& target) {
    auto it = overrides.find(key);
    if (it != overrides.end() && it->second && !it->second->empty()) target = *it->second;
  };
  apply("netlist", c.inputs.netlist);
  apply("bom", c.inputs.bom);
  apply("fmea", c.inputs.fmea);
  apply("report", c.output.report);
  apply("json", c.output.json);
}

std::string one_of(const std::vector<std::string>& allowed) {
  std::string out;
  for (const auto& a : allowed) out += (out.empty() ? "" : ", ") + a;
  return out;
}

// Adds to errors and goes on, so one run names every wrong field and every empty heading.
void validate_columns(const ColumnSettings& columns, const std::string& key,
                      const std::vector<std::string>& fields, std::vector<std::string>& errors) {
  for (const auto& [field, heading] : columns) {
    if (std::find(fields.begin(), fields.end(), field) == fields.end())
      errors.push_back(key + ": unknown field '" + field + "' (allowed: " + one_of(fields) + ")");
    if (unicode::trim(heading).empty())
      errors.push_back(key + "." + field + ": the heading must not be empty");
  }
}

void validate_input_settings(const InputsConfig& in, std::vector<std::string>& errors) {
  const BomSettings& b = in.bom_options;
  // Used for the message only, where the tab is spelled out to be readable; the condition below
  // compares with a real tab. A new delimiter has to go into both.
  static const std::vector<std::string> kDelimiters = {",", ";", "\\t", "|"};
  if (!b.delimiter.empty() && b.delimiter != "," && b.delimiter != ";" && b.delimiter != "\t" &&
      b.delimiter != "|")
    errors.push_back("inputs.bom_options.delimiter must be one of " + one_of(kDelimiters) +
                     " or tab, got '" + b.delimiter + "'");
  if (!b.encoding.empty() && std::find(BOM_ENCODINGS().begin(), BOM_ENCODINGS().end(),
                                       b.encoding) == BOM_ENCODINGS().end())
    errors.push_back("inputs.bom_options.encoding must be one of " + one_of(BOM_ENCODINGS()) +
                     ", got '" + b.encoding + "'");
  // Catches the -1 that header_row_setting gives for an unusable value.
  if (b.header_row < 0)
    errors.push_back("inputs.bom_options.header_row must be a whole number from 1");
  validate_columns(b.columns, "inputs.bom_options.columns", BOM_FIELDS(), errors);
  const FmeaSettings& f = in.fmea_options;
  if (f.header_row < 0)
    errors.push_back("inputs.fmea_options.header_row must be a whole number from 1");
  validate_columns(f.columns, "inputs.fmea_options.columns", FMEA_FIELDS(), errors);
  for (const auto& [word, rating] : f.rating_words)
    if (rating < 1 || rating > 10)
      errors.push_back("inputs.fmea_options.rating_words." + word +
                       " must be a whole number from 1 to 10");
}

// Collects all problems and throws once, so the user can mend the file in one go. The warn score
// must lie strictly below the pass score: 80 and 80 is an error, 79 and 80 is not.
void validate(const Config& c) {
  std::vector<std::string> errors;
  const auto& g = c.gate;
  if (g.warn_score >= g.pass_score)
    errors.push_back("warn_score (" + std::to_string(g.warn_score) +
                     ") must be less than pass_score (" + std::to_string(g.pass_score) + ")");
  if (g.warn_score < 0 || g.warn_score > 100)
    errors.push_back("warn_score must be 0-100, got " + std::to_string(g.warn_score));
  if (g.pass_score < 0 || g.pass_score > 100)
    errors.push_back("pass_score must be 0-100, got " + std::to_string(g.pass_score));
  for (const auto& [id, w] : c.scoring.weights)
    if (w < 0)
      errors.push_back("Weight for " + id + " must be non-negative, got " + std::to_string(w));
  for (const auto& id : g.fail_on)
    if (!is_valid_check_id(id)) errors.push_back("Unknown check_id in fail_on: " + id);
  validate_input_settings(c.inputs, errors);
  if (errors.empty()) return;
  std::string msg = "Config validation failed:";
  for (const auto& e : errors) msg += "\n  - " + e;
  throw ConfigValidationError(msg);
}

// A config file is a page of YAML; the cap keeps a link to /dev/zero or a
// huge file from exhausting memory.
constexpr std::size_t kMaxConfigBytes = std::size_t{1} << 20;

// The text grows chunk by chunk as the file is read, with the cap given to the reader. Each read
// error becomes a ConfigError that carries the error number and the path.
std::string read_file(const std::filesystem::path& path) {
  std::string out;
  try {
    input_file::read_regular_file(path, kMaxConfigBytes,
                                  [&](std::string_view chunk) { out.append(chunk); });
  } catch (const input_file::ReadError& e) {
    const int err = e.error_number();
    // These two numbers get their own words, because the system's text for EINVAL would not say
    // what is wrong with the file. The size named here must follow kMaxConfigBytes, which is
    // 1048576 bytes.
    const std::string reason = err == EINVAL  ? "Not a regular file"
                               : err == EFBIG ? "File larger than 1 MiB"
                                              : std::strerror(err);
    throw ConfigError("Cannot read config file: [Errno " + std::to_string(err) + "] " + reason +
                      ": '" + path.string() + "'");
  }
  return out;
}

void require_utf8(const std::string& bytes, const std::filesystem::path& path) {
  if (!unicode::is_valid_utf8(bytes))
    throw Error("'utf-8' codec can't decode " + path.string() + ": invalid UTF-8 byte sequence");
}

}  // namespace

// filepath only names the source in the YAML error; nothing is read from it. The result has no
// overrides applied and is not validated, so a caller that skips load_config must see to both.
Config parse_config_text(const std::string& yaml_text, const std::string& filepath) {
  Json doc;
  try {
    doc = yaml::load(yaml_text);
  } catch (const yaml::YamlError& e) {
    throw ConfigError("Invalid YAML in " + filepath + ": " + e.what());
  }
  // An empty file, or one with nothing but comments, loads as null and means a config of defaults.
  // A list or a bare value at the top level is an error.
  if (doc.is_null()) doc = Json::object();
  if (!doc.is_object())
    throw ConfigError("Config file must be a YAML mapping, got " + yaml::kind_name(doc));
  return build_config(doc);
}

InputFiles resolve_inputs(const std::filesystem::path& project_root, const InputsConfig& inputs) {
  // An unset input stays an empty path. Without this test it would be resolved against the project
  // root like a real file name.
  auto resolve = [&](const std::string& configured) {
    return configured.empty() ? std::filesystem::path()
                              : input_file::resolve_input_path(project_root, configured);
  };
  // Without a BOM of its own a KiCad project's schematic is its BOM.
  const bool schematic = std::filesystem::path(inputs.netlist).extension() == ".kicad_sch";
  // With netlist "main.kicad_sch" and no bom, both paths lead to that schematic; with netlist
  // "main.net" the BOM path stays empty. The extension is compared exactly, in lower case.
  const std::string& bom = inputs.bom.empty() && schematic ? inputs.netlist : inputs.bom;
  return InputFiles{resolve(bom), resolve(inputs.fmea), resolve(inputs.netlist)};
}

Config load_config(const std::optional<std::filesystem::path>& config_path,
                   const Overrides& cli_overrides) {
  std::optional<std::filesystem::path> path = config_path;
  // A path that was asked for must exist, while the default .murdal.yml in the current directory
  // is optional: without it the built-in defaults apply.
  if (path) {
    std::error_code ec;
    if (!std::filesystem::exists(*path, ec))
      throw ConfigError("Config file not found: " + path->string());
  } else {
    std::error_code ec;
    if (std::filesystem::exists(".murdal.yml", ec)) path = ".murdal.yml";
  }
  Config c;
  if (path) {
    std::string text = read_file(*path);
    // Checked before parsing, so a file in another encoding fails with its path and not with a
    // YAML error.
    require_utf8(text, *path);
    c = parse_config_text(text, path->string());
    c.config_path = *path;
    // Taken over the bytes as read, so a changed comment in the file changes it, while command
    // line overrides do not.
    c.config_sha256 = digest::sha256_hex(text);
  }
  apply_overrides(c, cli_overrides);
  validate(c);
  return c;
}

// Here a missing file means defaults plus overrides and is no error, unlike in load_config with a
// given path. It does not look for .murdal.yml instead, and config_path and config_sha256 are not
// set.
Config load_config_if_present(const std::filesystem::path& config_path,
                              const Overrides& cli_overrides) {
  std::error_code ec;
  if (std::filesystem::exists(config_path, ec)) return load_config(config_path, cli_overrides);
  Config c;
  apply_overrides(c, cli_overrides);
  validate(c);
  return c;
}

}  // namespace murdal::config
