#include "drawing/schematic_svg.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "adapters/sexpr.hpp"

namespace murdal::drawing {
namespace {

using adapters::sexpr::Document;
using adapters::sexpr::Node;

// The schematic reader's limits: a sheet file above this is refused there too.
constexpr std::size_t kMaxSheetBytes = std::size_t{64} << 20;
constexpr double kMaxAbsMm = 1.0e6;
constexpr double kPi = 3.14159265358979323846;

double num(Node n, double fallback = 0) {
  std::string_view t = n.text();
  if (t.empty()) return fallback;
  double v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || end != t.data() + t.size() || !std::isfinite(v) ||
      std::fabs(v) > kMaxAbsMm)
    return fallback;
  return v;
}

struct Pt {
  double x = 0, y = 0;
};

// Library coordinates (y up) to sheet coordinates (y down): flip, rotate
// counter-clockwise as seen on the sheet, mirror, translate.
struct Placement {
  Pt at;
  int rotation = 0;       // 0, 90, 180, 270
  char mirror = 0;        // 'x' flips vertically, 'y' horizontally
  bool on_sheet = false;  // shapes drawn on the sheet itself are already in sheet coordinates
  Pt apply(Pt p) const {
    if (on_sheet) return p;
    double x = p.x, y = -p.y;
    switch (rotation) {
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
    if (mirror == 'x') y = -y;
    if (mirror == 'y') x = -x;
    return {at.x + x, at.y + y};
  }
};

int quarter_turns(double angle) {
  long q = std::lround(angle / 90.0);
  return static_cast<int>(((q % 4) + 4) % 4) * 90;
}

class Svg {
 public:
  std::string out;
  void n(double v) {
    char buf[32];
    double r = std::round(v * 10000.0) / 10000.0;
    if (r == 0) r = 0;  // no "-0"
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, r);
    out.append(buf, ec == std::errc() ? end : buf);
  }
  void text(std::string_view s) {
    for (char c : s) {
      switch (c) {
        case '&':
          out += "&amp;";
          break;
        case '<':
          out += "&lt;";
          break;
        case '>':
          out += "&gt;";
          break;
        case '"':
          out += "&quot;";
          break;
        default:
          if (static_cast<unsigned char>(c) >= 0x20 || c == '\t') out += c;
      }
    }
  }
  void line(Pt a, Pt b, std::string_view cls) {
    out += "<line class=\"";
    out += cls;
    out += "\" x1=\"";
    n(a.x);
    out += "\" y1=\"";
    n(a.y);
    out += "\" x2=\"";
    n(b.x);
    out += "\" y2=\"";
    n(b.y);
    out += "\"/>\n";
  }
  void circle(Pt c, double r, std::string_view cls) {
    out += "<circle class=\"";
    out += cls;
    out += "\" cx=\"";
    n(c.x);
    out += "\" cy=\"";
    n(c.y);
    out += "\" r=\"";
    n(r);
    out += "\"/>\n";
  }
  void points(std::string_view tag, const std::vector<Pt>& pts, std::string_view cls) {
    out += '<';
    out += tag;
    out += " class=\"";
    out += cls;
    out += "\" points=\"";
    for (std::size_t i = 0; i < pts.size(); ++i) {
      if (i) out += ' ';
      n(pts[i].x);
      out += ',';
      n(pts[i].y);
    }
    out += "\"/>\n";
  }
  // Text kept upright: 0 and 180 read horizontally, 90 and 270 vertically (bottom to top).
  void label(Pt at, int angle, double size, std::string_view anchor, std::string_view body,
             std::string_view cls, std::string_view baseline = "auto") {
    out += "<text class=\"";
    out += cls;
    out += "\" x=\"";
    n(at.x);
    out += "\" y=\"";
    n(at.y);
    out += "\" font-size=\"";
    n(size);
    out += "\" text-anchor=\"";
    out += anchor;
    out += '"';
    if (baseline != "auto") {
      out += " dominant-baseline=\"";
      out += baseline;
      out += '"';
    }
    if (angle == 90 || angle == 270) {
      out += " transform=\"rotate(-90 ";
      n(at.x);
      out += ' ';
      n(at.y);
      out += ")\"";
    }
    out += '>';
    text(body);
    out += "</text>\n";
  }
};

struct Effects {
  double size = 1.27;
  bool hidden = false;
  std::string_view anchor = "middle";
  std::string_view baseline = "central";
};

bool hidden_flag(Node n) {
  if (n.has_atom("hide")) return true;
  Node h = n.find("hide");
  return h.present() && h.at(1).text() != "no";
}

Effects effects(Node owner) {
  Effects e;
  Node eff = owner.find("effects");
  Node size = eff.find("font").find("size");
  if (size) e.size = num(size.at(1), 1.27);
  e.hidden = hidden_flag(eff) || hidden_flag(owner);
  Node justify = eff.find("justify");
  if (justify.has_atom("left")) e.anchor = "start";
  if (justify.has_atom("right")) e.anchor = "end";
  if (justify.has_atom("top")) e.baseline = "hanging";
  if (justify.has_atom("bottom")) e.baseline = "auto";
  return e;
}

std::string_view fill_class(Node shape) {
  std::string_view type = shape.find("fill").find("type").at(1).text();
  if (type == "outline") return "body filled";
  if (type == "background") return "body background";
  return "body";
}

class Renderer {
 public:
  Renderer(std::string_view instance_path, const SymbolInstances* root_instances)
      : instance_path_(instance_path), root_instances_(root_instances) {}

