/*
 * Loads one YAML document into a Json tree. The load loop pulls libyaml events one by one through
 * Parser and hands them to TreeBuilder, which keeps a stack of open collections and puts a
 * finished value into the collection on top of it, or makes it the root when the stack is empty.
 * Plain scalars get their type from regular expressions, and a scalar's tag can force or refuse a
 * type. Running node and depth counts stop oversized documents while they are being built. The
 * printed form of a value also serves the builder, which stores mapping keys as that text.
 */
#include "platform/yaml.hpp"

#include <yaml.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <vector>

#include "platform/number_text.hpp"
#include "platform/repr.hpp"

namespace murdal::yaml {

namespace {

// A configuration or rule file is a page or two of YAML. The limits keep a
// hostile one from taking the process down: alias expansion can blow a small
// file up exponentially, and nesting costs stack wherever the tree is walked.
constexpr std::size_t kMaxInputBytes = std::size_t{4} << 20;
constexpr std::size_t kMaxNodes = 100'000;  // aliases count as what they expand to
// Counts collections open at once: 64 nested lists load, and the start of a 65th throws.
constexpr std::size_t kMaxDepth = 64;
// The scalar patterns below run on std::regex, whose matcher recurses once per
// character; no number, boolean or null a person writes is this long.
constexpr std::size_t kMaxResolvedLength = 128;

// The empty last alternative makes a value left out, as in "key:", a null. The static local
// compiles the pattern once, on first use, as in the three functions below.
const std::regex& null_re() {
  static const std::regex re("^(?:~|null|Null|NULL|)$");
  return re;
}
// Single letters are not in the list, so a plain y or n stays text.
const std::regex& bool_re() {
  static const std::regex re(
      "^(?:yes|Yes|YES|no|No|NO|true|True|TRUE|false|False|FALSE|on|On|ON|off|Off|OFF)$");
  return re;
}
// A leading zero means octal, so "010" matches but "089" does not and stays text. Groups after a
// colon run from 0 to 59: "1:30" is a number, "1:75" is text.
const std::regex& int_re() {
  static const std::regex re(
      "^(?:[-+]?0b[0-1_]+|[-+]?0o[0-7_]+|[-+]?0[0-7_]+|[-+]?(?:0|[1-9][0-9_]*)"
      "|[-+]?0x[0-9a-fA-F_]+|[-+]?[1-9][0-9_]*(?::[0-5]?[0-9])+)$");
  return re;
}
// A number needs a dot or an exponent to match here, so "1e3" is a float while "1000" is left to
// the integer pattern. Text such as "1.2.3" matches neither.
const std::regex& float_re() {
  static const std::regex re(
      "^(?:[-+]?(?:[0-9][0-9_]*)\\.[0-9_]*(?:[eE][-+]?[0-9]+)?"
      "|[-+]?\\.[0-9_]+(?:[eE][-+]?[0-9]+)?"
      "|[-+]?[0-9][0-9_]*[eE][-+]?[0-9]+"
      "|[-+]?[0-9][0-9_]*(?::[0-5]?[0-9])+\\.[0-9_]*"
      "|[-+]?\\.(?:inf|Inf|INF)|\\.(?:nan|NaN|NAN))$");
  return re;
}

// The C number parsers stop at an underscore and would read "1_000" as 1.
std::string without_underscores(const std::string& s) {
  std::string out;
  for (char c : s)
    if (c != '_') out += c;
  return out;
}

// Sexagesimal "1:30:05" -> 5405 (YAML 1.1).
double sexagesimal(const std::string& body) {
  // The sign must be off already: "-1:30" would give -60 + 30 = -30 instead of -90. Both callers
  // strip it and negate the result.
  double value = 0;
  std::stringstream ss(body);
  std::string part;
  while (std::getline(ss, part, ':')) value = value * 60 + std::strtod(part.c_str(), nullptr);
  return value;
}

// Expects text that matched int_re. The sign comes off first, then the prefix picks the base and
// is cut away, and the remaining digits are read as an unsigned magnitude.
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
    // Beyond 64 bits the value stays a float, as a long decimal one does.
    const double v = negative ? -sexagesimal(s) : sexagesimal(s);
    // 2^63 is exact as a double, while the largest long long is not, hence the strict upper
    // comparison. Casting a double outside this range would be undefined.
    constexpr double kLimit = 9223372036854775808.0;  // 2^63
    if (!(v >= -kLimit && v < kLimit)) return v;
    return static_cast<long long>(v);
  } else if (s.size() > 1 && s[0] == '0') {
    base = 8;
  }
  // The pattern accepts a prefix followed by underscores alone: "0x_" has no digits left at this
  // point and counts as 0.
  if (s.empty()) return 0;
  // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE would look
  // like an overflow here.
  errno = 0;
  unsigned long long mag = std::strtoull(s.c_str(), nullptr, base);
  constexpr auto kMax = static_cast<unsigned long long>(std::numeric_limits<long long>::max());
  if (errno == ERANGE || mag > kMax + (negative ? 1 : 0)) {
    // Beyond 64 bits: keep the magnitude as a float rather than wrap around.
    double d = std::strtod(s.c_str(), nullptr);
    if (base != 10) d = static_cast<double>(mag);
    return negative ? -d : d;
  }
  // The lowest long long has no positive counterpart. For -9223372036854775808 the magnitude is
  // kMax + 1, which cannot be cast and then negated, so the limit is returned directly.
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
  // strtod does not know the YAML spellings with a leading dot, so infinity and NaN are matched by
  // name, after lower-casing has folded ".INF" and ".Inf" into one form.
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

Json resolve_plain(const std::string& s) {
  // Only these first characters can start a null, bool or number.
  if (s.size() > kMaxResolvedLength ||
      (!s.empty() &&
       std::string_view("~nNyYtTfFoO+-.0123456789").find(s[0]) == std::string_view::npos))
    return s;
  // An empty scalar passes the first-character test above so that it can become null here. What
  // matches none of the four patterns stays text.
  if (std::regex_match(s, null_re())) return nullptr;
  if (std::regex_match(s, bool_re())) {
    // The first letter settles yes and true, but "on" and "off" share theirs, so "on" is compared
    // in full.
    char c = s[0];
    return c == 'y' || c == 'Y' || c == 't' || c == 'T' || s == "on" || s == "On" || s == "ON";
  }
  if (std::regex_match(s, int_re())) return resolve_int(s);
  if (std::regex_match(s, float_re())) return resolve_float(s);
  return s;
}

// libyaml delivers the "!!" shorthand expanded: "!!int" arrives as this prefix followed by "int".
constexpr const char* kTagPrefix = "tag:yaml.org,2002:";

// A plain scalar is resolved; a quoted or block one, and one tagged "!", is
// text; a standard tag must fit the value.
Json resolve_scalar(const std::string& s, const char* tag_or_null, bool plain) {
  if (!tag_or_null) return plain ? resolve_plain(s) : Json(s);
  const std::string tag = tag_or_null;
  if (tag == "!") return s;
  if (tag.rfind(kTagPrefix, 0) == 0) {
    std::string kind = tag.substr(std::strlen(kTagPrefix));
    if (kind == "str") return s;
    if (kind == "null") return nullptr;
    // The value is resolved even when quoted, so !!int "12" gives 12. A float tag also takes an
    // integer, !!float 3 giving 3.0, but !!int 1e3 resolves to a float and ends in the error
    // below.
    Json v = resolve_plain(s);
    if (kind == "bool" && v.is_boolean()) return v;
    if (kind == "int" && v.is_number_integer()) return v;
    if (kind == "float" && v.is_number()) return v.get<double>();
  }
  throw YamlError("could not determine a constructor for the tag '" + tag + "'");
}

// Lists and mappings accept no tag, "!" or their own standard tag; others, such as !!set, are
// refused.
void check_collection_tag(const char* tag_or_null, const char* kind) {
  if (!tag_or_null) return;
  const std::string tag = tag_or_null;
  if (tag == "!" || tag == std::string(kTagPrefix) + kind) return;
  throw YamlError("could not determine a constructor for the tag '" + tag + "'");
}

// libyaml uses a null pointer for a missing anchor; the builder takes the resulting empty string
// to mean "no anchor".
std::string text_of(const yaml_char_t* bytes) {
  return bytes ? reinterpret_cast<const char*>(bytes) : "";
}

// libyaml counts lines and columns from zero.
std::string where(const yaml_mark_t& mark) {
  return "line " + std::to_string(mark.line + 1) + ", column " + std::to_string(mark.column + 1);
}

// The event-level reader: libyaml turns the text into events one at a time,
// and the tree is built here, so every limit is checked before anything
// grows (the reader itself keeps no tree, and an anchor cannot reach itself).
class Parser {
 public:
  // libyaml reads from the caller's buffer without copying it, so the text must outlive the
  // parser.
  explicit Parser(const std::string& text) {
    if (!yaml_parser_initialize(&parser_)) throw YamlError("out of memory");
    yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()),
                                 text.size());
    // Fixing the encoding turns off libyaml's own detection, so a file starting with a UTF-16 byte
    // order mark is an error.
    yaml_parser_set_encoding(&parser_, YAML_UTF8_ENCODING);
  }
  ~Parser() { yaml_parser_delete(&parser_); }
  // A copy would share libyaml's buffers and free them a second time.
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  // The next event; the reader's own message when the text is no YAML.
  struct Event {
    yaml_event_t raw{};
    ~Event() { yaml_event_delete(&raw); }
  };
  void next(Event& event) {
    // Frees the previous event, so pointers taken from it are valid just until the next call.
    // TreeBuilder copies what it keeps.
    yaml_event_delete(&event.raw);
    if (!yaml_parser_parse(&parser_, &event.raw)) {
      // Leaves nothing for Event's destructor to free once the exception unwinds.
      event.raw = yaml_event_t{};
      throw YamlError(error_message());
    }
  }

 private:
  // Errors in decoding the bytes have no line yet and report a byte offset. The others give a line
  // and column, preceded by the enclosing construct when libyaml names one.
  std::string error_message() const {
    if (parser_.error == YAML_MEMORY_ERROR) return "out of memory";
    const std::string problem = parser_.problem ? parser_.problem : "unknown error";
    if (parser_.error == YAML_READER_ERROR)
      return problem + " at byte " + std::to_string(parser_.problem_offset);
    std::string message;
    if (parser_.context)
      message = std::string(parser_.context) + " at " + where(parser_.context_mark) + ": ";
    return message + problem + " at " + where(parser_.problem_mark);
  }
  yaml_parser_t parser_{};
};

