#include "config/loader.hpp"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <regex>
#include <sstream>

#include "platform/number_text.hpp"
#include "platform/unicode.hpp"

namespace murdal::config {

const WeightMap& DEFAULT_WEIGHTS() {
  static const WeightMap kWeights = {
      {"COVERAGE_GAP", 15},       {"COMPONENT_MISMATCH", 12}, {"ORPHAN_FMEA", 5},
      {"SEVERITY_NO_CONTROL", 8}, {"CONNECTIVITY_GAP", 6},    {"SAFETY_NO_TEST", 20},
  };
  return kWeights;
}

const std::vector<std::string>& DEFAULT_FAIL_ON() {
  static const std::vector<std::string> kFailOn = {"SAFETY_NO_TEST", "COVERAGE_GAP"};
  return kFailOn;
}

bool is_valid_check_id(const std::string& id) {
  const auto& w = DEFAULT_WEIGHTS();
  return std::any_of(w.begin(), w.end(), [&](const auto& e) { return e.first == id; });
}

long long weight_of(const WeightMap& weights, const std::string& check_id) {
  for (const auto& [id, w] : weights)
    if (id == check_id) return w;
  return 0;
}

// ---------------------------------------------------------------------------
// YAML 1.1 safe loading into Json.

namespace yaml {

namespace {

// Alias expansion can blow a small file up exponentially; cap the nodes built.
constexpr std::size_t kMaxNodes = 100'000;

const std::regex& null_re() {
  static const std::regex re("^(?:~|null|Null|NULL|)$");
  return re;
}
const std::regex& bool_re() {
  static const std::regex re(
      "^(?:yes|Yes|YES|no|No|NO|true|True|TRUE|false|False|FALSE|on|On|ON|off|Off|OFF)$");
  return re;
}
const std::regex& int_re() {
  static const std::regex re(
      "^(?:[-+]?0b[0-1_]+|[-+]?0o[0-7_]+|[-+]?0[0-7_]+|[-+]?(?:0|[1-9][0-9_]*)"
      "|[-+]?0x[0-9a-fA-F_]+|[-+]?[1-9][0-9_]*(?::[0-5]?[0-9])+)$");
  return re;
}
const std::regex& float_re() {
  static const std::regex re(
      "^(?:[-+]?(?:[0-9][0-9_]*)\\.[0-9_]*(?:[eE][-+]?[0-9]+)?"
      "|[-+]?\\.[0-9_]+(?:[eE][-+]?[0-9]+)?"
      "|[-+]?[0-9][0-9_]*[eE][-+]?[0-9]+"
      "|[-+]?[0-9][0-9_]*(?::[0-5]?[0-9])+\\.[0-9_]*"
      "|[-+]?\\.(?:inf|Inf|INF)|\\.(?:nan|NaN|NAN))$");
  return re;
}

std::string without_underscores(const std::string& s) {
  std::string out;
  for (char c : s)
    if (c != '_') out += c;
  return out;
}

// Sexagesimal "1:30:05" -> 5405 (YAML 1.1).
double sexagesimal(const std::string& body) {
  double value = 0;
  std::stringstream ss(body);
  std::string part;
  while (std::getline(ss, part, ':')) value = value * 60 + std::stod(part);
  return value;
}

Json resolve_int(std::string s) {
  s = without_underscores(s);
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.erase(0, 1);
  }
  int base = 10;
  if (s.rfind("0b", 0) == 0) {
    base = 2;
    s.erase(0, 2);
  } else if (s.rfind("0x", 0) == 0) {
    base = 16;
    s.erase(0, 2);
  } else if (s.rfind("0o", 0) == 0) {
    base = 8;
    s.erase(0, 2);
  } else if (s.find(':') != std::string::npos) {
    double v = sexagesimal(s);
    return static_cast<long long>(negative ? -v : v);
  } else if (s.size() > 1 && s[0] == '0') {
    base = 8;
  }
  if (s.empty()) return 0;
  errno = 0;
  unsigned long long mag = std::strtoull(s.c_str(), nullptr, base);
  constexpr auto kMax = static_cast<unsigned long long>(std::numeric_limits<long long>::max());
  if (errno == ERANGE || mag > kMax + (negative ? 1 : 0)) {
    // Beyond 64 bits: keep the magnitude as a float rather than wrap around.
    double d = std::strtod(s.c_str(), nullptr);
    if (base != 10) d = static_cast<double>(mag);
    return negative ? -d : d;
  }
  if (negative) return mag == kMax + 1 ? std::numeric_limits<long long>::min()
                                       : -static_cast<long long>(mag);
  return static_cast<long long>(mag);
}

Json resolve_float(std::string s) {
  s = without_underscores(s);
  std::string lower = s;
  std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
  bool negative = !lower.empty() && lower[0] == '-';
  std::string body = (!lower.empty() && (lower[0] == '-' || lower[0] == '+')) ? lower.substr(1) : lower;
  if (body == ".inf") return negative ? -std::numeric_limits<double>::infinity()
                                      : std::numeric_limits<double>::infinity();
  if (body == ".nan") return std::numeric_limits<double>::quiet_NaN();
  if (body.find(':') != std::string::npos) {
    double v = sexagesimal(body);
    return negative ? -v : v;
  }
  return std::strtod(s.c_str(), nullptr);
}

Json resolve_plain(const std::string& s) {
  // Only these first characters can start a null, bool or number.
  if (!s.empty() && std::string_view("~nNyYtTfFoO+-.0123456789").find(s[0]) == std::string_view::npos)
    return s;
  if (std::regex_match(s, null_re())) return nullptr;
  if (std::regex_match(s, bool_re())) {
    char c = s[0];
    return c == 'y' || c == 'Y' || c == 't' || c == 'T' || s == "on" || s == "On" || s == "ON";
  }
  if (std::regex_match(s, int_re())) return resolve_int(s);
  if (std::regex_match(s, float_re())) return resolve_float(s);
  return s;
}

constexpr const char* kTagPrefix = "tag:yaml.org,2002:";

Json resolve_scalar(const YAML::Node& node) {
  const std::string& tag = node.Tag();
  const std::string& s = node.Scalar();
  if (tag == "!" ) return s;  // quoted: always text
  if (tag.empty() || tag == "?") return resolve_plain(s);
  if (tag.rfind(kTagPrefix, 0) == 0) {
    std::string kind = tag.substr(std::strlen(kTagPrefix));
    if (kind == "str") return s;
    if (kind == "null") return nullptr;
    Json v = resolve_plain(s);
    if (kind == "bool" && v.is_boolean()) return v;
    if (kind == "int" && v.is_number_integer()) return v;
    if (kind == "float" && v.is_number()) return v.get<double>();
  }
  throw YamlError("could not determine a constructor for the tag '" + tag + "'");
}

class Converter {
 public:
  Json convert(const YAML::Node& node) {
    if (++nodes_ > kMaxNodes) throw YamlError("document too large (alias expansion)");
    switch (node.Type()) {
      case YAML::NodeType::Null:
      case YAML::NodeType::Undefined:
        check_collection_tag(node, "null");
        return nullptr;
      case YAML::NodeType::Scalar:
        return resolve_scalar(node);
      case YAML::NodeType::Sequence: {
        check_collection_tag(node, "seq");
        Json arr = Json::array();
        for (const auto& child : node) arr.push_back(convert(child));
        return arr;
      }
      case YAML::NodeType::Map: {
        check_collection_tag(node, "map");
        Json obj = Json::object();
        for (const auto& kv : node) {
          std::string key = text_form(kv.first.IsScalar() ? resolve_scalar(kv.first)
                                                          : convert(kv.first));
          obj[key] = convert(kv.second);
        }
        return obj;
      }
    }
    return nullptr;
  }

