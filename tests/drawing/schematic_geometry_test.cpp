// Our drawing of the geometry fixture (every rotation and mirror, pin styles, units and body
// styles, buses, every label kind and shape, a sheet placed twice) against what KiCad drew of
// it, within 0.05 mm: each symbol's box, each pin's connecting end, each wire's and bus's ends,
// each outline of a label or sheet pin.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "drawing/schematic_svg.hpp"

namespace {

constexpr double kTolerance = 0.05;
// Instance path of the root sheet. A child sheet's path is this one with the uuid of its sheet
// symbol appended.
const std::string kRoot = "/10000000-0000-0000-0000-000000000001";

// A file that cannot be opened gives an empty string, not an error, so callers must notice missing
// input themselves.
std::string read(const std::string& name) {
  std::ifstream in(std::string(MURDAL_TEST_DIR) + "/drawing/fixtures/geometry/" + name);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Box {
  // The box starts inside out, so the first point added sets all four sides. A box that never gets
  // a point keeps these impossible values and matches nothing.
  double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
  // r widens the point to a circle's extent: centre (40, 80) with r 3 covers 37 to 43 by 77 to 83.
  void add(double x, double y, double r = 0) {
    x0 = std::min(x0, x - r), y0 = std::min(y0, y - r);
    x1 = std::max(x1, x + r), y1 = std::max(y1, y + r);
  }
};

// What our SVG draws, read back: symbol boxes, pin ends, wire and bus segments.
struct Drawn {
  std::map<std::string, Box> symbols;               // "REF:UNIT"
  std::map<std::string, std::vector<double>> pins;  // "REF:UNIT:PIN" -> x, y
  std::vector<std::vector<double>> wires, buses;    // x1 y1 x2 y2
  // A multimap, because several labels may carry the same net name and one label may consist of
  // several shapes.
  std::multimap<std::string, Box> labels;           // each outline of a label or sheet pin
};

// The leading space in the search keeps a short name such as r from matching the end of a longer
// one. The 3 skips that space, the equals sign and the opening quote. A missing attribute gives an
// empty string, on which std::stod throws.
std::string attr(const std::string& tag, const std::string& name) {
  std::size_t at = tag.find(" " + name + "=\"");
  if (at == std::string::npos) return {};
  at += name.size() + 3;
  return tag.substr(at, tag.find('"', at) - at);
}

// Whatever is not a number acts as a separator, so commas, blanks and path letters need no
// handling. Exponents are not understood: 1e5 would read as 1 and 5.
std::vector<double> numbers(const std::string& text) {
  static const std::regex number(R"(-?\d+(\.\d+)?)");
  std::vector<double> out;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), number);
       it != std::sregex_iterator(); ++it)
    out.push_back(std::stod(it->str()));
  return out;
}

// Walks the tags in order without building a tree. The symbol, pin and label variables hold what
// the current position lies in; they are set when a group opens and cleared when it closes, and
// each shape is credited to whatever is set at that moment.
Drawn read_back(const std::string& svg) {
  Drawn d;
  std::vector<std::string> groups;  // the class of each open <g>
  std::string symbol, pin, label;
  bool pin_line_seen = false, in_label = false;  // a directive label's name may be empty
  const std::string label_kinds = " global_label hierarchical_label directive_label sheet-pin ";
  for (std::size_t lt = svg.find('<'); lt != std::string::npos; lt = svg.find('<', lt + 1)) {
    std::string tag = svg.substr(lt, svg.find('>', lt) - lt + 1);
    // Closing tags keep their slash in the name, so g and /g can be told apart below.
    std::size_t from = tag[1] == '/' ? 2 : 1;
    std::string name =
        (from == 2 ? "/" : "") + tag.substr(from, tag.find_first_of(" >/", from) - from);
    std::string cls = attr(tag, "class");
    if (name == "g") {
      if (cls == "symbol") symbol = attr(tag, "data-ref") + ":" + attr(tag, "data-unit");
      if (cls == "pin") pin = attr(tag, "data-pin"), pin_line_seen = false;
      if (label_kinds.find(" " + cls + " ") != std::string::npos)
        label = attr(tag, "data-net"), in_label = true;
      // Groups without a class are pushed too; otherwise a closing tag would pop the wrong entry
      // and end a symbol early.
      groups.push_back(cls);
      continue;
    }
    if (name == "/g") {
      if (!groups.empty() && groups.back() == "symbol") symbol.clear();
      if (!groups.empty() && groups.back() == "pin") pin.clear();
      if (!groups.empty() && label_kinds.find(" " + groups.back() + " ") != std::string::npos)
        label.clear(), in_label = false;
      if (!groups.empty()) groups.pop_back();
      continue;
    }
    std::vector<double> p;
    double r = 0;
    if (name == "line") {
      p = {std::stod(attr(tag, "x1")), std::stod(attr(tag, "y1")), std::stod(attr(tag, "x2")),
           std::stod(attr(tag, "y2"))};
    } else if (name == "polyline" || name == "polygon") {
      p = numbers(attr(tag, "points"));
    } else if (name == "circle") {
      p = {std::stod(attr(tag, "cx")), std::stod(attr(tag, "cy"))};
      r = std::stod(attr(tag, "r"));
    } else if (name == "path") {
      // The fixture's arcs lie inside their bodies: their end points bound them enough.
      std::vector<double> all = numbers(attr(tag, "d"));
      // Takes the first and last pair of numbers: M50,150 A5,5 0 0,1 60,150 gives (50, 150) and
      // (60, 150), skipping the radii and flags.
      p = {all[0], all[1], all[all.size() - 2], all[all.size() - 1]};
    } else {
      continue;
    }
    if (cls == "wire" || cls == "bus" || cls == "wire bus-entry") {
      auto& into = cls == "bus" ? d.buses : d.wires;
      // A line through several points becomes one segment for each neighbouring pair: three points
      // are six numbers, and i takes 0 and 2.
      for (std::size_t i = 0; i + 3 < p.size(); i += 2)
        into.push_back({p[i], p[i + 1], p[i + 2], p[i + 3]});
      continue;
    }
    if (in_label) {
      Box b;
      for (std::size_t i = 0; i + 1 < p.size(); i += 2) b.add(p[i], p[i + 1], r);
      // Each shape of a label is stored as its own box, not merged, so a comparison can pick out
      // the outline from among them.
      d.labels.emplace(label, b);
    }
    if (symbol.empty()) continue;
    // Pin lines count towards the symbol's box as well as its body shapes.
    for (std::size_t i = 0; i + 1 < p.size(); i += 2) d.symbols[symbol].add(p[i], p[i + 1], r);
    // Only the first pin-line of a pin gives its connecting end, from the line's first point.
    // Later ones in the same group must not overwrite it.
    if (cls == "pin-line" && !pin.empty() && !pin_line_seen) {  // the line from the pin's end
      pin_line_seen = true;
      d.pins[symbol + ":" + pin] = {p[0], p[1]};
    }
  }
  return d;
}