  SheetDrawing run(Node root) {
    if (root.head() != "kicad_sch") throw DrawingError("not a KiCad schematic");
    for (Node sym : root.find("lib_symbols").children())
      if (sym.head() == "symbol") library_[std::string(sym.at(1).text())] = sym;
    page(root);
    for (Node c : root.children()) element(c);
    svg_.out += "</svg>\n";
    drawing_.svg = std::move(svg_.out);
    return std::move(drawing_);
  }

 private:
  void page(Node root) {
    std::string_view paper = root.find("paper").at(1).text();
    double w = 297, h = 210;
    struct Size {
      std::string_view name;
      double w, h;
    };
    static constexpr Size sizes[] = {
        {"A5", 210, 148},          {"A4", 297, 210},          {"A3", 420, 297},
        {"A2", 594, 420},          {"A1", 841, 594},          {"A0", 1189, 841},
        {"A", 279.4, 215.9},       {"B", 431.8, 279.4},       {"C", 558.8, 431.8},
        {"D", 863.6, 558.8},       {"E", 1117.6, 863.6},      {"USLetter", 279.4, 215.9},
        {"USLegal", 355.6, 215.9}, {"USLedger", 431.8, 279.4}};
    for (const Size& s : sizes)
      if (s.name == paper) w = s.w, h = s.h;
    if (paper == "User") {
      w = num(root.find("paper").at(2), w);
      h = num(root.find("paper").at(3), h);
    }
    if (root.find("paper").has_atom("portrait")) std::swap(w, h);
    drawing_.width = w;
    drawing_.height = h;
    svg_.out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"";
    svg_.n(w);
    svg_.out += "mm\" height=\"";
    svg_.n(h);
    svg_.out += "mm\" viewBox=\"0 0 ";
    svg_.n(w);
    svg_.out += ' ';
    svg_.n(h);
    svg_.out +=
        "\">\n<style>line,polyline,polygon,rect,circle,path{fill:none;stroke:#840000;"
        "stroke-width:0.1524;stroke-linecap:round}.wire{stroke:#008400}.bus{stroke:#0000c8;"
        "stroke-width:0.3048}.junction{fill:#008400;stroke:none}.nc{stroke:#0000c8}"
        ".filled{fill:#840000}.background{fill:#ffffc2}.frame{stroke:#840000}"
        "text{fill:#006464;font-family:sans-serif}.pin-name{fill:#006464}"
        ".pin-number{fill:#a90000}.field{fill:#006464}.label{fill:#000}"
        ".sheet{stroke:#840084;fill:none}.stand-in{stroke-dasharray:0.8 0.4}</style>\n";
    svg_.out += "<rect class=\"frame\" x=\"10\" y=\"10\" width=\"";
    svg_.n(w - 20);
    svg_.out += "\" height=\"";
    svg_.n(h - 20);
    svg_.out += "\"/>\n";
  }

