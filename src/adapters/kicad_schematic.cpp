#include "adapters/kicad_schematic.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <numeric>
#include <optional>
#include <set>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "adapters/netlist.hpp"
#include "adapters/sexpr.hpp"
#include "platform/digest.hpp"
#include "platform/input_file.hpp"
#include "platform/repr.hpp"
#include "platform/unicode.hpp"

namespace murdal::adapters {

// The connection rules, as the comments below name them.
// Wires and points:
//   W1  collinear wire segments that overlap become one segment (done first);
//   W2  connection points at exactly the same coordinates connect;
//   W3  inside a segment (not at its ends) junctions and labels connect, wire
//       ends, pins and sheet pins do not;
//   W4  crossing wires connect only through a junction on the crossing.
// Names:
//   N1  local names (local and hierarchical labels, power pins) join per
//       sheet instance;
//   N2  global labels of one name join across the design;
//   N3  a power_in pin that is hidden or on a power symbol makes a global net,
//       named by the pin (files before 20230221) or by a power symbol's Value;
//   N4  global labels and power nets of one name are one net;
//   N5  a hierarchical label joins the sheet pin of the same name on its sheet
//       symbol in the parent instance.
namespace {

namespace fs = std::filesystem;
using sexpr::Node;

// Limits against hostile input. Real schematics are far below all of them.
constexpr std::uintmax_t kMaxFileBytes = std::uintmax_t{64} << 20;
constexpr std::uintmax_t kMaxTotalBytes = std::uintmax_t{256} << 20;
constexpr std::size_t kMaxSheetInstances = 10000;
constexpr std::size_t kMaxSheetDepth = 64;
constexpr std::size_t kMaxBusMembers = 1024;
// Bus members named by all bus labels and sheet pins of all sheet instances: each becomes a
// name and a driver. Real designs name some thousands; 30,000 labels of a 1,024-wide bus
// would name 30 million.
constexpr std::size_t kMaxNamedBusMembers = 500'000;
constexpr int kMaxExtendsChain = 8;
constexpr int kMaxAliasDepth = 4;  // aliases naming groups that name aliases
// Pins placed and items over all sheet instances (a sheet used many times multiplies its
// file), and steps of the geometric searches.
constexpr std::size_t kMaxPlacedPins = 5'000'000;
constexpr std::size_t kMaxElements = 40'000'000;
constexpr std::uint64_t kMaxSearchSteps = 400'000'000;

// Coordinates are counts of 0.0001 mm; connection is exact coincidence.
using Coord = std::int64_t;
constexpr double kUnitsPerMm = 10000.0;
constexpr double kMaxAbsMm = 1.0e6;

struct Point {
  Coord x = 0;
  Coord y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct PointHash {
  std::size_t operator()(const Point& p) const {
    std::uint64_t h = static_cast<std::uint64_t>(p.x) * 0x9E3779B97F4A7C15ull;
    h ^= static_cast<std::uint64_t>(p.y) + 0x7F4A7C159E3779B9ull + (h << 6) + (h >> 2);
    return static_cast<std::size_t>(h);
  }
};

[[noreturn]] void fail(const fs::path& file, const std::string& detail) {
  throw NetlistParseError("Invalid KiCad schematic " + file.string() + ": " + detail);
}

// ---------------------------------------------------------------------------
// Reading values

std::optional<double> to_double(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

struct Reader {
  const fs::path& file;

  Coord coord(Node n) const {
    auto value = to_double(n.text());
    if (!value || std::fabs(*value) > kMaxAbsMm) {
      fail(file, "bad coordinate " + repr_excerpt(n.text()));
    }
    return static_cast<Coord>(std::llround(*value * kUnitsPerMm));
  }

  Point point(Node list) const { return Point{coord(list.at(1)), coord(list.at(2))}; }

  // Rotation of a placed symbol, as a multiple of 90 degrees in [0, 360).
  int rotation(Node n) const {
    if (!n.present()) return 0;
    auto value = to_double(n.text());
    if (!value || std::fabs(*value) > 1e6) fail(file, "bad angle " + repr_excerpt(n.text()));
    long quarter = std::lround(*value / 90.0);
    return static_cast<int>(((quarter % 4) + 4) % 4) * 90;
  }

  int integer(Node n, int fallback) const {
    auto value = to_double(n.text());
    if (!value || std::fabs(*value) > 1e6) return fallback;
    return static_cast<int>(std::lround(*value));
  }
};

bool yes(Node list) { return list.at(1).text() != "no"; }

// The file format's date, YYYYMMDD; 0 when absent or not a number.
long long format_version(std::string_view text) {
  long long version = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), version);
  return ec == std::errc() && end == text.data() + text.size() ? version : 0;
}

// Files of format 20230221 and later name the net of a power symbol by its Value. Older files
// (KiCad 6 and 7) name it by the power pin's name, whatever the Value says ("+3,3V" on a
// "+3.3V" pin, a rescued "+3.3V" symbol on a "+3V3" pin): KiCad renames such symbols when
// it loads them. Libraries of these newer files name that pin "~", so the Value is the only
// name there.
constexpr long long kValueNamesPowerNetSince = 20230221;

std::string power_net_name(long long format, bool power_symbol, std::string_view value,
                           const std::string& pin_name) {
  if (power_symbol && !value.empty() && (format >= kValueNamesPowerNetSince || pin_name.empty())) {
    return std::string(value);
  }
  return pin_name;
}

// ---------------------------------------------------------------------------
// One schematic file

struct LibPin {
  Point at;  // library coordinates, Y up
  int unit = 0;
  int body = 0;
  std::string type;
  std::string name;
  std::string number;
  bool hidden = false;
};

struct LibSymbol {
  bool power = false;
  std::string extends;
  std::vector<LibPin> pins;
};

struct InstanceData {
  std::string reference;
  int unit = 0;  // 0: not given
  std::optional<std::string> value;
  std::optional<std::string> footprint;
};

struct PlacedSymbol {
  std::string lib;
  Point at;
  int rotation = 0;
  char mirror = 0;
  int unit = 1;
  int body = 1;
  bool in_bom = true;
  bool on_board = true;
  std::string uuid;
  std::string reference;
  std::string value;
  std::string footprint;
  bool dnp = false;
  std::size_t line = 0;
  std::vector<std::pair<std::string, std::string>> fields;  // other properties, non-empty
  // KiCad 7+: (full path from a root sheet's uuid, data); a symbol shared by several
  // projects lists one path per project.
  std::vector<std::pair<std::string, InstanceData>> instances;
};

enum class LabelKind { Local, Global, Hierarchical };

struct Label {
  LabelKind kind = LabelKind::Local;
  std::string name;
  Point at;
};

struct SheetPin {
  std::string name;
  Point at;
};

struct Sheet {
  std::string uuid;
  std::string name;
  std::string file;
  std::vector<SheetPin> pins;
  // KiCad 7+: (path of the instance holding the sheet, from a root's uuid; page number).
  std::vector<std::pair<std::string, std::string>> pages;
};

struct Segment {
  Point a;
  Point b;
  std::uint32_t order = 0;  // position in the file
};

// Wire (or bus) segments after merging overlapping collinear ones, with an index that
// finds the segments holding a point strictly inside. Lines and their spans sit in sorted
// flat tables: a file of many short wires has as many lines as wires.
class SegmentLayer {
 public:
  void build(const std::vector<Segment>& raw);
  const std::vector<Segment>& segments() const { return merged_; }

  template <class F>
  void for_each_containing(Point p, std::uint64_t& steps, F&& f) const {
    for (const Direction& d : directions_) {
      ++steps;
      const LineKey key{d.dx, d.dy, offset(d, p)};
      auto line = std::lower_bound(lines_.begin(), lines_.end(), key,
                                   [](const Line& l, const LineKey& k) { return l.key < k; });
      if (line == lines_.end() || !(line->key == key)) continue;
      auto first = spans_.begin() + line->first;
      auto last = spans_.begin() + line->last;
      Coord t = param(d, p);
      auto after =
          std::upper_bound(first, last, t, [](Coord v, const Span& s) { return v < s.lo; });
      // Interiors on one line are disjoint, so only the span starting last before t can hold it.
      if (after == first) continue;
      const Span& s = *(after - 1);
      if (s.lo < t && t < s.hi) f(s.segment);
    }
  }

 private:
  struct Direction {
    Coord dx;
    Coord dy;
    friend bool operator==(const Direction&, const Direction&) = default;
  };
  struct LineKey {
    Coord dx;
    Coord dy;
    __int128 offset;
    friend bool operator==(const LineKey&, const LineKey&) = default;
    friend bool operator<(const LineKey& a, const LineKey& b) {
      return std::tie(a.dx, a.dy, a.offset) < std::tie(b.dx, b.dy, b.offset);
    }
  };
  struct Span {
    Coord lo;
    Coord hi;
    std::uint32_t segment;
  };
  struct Line {
    LineKey key;
    std::uint32_t first;  // its spans: spans_[first, last), by `lo`
    std::uint32_t last;
  };

  static Direction direction(const Segment& s) {
    Coord dx = s.b.x - s.a.x;
    Coord dy = s.b.y - s.a.y;
    Coord g = std::gcd(dx < 0 ? -dx : dx, dy < 0 ? -dy : dy);
    dx /= g;
    dy /= g;
    if (dx < 0 || (dx == 0 && dy < 0)) {
      dx = -dx;
      dy = -dy;
    }
    return Direction{dx, dy};
  }
  static __int128 offset(const Direction& d, Point p) {
    return static_cast<__int128>(d.dy) * p.x - static_cast<__int128>(d.dx) * p.y;
  }
  static LineKey line_of(const Segment& s) {
    Direction d = direction(s);
    return LineKey{d.dx, d.dy, offset(d, s.a)};
  }
  // Position along the line: x unless the line is vertical.
  static Coord param(const Direction& d, Point p) { return d.dx != 0 ? p.x : p.y; }