// Holds the tree while it grows. nodes_ counts nodes begun so far, with aliases at their expanded
// size, and the difference between two counts gives the size of an anchored subtree.
class TreeBuilder {
 public:
  // Hands over the finished document (null for an empty stream).
  Json take() { return std::move(root_).value_or(nullptr); }

  void scalar(const yaml_event_t& e) {
    count(1);
    const auto& s = e.data.scalar;
    // The explicit length keeps text after an embedded zero character, which a quoted "\0" can
    // produce.
    const std::string value(reinterpret_cast<const char*>(s.value), s.length);
    Json v = resolve_scalar(value, reinterpret_cast<const char*>(s.tag),
                            s.style == YAML_PLAIN_SCALAR_STYLE);
    finish_node(std::move(v), text_of(s.anchor), nodes_ - 1);
  }

  void start_collection(const yaml_event_t& e, bool mapping) {
    count(1);
    if (open_.size() >= kMaxDepth)
      throw YamlError("nested deeper than " + std::to_string(kMaxDepth) + " levels at " +
                      where(e.start_mark));
    const auto& c = mapping ? e.data.mapping_start.tag : e.data.sequence_start.tag;
    check_collection_tag(reinterpret_cast<const char*>(c), mapping ? "map" : "seq");
    Open frame;
    frame.value = mapping ? Json::object() : Json::array();
    frame.anchor = text_of(mapping ? e.data.mapping_start.anchor : e.data.sequence_start.anchor);
    // Index of the collection's own node, so that nodes_ - first_node at its end includes the
    // collection itself: a list of three scalars gives 4.
    frame.first_node = nodes_ - 1;
    open_.push_back(std::move(frame));
  }