// The tolerance holds for each coordinate by itself, not for the distance between points. Lists of
// different length never match, so a table row with too few or too many numbers fails.
bool near(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::fabs(a[i] - b[i]) > kTolerance) return false;
  return true;
}

// A segment may be drawn from either end, so both directions are tried. seg must hold four
// numbers.
bool has_segment(const std::vector<std::vector<double>>& drawn, const std::vector<double>& seg) {
  std::vector<double> reversed = {seg[2], seg[3], seg[0], seg[1]};
  return std::any_of(drawn.begin(), drawn.end(), [&](const std::vector<double>& d) {
    return near(d, seg) || near(d, reversed);
  });
}

TEST(SchematicGeometry, MatchesWhatKicadDrewOfTheFixture) {
  std::string root = read("geometry.kicad_sch"), child = read("geometry_child.kicad_sch");
  // The keys are the sheet names used in the table's first column. The child file is drawn twice
  // under different instance paths, as its references depend on where it is placed.
  const std::map<std::string, Drawn> sheets = {
      {"geometry.svg", read_back(murdal::drawing::render_sheet_svg(root, kRoot))},
      {"geometry-amp1.svg", read_back(murdal::drawing::render_sheet_svg(
                                child, kRoot + "/10000000-0000-0000-0000-000000000901"))},
      {"geometry-amp2.svg", read_back(murdal::drawing::render_sheet_svg(
                                child, kRoot + "/10000000-0000-0000-0000-000000000902"))},
  };
  std::istringstream table(read("kicad_geometry.tsv"));
  std::size_t rows = 0;
  for (std::string line; std::getline(table, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream cells(line);
    std::string sheet, kind, id, coords;
    std::getline(cells, sheet, '\t');
    std::getline(cells, kind, '\t');
    std::getline(cells, id, '\t');
    // No delimiter here: the rest of the line, tabs included, goes to numbers().
    std::getline(cells, coords);
    std::vector<double> want = numbers(coords);
    const Drawn& drawn = sheets.at(sheet);
    ++rows;
    if (kind == "symbol") {
      // ASSERT ends the test here, since at() on the next line would throw for an unknown id.
      ASSERT_TRUE(drawn.symbols.count(id)) << sheet << " has no symbol " << id;
      const Box& b = drawn.symbols.at(id);
      EXPECT_TRUE(near({b.x0, b.y0, b.x1, b.y1}, want))
          << sheet << " " << id << " box " << b.x0 << " " << b.y0 << " " << b.x1 << " " << b.y1
          << ", KiCad " << coords;
    } else if (kind == "label") {
      // Labels sharing a name cannot be told apart by id, so one outline in the right place is
      // enough.
      auto [from, to] = drawn.labels.equal_range(id);
      EXPECT_TRUE(std::any_of(from, to,
                              [&](const auto& entry) {
                                const Box& b = entry.second;
                                return near({b.x0, b.y0, b.x1, b.y1}, want);
                              }))
          << sheet << " has no outline of " << id << " at " << coords;
    } else if (kind == "pin") {
      ASSERT_TRUE(drawn.pins.count(id)) << sheet << " has no pin " << id;
      EXPECT_TRUE(near(drawn.pins.at(id), want)) << sheet << " pin " << id << ", KiCad " << coords;
    } else {
      // Any kind not handled above lands here, and all but bus are looked up among the wires,
      // where bus entries are kept too.
      EXPECT_TRUE(has_segment(kind == "bus" ? drawn.buses : drawn.wires, want))
          << sheet << " has no " << kind << " " << coords;
    }
  }
  // Without this, a missing or empty table would run the loop over nothing and pass.
  EXPECT_GT(rows, 0u) << "the table is empty";
}

}  // namespace