  std::vector<Segment> merged_;
  std::vector<Direction> directions_;
  std::vector<Line> lines_;  // by key
  std::vector<Span> spans_;
};

void SegmentLayer::build(const std::vector<Segment>& raw) {
  struct Piece {
    LineKey line;
    Coord lo;
    Coord hi;
    Point lo_point;
    Point hi_point;
    std::uint32_t order;
  };
  std::vector<Piece> pieces;
  pieces.reserve(raw.size());
  for (const Segment& s : raw) {
    if (s.a == s.b) {
      merged_.push_back(s);
      continue;
    }
    LineKey line = line_of(s);
    Direction d{line.dx, line.dy};
    Coord ta = param(d, s.a);
    Coord tb = param(d, s.b);
    pieces.push_back(ta < tb ? Piece{line, ta, tb, s.a, s.b, s.order}
                             : Piece{line, tb, ta, s.b, s.a, s.order});
  }
  std::sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) {
    if (!(a.line == b.line)) return a.line < b.line;
    return std::tie(a.lo, a.hi, a.order) < std::tie(b.lo, b.hi, b.order);
  });
  // Overlapping collinear pieces become one segment; pieces that only touch end to end stay apart.
  for (std::size_t i = 0; i < pieces.size();) {
    Piece current = pieces[i];
    for (++i; i < pieces.size() && pieces[i].line == current.line; ++i) {
      const Piece& next = pieces[i];
      if (next.lo < current.hi) {
        if (next.hi > current.hi) {
          current.hi = next.hi;
          current.hi_point = next.hi_point;
        }
        current.order = std::min(current.order, next.order);
      } else {
        merged_.push_back(Segment{current.lo_point, current.hi_point, current.order});
        current = next;
      }
    }
    merged_.push_back(Segment{current.lo_point, current.hi_point, current.order});
  }
  std::sort(merged_.begin(), merged_.end(),
            [](const Segment& a, const Segment& b) { return a.order < b.order; });

  struct Entry {
    LineKey line;
    Span span;
  };
  std::vector<Entry> entries;
  entries.reserve(merged_.size());
  for (std::uint32_t i = 0; i < merged_.size(); ++i) {
    const Segment& s = merged_[i];
    if (s.a == s.b) continue;
    LineKey line = line_of(s);
    Direction d{line.dx, line.dy};
    if (std::find(directions_.begin(), directions_.end(), d) == directions_.end()) {
      directions_.push_back(d);
    }
    Coord ta = param(d, s.a);
    Coord tb = param(d, s.b);
    entries.push_back(Entry{line, Span{std::min(ta, tb), std::max(ta, tb), i}});
  }
  std::sort(directions_.begin(), directions_.end(), [](const Direction& a, const Direction& b) {
    return std::tie(a.dx, a.dy) < std::tie(b.dx, b.dy);
  });
  // Spans on one line start at distinct places, so this order is total.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (!(a.line == b.line)) return a.line < b.line;
    return a.span.lo < b.span.lo;
  });
  spans_.reserve(entries.size());
  for (const Entry& e : entries) {
    if (lines_.empty() || !(lines_.back().key == e.line)) {
      auto at = static_cast<std::uint32_t>(spans_.size());
      lines_.push_back(Line{e.line, at, at});
    }
    spans_.push_back(e.span);
    ++lines_.back().last;
  }
}

// Lets a table keyed by strings be searched with a string_view, without building a key.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const {
    return std::hash<std::string_view>()(text);
  }
};

struct SchematicFile {
  fs::path path;
  std::string uuid;
  long long version = 0;  // (version YYYYMMDD)
  std::unordered_map<std::string, LibSymbol> lib_symbols;
  std::vector<PlacedSymbol> symbols;
  std::vector<Segment> wires;  // as read, until the layers below are built
  std::vector<Segment> buses;
  std::vector<Point> junctions;
  std::vector<Label> labels;
  std::vector<Sheet> sheets;
  // (bus_alias "NAME" (members "A" "B[0..3]" ...)), in file order.
  std::vector<std::pair<std::string, std::vector<std::string>>> bus_aliases;
  // KiCad 6: the root's table of every symbol of the hierarchy, by "/SHEETUUID/.../SYMUUID".
  std::unordered_map<std::string, InstanceData, TextHash, std::equal_to<>> symbol_instances;
  // The root's page numbers by sheet path ("/" and, KiCad 6, "/S1/S2").
  std::unordered_map<std::string, std::string> sheet_pages;
  SegmentLayer wire_layer;
  SegmentLayer bus_layer;
};

// "NAME_U_B": unit and body style split off the end (names may contain '_').
std::pair<int, int> unit_and_body(std::string_view name) {
  auto last = name.rfind('_');
  if (last == std::string_view::npos || last == 0) return {0, 0};
  auto middle = name.rfind('_', last - 1);
  if (middle == std::string_view::npos) return {0, 0};
  int unit = 0;
  int body = 0;
  auto u = name.substr(middle + 1, last - middle - 1);
  auto b = name.substr(last + 1);
  if (std::from_chars(u.data(), u.data() + u.size(), unit).ec != std::errc() ||
      std::from_chars(b.data(), b.data() + b.size(), body).ec != std::errc()) {
    return {0, 0};
  }
  return {unit, body};
}

bool is_hidden(Node pin) {
  if (pin.has_atom("hide")) return true;
  Node hide = pin.find("hide");
  return hide.present() && hide.at(1).text() != "no";
}

LibSymbol read_lib_symbol(Node symbol, const Reader& reader) {
  LibSymbol lib;
  lib.power = symbol.find("power").present();
  lib.extends = std::string(symbol.find("extends").at(1).text());
  for (Node unit : symbol.children()) {
    if (!unit.is_list() || unit.head() != "symbol") continue;
    auto [unit_number, body] = unit_and_body(unit.at(1).text());
    for (Node pin : unit.children()) {
      if (!pin.is_list() || pin.head() != "pin") continue;
      Node at = pin.find("at");
      if (!at.present()) continue;
      LibPin p;
      p.at = reader.point(at);
      p.unit = unit_number;
      p.body = body;
      p.type = std::string(pin.at(1).text());
      p.name = std::string(pin.find("name").at(1).text());
      p.number = std::string(pin.find("number").at(1).text());
      p.hidden = is_hidden(pin);
      lib.pins.push_back(std::move(p));
    }
  }
  return lib;
}

InstanceData read_instance_data(Node path, const Reader& reader) {
  InstanceData data;
  data.reference = std::string(path.find("reference").at(1).text());
  Node unit = path.find("unit");
  if (unit.present()) data.unit = reader.integer(unit.at(1), 0);
  Node value = path.find("value");
  if (value.present()) data.value = std::string(value.at(1).text());
  Node footprint = path.find("footprint");
  if (footprint.present()) data.footprint = std::string(footprint.at(1).text());
  return data;
}

// "/ROOTUUID/S1/S2" -> "/S1/S2"; "/ROOTUUID" -> "".
std::string below_root(std::string_view path) {
  if (path.empty() || path.front() != '/') return std::string(path);
  auto next = path.find('/', 1);
  return next == std::string_view::npos ? std::string() : std::string(path.substr(next));
}

// The first child list of each name a placed symbol uses, found in one walk of its children.
struct SymbolFields {
  Node lib_name, lib_id, at, mirror, unit, convert, body_style, in_bom, on_board, uuid, instances;
  Node dnp;
  Node reference, value, footprint;  // (property "Reference" ...) and so on
  std::vector<Node> other_properties;
};

void keep_first(Node& slot, Node c) {
  if (!slot.present()) slot = c;
}

SymbolFields symbol_fields(Node symbol) {
  SymbolFields f;
  for (Node c : symbol.children()) {
    std::string_view head = c.head();  // empty unless a list led by an atom
    if (head.empty()) continue;
    if (head == "property") {
      std::string_view key = c.at(1).text();
      if (key == "Reference") {
        keep_first(f.reference, c);
      } else if (key == "Value") {
        keep_first(f.value, c);
      } else if (key == "Footprint") {
        keep_first(f.footprint, c);
      } else {
        f.other_properties.push_back(c);
      }
    } else if (head == "dnp") {
      keep_first(f.dnp, c);
    } else if (head == "lib_name") {
      keep_first(f.lib_name, c);
    } else if (head == "lib_id") {
      keep_first(f.lib_id, c);
    } else if (head == "at") {
      keep_first(f.at, c);
    } else if (head == "mirror") {
      keep_first(f.mirror, c);
    } else if (head == "unit") {
      keep_first(f.unit, c);
    } else if (head == "convert") {
      keep_first(f.convert, c);
    } else if (head == "body_style") {
      keep_first(f.body_style, c);
    } else if (head == "in_bom") {
      keep_first(f.in_bom, c);
    } else if (head == "on_board") {
      keep_first(f.on_board, c);
    } else if (head == "uuid") {
      keep_first(f.uuid, c);
    } else if (head == "instances") {
      keep_first(f.instances, c);
    }
  }
  return f;
}

PlacedSymbol read_placed_symbol(Node symbol, const Reader& reader) {
  PlacedSymbol s;
  const SymbolFields f = symbol_fields(symbol);
  s.lib = std::string(f.lib_name.present() ? f.lib_name.at(1).text() : f.lib_id.at(1).text());
  if (f.at.present()) {
    s.at = reader.point(f.at);
    s.rotation = reader.rotation(f.at.at(3));
  }
  std::string_view mirror = f.mirror.at(1).text();
  if (mirror == "x" || mirror == "y") s.mirror = mirror.front();
  if (f.unit.present()) s.unit = reader.integer(f.unit.at(1), 1);
  Node convert = f.convert.present() ? f.convert : f.body_style;
  if (convert.present()) s.body = reader.integer(convert.at(1), 1);
  if (f.in_bom.present()) s.in_bom = yes(f.in_bom);
  if (f.on_board.present()) s.on_board = yes(f.on_board);
  s.uuid = std::string(f.uuid.at(1).text());
  s.reference = std::string(f.reference.at(2).text());
  s.value = std::string(f.value.at(2).text());
  s.footprint = std::string(f.footprint.at(2).text());
  s.dnp = f.dnp.present() && yes(f.dnp);
  for (Node property : f.other_properties) {
    std::string_view value = property.at(2).text();
    if (value.empty() || value == "~") continue;
    s.fields.emplace_back(std::string(property.at(1).text()), std::string(value));
  }
  for (Node project : f.instances.children()) {
    if (!project.is_list() || project.head() != "project") continue;
    for (Node path : project.children()) {
      if (!path.is_list() || path.head() != "path") continue;
      s.instances.emplace_back(std::string(path.at(1).text()), read_instance_data(path, reader));
    }
  }
  return s;
}