  void element(Node c) {
    std::string_view head = c.head();
    if (head == "symbol")
      symbol(c);
    else if (head == "wire" || head == "bus")
      polyline_of(c, head);
    else if (head == "polyline")
      polyline_of(c, "graphic");
    else if (head == "bus_entry")
      bus_entry(c);
    else if (head == "junction")
      junction(c);
    else if (head == "no_connect")
      no_connect(c);
    else if (head == "label" || head == "global_label" || head == "hierarchical_label" ||
             head == "netclass_flag" || head == "directive_label")
      net_label(c, head);
    else if (head == "text")
      free_text(c);
    else if (head == "text_box")
      text_box(c);
    else if (head == "sheet")
      sheet(c);
    else if (head == "rectangle" || head == "circle" || head == "arc" || head == "bezier") {
      Placement sheet_place;
      sheet_place.on_sheet = true;
      graphic(c, sheet_place, PinText());
    }
  }

  static Pt xy(Node n) { return {num(n.at(1)), num(n.at(2))}; }
  static int angle_of(Node at) { return quarter_turns(num(at.at(3))); }

  std::vector<Pt> pts(Node list, const Placement* place) {
    std::vector<Pt> out;
    for (Node p : list.find("pts").children())
      if (p.head() == "xy") out.push_back(place ? place->apply(xy(p)) : xy(p));
    return out;
  }

  void polyline_of(Node c, std::string_view cls) {
    std::vector<Pt> p = pts(c, nullptr);
    if (p.size() < 2) return;
    svg_.points("polyline", p, cls);
  }

  void bus_entry(Node c) {
    Pt at = xy(c.find("at"));
    Node size = c.find("size");
    svg_.line(at, {at.x + num(size.at(1)), at.y + num(size.at(2))}, "wire bus-entry");
  }

  void junction(Node c) {
    double d = num(c.find("diameter").at(1));
    svg_.circle(xy(c.find("at")), (d > 0 ? d : 0.9144) / 2, "junction");
  }

  void no_connect(Node c) {
    Pt p = xy(c.find("at"));
    constexpr double h = 0.635;
    svg_.line({p.x - h, p.y - h}, {p.x + h, p.y + h}, "nc");
    svg_.line({p.x - h, p.y + h}, {p.x + h, p.y - h}, "nc");
  }

  void net_label(Node c, std::string_view kind) {
    Node at = c.find("at");
    Pt p = xy(at);
    int angle = angle_of(at);
    Effects e = effects(c);
    std::string_view name = c.at(1).text();
    svg_.out += "<g class=\"";
    svg_.out += kind;
    svg_.out += "\" data-net=\"";
    svg_.text(name);
    svg_.out += "\">\n";
    // Labels grow away from their anchor: 0 to the right, 180 to the left, 90 up, 270 down.
    std::string_view anchor = angle == 180 || angle == 270 ? "end" : "start";
    if (kind == "global_label" || kind == "hierarchical_label") {
      double h = e.size;
      double len = h * 0.6 * static_cast<double>(name.size()) + h;
      double dir = angle == 180 || angle == 270 ? -1 : 1;
      bool vertical = angle == 90 || angle == 270;
      double vdir = vertical ? -dir : dir;
      auto at_offset = [&](double along, double across) {
        return vertical ? Pt{p.x + across, p.y + vdir * along}
                        : Pt{p.x + dir * along, p.y + across};
      };
      std::vector<Pt> outline = {at_offset(0, 0), at_offset(h / 2, -h * 0.7),
                                 at_offset(len, -h * 0.7), at_offset(len, h * 0.7),
                                 at_offset(h / 2, h * 0.7)};
      svg_.points("polygon", outline, "label-shape");
      svg_.label(at_offset(h * 0.8, 0), angle, e.size, anchor, name, "label", "central");
    } else if (kind == "netclass_flag" || kind == "directive_label") {
      double len = num(c.find("length").at(1), 2.54);
      Pt end = angle == 90    ? Pt{p.x, p.y - len}
               : angle == 270 ? Pt{p.x, p.y + len}
               : angle == 180 ? Pt{p.x - len, p.y}
                              : Pt{p.x + len, p.y};
      svg_.line(p, end, "label-shape");
      svg_.circle(end, 0.4, "label-shape");
      for (Node f : c.children())
        if (f.head() == "property") field(f, nullptr);
    } else {
      svg_.label(p, angle, e.size, anchor, name, "label", "auto");
    }
    svg_.out += "</g>\n";
  }

