#include "adapters/netlist.hpp"

#include <expat.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "adapters/sexpr.hpp"
#include "platform/input_file.hpp"
#include "platform/regex.hpp"
#include "platform/repr.hpp"
#include "platform/unicode.hpp"

namespace murdal::adapters {

namespace {

// A pin within this distance of a label (inclusive) is on the label's net.
constexpr double kTolerance = 2.54;

struct Point {
  double x = 0;
  double y = 0;
};

struct Pin {
  std::string name;
  Point at;
};

struct Symbol {
  std::string reference;
  std::vector<Pin> pins;
  std::size_t line = 0;  // where its block starts, from 1
};

struct Label {
  std::string name;
  Point at;
};

// White space as the schematic patterns mean it: Unicode white space plus
// the separators U+001C..U+001F and NEL, which PCRE2's \s leaves out.
constexpr std::string_view kSpace = "[\\s\\x{1c}-\\x{1f}\\x{85}]+";
constexpr std::string_view kName = "\"([^\"]+)\"";
constexpr std::string_view kNumber = "([\\d.+-]+)";

regex::Regex pattern(std::initializer_list<std::string_view> parts) {
  std::string text;
  for (std::string_view part : parts) text += part;
  return regex::Regex(text);
}

// (property "Reference" "R1": the reference.
const regex::Regex& reference_pattern() {
  static const regex::Regex re = pattern({"\\(property", kSpace, "\"Reference\"", kSpace, kName});
  return re;
}

// (pin "1" (at 10.16 5.08: name, x, y.
const regex::Regex& pin_pattern() {
  static const regex::Regex re =
      pattern({"\\(pin", kSpace, kName, kSpace, "\\(at", kSpace, kNumber, kSpace, kNumber});
  return re;
}

// (label "VCC" (at 10.16 5.08, also global and hierarchical: kind, name, x, y.
const regex::Regex& label_pattern() {
  static const regex::Regex re =
      pattern({"\\((label|global_label|hierarchical_label)", kSpace, kName, kSpace, "\\(at", kSpace,
               kNumber, kSpace, kNumber});
  return re;
}

// (power_port "GND" (at 10.16 5.08: name, x, y.
const regex::Regex& power_port_pattern() {
  static const regex::Regex re =
      pattern({"\\(power_port", kSpace, kName, kSpace, "\\(at", kSpace, kNumber, kSpace, kNumber});
  return re;
}

[[noreturn]] void throw_not_a_number(std::string_view text) {
  throw NumberConversionError("could not convert string to float: " + repr_excerpt(text));
}

// Reads a decimal number the way a float conversion of the matched text does:
// optional sign, digits with at most one point, any Unicode decimal digits;
// overflow gives an infinity, underflow a zero.
double to_number(std::string_view text) {
  std::string ascii;
  ascii.reserve(text.size());
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  const auto len = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < len;) {
    UChar32 c;
    U8_NEXT(p, i, len, c);
    if (c >= 0 && c < 0x80) {
      ascii += static_cast<char>(c);
    } else if (c >= 0 && u_charType(c) == U_DECIMAL_DIGIT_NUMBER) {
      ascii += static_cast<char>('0' + u_charDigitValue(c));
    } else {
      throw_not_a_number(text);
    }
  }

  std::size_t k = 0;
  const bool negative = !ascii.empty() && ascii[0] == '-';
  if (!ascii.empty() && (ascii[0] == '+' || ascii[0] == '-')) k = 1;
  const std::size_t body = k;
  bool point = false;
  bool any_digit = false;
  bool nonzero_integer_part = false;
  for (; k < ascii.size(); ++k) {
    const char c = ascii[k];
    if (c >= '0' && c <= '9') {
      any_digit = true;
      if (!point && c != '0') nonzero_integer_part = true;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      throw_not_a_number(text);
    }
  }
  if (!any_digit) throw_not_a_number(text);