// Sheet name and file: English keys (KiCad 6 and 7 spellings), else ids 0 and 1, else the
// first two properties; some files carry translated keys.
std::pair<std::string, std::string> sheet_name_and_file(Node sheet) {
  std::vector<Node> properties;
  std::optional<std::string> name, file, by_id0, by_id1;
  for (Node c : sheet.children()) {
    if (!c.is_list() || c.head() != "property") continue;
    properties.push_back(c);
    std::string_view key = c.at(1).text();
    std::string value(c.at(2).text());
    if (key == "Sheet name" || key == "Sheetname") name = value;
    if (key == "Sheet file" || key == "Sheetfile") file = value;
    std::string_view id = c.find("id").at(1).text();
    if (id == "0") by_id0 = value;
    if (id == "1") by_id1 = value;
  }
  auto nth = [&](std::size_t i) {
    return i < properties.size() ? std::string(properties[i].at(2).text()) : std::string();
  };
  std::string n = name ? *name : by_id0 ? *by_id0 : nth(0);
  std::string f = file ? *file : by_id1 ? *by_id1 : nth(1);
  return {n, f};
}

// The members of (bus_alias "NAME" (members "A" "B")): quoted or bare, one name each.
std::vector<std::string> alias_members(Node alias) {
  std::vector<std::string> members;
  Node list = alias.find("members");
  for (Node member = list.at(1); member.present(); member = member.next_sibling()) {
    if (!member.is_list() && !member.text().empty()) members.emplace_back(member.text());
  }
  return members;
}

void read_segments(Node item, const Reader& reader, std::uint32_t& order,
                   std::vector<Segment>& out) {
  std::optional<Point> previous;
  for (Node xy : item.find("pts").children()) {
    if (!xy.is_list() || xy.head() != "xy") continue;
    Point p = reader.point(xy);
    if (previous) out.push_back(Segment{*previous, p, order++});
    previous = p;
  }
}

std::string read_file_bytes(const fs::path& file) {
  try {
    return input_file::read_bytes(file, static_cast<std::size_t>(kMaxFileBytes));
  } catch (const input_file::FileTooLargeError&) {
    fail(file, "file larger than 64 MiB");
  } catch (const FileNotFoundError&) {
    throw;
  } catch (const input_file::OutsideProjectError&) {
    throw;
  } catch (const Error&) {
    fail(file, "not a regular file");
  }
}

std::string decode_file_text(std::string bytes, const fs::path& file, std::uintmax_t& total_bytes) {
  total_bytes += bytes.size();
  if (total_bytes > kMaxTotalBytes) fail(file, "the sheets together exceed 256 MiB");
  if (unicode::is_valid_utf8(bytes)) {
    if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) bytes.erase(0, 3);
    return bytes;
  }
  return unicode::latin1_to_utf8(bytes);
}

std::string read_file_text(const fs::path& file, std::uintmax_t& total_bytes) {
  return decode_file_text(read_file_bytes(file), file, total_bytes);
}

std::unique_ptr<SchematicFile> read_schematic_file(const fs::path& path,
                                                   const sexpr::Document& parsed);

std::unique_ptr<SchematicFile> load_schematic(const fs::path& path, std::uintmax_t& total_bytes) {
  std::string text = read_file_text(path, total_bytes);
  std::optional<sexpr::Document> parsed;
  try {
    parsed.emplace(sexpr::Document::parse(std::move(text)));
  } catch (const sexpr::SyntaxError& e) {
    fail(path, std::string("not an S-expression (") + e.what() + ")");
  }
  return read_schematic_file(path, *parsed);
}

// Room for the items of a file, counted first: large files then fill their tables without
// regrowing them.
void reserve_items(Node root, SchematicFile& file) {
  std::size_t symbols = 0, wires = 0, junctions = 0, labels = 0, instances = 0;
  for (Node item : root.children()) {
    std::string_view head = item.head();
    if (head == "symbol") {
      ++symbols;
    } else if (head == "wire") {
      ++wires;
    } else if (head == "junction") {
      ++junctions;
    } else if (head == "label" || head == "global_label" || head == "hierarchical_label") {
      ++labels;
    } else if (head == "symbol_instances") {
      for (Node entry : item.children()) instances += entry.head() == "path";
    }
  }
  file.symbols.reserve(symbols);
  file.wires.reserve(wires);
  file.junctions.reserve(junctions);
  file.labels.reserve(labels);
  file.symbol_instances.reserve(instances);
}

// Line numbers of offsets asked for in increasing order, counted as the text is passed.
class LineCounter {
 public:
  explicit LineCounter(std::string_view text) : text_(text) {}
  std::size_t at(std::size_t offset) {
    offset = std::min(offset, text_.size());
    if (offset < done_) return line_;  // not in order: the last line counted
    line_ += static_cast<std::size_t>(
        std::count(text_.begin() + static_cast<std::ptrdiff_t>(done_),
                   text_.begin() + static_cast<std::ptrdiff_t>(offset), '\n'));
    done_ = offset;
    return line_;
  }

 private:
  std::string_view text_;
  std::size_t done_ = 0;
  std::size_t line_ = 1;
};

std::unique_ptr<SchematicFile> read_schematic_file(const fs::path& path,
                                                   const sexpr::Document& parsed) {
  Node root = parsed.root();
  if (root.head() != "kicad_sch") fail(path, "not a kicad_sch file");

  auto file = std::make_unique<SchematicFile>();
  file->path = path;
  Reader reader{path};
  reserve_items(root, *file);
  std::uint32_t wire_order = 0;
  std::uint32_t bus_order = 0;
  LineCounter lines(parsed.text());
  for (Node item : root.children()) {
    if (!item.is_list()) continue;
    std::string_view head = item.head();
    if (head == "uuid") {
      file->uuid = std::string(item.at(1).text());
    } else if (head == "version") {
      file->version = format_version(item.at(1).text());
    } else if (head == "lib_symbols") {
      for (Node symbol : item.children()) {
        if (symbol.is_list() && symbol.head() == "symbol") {
          file->lib_symbols.emplace(std::string(symbol.at(1).text()),
                                    read_lib_symbol(symbol, reader));
        }
      }
    } else if (head == "symbol") {
      file->symbols.push_back(read_placed_symbol(item, reader));
      file->symbols.back().line = lines.at(item.offset());
    } else if (head == "wire") {
      read_segments(item, reader, wire_order, file->wires);
    } else if (head == "bus") {
      read_segments(item, reader, bus_order, file->buses);
    } else if (head == "junction") {
      file->junctions.push_back(reader.point(item.find("at")));
    } else if (head == "label" || head == "global_label" || head == "hierarchical_label") {
      Label label;
      label.kind = head == "label"          ? LabelKind::Local
                   : head == "global_label" ? LabelKind::Global
                                            : LabelKind::Hierarchical;
      label.name = std::string(item.at(1).text());
      label.at = reader.point(item.find("at"));
      file->labels.push_back(std::move(label));
    } else if (head == "sheet") {
      Sheet sheet;
      sheet.uuid = std::string(item.find("uuid").at(1).text());
      std::tie(sheet.name, sheet.file) = sheet_name_and_file(item);
      for (Node pin : item.children()) {
        if (pin.is_list() && pin.head() == "pin") {
          sheet.pins.push_back(
              SheetPin{std::string(pin.at(1).text()), reader.point(pin.find("at"))});
        }
      }
      for (Node project : item.find("instances").children()) {
        if (!project.is_list() || project.head() != "project") continue;
        for (Node entry : project.children()) {
          if (entry.is_list() && entry.head() == "path")
            sheet.pages.emplace_back(entry.at(1).text(), entry.find("page").at(1).text());
        }
      }
      file->sheets.push_back(std::move(sheet));
    } else if (head == "bus_alias") {
      file->bus_aliases.emplace_back(std::string(item.at(1).text()), alias_members(item));
    } else if (head == "sheet_instances") {
      for (Node entry : item.children()) {
        if (entry.is_list() && entry.head() == "path")
          file->sheet_pages.emplace(entry.at(1).text(), entry.find("page").at(1).text());
      }
    } else if (head == "symbol_instances") {
      for (Node entry : item.children()) {
        if (entry.is_list() && entry.head() == "path") {
          file->symbol_instances.emplace(std::string(entry.at(1).text()),
                                         read_instance_data(entry, reader));
        }
      }
    }
  }
  file->wire_layer.build(file->wires);
  file->bus_layer.build(file->buses);
  // Only the merged segments are used from here on.
  std::vector<Segment>().swap(file->wires);
  std::vector<Segment>().swap(file->buses);
  return file;
}

// ---------------------------------------------------------------------------
// The sheet hierarchy

struct SheetInstance {
  const SchematicFile* file = nullptr;
  std::string path = "/";     // "/" or "/S1/S2/" (sheet uuids)
  std::string display = "/";  // "/" or "/name1/name2/" (sheet names), for net names
  std::size_t depth = 0;
  int parent = -1;
  std::vector<int> children;  // one per sheet of the file
};

// The root file already read and parsed, with the size of its bytes.
struct ParsedRoot {
  const sexpr::Document* document;
  std::uintmax_t bytes;
};

class Hierarchy {
 public:
  explicit Hierarchy(const fs::path& root_file, std::optional<ParsedRoot> parsed_root = {});
  const std::vector<SheetInstance>& instances() const { return instances_; }
  const SchematicFile& root() const { return *instances_.front().file; }

 private:
  const SchematicFile* load(const fs::path& path, std::optional<ParsedRoot> parsed = {});
  std::map<fs::path, std::unique_ptr<SchematicFile>> files_;
  std::vector<SheetInstance> instances_;
  std::uintmax_t total_bytes_ = 0;
};

fs::path canonical_or_same(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::weakly_canonical(p, ec);
  return ec ? p.lexically_normal() : c;
}

const SchematicFile* Hierarchy::load(const fs::path& path, std::optional<ParsedRoot> parsed) {
  fs::path key = canonical_or_same(path);
  auto it = files_.find(key);
  if (it != files_.end()) return it->second.get();
  std::unique_ptr<SchematicFile> file;
  if (parsed) {
    total_bytes_ += parsed->bytes;
    if (total_bytes_ > kMaxTotalBytes) fail(path, "the sheets together exceed 256 MiB");
    file = read_schematic_file(path, *parsed->document);
  } else {
    file = load_schematic(path, total_bytes_);
  }
  const SchematicFile* raw = file.get();
  files_.emplace(key, std::move(file));
  return raw;
}