 private:
  static void check_collection_tag(const YAML::Node& node, const char* kind) {
    const std::string& tag = node.Tag();
    if (tag.empty() || tag == "?" || tag == "!" || tag == std::string(kTagPrefix) + kind) return;
    throw YamlError("could not determine a constructor for the tag '" + tag + "'");
  }
  std::size_t nodes_ = 0;
};

std::string python_repr_string(const std::string& s) {
  bool has_single = s.find('\'') != std::string::npos;
  bool has_double = s.find('"') != std::string::npos;
  char quote = (has_single && !has_double) ? '"' : '\'';
  std::string out(1, quote);
  for (char c : s) {
    if (c == quote || c == '\\') out += '\\';
    out += c;
  }
  out += quote;
  return out;
}

std::string repr(const Json& v) {
  if (v.is_string()) return python_repr_string(v.get<std::string>());
  return text_form(v);
}

}  // namespace

Json load(const std::string& text) {
  std::vector<YAML::Node> docs;
  try {
    docs = YAML::LoadAll(text);
  } catch (const YAML::Exception& e) {
    throw YamlError(e.what());
  }
  if (docs.size() > 1) throw YamlError("expected a single document in the stream");
  if (docs.empty()) return nullptr;
  try {
    return Converter().convert(docs.front());
  } catch (const YAML::Exception& e) {
    throw YamlError(e.what());
  }
}

std::string text_form(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "None";
    case Json::value_t::boolean: return v.get<bool>() ? "True" : "False";
    case Json::value_t::number_integer: return std::to_string(v.get<long long>());
    case Json::value_t::number_unsigned: return std::to_string(v.get<unsigned long long>());
    case Json::value_t::number_float: return number_text::shortest_float(v.get<double>());
    case Json::value_t::string: return v.get<std::string>();
    case Json::value_t::array: {
      std::string out = "[";
      for (std::size_t i = 0; i < v.size(); ++i) out += (i ? ", " : "") + repr(v[i]);
      return out + "]";
    }
    case Json::value_t::object: {
      std::string out = "{";
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        out += (first ? "" : ", ") + python_repr_string(it.key()) + ": " + repr(it.value());
        first = false;
      }
      return out + "}";
    }
    default: return v.dump();
  }
}