  void free_text(Node c) {
    Node at = c.find("at");
    Effects e = effects(c);
    if (e.hidden) return;
    svg_.label(xy(at), angle_of(at), e.size, e.anchor == "middle" ? "start" : e.anchor,
               c.at(1).text(), "note", "auto");
  }

  void text_box(Node c) {
    Pt p = xy(c.find("at"));
    Node size = c.find("size");
    double w = num(size.at(1)), h = num(size.at(2));
    svg_.points("polygon", {p, {p.x + w, p.y}, {p.x + w, p.y + h}, {p.x, p.y + h}}, "text-box");
    Effects e = effects(c);
    svg_.label({p.x + 0.5, p.y + 0.5 + e.size}, 0, e.size, "start", c.at(1).text(), "note", "auto");
  }

  void sheet(Node c) {
    Pt p = xy(c.find("at"));
    Node size = c.find("size");
    double w = num(size.at(1)), h = num(size.at(2));
    svg_.out += "<g class=\"sheet-box\" data-sheet=\"";
    svg_.text(c.find("uuid").at(1).text());
    svg_.out += "\">\n";
    svg_.points("polygon", {p, {p.x + w, p.y}, {p.x + w, p.y + h}, {p.x, p.y + h}}, "sheet");
    for (Node f : c.children()) {
      if (f.head() == "property") field(f, nullptr);
      if (f.head() != "pin") continue;
      Node at = f.find("at");
      Pt q = xy(at);
      int a = angle_of(at);
      Effects e = effects(f);
      // A sheet pin on the right edge reads leftwards into the box, on the left rightwards.
      std::string_view anchor = a == 0 ? "end" : "start";
      double inset = a == 0 ? -e.size * 0.5 : e.size * 0.5;
      svg_.out += "<g class=\"sheet-pin\" data-net=\"";
      svg_.text(f.at(1).text());
      svg_.out += "\">";
      svg_.circle(q, 0.3, "sheet");
      svg_.label({q.x + inset, q.y}, a == 90 || a == 270 ? 90 : 0, e.size, anchor, f.at(1).text(),
                 "label", "central");
      svg_.out += "</g>\n";
    }
    svg_.out += "</g>\n";
  }

  // A visible field at its own place; the symbol's rotation turns it a quarter when odd.
  void field(Node f, const Placement* place) {
    Effects e = effects(f);
    std::string_view value = f.at(2).text();
    if (e.hidden || value.empty()) return;
    Node at = f.find("at");
    int angle = angle_of(at);
    if (place && (place->rotation == 90 || place->rotation == 270)) angle = (angle + 90) % 360;
    svg_.out += "<g class=\"field\" data-field=\"";
    svg_.text(f.at(1).text());
    svg_.out += "\">";
    svg_.label(xy(at), angle, e.size, e.anchor, value, "field", e.baseline);
    svg_.out += "</g>\n";
  }

  struct Naming {
    std::string_view reference;
    int unit = 1;
  };