Hierarchy::Hierarchy(const fs::path& root_file, std::optional<ParsedRoot> parsed_root) {
  SheetInstance root;
  root.file = load(root_file, parsed_root);
  instances_.push_back(std::move(root));
  // Depth-first in file order, with an explicit stack.
  std::vector<int> stack{0};
  while (!stack.empty()) {
    int current = stack.back();
    stack.pop_back();
    const SchematicFile* file = instances_[current].file;
    std::vector<int> created;
    for (const Sheet& sheet : file->sheets) {
      fs::path child_path = file->path.parent_path() / fs::path(sheet.file);
      std::error_code ec;
      if (sheet.file.empty() || !fs::exists(child_path, ec)) {
        throw NetlistParseError("Sheet file not found: " + child_path.string() + " (sheet \"" +
                                sheet.name + "\" in " + file->path.string() + ")");
      }
      const SchematicFile* child_file = load(child_path);
      for (int a = current; a >= 0; a = instances_[a].parent) {
        if (instances_[a].file == child_file) {
          throw NetlistParseError("Sheet recursion: " + child_path.string() +
                                  " contains itself (sheet \"" + sheet.name + "\" in " +
                                  file->path.string() + ")");
        }
      }
      if (instances_[current].depth + 1 > kMaxSheetDepth)
        fail(file->path, "sheets nested too deep");
      if (instances_.size() >= kMaxSheetInstances) {
        fail(root_file, "more than " + std::to_string(kMaxSheetInstances) + " sheet instances");
      }
      SheetInstance child;
      child.file = child_file;
      child.path = instances_[current].path + sheet.uuid + "/";
      child.display = instances_[current].display + sheet.name + "/";
      child.depth = instances_[current].depth + 1;
      child.parent = current;
      int index = static_cast<int>(instances_.size());
      instances_.push_back(std::move(child));
      instances_[current].children.push_back(index);
      created.push_back(index);
    }
    for (auto r = created.rbegin(); r != created.rend(); ++r) stack.push_back(*r);
  }
}

// ---------------------------------------------------------------------------
// Bus names

struct BusMember {
  std::string name;   // the member's own net name: "D3", "USB.DP", "ETH0.TXD0"
  std::string local;  // without the group's prefix: "D3", "DP", "TXD0"
  int index = -1;     // position in a vector bus; -1 in a group
};

struct Bus {
  bool vector = false;
  std::vector<BusMember> members;
};

// The `(bus_alias ...)` definitions a sheet sees: a group member naming an alias stands for
// the alias's members. Aliases hold for the whole design; the sheet's own come first.
struct BusAliases {
  using Members = std::vector<std::string>;
  using Table = std::unordered_map<std::string, const Members*, TextHash, std::equal_to<>>;
  const std::vector<std::pair<std::string, Members>>* own = nullptr;
  const Table* all = nullptr;

  const Members* find(std::string_view name) const {
    if (own != nullptr) {
      for (const auto& [alias, members] : *own) {
        if (alias == name) return &members;
      }
    }
    if (all == nullptr) return nullptr;
    auto it = all->find(name);
    return it == all->end() ? nullptr : it->second;
  }
};

bool whole_number(std::string_view text, long& out) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size() && out >= 0;
}

// "PREFIX[a..b]" -> PREFIXa ... PREFIXb (a > b allowed); empty when not a vector.
std::vector<std::string> vector_members(std::string_view name) {
  if (name.empty() || name.back() != ']') return {};
  auto open = name.rfind('[');
  if (open == std::string_view::npos || open == 0) return {};
  std::string_view range = name.substr(open + 1, name.size() - open - 2);
  auto dots = range.find("..");
  long from = 0;
  long to = 0;
  if (dots == std::string_view::npos || !whole_number(range.substr(0, dots), from) ||
      !whole_number(range.substr(dots + 2), to)) {
    return {};
  }
  if (static_cast<std::size_t>(std::labs(to - from)) >= kMaxBusMembers) return {};
  std::string_view prefix = name.substr(0, open);
  std::vector<std::string> members;
  for (long i = from;; i += from <= to ? 1 : -1) {
    members.push_back(std::string(prefix) + std::to_string(i));
    if (i == to) break;
  }
  return members;
}

// The prefix and the body of a group "PREFIX{m1 m2 ...}"; nullopt when `name` is none.
// "~{...}", "_{...}", "^{...}" are text markup, not groups.
std::optional<std::pair<std::string_view, std::string_view>> split_group(std::string_view name) {
  if (name.empty() || name.back() != '}') return std::nullopt;
  std::size_t open = std::string_view::npos;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '{' &&
        (i == 0 || (name[i - 1] != '~' && name[i - 1] != '_' && name[i - 1] != '^'))) {
      open = i;
      break;
    }
  }
  if (open == std::string_view::npos) return std::nullopt;
  std::string_view body = name.substr(open + 1, name.size() - open - 2);
  if (body.find_first_of("{}") != std::string_view::npos) return std::nullopt;
  return std::make_pair(name.substr(0, open), body);
}

// The member tokens of a group's body, separated by blanks or commas.
std::vector<std::string_view> group_tokens(std::string_view body) {
  std::vector<std::string_view> tokens;
  std::size_t i = 0;
  while (i < body.size() && tokens.size() < kMaxBusMembers) {
    while (i < body.size() && (body[i] == ' ' || body[i] == ',' || body[i] == '\t')) ++i;
    std::size_t start = i;
    while (i < body.size() && body[i] != ' ' && body[i] != ',' && body[i] != '\t') ++i;
    if (start == i) break;
    tokens.push_back(body.substr(start, i - start));
  }
  return tokens;
}

// Adds the members one group member stands for, under `prefix` ("" or "P."): a vector's
// members, an alias's members (each of them read the same way) or the member itself.
void add_group_member(std::string_view token, const std::string& prefix, const BusAliases& aliases,
                      int alias_depth, std::vector<BusMember>& out) {
  if (out.size() >= kMaxBusMembers) return;
  if (const BusAliases::Members* alias = aliases.find(token);
      alias != nullptr && alias_depth < kMaxAliasDepth) {
    for (const std::string& member : *alias) {
      if (auto group = split_group(member)) {
        // A group inside an alias: its own prefix comes after the outer one.
        std::string inner = prefix;
        if (!group->first.empty()) inner.append(group->first).append(".");
        for (std::string_view t : group_tokens(group->second)) {
          add_group_member(t, inner, aliases, alias_depth + 1, out);
        }
      } else {
        add_group_member(member, prefix, BusAliases(), alias_depth + 1, out);
      }
    }
    return;
  }
  std::vector<std::string> expanded = vector_members(token);
  if (expanded.empty()) expanded.push_back(std::string(token));
  for (std::string& member : expanded) {
    if (out.size() >= kMaxBusMembers) return;
    out.push_back(BusMember{prefix + member, member, -1});
  }
}

// Members of a vector (paired by position) or of a group "PREFIX{m1 m2 ...}" (paired by
// member name without the prefix); no members when `name` names no bus.
Bus bus_members(std::string_view name, const BusAliases& aliases) {
  Bus bus;
  if (auto vector = vector_members(name); !vector.empty()) {
    bus.vector = true;
    for (std::size_t i = 0; i < vector.size(); ++i) {
      bus.members.push_back(BusMember{vector[i], vector[i], static_cast<int>(i)});
    }
    return bus;
  }
  auto group = split_group(name);
  if (!group) return bus;
  const std::string prefix = group->first.empty() ? std::string() : std::string(group->first) + ".";
  for (std::string_view token : group_tokens(group->second)) {
    add_group_member(token, prefix, aliases, 0, bus.members);
  }
  return bus;
}

bool is_bus_name(std::string_view name) {
  return !name.empty() && (name.back() == ']' || name.back() == '}') &&
         !bus_members(name, BusAliases()).members.empty();
}