  double value = 0;
  const auto [end, ec] = std::from_chars(ascii.data() + body, ascii.data() + ascii.size(), value,
                                         std::chars_format::fixed);
  if (ec == std::errc::result_out_of_range)
    value = nonzero_integer_part ? std::numeric_limits<double>::infinity() : 0.0;
  else if (ec != std::errc() || end != ascii.data() + ascii.size())
    throw_not_a_number(text);
  return negative ? -value : value;
}

Point point_of(const regex::Match& m, std::string_view subject, std::size_t x_group) {
  return {to_number(m.group(subject, x_group)), to_number(m.group(subject, x_group + 1))};
}

// End of the parenthesised block opening at `open` (just past its closing
// parenthesis), or npos when it never closes. Parentheses inside quoted
// strings count too.
std::size_t find_block_end(std::string_view text, std::size_t open) {
  std::size_t depth = 0;
  for (std::size_t i = open; i < text.size(); ++i) {
    if (text[i] == '(') {
      ++depth;
    } else if (text[i] == ')') {
      if (--depth == 0) return i + 1;
    }
  }
  return std::string_view::npos;
}

std::vector<Symbol> extract_symbols(std::string_view text) {
  static constexpr std::string_view kSymbolStart = "(symbol (lib_id";
  std::vector<Symbol> symbols;
  std::size_t pos = 0;
  // Lines are counted as the search moves on, so the whole text is scanned once.
  std::size_t line = 1, counted_to = 0;
  while ((pos = text.find(kSymbolStart, pos)) != std::string_view::npos) {
    line +=
        static_cast<std::size_t>(std::count(text.begin() + static_cast<std::ptrdiff_t>(counted_to),
                                            text.begin() + static_cast<std::ptrdiff_t>(pos), '\n'));
    counted_to = pos;
    const std::size_t end = find_block_end(text, pos);
    // A block that never closes (a truncated file) ends the search: there is
    // no complete symbol after it.
    if (end == std::string_view::npos) break;
    const std::string_view block = text.substr(pos, end - pos);
    pos = end;

    auto ref = reference_pattern().search(block);
    if (!ref) continue;
    std::string_view reference = ref->group(block, 1);
    if (reference.front() == '#') continue;  // power and flag symbols

    Symbol symbol{std::string(reference), {}, line};
    for (const auto& m : pin_pattern().find_all(block))
      symbol.pins.push_back({std::string(m.group(block, 1)), point_of(m, block, 2)});
    symbols.push_back(std::move(symbol));
  }
  return symbols;
}

std::vector<Label> extract_net_labels(std::string_view text) {
  std::vector<Label> labels;
  for (const auto& m : label_pattern().find_all(text))
    labels.push_back({std::string(m.group(text, 2)), point_of(m, text, 3)});
  for (const auto& m : power_port_pattern().find_all(text))
    labels.push_back({std::string(m.group(text, 1)), point_of(m, text, 2)});
  return labels;
}

// Pins bucketed by square cells as wide as the tolerance. A pin within the
// tolerance of a label lies at most two cells away on each axis (one, plus
// a margin for rounding in the cell computation), so a label only tests the
// pins of the 5x5 cells around its own. The distance test itself is the
// exact one, so the result equals testing every pair.
//
// The pins are kept sorted by cell column, then row: the five cells of one
// column around a label are then one contiguous run.
class PinGrid {
 public:
  struct PinRef {
    std::size_t symbol;
    std::size_t pin;
  };

  explicit PinGrid(const std::vector<Symbol>& symbols) {
    for (std::size_t s = 0; s < symbols.size(); ++s) {
      for (std::size_t p = 0; p < symbols[s].pins.size(); ++p) {
        const Point at = symbols[s].pins[p].at;
        const auto index = static_cast<uint32_t>(refs_.size());
        refs_.push_back({s, p});
        // A pin with an infinite coordinate is at no finite distance from anything.
        if (std::isfinite(at.x) && std::isfinite(at.y))
          cells_.push_back({cell_index(at.x), cell_index(at.y), at, index});
      }
    }
    std::sort(cells_.begin(), cells_.end(), [](const Entry& a, const Entry& b) {
      return std::tie(a.column, a.row, a.index) < std::tie(b.column, b.row, b.index);
    });
    for (std::size_t i = 0; i < cells_.size();) {
      std::size_t j = i;
      while (j < cells_.size() && cells_[j].column == cells_[i].column) ++j;
      columns_.emplace(cells_[i].column, std::make_pair(i, j));
      i = j;
    }
  }