  // Reference and unit of a placed symbol on this sheet instance: the symbol's own instance
  // list (KiCad 7 and later), the root's table (KiCad 6), then what the symbol says itself.
  Naming naming_of(Node sym) {
    Naming own{{}, static_cast<int>(num(sym.find("unit").at(1), 1))};
    for (Node f : sym.children())
      if (f.head() == "property" && f.at(1).text() == "Reference") own.reference = f.at(2).text();
    std::optional<Naming> first;
    for (Node project : sym.find("instances").children()) {
      if (project.head() != "project") continue;
      for (Node path : project.children()) {
        if (path.head() != "path") continue;
        Naming n{path.find("reference").at(1).text(),
                 static_cast<int>(num(path.find("unit").at(1), own.unit))};
        if (!instance_path_.empty() && path.at(1).text() == instance_path_) return n;
        if (!first) first = n;
      }
    }
    if (root_instances_) {
      std::string uuid(sym.find("uuid").at(1).text());
      // The table's keys leave out the root's uuid, which instance paths start with.
      std::string_view path = instance_path_;
      std::size_t second = path.find('/', 1);
      std::string_view below_root = second == std::string_view::npos ? "" : path.substr(second);
      for (std::string_view prefix : {path, below_root}) {
        auto it = root_instances_->find(std::string(prefix) + "/" + uuid);
        if (it != root_instances_->end()) return {it->second.reference, it->second.unit};
      }
    }
    if (first && !first->reference.empty()) return *first;
    return own;
  }

  void symbol(Node sym) {
    Node at = sym.find("at");
    Placement place;
    place.at = xy(at);
    place.rotation = angle_of(at);
    std::string_view mirror = sym.find("mirror").at(1).text();
    if (mirror == "x" || mirror == "y") place.mirror = mirror.front();
    Naming naming = naming_of(sym);
    int unit = naming.unit;
    Node style = sym.find("body_style");
    if (!style) style = sym.find("convert");
    int body = static_cast<int>(num(style.at(1), 1));
    std::string_view lib_name = sym.find("lib_name").at(1).text();
    if (lib_name.empty()) lib_name = sym.find("lib_id").at(1).text();
    std::string_view ref = naming.reference;
    drawing_.symbols.push_back({std::string(ref), place.at.x, place.at.y});

    svg_.out += "<g class=\"symbol\" data-ref=\"";
    svg_.text(ref);
    svg_.out += "\" data-unit=\"";
    svg_.out += std::to_string(unit);
    svg_.out += "\">\n";
    auto it = library_.find(std::string(lib_name));
    if (it != library_.end()) {
      Node lib = it->second;
      PinText pin_text;
      Node names = lib.find("pin_names");
      pin_text.name_offset = names.find("offset") ? num(names.find("offset").at(1)) : 0.508;
      pin_text.names_hidden = hidden_flag(names);
      pin_text.numbers_hidden = hidden_flag(lib.find("pin_numbers"));
      std::string lib_base(lib.at(1).text());
      std::size_t colon = lib_base.find(':');
      if (colon != std::string::npos) lib_base.erase(0, colon + 1);
      for (Node part : lib.children()) {
        if (part.head() != "symbol") continue;
        // Units are named <name>_<unit>_<style>; 0 means common to all.
        std::string_view name = part.at(1).text();
        std::size_t b = name.rfind('_');
        if (b == std::string_view::npos || b == 0) continue;
        std::size_t u = name.rfind('_', b - 1);
        if (u == std::string_view::npos) continue;
        auto parse_int = [](std::string_view s) {
          int v = -1;
          std::from_chars(s.data(), s.data() + s.size(), v);
          return v;
        };
        int pu = parse_int(name.substr(u + 1, b - u - 1));
        int ps = parse_int(name.substr(b + 1));
        if ((pu != 0 && pu != unit) || (ps != 0 && ps != body)) continue;
        for (Node g : part.children()) graphic(g, place, pin_text);
      }
    } else {
      stand_in(sym, place.at);
    }
    for (Node f : sym.children())
      if (f.head() == "property") {
        if (f.at(1).text() == "Reference" && !ref.empty()) {
          reference_field(f, ref, place);
        } else {
          field(f, &place);
        }
      }
    svg_.out += "</g>\n";
  }