// '/' separates sheets in net names, so a '/' inside a label name is written {slash}.
std::string escape_net_name(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c == '/') {
      out += "{slash}";
    } else {
      out += c;
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// Placing symbols

// Library pin to sheet: flip Y, rotate counter-clockwise on the sheet, mirror, translate.
Point place(Point lib, const PlacedSymbol& s) {
  Coord x = lib.x;
  Coord y = -lib.y;
  switch (s.rotation) {
    case 90:
      std::tie(x, y) = std::make_pair(y, -x);
      break;
    case 180:
      std::tie(x, y) = std::make_pair(-x, -y);
      break;
    case 270:
      std::tie(x, y) = std::make_pair(-y, x);
      break;
    default:
      break;
  }
  if (s.mirror == 'x') y = -y;
  if (s.mirror == 'y') x = -x;
  return Point{s.at.x + x, s.at.y + y};
}

// Views of strings held by the files of the hierarchy, which outlive every use.
struct ResolvedSymbol {
  std::string_view reference;
  int unit = 1;
  std::string_view value;
  std::string_view footprint;
};

// A symbol's own instance for this sheet instance (KiCad 7+). A sheet file shared by several
// projects lists one path per project: the path under the current root's uuid is the one;
// without it, the first path whose part below its root matches.
const InstanceData* own_instance(const SheetInstance& inst, const PlacedSymbol& s,
                                 const SchematicFile& root) {
  std::string here = inst.path.substr(0, inst.path.size() - 1);
  std::string full = "/" + root.uuid + here;
  for (const auto& [path, d] : s.instances) {
    if (!root.uuid.empty() && path == full) return &d;
  }
  for (const auto& [path, d] : s.instances) {
    if (below_root(path) == here) return &d;
  }
  return nullptr;
}

// Reference, unit, value and footprint of a symbol in one sheet instance: the root's
// symbol_instances (KiCad 6), else the symbol's own instances (KiCad 7+), else its fields.
// `key` is room for the lookup key, kept between calls.
ResolvedSymbol resolve(const SheetInstance& inst, const PlacedSymbol& s, const SchematicFile& root,
                       std::string& key) {
  ResolvedSymbol r{s.reference, s.unit, s.value, s.footprint};
  const InstanceData* data = nullptr;
  key.assign(inst.path).append(s.uuid);
  auto it = root.symbol_instances.find(std::string_view(key));
  if (it != root.symbol_instances.end()) {
    data = &it->second;
  } else if (!s.instances.empty()) {
    data = own_instance(inst, s, root);
  }
  if (data != nullptr) {
    if (!data->reference.empty()) r.reference = data->reference;
    if (data->unit > 0) r.unit = data->unit;
    if (data->value) r.value = *data->value;
    if (data->footprint) r.footprint = *data->footprint;
  }
  return r;
}

struct LibView {
  const std::vector<LibPin>* pins = nullptr;
  bool power = false;
};

// The library symbol a placed symbol uses, following `extends` to the parent's pins.
LibView find_lib(const SchematicFile& f, const std::string& name) {
  LibView view;
  std::string current = name;
  for (int step = 0; step < kMaxExtendsChain; ++step) {
    auto it = f.lib_symbols.find(current);
    if (it == f.lib_symbols.end()) {
      auto colon = name.find(':');
      if (step == 0 || colon == std::string::npos) return view;
      it = f.lib_symbols.find(name.substr(0, colon + 1) + current);
      if (it == f.lib_symbols.end()) return view;
    }
    const LibSymbol& lib = it->second;
    view.power = view.power || lib.power;
    if (!lib.pins.empty() || lib.extends.empty()) {
      view.pins = &lib.pins;
      return view;
    }
    current = lib.extends;
  }
  return view;
}

// ---------------------------------------------------------------------------
// Nets

class UnionFind {
 public:
  std::uint32_t add() {
    auto id = static_cast<std::uint32_t>(parent_.size());
    parent_.push_back(id);
    return id;
  }
  std::uint32_t find(std::uint32_t x) {
    while (parent_[x] != x) {
      parent_[x] = parent_[parent_[x]];
      x = parent_[x];
    }
    return x;
  }
  void unite(std::uint32_t a, std::uint32_t b) {
    a = find(a);
    b = find(b);
    if (a < b) {
      parent_[b] = a;
    } else if (b < a) {
      parent_[a] = b;
    }
  }
  std::size_t size() const { return parent_.size(); }

 private:
  std::vector<std::uint32_t> parent_;
};

struct PinRecord {
  std::uint32_t element;
  std::string_view reference;  // held by the hierarchy's files
  std::string_view number;
  bool power = false;                    // a global power pin
  bool output = true;                    // neither a `#` reference nor an (on_board no) symbol
  bool on_power_symbol = false;          // power symbols and flags name a net only as a last resort
  const SchematicFile* sheet = nullptr;  // the file whose symbol places the pin
  std::size_t line = 0;                  // of that symbol
};

// Something that can name a net: lower priority value wins, then the sheet nearest the
// root, then the smaller name.
struct Driver {
  std::uint32_t element;
  int priority;
  std::size_t depth;
  std::string name;
  bool better_than(const Driver& o) const {
    return std::tie(priority, depth, name) < std::tie(o.priority, o.depth, o.name);
  }
};

enum Priority { kGlobalLabel = 1, kPowerPin = 2, kLocalLabel = 3, kHierLabel = 4, kSheetPin = 5 };

// Pairs of parts on the nets: each can become a finding of some kilobytes. The 200,000-part
// benchmark project has some 50,000; 1,000 parts on one net (power nets included) make 500,000.
constexpr std::size_t kMaxConnections = 200'000;

// Elements of one union-find: wire segments, junctions, labels, sheet pins, symbol pins
// of every sheet instance, plus one element per name (local, global, hierarchical, bus slot)
// so that items carrying the same name join through it.
class NetBuilder {
 public:
  explicit NetBuilder(const Hierarchy& hierarchy);
  void add_instance(int index);
  KicadSchematic finish(bool include_power_nets);
  // Keeps the net names for net_of and nets_of_instance, and the connection points of one
  // sheet instance (-1: none); before add_instance.
  void keep_names(int points_of) {
    keep_names_ = true;
    kept_instance_ = points_of;
  }
  const std::vector<std::pair<Point, std::uint32_t>>& kept_points() const { return kept_; }
  // After finish: the name of the net an element is on; nullptr when the net has no pin.
  const std::string* net_of(std::uint32_t element) {
    auto it = root_names_.find(uf_.find(element));
    return it == root_names_.end() ? nullptr : &it->second;
  }
  // After finish: the names of the nets of the pins placed on a sheet instance, sorted, once each.
  std::vector<std::string> nets_of_instance(int index);

 private:
  std::uint32_t name_element(const std::string& key);
  std::uint32_t local(int instance, std::string_view name) {
    return name_element("L" + std::to_string(instance) + '\x1f' + std::string(name));
  }
  std::uint32_t global(std::string_view name) { return name_element("G\x1f" + std::string(name)); }
  std::uint32_t hierarchical(int child, std::string_view name) {
    return name_element("H" + std::to_string(child) + '\x1f' + std::string(name));
  }
  void check_steps() {
    if (steps_ > kMaxSearchSteps) fail(hierarchy_.root().path, "too complex to analyse");
  }
  void count_bus_members(std::size_t n) {
    named_bus_members_ += n;
    if (named_bus_members_ > kMaxNamedBusMembers)
      fail(hierarchy_.root().path, "bus labels and sheet pins name more than " +
                                       std::to_string(kMaxNamedBusMembers) +
                                       " bus members (the limit)");
  }
  // W2: items at exactly the same point connect, whatever their kinds.
  void attach(Point p, std::uint32_t element) { points_.emplace_back(p, element); }
  void join_points();
  void add_symbols(int index);
  void add_buses(int index);

  const Hierarchy& hierarchy_;
  UnionFind uf_;
  std::unordered_map<std::string, std::uint32_t> names_;
  BusAliases::Table aliases_;  // every sheet's, the first definition of a name in sheet order
  std::vector<PinRecord> pins_;
  std::vector<Driver> drivers_;
  std::vector<KicadBomLine> bom_;  // in placing order; the first line of a reference counts
  std::vector<std::pair<Point, std::uint32_t>> points_;  // of the current sheet instance
  std::string key_;
  std::uint64_t steps_ = 0;
  std::size_t named_bus_members_ = 0;
  bool keep_names_ = false;
  int kept_instance_ = -1;
  std::vector<std::size_t> pin_starts_;  // per sheet instance, its first pin in pins_
  std::vector<std::pair<Point, std::uint32_t>> kept_;
  std::unordered_map<std::uint32_t, std::string> root_names_;  // filled when points are kept
};

NetBuilder::NetBuilder(const Hierarchy& hierarchy) : hierarchy_(hierarchy) {
  for (const SheetInstance& inst : hierarchy.instances()) {
    for (const auto& [name, members] : inst.file->bus_aliases) aliases_.emplace(name, &members);
  }
}

std::uint32_t NetBuilder::name_element(const std::string& key) {
  auto [it, inserted] = names_.emplace(key, 0);
  if (inserted) it->second = uf_.add();
  return it->second;
}

void NetBuilder::add_instance(int index) {
  const SheetInstance& inst = hierarchy_.instances()[index];
  const SchematicFile& f = *inst.file;
  const std::vector<Segment>& wires = f.wire_layer.segments();

  // W1 happened when the file was read: `wires` are the merged segments.
  const auto base = static_cast<std::uint32_t>(uf_.size());
  for (std::size_t i = 0; i < wires.size(); ++i) uf_.add();

  points_.clear();
  points_.reserve(wires.size() * 2 + f.junctions.size() + f.labels.size() + f.symbols.size() * 4);
  for (std::uint32_t i = 0; i < wires.size(); ++i) {
    attach(wires[i].a, base + i);
    attach(wires[i].b, base + i);
  }

  // W3: a junction inside a wire joins it (both wires at a crossing); a wire end, a pin or a
  // sheet pin inside a wire does not.
  for (Point p : f.junctions) {
    std::uint32_t e = uf_.add();
    attach(p, e);
    f.wire_layer.for_each_containing(p, steps_, [&](std::uint32_t s) { uf_.unite(e, base + s); });
  }
  check_steps();

  for (const Label& label : f.labels) {
    if (is_bus_name(label.name)) continue;
    std::uint32_t e = uf_.add();
    attach(label.at, e);
    // W3: a label inside wires joins only the first of them in file order.
    std::uint32_t first = UINT32_MAX;
    f.wire_layer.for_each_containing(label.at, steps_, [&](std::uint32_t s) {
      if (first == UINT32_MAX || wires[s].order < wires[first].order) first = s;
    });
    if (first != UINT32_MAX) uf_.unite(e, base + first);
    // N1: every label is also a local name of this sheet instance.
    uf_.unite(e, local(index, label.name));
    switch (label.kind) {
      case LabelKind::Global:
        uf_.unite(e, global(label.name));
        drivers_.push_back(Driver{e, kGlobalLabel, inst.depth, escape_net_name(label.name)});
        break;
      case LabelKind::Local:
        drivers_.push_back(
            Driver{e, kLocalLabel, inst.depth, inst.display + escape_net_name(label.name)});
        break;
      case LabelKind::Hierarchical:
        if (inst.parent >= 0) uf_.unite(e, hierarchical(index, label.name));
        drivers_.push_back(
            Driver{e, kHierLabel, inst.depth, inst.display + escape_net_name(label.name)});
        break;
    }
  }
  check_steps();

  // N5: a sheet pin joins the hierarchical label of the same name inside its sheet instance.
  for (std::size_t si = 0; si < f.sheets.size(); ++si) {
    int child = inst.children[si];
    for (const SheetPin& pin : f.sheets[si].pins) {
      if (is_bus_name(pin.name)) continue;
      std::uint32_t e = uf_.add();
      attach(pin.at, e);
      uf_.unite(e, hierarchical(child, pin.name));
      drivers_.push_back(
          Driver{e, kSheetPin, inst.depth, inst.display + escape_net_name(pin.name)});
    }
  }

  add_symbols(index);
  join_points();
  if (index == kept_instance_) kept_ = points_;
  add_buses(index);
  if (uf_.size() > kMaxElements) fail(hierarchy_.root().path, "too many items over all sheets");
}

void NetBuilder::join_points() {
  std::sort(points_.begin(), points_.end(), [](const auto& a, const auto& b) {
    return std::tie(a.first.x, a.first.y) < std::tie(b.first.x, b.first.y);
  });
  for (std::size_t i = 1; i < points_.size(); ++i) {
    if (points_[i].first == points_[i - 1].first)
      uf_.unite(points_[i - 1].second, points_[i].second);
  }
}

void NetBuilder::add_symbols(int index) {
  const SheetInstance& inst = hierarchy_.instances()[index];
  pin_starts_.resize(static_cast<std::size_t>(index) + 1, pins_.size());
  const SchematicFile& f = *inst.file;
  for (const PlacedSymbol& s : f.symbols) {
    ResolvedSymbol r = resolve(inst, s, hierarchy_.root(), key_);
    bool flagged = !r.reference.empty() && r.reference.front() == '#';
    LibView lib = find_lib(f, s.lib);
    if (!flagged) {
      bom_.push_back(KicadBomLine{std::string(r.reference), std::string(r.value),
                                  std::string(r.footprint), s.in_bom, s.on_board, s.dnp, lib.power,
                                  s.fields, f.path, s.line});
    }
    if (lib.pins == nullptr) continue;
    for (const LibPin& p : *lib.pins) {
      if (p.unit != 0 && p.unit != r.unit) continue;
      if (p.body != 0 && p.body != s.body) continue;
      if (pins_.size() >= kMaxPlacedPins) fail(hierarchy_.root().path, "too many pins");
      std::uint32_t e = uf_.add();
      attach(place(p.at, s), e);
      // N3: a power_in pin that is hidden, or on a power symbol, makes a global net of its name.
      bool power = p.type == "power_in" && (p.hidden || lib.power);
      pins_.push_back(PinRecord{e, r.reference, p.number, power, !flagged && s.on_board, lib.power,
                                &f, s.line});
      if (power) {
        std::string name = power_net_name(f.version, lib.power, r.value, p.name);
        uf_.unite(e, global(name));
        uf_.unite(e, local(index, name));
        drivers_.push_back(Driver{e, kPowerPin, inst.depth, std::move(name)});
      }
    }
  }
}

// Bus members: items on one bus (a group of touching bus segments) pair their members by
// position (vectors) or by member name (groups); each member is a name that joins nets.
void NetBuilder::add_buses(int index) {
  const SheetInstance& inst = hierarchy_.instances()[index];
  const SchematicFile& f = *inst.file;
  const std::vector<Segment>& buses = f.bus_layer.segments();
  if (buses.empty()) return;

  UnionFind groups;
  for (std::size_t i = 0; i < buses.size(); ++i) groups.add();
  std::unordered_map<Point, std::uint32_t, PointHash> ends;
  for (std::uint32_t i = 0; i < buses.size(); ++i) {
    for (Point p : {buses[i].a, buses[i].b}) {
      auto [it, inserted] = ends.emplace(p, i);
      if (!inserted) groups.unite(it->second, i);
    }
  }
  for (std::uint32_t i = 0; i < buses.size(); ++i) {
    for (Point p : {buses[i].a, buses[i].b}) {
      f.bus_layer.for_each_containing(p, steps_, [&](std::uint32_t s) { groups.unite(i, s); });
    }
  }
  auto group_of = [&](Point p) -> std::optional<std::uint32_t> {
    auto it = ends.find(p);
    if (it != ends.end()) return groups.find(it->second);
    std::optional<std::uint32_t> found;
    f.bus_layer.for_each_containing(p, steps_, [&](std::uint32_t s) {
      if (!found) found = groups.find(s);
    });
    return found;
  };

  enum class Kind { Label, GlobalLabel, SheetPin };
  struct Attached {
    std::uint32_t group;
    Kind kind;
    int child;
    Bus bus;
    int priority;
    const std::string* name;
  };
  const BusAliases aliases{&f.bus_aliases, &aliases_};
  std::vector<Attached> attached;
  for (const Label& label : f.labels) {
    if (!is_bus_name(label.name)) continue;
    auto group = group_of(label.at);
    if (!group) continue;
    const bool global_label = label.kind == LabelKind::Global;
    attached.push_back(Attached{*group, global_label ? Kind::GlobalLabel : Kind::Label, -1,
                                bus_members(label.name, aliases),
                                global_label                            ? kGlobalLabel
                                : label.kind == LabelKind::Hierarchical ? kHierLabel
                                                                        : kLocalLabel,
                                &label.name});
    count_bus_members(attached.back().bus.members.size());
  }
  for (std::size_t si = 0; si < f.sheets.size(); ++si) {
    for (const SheetPin& pin : f.sheets[si].pins) {
      if (!is_bus_name(pin.name)) continue;
      auto group = group_of(pin.at);
      if (!group) continue;
      attached.push_back(Attached{*group, Kind::SheetPin, inst.children[si],
                                  bus_members(pin.name, aliases), kSheetPin, &pin.name});
      count_bus_members(attached.back().bus.members.size());
    }
  }
  check_steps();

  // The item that names each bus: the strongest kind (global label, local label, hierarchical
  // label, sheet pin), then the smaller name; neither file order nor a pin's shape counts.
  std::unordered_map<std::uint32_t, const Attached*> driver_of;
  for (const Attached& a : attached) {
    auto [it, inserted] = driver_of.emplace(a.group, &a);
    const Attached*& best = it->second;
    if (!inserted && std::tie(a.priority, *a.name) < std::tie(best->priority, *best->name)) {
      best = &a;
    }
  }

  // The names a member pairs by, per bus: positions of a vector, member names of a group.
  std::unordered_map<std::uint32_t, std::unordered_set<std::string_view>> group_slots;
  for (const auto& [group, driver] : driver_of) {
    if (driver->bus.vector) continue;
    auto& slots = group_slots[group];
    for (const BusMember& m : driver->bus.members) slots.insert(m.local);
  }
  auto slot_of = [&](const Attached& driver, const BusMember& m) -> std::optional<std::string> {
    if (driver.bus.vector) {
      if (m.index < 0 || static_cast<std::size_t>(m.index) >= driver.bus.members.size()) {
        return std::nullopt;
      }
      return "#" + std::to_string(m.index);
    }
    if (!group_slots.at(driver.group).count(m.local)) return std::nullopt;
    return "." + m.local;
  };

  const std::string tag = "B" + std::to_string(index) + '\x1f';
  for (const Attached& a : attached) {
    const Attached& driver = *driver_of.at(a.group);
    for (const BusMember& m : a.bus.members) {
      // A bus label names its members' nets like a label on each member wire.
      if (a.kind == Kind::GlobalLabel) {
        drivers_.push_back(
            Driver{global(m.name), kGlobalLabel, inst.depth, escape_net_name(m.name)});
      } else if (a.kind == Kind::Label) {
        drivers_.push_back(Driver{local(index, m.name), a.priority, inst.depth,
                                  inst.display + escape_net_name(m.name)});
      }
      std::uint32_t own = 0;
      switch (a.kind) {
        case Kind::Label:
          own = local(index, m.name);
          break;
        case Kind::GlobalLabel:
          own = global(m.name);
          uf_.unite(own, local(index, m.name));
          break;
        case Kind::SheetPin:
          own = local(a.child, m.name);
          // The sheet pin naming a bus without labels gives its member names to this sheet.
          if (&a == &driver) uf_.unite(own, local(index, m.name));
          break;
      }
      // Members pair with the naming item's: by position on a vector bus, by the name
      // without the prefix on a group; a member the naming item lacks stays apart.
      std::optional<std::string> slot = slot_of(driver, m);
      if (slot) uf_.unite(own, name_element(tag + std::to_string(a.group) + '\x1f' + *slot));
    }
  }
}

// Equal pins (one reference placed twice) keep their placing order, so the one a
// connection is located at does not depend on the sort.
bool pin_less(const PinRecord* a, const PinRecord* b) {
  if (std::tie(a->reference, a->number) != std::tie(b->reference, b->number))
    return std::tie(a->reference, a->number) < std::tie(b->reference, b->number);
  return std::less<>()(a, b);
}

// The pin a net without any label or power pin is named after: the smallest (reference, pin)
// in plain string order, pins of power symbols (flags) only when there is no other.
template <class It>
const PinRecord* naming_pin(It first, It last) {
  for (It it = first; it != last; ++it) {
    if (!(*it)->on_power_symbol) return *it;
  }
  return *first;
}

KicadSchematic NetBuilder::finish(bool include_power_nets) {
  std::vector<std::pair<Point, std::uint32_t>>().swap(points_);  // room for what follows
  // Nets in order of their first pin; each net's pins one run of `by_net`.
  constexpr std::uint32_t kNoNet = UINT32_MAX;
  std::vector<std::uint32_t> net_of_root(uf_.size(), kNoNet);
  std::vector<std::uint32_t> net_of_pin(pins_.size());
  std::vector<std::uint32_t> starts;
  for (std::size_t i = 0; i < pins_.size(); ++i) {
    std::uint32_t& net = net_of_root[uf_.find(pins_[i].element)];
    if (net == kNoNet) {
      net = static_cast<std::uint32_t>(starts.size());
      starts.push_back(0);
    }
    net_of_pin[i] = net;
    ++starts[net];
  }
  const std::size_t net_count = starts.size();
  std::uint32_t sum = 0;
  for (std::uint32_t& start : starts) sum += std::exchange(start, sum);
  starts.push_back(sum);
  std::vector<const PinRecord*> by_net(pins_.size());
  {
    std::vector<std::uint32_t> fill(starts.begin(), starts.end() - 1);
    for (std::size_t i = 0; i < pins_.size(); ++i) by_net[fill[net_of_pin[i]]++] = &pins_[i];
  }
  std::vector<const Driver*> drivers(net_count, nullptr);
  for (const Driver& d : drivers_) {
    std::uint32_t net = net_of_root[uf_.find(d.element)];
    if (net == kNoNet) continue;
    if (drivers[net] == nullptr || d.better_than(*drivers[net])) drivers[net] = &d;
  }

  struct Named {
    models::Net net;
    std::vector<const PinRecord*> placed;  // the pin behind each of net.pins
    bool power;
  };
  std::vector<Named> named;
  named.reserve(net_count);
  for (std::size_t n = 0; n < net_count; ++n) {
    auto first_pin = by_net.begin() + starts[n];
    auto last_pin = by_net.begin() + starts[n + 1];
    std::sort(first_pin, last_pin, pin_less);
    bool power = std::any_of(first_pin, last_pin, [](const PinRecord* p) { return p->power; });
    std::string name;
    if (drivers[n] != nullptr) {
      name = drivers[n]->name;
    } else {
      const PinRecord* first = naming_pin(first_pin, last_pin);
      bool alone = std::all_of(first_pin, last_pin, [&](const PinRecord* p) {
        return p->reference == first->reference && p->number == first->number;
      });
      name.append(alone ? "unconnected-(" : "Net-(")
          .append(first->reference)
          .append("-Pad")
          .append(first->number)
          .append(")");
    }
    if (keep_names_) root_names_.emplace(uf_.find((*first_pin)->element), name);
    models::Net net;
    net.name = std::move(name);
    std::vector<const PinRecord*> placed;
    for (auto it = first_pin; it != last_pin; ++it) {
      const PinRecord* p = *it;
      if (!p->output) continue;
      if (!net.pins.empty() && net.pins.back().first == p->reference &&
          net.pins.back().second == p->number) {
        continue;
      }
      net.pins.emplace_back(std::string(p->reference), std::string(p->number));
      placed.push_back(p);
    }
    if (!net.pins.empty()) named.push_back(Named{std::move(net), std::move(placed), power});
  }
  std::sort(named.begin(), named.end(), [](const Named& a, const Named& b) {
    return std::tie(a.net.name, a.net.pins) < std::tie(b.net.name, b.net.pins);
  });

  KicadSchematic result;
  // Distinct references of a net in order, each with its first pin on the net (an index
  // into net.pins).
  auto distinct_refs = [](const models::Net& net) {
    std::vector<std::size_t> refs;
    for (std::size_t i = 0; i < net.pins.size(); ++i) {
      if (refs.empty() || net.pins[refs.back()].first != net.pins[i].first) refs.push_back(i);
    }
    return refs;
  };
  std::size_t pairs = 0;
  for (const Named& n : named) {
    if (n.power && !include_power_nets) continue;
    std::size_t k = distinct_refs(n.net).size();
    pairs += k * (k - 1) / 2;
  }
  result.connections.reserve(std::min(pairs, kMaxConnections));
  result.nets.reserve(named.size());
  for (Named& n : named) {
    if (n.power) result.power_nets.push_back(n.net.name);
    if (!n.power || include_power_nets) {
      const auto refs = distinct_refs(n.net);
      if (result.connections.size() + refs.size() * (refs.size() - 1) / 2 > kMaxConnections) {
        fail(hierarchy_.root().path,
             "its nets make more than " + std::to_string(kMaxConnections) +
                 " connections (the limit)" +
                 (include_power_nets ? "; inputs.netlist_power_nets adds the power nets" : ""));
      }
      // A connection is located at the symbol of its first part, in that part's sheet.
      for (std::size_t i = 0; i < refs.size(); ++i) {
        const auto& [from_ref, from_pin] = n.net.pins[refs[i]];
        const PinRecord& from = *n.placed[refs[i]];
        const models::SourceRow source{models::SourceInput::NETLIST, from.line,
                                       from.sheet->path.string()};
        for (std::size_t j = i + 1; j < refs.size(); ++j) {
          const auto& [to_ref, to_pin] = n.net.pins[refs[j]];
          result.connections.push_back(
              models::Connection{from_ref, to_ref, n.net.name, from_pin, to_pin, source});
        }
      }
    }
    result.nets.push_back(std::move(n.net));
  }
  // The first line of each reference, in plain string order.
  std::stable_sort(bom_.begin(), bom_.end(), [](const KicadBomLine& a, const KicadBomLine& b) {
    return a.reference < b.reference;
  });
  for (KicadBomLine& line : bom_) {
    if (result.bom.empty() || result.bom.back().reference != line.reference) {
      result.bom.push_back(std::move(line));
    }
  }
  return result;
}

std::vector<std::string> NetBuilder::nets_of_instance(int index) {
  const auto i = static_cast<std::size_t>(index);
  const std::size_t first = i < pin_starts_.size() ? pin_starts_[i] : pins_.size();
  const std::size_t last = i + 1 < pin_starts_.size() ? pin_starts_[i + 1] : pins_.size();
  std::vector<std::string> nets;
  for (std::size_t p = first; p < last; ++p)
    if (const std::string* name = net_of(pins_[p].element)) nets.push_back(*name);
  std::sort(nets.begin(), nets.end());
  nets.erase(std::unique(nets.begin(), nets.end()), nets.end());
  return nets;
}

KicadSchematic read_hierarchy(const Hierarchy& hierarchy, bool include_power_nets) {
  NetBuilder builder(hierarchy);
  for (std::size_t i = 0; i < hierarchy.instances().size(); ++i) {
    builder.add_instance(static_cast<int>(i));
  }
  return builder.finish(include_power_nets);
}

}  // namespace