std::string kind_name(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "NoneType";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "int";
    case Json::value_t::number_float: return "float";
    case Json::value_t::string: return "str";
    case Json::value_t::array: return "list";
    case Json::value_t::object: return "dict";
    default: return "object";
  }
}

}  // namespace yaml

// ---------------------------------------------------------------------------

namespace {

std::optional<long long> to_int(const Json& value) {
  switch (value.type()) {
    case Json::value_t::boolean: return value.get<bool>() ? 1 : 0;
    case Json::value_t::number_integer: return value.get<long long>();
    case Json::value_t::number_unsigned: {
      auto u = value.get<unsigned long long>();
      if (u > static_cast<unsigned long long>(std::numeric_limits<long long>::max()))
        return std::nullopt;
      return static_cast<long long>(u);
    }
    case Json::value_t::number_float: {
      double d = std::trunc(value.get<double>());
      // NaN and infinities cannot become integers; out-of-range values neither.
      if (!std::isfinite(d) || d < -9.2e18 || d > 9.2e18) return std::nullopt;
      return static_cast<long long>(d);
    }
    case Json::value_t::string: {
      static const std::regex whole("^[+-]?[0-9](?:_?[0-9])*$");
      std::string s = unicode::trim(value.get<std::string>());
      if (!std::regex_match(s, whole)) return std::nullopt;
      s.erase(std::remove(s.begin(), s.end(), '_'), s.end());
      errno = 0;
      long long n = std::strtoll(s.c_str(), nullptr, 10);
      if (errno == ERANGE) return std::nullopt;
      return n;
    }
    default: return std::nullopt;
  }
}

}  // namespace

long long _safe_int(const Json& value, long long default_value) {
  return to_int(value).value_or(default_value);
}

namespace {

const Json& section(const Json& doc, const char* key) {
  static const Json kEmpty = Json::object();
  auto it = doc.find(key);
  if (it == doc.end() || !it->is_object()) return kEmpty;
  return *it;
}

std::string text_or(const Json& sec, const char* key, const std::string& fallback) {
  auto it = sec.find(key);
  return it == sec.end() ? fallback : yaml::text_form(*it);
}

std::optional<std::string> optional_text(const Json& sec, const char* key) {
  auto it = sec.find(key);
  if (it == sec.end() || it->is_null()) return std::nullopt;
  return yaml::text_form(*it);
}

bool is_falsy(const Json& v) {
  return v.is_null() || (v.is_boolean() && !v.get<bool>()) ||
         (v.is_number() && v.get<double>() == 0) || (v.is_array() && v.empty()) ||
         (v.is_string() && v.get<std::string>().empty()) || (v.is_object() && v.empty());
}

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
    for (auto e = it->begin(); e != it->end(); ++e) take(Json(e.key()));
  } else if (it->is_string()) {
    // A bare text iterates by character; no single character is a check id.
  } else {
    take(*it);
  }
  return out;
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

  merge_weights(c.scoring.weights, section(root, "scoring"));

  const Json& gate = section(root, "gate");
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
  if (errors.empty()) return;
  std::string msg = "Config validation failed:";
  for (const auto& e : errors) msg += "\n  - " + e;
  throw ConfigValidationError(msg);
}

std::string read_file(const std::filesystem::path& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec))
    throw ConfigError("Cannot read config file: [Errno 21] Is a directory: '" + path.string() + "'");
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    int err = errno;
    throw ConfigError("Cannot read config file: [Errno " + std::to_string(err) + "] " +
                      std::strerror(err) + ": '" + path.string() + "'");
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void require_utf8(const std::string& bytes, const std::filesystem::path& path) {
  if (!unicode::is_valid_utf8(bytes))
    throw Error("'utf-8' codec can't decode " + path.string() + ": invalid UTF-8 byte sequence");
}

}  // namespace

Config parse_config_text(const std::string& yaml_text, const std::string& filepath) {
  Json doc;
  try {
    doc = yaml::load(yaml_text);
  } catch (const yaml::YamlError& e) {
    throw ConfigError("Invalid YAML in " + filepath + ": " + e.what());
  }
  if (doc.is_null()) doc = Json::object();
  if (!doc.is_object())
    throw ConfigError("Config file must be a YAML mapping, got " + yaml::kind_name(doc));
  return build_config(doc);
}

Config load_config(const std::optional<std::filesystem::path>& config_path,
                   const Overrides& cli_overrides) {
  std::optional<std::filesystem::path> path = config_path;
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
    require_utf8(text, *path);
    c = parse_config_text(text, path->string());
    c.config_path = *path;
  }
  apply_overrides(c, cli_overrides);
  validate(c);
  return c;
}

}  // namespace murdal::config