  // A symbol whose library drawing the file lacks: a box spanning its anchor and the pins
  // placed on the sheet (files that give each pin's position), each pin a dot with its number.
  void stand_in(Node sym, Pt at) {
    constexpr double pad = 2.54;
    Pt lo{at.x - pad, at.y - pad}, hi{at.x + pad, at.y + pad};
    std::vector<std::pair<Pt, std::string_view>> pins;
    for (Node c : sym.children())
      if (c.head() == "pin" && c.find("at")) {
        Pt p = xy(c.find("at"));
        pins.emplace_back(p, c.at(1).text());
        lo = {std::min(lo.x, p.x), std::min(lo.y, p.y)};
        hi = {std::max(hi.x, p.x), std::max(hi.y, p.y)};
      }
    svg_.points("polygon", {lo, {hi.x, lo.y}, hi, {lo.x, hi.y}}, "body stand-in");
    for (const auto& [p, number] : pins) {
      svg_.out += "<g class=\"pin\" data-pin=\"";
      svg_.text(number);
      svg_.out += "\">";
      svg_.circle(p, 0.3, "filled");
      svg_.label({p.x, p.y - 0.5}, 0, 1, "middle", number, "pin-number");
      svg_.out += "</g>\n";
    }
  }

  void reference_field(Node f, std::string_view ref, const Placement& place) {
    Effects e = effects(f);
    if (e.hidden) return;
    Node at = f.find("at");
    int angle = angle_of(at);
    if (place.rotation == 90 || place.rotation == 270) angle = (angle + 90) % 360;
    svg_.out += "<g class=\"field\" data-field=\"Reference\">";
    svg_.label(xy(at), angle, e.size, e.anchor, ref, "field", e.baseline);
    svg_.out += "</g>\n";
  }

  struct PinText {
    double name_offset = 0.508;
    bool names_hidden = false;
    bool numbers_hidden = false;
  };

  void graphic(Node g, const Placement& place, const PinText& pin_text) {
    std::string_view head = g.head();
    if (head == "polyline") {
      std::vector<Pt> p = pts(g, &place);
      if (p.size() >= 2) svg_.points("polyline", p, fill_class(g));
    } else if (head == "rectangle") {
      Pt a = place.apply(xy(g.find("start"))), b = place.apply(xy(g.find("end")));
      svg_.points("polygon", {a, {b.x, a.y}, b, {a.x, b.y}}, fill_class(g));
    } else if (head == "circle") {
      svg_.circle(place.apply(xy(g.find("center"))), num(g.find("radius").at(1)), fill_class(g));
    } else if (head == "arc") {
      arc(g, place);
    } else if (head == "bezier") {
      std::vector<Pt> p = pts(g, &place);
      if (p.size() != 4) return;
      svg_.out += "<path class=\"";
      svg_.out += fill_class(g);
      svg_.out += "\" d=\"M";
      for (std::size_t i = 0; i < 4; ++i) {
        if (i == 1) svg_.out += " C";
        svg_.out += ' ';
        svg_.n(p[i].x);
        svg_.out += ',';
        svg_.n(p[i].y);
      }
      svg_.out += "\"/>\n";
    } else if (head == "text") {
      Effects e = effects(g);
      if (e.hidden) return;
      Node at = g.find("at");
      // Lib text angles are in tenths of a degree in older files, degrees in newer: both
      // land on a quarter here.
      double a = num(at.at(3));
      if (std::fabs(a) > 360) a /= 10;
      int angle = (quarter_turns(a) + place.rotation) % 360;
      svg_.label(place.apply(xy(at)), angle, e.size, e.anchor, g.at(1).text(), "graphic-text",
                 e.baseline);
    } else if (head == "pin") {
      pin(g, place, pin_text);
    }
  }