KicadSchematic read_kicad_schematic(const std::filesystem::path& root_file,
                                    bool include_power_nets) {
  return read_hierarchy(Hierarchy(root_file), include_power_nets);
}

namespace {

NetlistResult as_netlist_result(KicadSchematic schematic) {
  NetlistResult result;
  result.nets = std::move(schematic.nets);
  result.connections = std::move(schematic.connections);
  return result;
}

}  // namespace

NetlistResult read_kicad_connectivity(const std::filesystem::path& root_file,
                                      bool include_power_nets) {
  return as_netlist_result(read_kicad_schematic(root_file, include_power_nets));
}

namespace {

// "/" or "/S1/S2": the instance path as KiCad writes it in sheet_instances.
std::string sheet_path(const SheetInstance& inst) {
  return inst.path.size() > 1 ? inst.path.substr(0, inst.path.size() - 1) : inst.path;
}

// The page of a sheet instance: the root's sheet_instances (KiCad 6), else the sheet's own
// instances (KiCad 7+, the holding instance's path under the root's uuid).
std::string page_of(const Hierarchy& h, int index, std::size_t sheet_index) {
  const SheetInstance& inst = h.instances()[index];
  const SchematicFile& root = h.root();
  auto it = root.sheet_pages.find(sheet_path(inst));
  if (it != root.sheet_pages.end()) return it->second;
  if (inst.parent < 0) return "1";
  const SheetInstance& parent = h.instances()[inst.parent];
  const Sheet& sheet = parent.file->sheets[sheet_index];
  const std::string below = parent.parent < 0 ? std::string() : sheet_path(parent);
  for (const auto& [path, page] : sheet.pages) {
    if (path == "/" + root.uuid + below) return page;
  }
  // A sheet file shared by several projects: the path whose part below its root matches.
  for (const auto& [path, page] : sheet.pages) {
    if (below_root(path) == below) return page;
  }
  return std::to_string(index + 1);
}

std::vector<std::string> references_on(const Hierarchy& h, const SheetInstance& inst) {
  std::vector<std::string> refs;
  std::string key;
  for (const PlacedSymbol& s : inst.file->symbols) {
    ResolvedSymbol r = resolve(inst, s, h.root(), key);
    if (!r.reference.empty() && r.reference.front() != '#') refs.emplace_back(r.reference);
  }
  std::sort(refs.begin(), refs.end());
  refs.erase(std::unique(refs.begin(), refs.end()), refs.end());
  return refs;
}

// The symbols as this instance names them; the net at each point only with `with_points`
// (the builder keeps the points of one instance).
SheetConnectivity connectivity_on(const Hierarchy& h, const SheetInstance& inst,
                                  NetBuilder& builder, bool with_points) {
  SheetConnectivity c;
  std::string key;
  for (const PlacedSymbol& s : inst.file->symbols) {
    ResolvedSymbol r = resolve(inst, s, h.root(), key);
    c.symbols.push_back(SheetSymbol{s.uuid, std::string(r.reference), r.unit});
  }
  if (!with_points) return c;
  for (const auto& [point, element] : builder.kept_points()) {
    if (const std::string* net = builder.net_of(element))
      c.points.push_back(NetPoint{point.x, point.y, *net});
  }
  return c;
}

}  // namespace