  // Pins within the tolerance of `at`, in symbol order then pin order.
  // `tests` counts distance tests against `max_tests`.
  std::vector<PinRef> near(Point at, std::size_t& tests, std::size_t max_tests) const {
    std::vector<uint32_t> hits;
    if (std::isfinite(at.x) && std::isfinite(at.y)) {
      const int64_t column = cell_index(at.x);
      const int64_t row = cell_index(at.y);
      for (int64_t dc = -2; dc <= 2; ++dc) {
        auto it = columns_.find(column + dc);
        if (it == columns_.end()) continue;
        const auto first = cells_.begin() + static_cast<std::ptrdiff_t>(it->second.first);
        const auto last = cells_.begin() + static_cast<std::ptrdiff_t>(it->second.second);
        auto pos = std::lower_bound(first, last, row - 2,
                                    [](const Entry& e, int64_t r) { return e.row < r; });
        for (; pos != last && pos->row <= row + 2; ++pos) {
          if (++tests > max_tests)
            throw NetlistParseError("Schematic too dense: more than " + std::to_string(max_tests) +
                                    " pin-to-label distance tests");
          if (within_tolerance(at, pos->at)) hits.push_back(pos->index);
        }
      }
    }
    std::sort(hits.begin(), hits.end());
    std::vector<PinRef> out;
    out.reserve(hits.size());
    for (uint32_t i : hits) out.push_back(refs_[i]);
    return out;
  }

 private:
  struct Entry {
    int64_t column;
    int64_t row;
    Point at;
    uint32_t index;  // into refs_: symbol order, then pin order
  };

  static int64_t cell_index(double v) {
    // Clamped so the conversion is defined; beyond 2^62 cells neighbouring
    // doubles are far more than the tolerance apart, so equal values (the
    // only ones that can be close) still share a cell.
    constexpr double kLimit = 4611686018427387904.0;  // 2^62
    const double q = std::clamp(std::floor(v / kTolerance), -kLimit, kLimit);
    return static_cast<int64_t>(q);
  }

  static bool within_tolerance(Point a, Point b) {
    // Kept as separate steps so no fused multiply-add changes the rounding.
    const double dx = a.x - b.x;
    const double dy = a.y - b.y;
    const double dx2 = dx * dx;
    const double dy2 = dy * dy;
    const double sum = dx2 + dy2;
    return std::sqrt(sum) <= kTolerance;
  }

  std::vector<PinRef> refs_;
  std::vector<Entry> cells_;
  std::unordered_map<int64_t, std::pair<std::size_t, std::size_t>> columns_;
};

struct NetEntry {
  std::string name;
  std::vector<std::pair<std::string, std::string>> pins;
};

// A net's distinct references in order of their first pin on the net, each
// with that first pin.
using FirstPins = std::vector<const std::pair<std::string, std::string>*>;

FirstPins first_pins(const models::Net& net) {
  FirstPins firsts;
  std::unordered_set<std::string_view> seen;
  for (const auto& pin : net.pins)
    if (seen.insert(pin.first).second) firsts.push_back(&pin);
  return firsts;
}

// A connection points at the line of its first component's symbol (the first
// block of that reference).
std::vector<models::Connection> connect(
    const std::vector<models::Net>& nets,
    const std::unordered_map<std::string_view, std::size_t>& lines, std::size_t max_connections) {
  std::vector<FirstPins> per_net;
  per_net.reserve(nets.size());
  std::size_t total = 0;
  for (const auto& net : nets) {
    per_net.push_back(first_pins(net));
    const std::size_t n = per_net.back().size();
    total += n * (n - 1) / 2;
    if (total > max_connections)
      throw NetlistParseError("Netlist too large: more than " + std::to_string(max_connections) +
                              " connections");
  }

  std::vector<models::Connection> connections;
  connections.reserve(total);
  for (std::size_t k = 0; k < nets.size(); ++k) {
    const FirstPins& firsts = per_net[k];
    for (std::size_t i = 0; i < firsts.size(); ++i) {
      const auto at = lines.find(firsts[i]->first);
      const std::size_t line = at == lines.end() ? 0 : at->second;
      for (std::size_t j = i + 1; j < firsts.size(); ++j)
        connections.push_back({firsts[i]->first,
                               firsts[j]->first,
                               nets[k].name,
                               firsts[i]->second,
                               firsts[j]->second,
                               {models::SourceInput::NETLIST, line}});
    }
  }
  return connections;
}

NetlistResult build_nets_and_connections(const std::vector<Symbol>& symbols,
                                         const std::vector<Label>& labels,
                                         const NetlistLimits& limits) {
  const PinGrid grid(symbols);
  std::vector<NetEntry> table;
  std::unordered_map<std::string_view, std::size_t> index;
  index.reserve(labels.size());
  std::size_t tests = 0;
  std::size_t net_pins = 0;
  for (const auto& label : labels) {
    auto [it, added] = index.try_emplace(label.name, table.size());
    if (added) table.push_back({label.name, {}});
    auto& entry = table[it->second];
    for (const auto& pin : grid.near(label.at, tests, limits.max_distance_tests)) {
      if (++net_pins > limits.max_net_pins)
        throw NetlistParseError("Netlist too large: more than " +
                                std::to_string(limits.max_net_pins) + " pins on nets");
      const Symbol& symbol = symbols[pin.symbol];
      entry.pins.emplace_back(symbol.reference, symbol.pins[pin.pin].name);
    }
  }

  NetlistResult result;
  for (auto& entry : table)
    if (!entry.pins.empty()) result.nets.push_back({std::move(entry.name), std::move(entry.pins)});
  std::unordered_map<std::string_view, std::size_t> lines;
  for (const auto& symbol : symbols)
    if (lines.try_emplace(symbol.reference, symbol.line).second)
      result.symbol_lines.emplace_back(symbol.reference, symbol.line);
  result.connections = connect(result.nets, lines, limits.max_connections);
  for (const auto& symbol : symbols) result.positioned_pin_count += symbol.pins.size();
  return result;
}

}  // namespace

