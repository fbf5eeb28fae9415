/*
 * Turns YAML text into a Json tree in two stages: yaml-cpp parses the text into nodes, then a
 * Converter walks them recursively and builds the values. The nodes carry scalars as text, so
 * their type is decided here, from the tag and, for plain text, from regular expressions tried in
 * a fixed order. Mapping keys go through the same resolution and are then flattened to strings
 * with text_form. Parser errors and unsupported tags both reach the caller as YamlError.
 */
#include "platform/yaml.hpp"

#include <yaml-cpp/yaml.h>

#include <regex>
#include <vector>

#include "platform/number_text.hpp"
#include "platform/repr.hpp"

namespace murdal::yaml {

namespace {

// Alias expansion can blow a small file up exponentially; cap the nodes built.
constexpr std::size_t kMaxNodes = 100'000;

const std::regex& null_re() {
  static const std::regex re("^(?:~|null|Null|NULL|)$");
  return re;
}
// A single y or n is not in the list, so it stays text.
const std::regex& bool_re() {
  static const std::regex re(
      "^(?:yes|Yes|YES|no|No|NO|true|True|TRUE|false|False|FALSE|on|On|ON|off|Off|OFF)$");
  return re;
}
// Covers binary, octal with 0o or a bare leading 0, decimal, hexadecimal and base 60. A text such
// as 08 fits none of these, since 8 is not an octal digit, and ends up as a string.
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
  // Works left to right: 1, then 1 * 60 + 30 = 90, then 90 * 60 + 5 = 5405. The body must come
  // without its sign; with it, -1:30 would give -60 + 30 = -30 instead of -90.
  double value = 0;
  std::stringstream ss(body);
  std::string part;
  while (std::getline(ss, part, ':')) value = value * 60 + std::stod(part);
  return value;
}

// Expects text that int_re has matched. Underscores and sign go first so that the base prefix
// stands at the front: -0x1_F becomes 1F in base 16, then -31.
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
  // A prefix followed by underscores alone, as in 0b_, matches int_re but leaves no digits.
  if (s.empty()) return 0;
  errno = 0;
  unsigned long long mag = std::strtoull(s.c_str(), nullptr, base);
  constexpr auto kMax = static_cast<unsigned long long>(std::numeric_limits<long long>::max());
  // A negative number may have a magnitude one larger, since the lowest long long is -(kMax + 1).
  if (errno == ERANGE || mag > kMax + (negative ? 1 : 0)) {
    // Beyond 64 bits: keep the magnitude as a float rather than wrap around.
    double d = std::strtod(s.c_str(), nullptr);
    if (base != 10) d = static_cast<double>(mag);
    return negative ? -d : d;
  }
  // Negating kMax + 1 as a long long would overflow, so that one magnitude maps straight to the
  // minimum.
  if (negative)
    return mag == kMax + 1 ? std::numeric_limits<long long>::min() : -static_cast<long long>(mag);
  return static_cast<long long>(mag);
}

Json resolve_float(std::string s) {
  s = without_underscores(s);
  std::string lower = s;
  std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
  bool negative = !lower.empty() && lower[0] == '-';
  std::string body =
      (!lower.empty() && (lower[0] == '-' || lower[0] == '+')) ? lower.substr(1) : lower;
  if (body == ".inf")
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  if (body == ".nan") return std::numeric_limits<double>::quiet_NaN();
  if (body.find(':') != std::string::npos) {
    double v = sexagesimal(body);
    return negative ? -v : v;
  }
  return std::strtod(s.c_str(), nullptr);
}

// Null, bool, int and float are tried in this order, and what matches none stays text. The
// first-character check spares most words the regular expressions, so a new pattern there needs
// its first characters added here. Empty text passes the check and becomes null.
Json resolve_plain(const std::string& s) {
  // Only these first characters can start a null, bool or number.
  if (!s.empty() &&
      std::string_view("~nNyYtTfFoO+-.0123456789").find(s[0]) == std::string_view::npos)
    return s;
  if (std::regex_match(s, null_re())) return nullptr;
  if (std::regex_match(s, bool_re())) {
    char c = s[0];
    // The words on and off share their first letter, so they need a full comparison; for the
    // others the first letter decides.
    return c == 'y' || c == 'Y' || c == 't' || c == 'T' || s == "on" || s == "On" || s == "ON";
  }
  if (std::regex_match(s, int_re())) return resolve_int(s);
  if (std::regex_match(s, float_re())) return resolve_float(s);
  return s;
}

constexpr const char* kTagPrefix = "tag:yaml.org,2002:";

// An explicit standard tag still sends the text through resolve_plain and then demands that the
// result fit: !!int 12 gives 12, !!int abc throws, and !!float 3 gives 3.0.
Json resolve_scalar(const YAML::Node& node) {
  const std::string& tag = node.Tag();
  const std::string& s = node.Scalar();
  if (tag == "!") return s;  // quoted: always text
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
    // Counts visits, not distinct nodes: an aliased collection is walked again at each reference
    // and adds to the count again. Scalar mapping keys bypass convert and are not counted.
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
          // Keys become text after resolution, so yes turns into "True" and 0x10 into "16". Two
          // keys with the same text share one entry, and the later value wins.
          std::string key =
              text_form(kv.first.IsScalar() ? resolve_scalar(kv.first) : convert(kv.first));
          obj[key] = convert(kv.second);
        }
        return obj;
      }
    }
    return nullptr;
  }

 private:
  // Accepts an absent or non-specific tag, or the standard tag of the given kind; a custom tag
  // throws rather than being dropped.
  static void check_collection_tag(const YAML::Node& node, const char* kind) {
    const std::string& tag = node.Tag();
    if (tag.empty() || tag == "?" || tag == "!" || tag == std::string(kTagPrefix) + kind) return;
    throw YamlError("could not determine a constructor for the tag '" + tag + "'");
  }
  std::size_t nodes_ = 0;
};

// Strings inside a list or dict go through repr, while text_form returns a string on its own as it
// stands. The two functions call each other to reach nested values.
std::string repr_value(const Json& v) {
  if (v.is_string()) return repr(v.get_ref<const std::string&>());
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
  // Access to nodes can throw yaml-cpp exceptions too, so the conversion has its own translation.
  // A YamlError from the Converter passes through unchanged.
  try {
    return Converter().convert(docs.front());
  } catch (const YAML::Exception& e) {
    throw YamlError(e.what());
  }
}

std::string text_form(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "None";
    case Json::value_t::boolean:
      return v.get<bool>() ? "True" : "False";
    case Json::value_t::number_integer:
      return std::to_string(v.get<long long>());
    case Json::value_t::number_unsigned:
      return std::to_string(v.get<unsigned long long>());
    case Json::value_t::number_float:
      return number_text::shortest_float(v.get<double>());
    case Json::value_t::string:
      return v.get<std::string>();
    case Json::value_t::array: {
      std::string out = "[";
      for (std::size_t i = 0; i < v.size(); ++i) out += (i ? ", " : "") + repr_value(v[i]);
      return out + "]";
    }
    case Json::value_t::object: {
      std::string out = "{";
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        out += (first ? "" : ", ") + repr(it.key()) + ": " + repr_value(it.value());
        first = false;
      }
      return out + "}";
    }
    default:
      return v.dump();
  }
}

std::string kind_name(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "NoneType";
    case Json::value_t::boolean:
      return "bool";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "int";
    case Json::value_t::number_float:
      return "float";
    case Json::value_t::string:
      return "str";
    case Json::value_t::array:
      return "list";
    case Json::value_t::object:
      return "dict";
    default:
      return "object";
  }
}

}  // namespace murdal::yaml