SchematicSheets read_schematic_sheets(const std::filesystem::path& root_file,
                                      const std::string& connectivity_of) {
  Hierarchy hierarchy(root_file);
  const auto& instances = hierarchy.instances();
  int wanted = -1;
  for (std::size_t i = 0; i < instances.size(); ++i)
    if (!connectivity_of.empty() && sheet_path(instances[i]) == connectivity_of)
      wanted = static_cast<int>(i);
  NetBuilder builder(hierarchy);
  builder.keep_names(wanted);
  for (std::size_t i = 0; i < instances.size(); ++i) builder.add_instance(static_cast<int>(i));
  SchematicSheets out;
  out.parts = builder.finish(true).bom;
  out.sheets.reserve(instances.size());
  out.connectivity.resize(instances.size());
  for (std::size_t i = 0; i < instances.size(); ++i) {
    const SheetInstance& inst = instances[i];
    SchematicSheet sheet;
    sheet.path = sheet_path(inst);
    sheet.file = inst.file->path;
    if (inst.parent >= 0) {
      const SheetInstance& parent = instances[inst.parent];
      const auto at = static_cast<std::size_t>(
          std::find(parent.children.begin(), parent.children.end(), static_cast<int>(i)) -
          parent.children.begin());
      sheet.name = parent.file->sheets[at].name;
      sheet.parent = sheet_path(parent);
      sheet.page = page_of(hierarchy, static_cast<int>(i), at);
    } else {
      sheet.page = page_of(hierarchy, 0, 0);
    }
    sheet.references = references_on(hierarchy, inst);
    sheet.nets = builder.nets_of_instance(static_cast<int>(i));
    out.connectivity[i] = connectivity_on(hierarchy, inst, builder, static_cast<int>(i) == wanted);
    out.sheets.push_back(std::move(sheet));
  }
  return out;
}

bool looks_like_kicad6_schematic(const std::filesystem::path& file) {
  try {
    std::uintmax_t total = 0;
    std::string text = read_file_text(file, total);
    std::string_view view = unicode::trim_view(text);
    if (view.rfind("(kicad_sch", 0) != 0) return false;
    bool mentions_library = text.find("(lib_symbols") != std::string::npos;
    try {
      sexpr::Document doc = sexpr::Document::parse(std::move(text));
      return doc.root().head() == "kicad_sch" && doc.root().find("lib_symbols").present();
    } catch (const sexpr::SyntaxError&) {
      // A broken file that still looks like a real schematic goes to the reader, which
      // reports what is wrong instead of a silently empty result.
      return mentions_library;
    }
  } catch (const std::exception&) {
    return false;
  }
}