NetlistResult parse_netlist(const std::filesystem::path& filepath, const NetlistLimits& limits) {
  std::string bytes;
  try {
    bytes = input_file::read_bytes(filepath, limits.max_file_bytes);
  } catch (const input_file::FileTooLargeError& e) {
    throw NetlistParseError(std::string("Cannot read netlist file: ") + e.what());
  } catch (const FileNotFoundError&) {
    throw;
  } catch (const Error& e) {  // a folder, FIFO or device named as the file
    throw NetlistParseError(e.what());
  }
  try {
    return parse_netlist_bytes(std::move(bytes), limits);
  } catch (const NetlistParseError& e) {
    throw NetlistParseError(filepath.string() + ": " + e.what());
  }
}

NetlistResult parse_netlist_bytes(std::string bytes, const NetlistLimits& limits) {
  // Latin-1 is the fallback for bytes that are not UTF-8; it cannot fail.
  std::string text =
      unicode::is_valid_utf8(bytes) ? std::move(bytes) : unicode::latin1_to_utf8(bytes);
  if (text.find('\r') != std::string::npos) text = unicode::normalize_newlines(text);
  return parse_netlist_text(text, limits);
}

NetlistResult parse_netlist_text(std::string_view text, const NetlistLimits& limits) {
  const std::vector<Symbol> symbols = extract_symbols(text);
  const std::vector<Label> labels = extract_net_labels(text);
  return build_nets_and_connections(symbols, labels, limits);
}

std::map<std::string, std::set<std::string>> get_connected_refs(
    const std::vector<models::Connection>& connections) {
  std::map<std::string, std::set<std::string>> refs;
  for (const auto& c : connections) {
    refs[c.from_ref].insert(c.to_ref);
    refs[c.to_ref].insert(c.from_ref);
  }
  return refs;
}

}  // namespace murdal::adapters

// ---------------------------------------------------------------------------
// Netlists KiCad exported