  void end_collection() {
    // The frame leaves the stack before it is placed, so place() finds the parent on top. This
    // relies on libyaml pairing each end event with a start.
    Open frame = std::move(open_.back());
    open_.pop_back();
    finish_node(std::move(frame.value), frame.anchor, frame.first_node);
  }

  void alias(const yaml_event_t& e) {
    const std::string name = text_of(e.data.alias.anchor);
    // Checked before the finished anchors, because an earlier anchor of the same name may exist
    // and would otherwise be used: [&a 1, &a [*a]] is refused.
    for (const Open& frame : open_)
      if (frame.anchor == name)
        throw YamlError("found a recursive alias '*" + name +
                        "' (it stands inside its own anchor) at " + where(e.start_mark));
    auto it = anchors_.find(name);
    if (it == anchors_.end())
      throw YamlError("found undefined alias '" + name + "' at " + where(e.start_mark));
    // Charged before the copy is made, so an expansion over the limit costs no memory.
    count(it->second.nodes);
    place(Json(it->second.value));
  }

 private:
  struct Open {
    Json value;
    std::string anchor;
    std::size_t first_node = 0;
    std::optional<std::string> key;  // of a mapping, while its value is read
  };
  struct Anchored {
    Json value;
    std::size_t nodes = 0;
  };