  void arc(Node g, const Placement& place) {
    Pt s = place.apply(xy(g.find("start")));
    Pt m = place.apply(xy(g.find("mid")));
    Pt e = place.apply(xy(g.find("end")));
    // The circle through the three points; a straight run draws as a line.
    double d = 2 * (s.x * (m.y - e.y) + m.x * (e.y - s.y) + e.x * (s.y - m.y));
    if (std::fabs(d) < 1e-9) {
      svg_.line(s, e, "body");
      return;
    }
    double s2 = s.x * s.x + s.y * s.y, m2 = m.x * m.x + m.y * m.y, e2 = e.x * e.x + e.y * e.y;
    Pt c{(s2 * (m.y - e.y) + m2 * (e.y - s.y) + e2 * (s.y - m.y)) / d,
         (s2 * (e.x - m.x) + m2 * (s.x - e.x) + e2 * (m.x - s.x)) / d};
    double r = std::hypot(s.x - c.x, s.y - c.y);
    // Sweep through mid: the cross product of (s->m, m->e) gives the turning direction.
    double cross = (m.x - s.x) * (e.y - m.y) - (m.y - s.y) * (e.x - m.x);
    double a0 = std::atan2(s.y - c.y, s.x - c.x), a1 = std::atan2(e.y - c.y, e.x - c.x);
    double sweep = a1 - a0;
    if (cross > 0) {
      while (sweep < 0) sweep += 2 * kPi;
    } else {
      while (sweep > 0) sweep -= 2 * kPi;
    }
    svg_.out += "<path class=\"";
    svg_.out += fill_class(g);
    svg_.out += "\" d=\"M";
    svg_.n(s.x);
    svg_.out += ',';
    svg_.n(s.y);
    svg_.out += " A";
    svg_.n(r);
    svg_.out += ',';
    svg_.n(r);
    svg_.out += std::fabs(sweep) > kPi ? " 0 1," : " 0 0,";
    svg_.out += cross > 0 ? "1 " : "0 ";
    svg_.n(e.x);
    svg_.out += ',';
    svg_.n(e.y);
    svg_.out += "\"/>\n";
  }

  // The pin's line and the marks of its graphic style, as KiCad draws them on the sheet: a
  // bubble (inverted) shortens the line, a clock is a wedge inside the body, the active-low
  // marks always stand above a horizontal pin and left of a vertical one.
  void pin_line(Pt tip, Pt root, std::string_view shape) {
    constexpr double size = 1.27, half = size / 2;
    double length = std::hypot(root.x - tip.x, root.y - tip.y);
    if (length == 0) return;
    Pt d{(root.x - tip.x) / length, (root.y - tip.y) / length};  // towards the body
    Pt across{-d.y, d.x};
    Pt up = std::fabs(d.x) > std::fabs(d.y) ? Pt{0, -1} : Pt{-1, 0};
    auto at = [&](Pt base, double along, Pt side = {}, double beside = 0) {
      return Pt{base.x + d.x * along + side.x * beside, base.y + d.y * along + side.y * beside};
    };
    bool bubble = shape == "inverted" || shape == "inverted_clock";
    bool falling = shape == "edge_clock_high";
    svg_.line(tip, bubble || falling ? at(root, -size) : root, "pin-line");
    constexpr std::string_view mark = "pin-mark";
    if (bubble) svg_.circle(at(root, -half), half, mark);
    if (shape == "clock" || shape == "inverted_clock" || shape == "clock_low")
      svg_.points("polyline",
                  {at(root, 0, across, half), at(root, size), at(root, 0, across, -half)}, mark);
    if (falling)
      svg_.points("polyline",
                  {at(root, 0, across, half), at(root, -size), at(root, 0, across, -half)}, mark);
    if (shape == "input_low" || shape == "clock_low")
      svg_.points("polyline", {at(root, -size), at(root, -size, up, size), root}, mark);
    if (shape == "output_low") svg_.line(at(root, 0, up, size), at(root, -size), mark);
    if (shape == "non_logic") {
      svg_.line(at(root, half, across, half), at(root, -half, across, -half), mark);
      svg_.line(at(root, half, across, -half), at(root, -half, across, half), mark);
    }
  }