namespace murdal::adapters {

namespace {

struct NetlistNode {
  std::string reference;
  std::string pin;
  bool power_input = false;  // pintype "power_in": a rail's hidden or visible supply pin
};

struct NetlistNet {
  std::string name;
  std::vector<NetlistNode> nodes;
};

struct RawNetlist {
  std::vector<NetlistNet> nets;
  std::set<std::string> components;
};

[[noreturn]] void damaged(const std::string& detail) {
  throw NetlistParseError("Invalid KiCad netlist: " + detail);
}

// (export (version "E") ... (components (comp (ref "R1") ...)) (nets (net (code "1")
// (name "GND") (node (ref "R1") (pin "1") (pintype "passive")) ...)))
RawNetlist read_sexpr_netlist(std::string_view text) {
  std::optional<sexpr::Document> doc;
  try {
    doc.emplace(sexpr::Document::parse_view(text));
  } catch (const sexpr::SyntaxError& e) {
    damaged(std::string("cut short or unbalanced parentheses (") + e.what() + ")");
  }
  RawNetlist raw;
  sexpr::Node root = doc->root();
  for (sexpr::Node comp : root.find("components").children()) {
    if (comp.head() == "comp") raw.components.emplace(comp.find("ref").at(1).text());
  }
  for (sexpr::Node net : root.find("nets").children()) {
    if (net.head() != "net") continue;
    NetlistNet out;
    out.name = std::string(net.find("name").at(1).text());
    for (sexpr::Node node : net.children()) {
      if (node.head() != "node") continue;
      out.nodes.push_back(NetlistNode{std::string(node.find("ref").at(1).text()),
                                      std::string(node.find("pin").at(1).text()),
                                      node.find("pintype").at(1).text() == "power_in"});
    }
    raw.nets.push_back(std::move(out));
  }
  return raw;
}

// <export version="E"> ... <components><comp ref="R1">...</comp></components>
// <nets><net code="1" name="GND"><node ref="R1" pin="1" pintype="passive"/></net></nets>
class XmlNetlistHandler {
 public:
  static void XMLCALL start(void* self, const XML_Char* name, const XML_Char** atts) {
    static_cast<XmlNetlistHandler*>(self)->on_start(name, atts);
  }
  static void XMLCALL end(void* self, const XML_Char*) {
    auto* h = static_cast<XmlNetlistHandler*>(self);
    if (!h->path_.empty()) h->path_.pop_back();
  }
  // A document type declaration could define entities: no KiCad netlist has one.
  static void XMLCALL doctype(void* self, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    auto* h = static_cast<XmlNetlistHandler*>(self);
    h->refused_ = true;
    XML_StopParser(h->parser_, XML_FALSE);
  }

  XML_Parser parser_ = nullptr;
  RawNetlist raw;
  bool refused_ = false;