  void count(std::size_t nodes) {
    // nodes_ stays at or below kMaxNodes, so the subtraction cannot wrap. With 99,998 nodes
    // counted, an alias worth 3 is refused because 3 > 2.
    if (nodes > kMaxNodes - nodes_)
      throw YamlError("document too large: more than " + std::to_string(kMaxNodes) +
                      " nodes (alias expansion included)");
    nodes_ += nodes;
  }

  void finish_node(Json value, const std::string& anchor, std::size_t first_node) {
    // Stored before the value is moved into the tree. A repeated anchor name replaces the earlier
    // one for the aliases that follow.
    if (!anchor.empty()) anchors_[anchor] = {value, nodes_ - first_node};
    place(std::move(value));
  }

  // Keys of mappings become their text form.
  void place(Json value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return;
    }
    Open& parent = open_.back();
    if (parent.value.is_array()) {
      parent.value.push_back(std::move(value));
    } else if (!parent.key) {
      // In a mapping, values arrive alternately as key and content; an unset key means this one is
      // the key. A plain yes becomes "True" and the list [1, 2] becomes "[1, 2]". "<<" is stored
      // like other keys, without merging.
      parent.key = text_form(value);
    } else {
      // A repeated key overwrites the earlier value, and so do keys with the same text, such as 1
      // and "1". The reset makes the next value a key again.
      parent.value[*parent.key] = std::move(value);
      parent.key.reset();
    }
  }

  std::vector<Open> open_;
  std::map<std::string, Anchored> anchors_;
  std::optional<Json> root_;
  std::size_t nodes_ = 0;
};

// Strings inside a list or mapping are printed through repr, while text_form gives a string on its
// own unchanged. The two functions call each other, one level deeper at a time.
std::string repr_value(const Json& v) {
  if (v.is_string()) return repr(v.get_ref<const std::string&>());
  return text_form(v);
}

}  // namespace

Json load(const std::string& text) {
  if (text.size() > kMaxInputBytes)
    throw YamlError("document larger than " + std::to_string(kMaxInputBytes >> 20) + " MiB");
  Parser parser(text);
  TreeBuilder tree;
  Parser::Event event;
  bool document_read = false;
  while (true) {
    parser.next(event);
    switch (event.raw.type) {
      case YAML_STREAM_END_EVENT:
        // A stream without a document ends here with no root, which take() turns into null.
        return tree.take();
      case YAML_DOCUMENT_START_EVENT:
        // Stop at the second document rather than read it.
        if (document_read)
          throw YamlError(
              "expected a single document in the stream, but found another document at " +
              where(event.raw.start_mark));
        break;
      case YAML_DOCUMENT_END_EVENT:
        document_read = true;
        break;
      case YAML_SCALAR_EVENT:
        tree.scalar(event.raw);
        break;
      case YAML_SEQUENCE_START_EVENT:
        tree.start_collection(event.raw, false);
        break;
      case YAML_MAPPING_START_EVENT:
        tree.start_collection(event.raw, true);
        break;
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT:
        tree.end_collection();
        break;
      case YAML_ALIAS_EVENT:
        tree.alias(event.raw);
        break;
      // The start of the stream carries nothing to build.
      default:
        break;
    }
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
    // Kept apart from the signed case because values above the long long range would come out
    // negative there.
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
    // Left for Json kinds outside YAML, such as binary values.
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
    // Signed and unsigned are storage details of Json; both are reported as one kind.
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