  void pin(Node g, const Placement& place, const PinText& pin_text) {
    if (hidden_flag(g)) return;
    Node at = g.find("at");
    Pt tip_lib = xy(at);
    double len = num(g.find("length").at(1), 2.54);
    int a = quarter_turns(num(at.at(3)));
    // The pin points from its connection end towards the body along its angle (lib, y up).
    Pt dir = a == 0 ? Pt{1, 0} : a == 90 ? Pt{0, 1} : a == 180 ? Pt{-1, 0} : Pt{0, -1};
    Pt root_lib{tip_lib.x + dir.x * len, tip_lib.y + dir.y * len};
    Pt tip = place.apply(tip_lib), root = place.apply(root_lib);
    std::string_view number = g.find("number").at(1).text();
    std::string_view name = g.find("name").at(1).text();
    svg_.out += "<g class=\"pin\" data-pin=\"";
    svg_.text(number);
    svg_.out += "\">";
    pin_line(tip, root, g.at(2).text());
    // Direction on the sheet, for text placement.
    Pt sd{root.x - tip.x, root.y - tip.y};
    double sl = std::hypot(sd.x, sd.y);
    if (sl > 0) sd = {sd.x / sl, sd.y / sl};
    bool vertical = std::fabs(sd.y) > std::fabs(sd.x);
    int text_angle = vertical ? 90 : 0;
    Effects ne = effects(g.find("name")), nume = effects(g.find("number"));
    bool show_name = !pin_text.names_hidden && !ne.hidden && !name.empty() && name != "~";
    bool show_number = !pin_text.numbers_hidden && !nume.hidden && !number.empty();
    if (show_name && pin_text.name_offset > 0) {
      // Inside the body, past the pin's root, reading away from it.
      Pt p{root.x + sd.x * pin_text.name_offset, root.y + sd.y * pin_text.name_offset};
      bool forward = vertical ? sd.y < 0 : sd.x > 0;
      svg_.label(p, text_angle, ne.size, forward ? "start" : "end", name, "pin-name", "central");
    } else if (show_name) {
      Pt mid{(tip.x + root.x) / 2, (tip.y + root.y) / 2};
      Pt p = vertical ? Pt{mid.x - 0.3, mid.y} : Pt{mid.x, mid.y - 0.3};
      svg_.label(p, text_angle, ne.size, "middle", name, "pin-name", "auto");
    }
    if (show_number) {
      Pt mid{(tip.x + root.x) / 2, (tip.y + root.y) / 2};
      bool below = show_name && pin_text.name_offset <= 0;
      double off = 0.3;
      Pt p = vertical ? Pt{below ? mid.x + off : mid.x - off, mid.y}
                      : Pt{mid.x, below ? mid.y + off : mid.y - off};
      svg_.label(p, text_angle, nume.size, "middle", number, "pin-number",
                 below ? "hanging" : "auto");
    }
    svg_.out += "</g>\n";
  }

  std::string_view instance_path_;
  const SymbolInstances* root_instances_;
  std::unordered_map<std::string, Node> library_;
  Svg svg_;
  SheetDrawing drawing_;
};

Document parse_sheet(std::string_view text) {
  if (text.size() > kMaxSheetBytes) throw DrawingError("the sheet exceeds 64 MiB");
  try {
    return Document::parse_view(text);
  } catch (const adapters::sexpr::SyntaxError& e) {
    throw DrawingError(std::string("not a KiCad schematic: ") + e.what());
  }
}

SheetDrawing draw(std::string_view sheet_text, std::string_view instance_path,
                  const SymbolInstances* root_instances) {
  Document doc = parse_sheet(sheet_text);
  return Renderer(instance_path, root_instances).run(doc.root());
}

}  // namespace

SymbolInstances read_symbol_instances(std::string_view root_text) {
  Document doc = parse_sheet(root_text);
  if (doc.root().head() != "kicad_sch") throw DrawingError("not a KiCad schematic");
  SymbolInstances table;
  for (Node path : doc.root().find("symbol_instances").children()) {
    if (path.head() != "path") continue;
    table[std::string(path.at(1).text())] = {std::string(path.find("reference").at(1).text()),
                                             static_cast<int>(num(path.find("unit").at(1), 1))};
  }
  return table;
}

std::string render_sheet_svg(std::string_view sheet_text, std::string_view instance_path) {
  return draw(sheet_text, instance_path, nullptr).svg;
}

std::string render_sheet_svg(std::string_view sheet_text, std::string_view instance_path,
                             const SymbolInstances& root_instances) {
  return draw(sheet_text, instance_path, &root_instances).svg;
}

SheetDrawing draw_sheet(std::string_view sheet_text, std::string_view instance_path) {
  return draw(sheet_text, instance_path, nullptr);
}

}  // namespace murdal::drawing