 private:
  static std::string_view attribute(const XML_Char** atts, std::string_view key) {
    for (int i = 0; atts[i] != nullptr; i += 2) {
      if (key == atts[i]) return atts[i + 1];
    }
    return {};
  }
  void on_start(std::string_view name, const XML_Char** atts) {
    const std::size_t depth = path_.size();
    path_.emplace_back(name);
    // export > components > comp, export > nets > net > node
    if (depth == 2 && name == "comp" && path_[1] == "components") {
      raw.components.emplace(attribute(atts, "ref"));
    } else if (depth == 2 && name == "net" && path_[1] == "nets") {
      raw.nets.push_back(NetlistNet{std::string(attribute(atts, "name")), {}});
    } else if (depth == 3 && name == "node" && path_[1] == "nets" && !raw.nets.empty()) {
      raw.nets.back().nodes.push_back(NetlistNode{std::string(attribute(atts, "ref")),
                                                  std::string(attribute(atts, "pin")),
                                                  attribute(atts, "pintype") == "power_in"});
    }
  }
  std::vector<std::string> path_;
};

RawNetlist read_xml_netlist(std::string_view text) {
  XmlNetlistHandler handler;
  std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype(&XML_ParserFree)> parser(
      XML_ParserCreate("UTF-8"), &XML_ParserFree);
  if (!parser) throw std::bad_alloc();
  handler.parser_ = parser.get();
  XML_SetUserData(parser.get(), &handler);
  XML_SetElementHandler(parser.get(), &XmlNetlistHandler::start, &XmlNetlistHandler::end);
  XML_SetStartDoctypeDeclHandler(parser.get(), &XmlNetlistHandler::doctype);
  const auto status = XML_Parse(parser.get(), text.data(), static_cast<int>(text.size()), XML_TRUE);
  if (handler.refused_) damaged("a document type declaration");
  if (status != XML_STATUS_OK) {
    damaged(std::string(XML_ErrorString(XML_GetErrorCode(parser.get()))) + " at line " +
            std::to_string(XML_GetCurrentLineNumber(parser.get())));
  }
  return std::move(handler.raw);
}

KicadNetlist build_netlist(RawNetlist raw, bool include_power_nets, const NetlistLimits& limits) {
  KicadNetlist out;
  for (const std::string& ref : raw.components) out.components += !ref.empty() && ref[0] != '#';
  std::sort(raw.nets.begin(), raw.nets.end(),
            [](const NetlistNet& a, const NetlistNet& b) { return a.name < b.name; });
  std::size_t pins = 0;
  for (NetlistNet& raw_net : raw.nets) {
    models::Net net;
    net.name = raw_net.name;
    bool power = false;
    for (NetlistNode& node : raw_net.nodes) {
      power = power || node.power_input;
      if (node.reference.empty() || node.reference[0] == '#') continue;
      net.pins.emplace_back(std::move(node.reference), std::move(node.pin));
    }
    if (net.pins.empty()) continue;
    // A rail's name comes from its power pins, so it is global: a power input pin on a net
    // named after a sheet ("/VIN") or a pin ("Net-(U1-VI)") feeds from an ordinary signal.
    power = power && !net.name.empty() && net.name.front() != '/' &&
            net.name.rfind("Net-(", 0) != 0 && net.name.rfind("unconnected-(", 0) != 0;
    pins += net.pins.size();
    if (pins > limits.max_net_pins)
      damaged("more than " + std::to_string(limits.max_net_pins) + " pins");
    std::sort(net.pins.begin(), net.pins.end());
    net.pins.erase(std::unique(net.pins.begin(), net.pins.end()), net.pins.end());
    if (power) out.power_nets.push_back(net.name);
    if (!power || include_power_nets) {
      // Distinct references in order, each with its first pin on the net.
      std::vector<const std::pair<std::string, std::string>*> refs;
      for (const auto& pin : net.pins) {
        if (refs.empty() || refs.back()->first != pin.first) refs.push_back(&pin);
      }
      if (out.connections.size() + refs.size() * (refs.size() - 1) / 2 > limits.max_connections) {
        throw NetlistParseError("Netlist too large: more than " +
                                std::to_string(limits.max_connections) + " connections");
      }
      for (std::size_t i = 0; i < refs.size(); ++i) {
        for (std::size_t j = i + 1; j < refs.size(); ++j) {
          out.connections.push_back(models::Connection{refs[i]->first,
                                                       refs[j]->first,
                                                       net.name,
                                                       refs[i]->second,
                                                       refs[j]->second,
                                                       {models::SourceInput::NETLIST, 0}});
        }
      }
    }
    out.nets.push_back(std::move(net));
  }
  return out;
}

}  // namespace

KicadNetlistForm kicad_netlist_form(std::string_view text) {
  text = unicode::trim_view(text);
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text = unicode::trim_view(text.substr(3));
  auto starts_with_export = [](std::string_view t, char open) {
    if (t.empty() || t.front() != open) return false;
    t.remove_prefix(1);
    while (!t.empty() &&
           (t.front() == ' ' || t.front() == '\t' || t.front() == '\n' || t.front() == '\r')) {
      t.remove_prefix(1);
    }
    if (t.rfind("export", 0) != 0) return false;
    return t.size() == 6 || std::string_view(" \t\r\n>()/").find(t[6]) != std::string_view::npos;
  };
  if (starts_with_export(text, '(')) return KicadNetlistForm::SExpression;
  if (text.rfind("<?xml", 0) == 0) {
    auto end = text.find("?>");
    if (end == std::string_view::npos) return KicadNetlistForm::None;
    text = unicode::trim_view(text.substr(end + 2));
  }
  return starts_with_export(text, '<') ? KicadNetlistForm::Xml : KicadNetlistForm::None;
}

KicadNetlist read_kicad_netlist(std::string_view text, bool include_power_nets,
                                const NetlistLimits& limits) {
  if (text.size() > limits.max_file_bytes) damaged("larger than the limit");
  switch (kicad_netlist_form(text)) {
    case KicadNetlistForm::SExpression:
      return build_netlist(read_sexpr_netlist(text), include_power_nets, limits);
    case KicadNetlistForm::Xml:
      return build_netlist(read_xml_netlist(text), include_power_nets, limits);
    case KicadNetlistForm::None:
      break;
  }
  damaged("no (export ...) or <export> element");
}

}  // namespace murdal::adapters