namespace {

std::size_t distinct_references(const std::vector<models::Net>& nets) {
  std::set<std::string> refs;
  for (const auto& net : nets)
    for (const auto& pin : net.pins) refs.insert(pin.first);
  return refs.size();
}

// Refuses an input that cannot be the netlist, saying what it is and what is taken instead.
[[noreturn]] void refuse_netlist(const fs::path& file, const std::string& what) {
  throw NetlistParseError("Not a schematic or netlist: " + file.string() + " (" + what +
                          "). The netlist input takes the root schematic (.kicad_sch, KiCad 6 "
                          "or later) or a netlist KiCad exported (.net, S-expression or XML)");
}

// Other KiCad files are recognised by their first bytes, whatever their names.
void refuse_other_kicad_files(const fs::path& file, std::string_view text) {
  text = unicode::trim_view(text);
  if (text.rfind("(kicad_pcb", 0) == 0 || text.rfind("PCBNEW-BOARD", 0) == 0) {
    refuse_netlist(file, "a KiCad board");
  }
  if (text.rfind("EESchema Schematic File", 0) == 0) {
    refuse_netlist(file, "a KiCad 5 schematic: open and save it in KiCad 6 or later");
  }
  if (file.extension() == ".kicad_pro" ||
      (text.rfind("{", 0) == 0 && text.find("\"meta\"") != std::string_view::npos)) {
    fs::path schematic = file;
    schematic.replace_extension(".kicad_sch");
    refuse_netlist(file, "a KiCad project file; its root schematic is " + schematic.string());
  }
}

NetlistResult read_connections(const std::filesystem::path& file, const std::string& bytes,
                               bool include_power_nets, std::size_t& components,
                               std::vector<KicadBomLine>* parts) {
  const std::uintmax_t size = bytes.size();
  // One decoded copy serves both readers, as their own decoding would give it: the proximity
  // reader sees Latin-1 recoded and line ends normalised, the KiCad reader no byte order mark.
  if (size > kMaxTotalBytes) fail(file, "the sheets together exceed 256 MiB");
  const bool utf8 = unicode::is_valid_utf8(bytes);
  const std::string latin1 = utf8 ? std::string() : unicode::latin1_to_utf8(bytes);
  const std::string_view decoded = utf8 ? std::string_view(bytes) : std::string_view(latin1);
  std::string_view text = decoded;
  if (utf8 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  // KiCad's own netlist export: nets and pins as KiCad computed them.
  if (kicad_netlist_form(text) != KicadNetlistForm::None) {
    try {
      KicadNetlist netlist = read_kicad_netlist(text, include_power_nets);
      components = netlist.components;
      NetlistResult result;
      result.nets = std::move(netlist.nets);
      result.connections = std::move(netlist.connections);
      return result;
    } catch (const NetlistParseError& e) {
      throw NetlistParseError(file.string() + ": " + e.what());
    }
  }
  refuse_other_kicad_files(file, text);
  // A file that starts as a KiCad schematic must be one whole S-expression (not cut short, no
  // unbalanced parentheses): the proximity reader would take whatever it finds in it.
  std::optional<sexpr::Document> parsed;
  if (unicode::trim_view(text).rfind("(kicad_sch", 0) == 0) {
    try {
      parsed.emplace(sexpr::Document::parse_view(text));
    } catch (const sexpr::SyntaxError& e) {
      fail(file, std::string("cut short or unbalanced parentheses (") + e.what() + ")");
    }
  }
  // Real KiCad 6+ files write placed pins without positions, so the proximity
  // reader finds nothing on them: their true connectivity is read instead.
  const bool kicad6 = parsed && parsed->root().head() == "kicad_sch" &&
                      parsed->root().find("lib_symbols").present();
  if (!kicad6) parsed.reset();  // not needed again: no memory held through the next reading
  NetlistResult result;
  try {
    result = decoded.find('\r') == std::string_view::npos
                 ? parse_netlist_text(decoded)
                 : parse_netlist_text(unicode::normalize_newlines(decoded));
  } catch (const NetlistParseError& e) {
    throw NetlistParseError(file.string() + ": " + e.what());
  }
  if (result.positioned_pin_count == 0 && kicad6) {
    Hierarchy hierarchy(file, ParsedRoot{&*parsed, size});
    KicadSchematic schematic = read_hierarchy(hierarchy, include_power_nets);
    components = schematic.bom.size();
    if (parts != nullptr) *parts = std::move(schematic.bom);
    return as_netlist_result(std::move(schematic));
  }
  components = distinct_references(result.nets);
  return result;
}

}  // namespace

SchematicReading read_schematic(const std::filesystem::path& file, bool include_power_nets) {
  const std::string bytes = read_file_bytes(file);
  SchematicReading out;
  out.sha256 = digest::sha256_hex(bytes);
  NetlistResult result =
      read_connections(file, bytes, include_power_nets, out.components, &out.parts);
  out.nets = std::move(result.nets);
  out.connections = std::move(result.connections);
  out.symbol_lines = std::move(result.symbol_lines);
  // Without nets the connectivity check would have nothing to judge and the run would score
  // better than with the right file.
  if (out.nets.empty()) refuse_netlist(file, "no nets found in it");
  return out;
}

namespace {

// A DNP field (DNP, DNF, "Do not place") marks the part unless it says no.
bool dnp_field(const KicadBomLine& part) {
  static const std::set<std::string, std::less<>> kKeys = {
      "dnp",        "dnf",        "dni",      "do not place", "do not populate",
      "do not fit", "not fitted", "no stuff", "nostuff"};
  static const std::set<std::string, std::less<>> kNo = {"", "0", "no", "n", "false", "-"};
  for (const auto& [key, value] : part.fields) {
    if (!kKeys.count(unicode::to_lower(unicode::trim(key)))) continue;
    if (!kNo.count(unicode::to_lower(unicode::trim(value)))) return true;
  }
  return false;
}

void put_field(models::ComponentFields& c, const std::string& key, const std::string& value) {
  std::optional<std::string> field = standard_bom_field(key);
  std::string* slot = !field                     ? nullptr
                      : *field == "part_number"  ? &c.part_number
                      : *field == "manufacturer" ? &c.manufacturer
                      : *field == "description"  ? &c.description
                      : *field == "category"     ? &c.category
                                                 : nullptr;
  if (slot != nullptr) {
    if (slot->empty()) *slot = value;
    return;
  }
  // Fields of KiCad itself that are no part data.
  if (key.rfind("ki_", 0) == 0 || key == "Datasheet" || key == "Sheetname" || key == "Sheetfile")
    return;
  if (!field) c.extra_fields.emplace(key, value);
}

}  // namespace

SchematicBom schematic_bom(const std::vector<KicadBomLine>& parts, bool keep_dnp) {
  SchematicBom out;
  for (const KicadBomLine& part : parts) {
    if (part.power || part.reference.empty() || part.reference.front() == '#') continue;
    if (!part.in_bom) {
      ++out.not_in_bom;
      continue;
    }
    if (!keep_dnp && (part.dnp || dnp_field(part))) {
      out.dnp.push_back(part.reference);
      continue;
    }
    models::ComponentFields c;
    c.reference = part.reference;
    c.value = part.value;
    c.footprint = part.footprint;
    for (const auto& [key, value] : part.fields) put_field(c, key, value);
    c.source = models::SourceRow{models::SourceInput::BOM, part.line, part.sheet.string()};
    out.components.emplace_back(std::move(c));
  }
  return out;
}

BomReading read_schematic_bom(const std::filesystem::path& file,
                              const config::BomSettings& settings) {
  return schematic_bom_reading(file, read_schematic(file, false), settings);
}

BomReading schematic_bom_reading(const std::filesystem::path& file,
                                 const SchematicReading& schematic,
                                 const config::BomSettings& settings) {
  if (schematic.parts.empty()) {
    throw BomParseError("Not a KiCad 6 or later schematic: " + file.string() +
                        " (the BOM may be a CSV file or the root .kicad_sch)");
  }
  SchematicBom bom = schematic_bom(schematic.parts, settings.keep_dnp);
  BomReading out;
  out.encoding = "utf-8";
  out.header_row = 0;
  out.columns = {{"Reference", "reference"}, {"Value", "value"}, {"Footprint", "footprint"}};
  out.rows = bom.components.size();
  out.components = std::move(bom.components);
  out.sha256 = schematic.sha256;
  out.dnp = bom.dnp.size();
  if (!bom.dnp.empty())
    out.warnings.push_back(std::to_string(bom.dnp.size()) +
                           (bom.dnp.size() == 1 ? " part" : " parts") +
                           " marked do not place (DNP) left out: " + repr_list_excerpt(bom.dnp) +
                           "; set inputs.bom_options.keep_dnp: true to read them");
  if (bom.not_in_bom > 0)
    out.warnings.push_back(std::to_string(bom.not_in_bom) +
                           (bom.not_in_bom == 1 ? " part" : " parts") +
                           " excluded from the BOM in the schematic (in_bom no) left out");
  return out;
}

std::vector<std::string> bom_drift(const std::vector<models::Component>& bom,
                                   const std::vector<models::Component>& schematic) {
  auto by_reference = [](const std::vector<models::Component>& parts) {
    std::map<std::string, const models::Component*> out;
    for (const models::Component& c : parts) out.emplace(unicode::to_upper(c.reference), &c);
    return out;
  };
  const auto csv = by_reference(bom);
  const auto sch = by_reference(schematic);
  std::vector<std::string> only_bom, only_schematic, values, footprints;
  for (const auto& [key, c] : csv) {
    auto it = sch.find(key);
    if (it == sch.end()) {
      only_bom.push_back(c->reference);
      continue;
    }
    const models::Component& s = *it->second;
    if (unicode::trim(c->value) != unicode::trim(s.value))
      values.push_back(c->reference + " '" + c->value + "' / '" + s.value + "'");
    // A BOM often writes the footprint without its library ("R_0603" for "Resistor_SMD:R_0603").
    std::string_view fp = s.footprint;
    if (auto colon = fp.find(':');
        colon != std::string_view::npos && c->footprint.find(':') == std::string::npos) {
      fp.remove_prefix(colon + 1);
    }
    if (!c->footprint.empty() && unicode::trim(c->footprint) != unicode::trim(fp))
      footprints.push_back(c->reference + " '" + c->footprint + "' / '" + s.footprint + "'");
  }
  for (const auto& [key, c] : sch) {
    if (!csv.count(key)) only_schematic.push_back(c->reference);
  }
  std::vector<std::string> out;
  auto note = [&](const std::vector<std::string>& items, const std::string& what) {
    if (!items.empty()) {
      out.push_back("differs from the schematic: " + std::to_string(items.size()) + " " + what +
                    ": " + repr_list_excerpt(items, 10));
    }
  };
  note(only_bom, "reference(s) in the BOM only");
  note(only_schematic, "reference(s) in the schematic only");
  note(values, "value(s) differ (BOM / schematic)");
  note(footprints, "footprint(s) differ (BOM / schematic)");
  return out;
}

bool is_schematic_path(const std::filesystem::path& file) {
  return file.extension() == ".kicad_sch";
}

}  // namespace murdal::adapters
