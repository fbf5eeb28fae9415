#include "drawing/schematic_svg.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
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

// Advance widths of KiCad's stroke font for the characters 32 to 126, in 21sts of the text
// size, measured on KiCad's own drawings of each character. Text drawn in the browser's font
// is stretched to these widths, so labels fit their outlines as they do in KiCad.
constexpr unsigned char kStrokeAdvance[95] = {
    16, 10, 16, 21, 20, 24, 26, 10, 14, 14, 16, 26, 10, 26, 10, 22, 20, 20, 20, 20, 20, 20, 20, 20,
    20, 20, 10, 10, 26, 26, 26, 18, 27, 18, 21, 21, 21, 19, 18, 21, 22, 10, 16, 21, 17, 24, 22, 22,
    21, 22, 21, 20, 16, 22, 18, 24, 20, 18, 20, 14, 14, 14, 12, 16, 8,  19, 19, 18, 19, 18, 12, 19,
    19, 10, 10, 17, 11, 28, 19, 19, 19, 19, 13, 17, 12, 19, 16, 22, 17, 16, 17, 14, 20, 14, 15};
constexpr double kStrokeOther = 20;  // characters beyond ASCII: a typical width

// Markup in KiCad texts: ~{overbar}, _{subscript}, ^{superscript}.
bool opens_markup(std::string_view s, std::size_t i) {
  return i + 1 < s.size() && s[i + 1] == '{' && (s[i] == '~' || s[i] == '_' || s[i] == '^');
}

// The width of a line of text at `size` as KiCad's stroke font draws it, markup left out.
double text_width(std::string_view s, double size) {
  double units = 0;
  int open = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (opens_markup(s, i)) {
      ++open, ++i;
    } else if (c == '}' && open > 0) {
      --open;
    } else if (c >= 32 && c < 127) {
      units += kStrokeAdvance[c - 32];
    } else if (c >= 0xC0 || c < 0x80) {  // one per UTF-8 character, not per byte
      units += kStrokeOther;
    }
  }
  return units * size / 21;
}

class Svg {
 public:
  std::string out;
  // When set, what is drawn widens it (a symbol's extent, for its DNP cross).
  struct Bounds {
    Pt lo{1e300, 1e300}, hi{-1e300, -1e300};
    bool empty() const { return lo.x > hi.x; }
  };
  Bounds* bounds = nullptr;
  void grow(Pt p, double r = 0) {
    if (!bounds) return;
    bounds->lo = {std::min(bounds->lo.x, p.x - r), std::min(bounds->lo.y, p.y - r)};
    bounds->hi = {std::max(bounds->hi.x, p.x + r), std::max(bounds->hi.y, p.y + r)};
  }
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
  // The file's own stroke or fill, when it departs from the class's.
  void style(std::string_view css) {
    if (css.empty()) return;
    out += "\" style=\"";
    out += css;
  }
  void line(Pt a, Pt b, std::string_view cls, std::string_view css = {}) {
    grow(a), grow(b);
    out += "<line class=\"";
    out += cls;
    style(css);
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
  void circle(Pt c, double r, std::string_view cls, std::string_view css = {}) {
    grow(c, r);
    out += "<circle class=\"";
    out += cls;
    style(css);
    out += "\" cx=\"";
    n(c.x);
    out += "\" cy=\"";
    n(c.y);
    out += "\" r=\"";
    n(r);
    out += "\"/>\n";
  }
  void points(std::string_view tag, const std::vector<Pt>& pts, std::string_view cls,
              std::string_view css = {}) {
    for (Pt p : pts) grow(p);
    out += '<';
    out += tag;
    out += " class=\"";
    out += cls;
    style(css);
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
  // `baseline` says where the point is against the capitals: "auto" under them, "central" at
  // their middle, "hanging" over them; lines of several stack as KiCad spaces them.
  void label(Pt at, int angle, double size, std::string_view anchor, std::string_view body,
             std::string_view cls, std::string_view baseline = "auto") {
    std::vector<std::string_view> lines;
    for (std::size_t start = 0;;) {
      std::size_t nl = body.find('\n', start);
      lines.push_back(body.substr(start, nl == std::string_view::npos ? nl : nl - start));
      if (nl == std::string_view::npos) break;
      start = nl + 1;
    }
    if (lines.size() > 1 && lines.back().empty()) lines.pop_back();  // a closing newline
    const double pitch = 1.61 * size;
    const double count = static_cast<double>(lines.size());
    // Lines stacked over a bottom point leave it a fifth of the size below the last one.
    double first = baseline == "central"   ? size / 2 - (count - 1) * pitch / 2
                   : baseline == "hanging" ? size
                   : count > 1             ? -(count - 1) * pitch - 0.197 * size
                                           : 0;
    bool vertical = angle == 90 || angle == 270;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      double drop = first + static_cast<double>(i) * pitch;  // downwards as the text reads
      text_line(vertical ? Pt{at.x + drop, at.y} : Pt{at.x, at.y + drop}, vertical, size, anchor,
                lines[i], cls);
    }
  }

  void text_line(Pt at, bool vertical, double size, std::string_view anchor, std::string_view line,
                 std::string_view cls) {
    out += "<text class=\"";
    out += cls;
    out += "\" x=\"";
    n(at.x);
    out += "\" y=\"";
    n(at.y);
    out += "\" font-size=\"";
    n(size * 4 / 3);  // KiCad's size is the capitals' height
    out += "\" text-anchor=\"";
    out += anchor;
    out += '"';
    if (double width = text_width(line, size); width > 0) {
      out += " textLength=\"";
      n(width);
      out += "\" lengthAdjust=\"spacingAndGlyphs\"";
    }
    if (vertical) {
      out += " transform=\"rotate(-90 ";
      n(at.x);
      out += ' ';
      n(at.y);
      out += ")\"";
    }
    out += '>';
    marked_up(line);
    out += "</text>\n";
  }

  void marked_up(std::string_view s) {
    int open = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (opens_markup(s, i)) {
        out += s[i] == '~'   ? "<tspan text-decoration=\"overline\">"
               : s[i] == '_' ? "<tspan baseline-shift=\"sub\" font-size=\"75%\">"
                             : "<tspan baseline-shift=\"super\" font-size=\"75%\">";
        ++open, ++i;
      } else if (s[i] == '}' && open > 0) {
        out += "</tspan>";
        --open;
      } else {
        text(s.substr(i, 1));
      }
    }
    for (; open > 0; --open) out += "</tspan>";
  }
};

struct Effects {
  double size = 1.27;
  bool hidden = false;
  std::string_view anchor = "middle";
  std::string_view baseline = "central";
  std::string_view face;  // " italic", " bold", " italic bold": classes that follow the text's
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
  Node font = eff.find("font");
  auto flag = [&](std::string_view name) {
    return font.has_atom(name) || (font.find(name) && font.find(name).at(1).text() != "no");
  };
  bool italic = flag("italic"), bold = flag("bold");
  e.face = italic && bold ? " italic bold" : italic ? " italic" : bold ? " bold" : "";
  return e;
}

std::string_view fill_class(Node shape) {
  std::string_view type = shape.find("fill").find("type").at(1).text();
  if (type == "outline") return "body filled";
  if (type == "background") return "body background";
  return "body";
}

// "#rrggbb" and the opacity of a `(color r g b a)`; none for an absent or all-zero colour,
// which means "as the theme draws it".
std::string css_colour(Node color, std::string_view property) {
  if (!color) return {};
  double r = num(color.at(1)), g = num(color.at(2)), b = num(color.at(3)), a = num(color.at(4), 1);
  if (r == 0 && g == 0 && b == 0 && a == 0) return {};
  char buf[64];
  auto channel = [](double v) { return static_cast<int>(std::clamp(v, 0.0, 255.0)); };
  std::snprintf(buf, sizeof buf, "%.*s:#%02x%02x%02x;", static_cast<int>(property.size()),
                property.data(), channel(r), channel(g), channel(b));
  std::string out = buf;
  if (a > 0 && a < 1) {
    std::snprintf(buf, sizeof buf, "%.*s-opacity:%.3g;", static_cast<int>(property.size()),
                  property.data(), a);
    out += buf;
  }
  return out;
}

// The stroke a shape, wire or box asks for: its width (0 keeps the default), colour and dashes.
std::string stroke_css(Node owner) {
  Node stroke = owner.find("stroke");
  std::string css = css_colour(stroke.find("color"), "stroke");
  double width = num(stroke.find("width").at(1));
  char buf[96];
  if (width > 0) {
    std::snprintf(buf, sizeof buf, "stroke-width:%.4g;", width);
    css += buf;
  }
  std::string_view type = stroke.find("type").at(1).text();
  double w = width > 0 ? width : 0.1524;
  if (type == "dash")
    std::snprintf(buf, sizeof buf, "stroke-dasharray:%.4g %.4g;", 11 * w, 4 * w);
  else if (type == "dot")
    std::snprintf(buf, sizeof buf, "stroke-dasharray:0 %.4g;", 4 * w);
  else if (type == "dash_dot")
    std::snprintf(buf, sizeof buf, "stroke-dasharray:%.4g %.4g 0 %.4g;", 11 * w, 4 * w, 4 * w);
  else if (type == "dash_dot_dot")
    std::snprintf(buf, sizeof buf, "stroke-dasharray:%.4g %.4g 0 %.4g 0 %.4g;", 11 * w, 4 * w,
                  4 * w, 4 * w);
  else
    buf[0] = 0;
  css += buf;
  return css;
}

// A shape's stroke, and its fill when the file gives a colour of its own.
std::string shape_css(Node shape) {
  std::string css = stroke_css(shape);
  Node fill = shape.find("fill");
  if (fill.find("type").at(1).text() == "color") css += css_colour(fill.find("color"), "fill");
  return css;
}

class Renderer {
 public:
  explicit Renderer(const SheetOptions& options)
      : instance_path_(options.instance_path),
        root_instances_(options.root_instances),
        label_ratio_(std::clamp(options.project.label_size_ratio, 0.0, 2.0)),
        junction_diameter_(std::clamp(options.project.junction_diameter, 0.0, 25.4)),
        context_(options.context) {}

  SheetDrawing run(Node root) {
    if (root.head() != "kicad_sch") throw DrawingError("not a KiCad schematic");
    std::string_view version = root.find("version").at(1).text();
    std::from_chars(version.data(), version.data() + version.size(), version_);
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
        "stroke-width:0.1524;stroke-linecap:round;stroke-linejoin:round}"
        ".wire{stroke:#009600}.bus{stroke:#000084;stroke-width:0.3048}"
        ".junction{fill:#009600;stroke:none}.nc{stroke:#000084}"
        ".filled{fill:#840000}.background{fill:#ffffc2}.frame{stroke:#840000}"
        ".frame-text{fill:#840000}"
        "text{fill:#006464;font-family:sans-serif}.pin-name{fill:#006464}"
        ".pin-number{fill:#a90000}.field{fill:#006464}.label{fill:#0f0f0f}"
        ".global_label .label{fill:#840000}.hierarchical_label>*{stroke:#725600}"
        ".hierarchical_label .label{fill:#725600;stroke:none}"
        ".directive_label>:not(g),.netclass_flag>:not(g){stroke:#484848}"
        ".label-shape.filled{fill:#484848}.note{fill:#0000c2}.text-box{stroke:#0000c2}"
        ".graphic,.sheet-graphic>*{stroke:#0000c2}.sheet-graphic>.filled{fill:#0000c2}"
        ".sheet-pin-shape{stroke:#006464}.sheet-pin .label{fill:#006464}"
        ".sheet{stroke:#840000;fill:none}[data-dnp]>:not(.dnp-mark){opacity:.45}"
        ".field[data-field]:not([data-field=Reference]):not([data-field=Value]) text"
        "{fill:#840084}.field[data-field=Sheetname] text{fill:#006464}"
        ".italic{font-style:italic}.bold{font-weight:bold}"
        ".dnp-mark{stroke:#dc090d;stroke-width:0.4572}.stand-in{stroke-dasharray:0.8 "
        "0.4}</style>\n";
    drawing_sheet(root.find("title_block"), w, h, paper.empty() ? "A4" : paper);
  }

  // KiCad's default drawing sheet: two frames 10 and 12 mm in, a reference grid of 50 mm
  // (numbers along, letters down) and the title block in the bottom right corner.
  void drawing_sheet(Node title_block, double w, double h, std::string_view paper) {
    svg_.out += "<g class=\"drawing-sheet\">\n";
    auto rect = [&](Pt a, Pt b) {
      svg_.points("polygon", {a, {b.x, a.y}, b, {a.x, b.y}}, "frame");
    };
    rect({10, 10}, {w - 10, h - 10});
    rect({12, 12}, {w - 12, h - 12});
    constexpr double cell = 50;
    for (int i = 0; 10 + i * cell < w - 10; ++i) {
      double x = 10 + i * cell;
      if (i > 0) {
        svg_.line({x, 10}, {x, 12}, "frame");
        svg_.line({x, h - 12}, {x, h - 10}, "frame");
      }
      std::string number = std::to_string(i + 1);
      double mid = x + cell / 2;
      svg_.label({mid, 11}, 0, 1.3, "middle", number, "frame-text", "central");
      svg_.label({mid, h - 11}, 0, 1.3, "middle", number, "frame-text", "central");
    }
    for (int i = 0; 10 + i * cell < h - 10 && i < 26; ++i) {
      double y = 10 + i * cell;
      if (i > 0) {
        svg_.line({10, y}, {12, y}, "frame");
        svg_.line({w - 12, y}, {w - 10, y}, "frame");
      }
      std::string letter(1, static_cast<char>('A' + i));
      double mid = y + cell / 2;
      svg_.label({11, mid}, 0, 1.3, "middle", letter, "frame-text", "central");
      svg_.label({w - 11, mid}, 0, 1.3, "middle", letter, "frame-text", "central");
    }
    // The title block, 108 by 32 mm, its rows from the bottom.
    double x0 = w - 120, x1 = w - 12, y1 = h - 12;
    rect({x0, h - 44}, {x1, y1});
    for (double row : {15.5, 18.5, 22.5, 28.5}) svg_.line({x0, h - row}, {x1, h - row}, "frame");
    svg_.line({w - 100, h - 18.5}, {w - 100, h - 15.5}, "frame");
    svg_.line({w - 36, h - 18.5}, {w - 36, y1}, "frame");
    auto entry = [&](double x, double from_bottom, std::string_view head, std::string_view value,
                     double size, std::string_view cls) {
      if (value.empty() && head.empty()) return;
      svg_.label({x, h - from_bottom}, 0, size, "start", std::string(head).append(value), cls);
    };
    auto field = [&](std::string_view name) { return title_block.find(name).at(1).text(); };
    entry(w - 119, 19.7, "Title: ", field("title"), 2, "frame-text bold italic");
    entry(w - 119, 16.15, "Size: ", paper, 1.5, "frame-text");
    entry(w - 97, 16.15, "Date: ", field("date"), 1.5, "frame-text");
    entry(w - 34, 16.15, "Rev: ", field("rev"), 1.5, "frame-text bold");
    entry(w - 119, 29.25, "", field("company"), 1.5, "frame-text bold");
    for (Node c : title_block.children()) {
      if (c.head() != "comment") continue;
      int n = static_cast<int>(num(c.at(1)));
      if (n >= 1 && n <= 4) entry(w - 119, 29.25 + 3 * n, "", c.at(2).text(), 1.5, "frame-text");
    }
    svg_.out += "</g>\n";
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
    else if (head == "image")
      image(c);
    else if (head == "sheet")
      sheet(c);
    else if (head == "rectangle" || head == "circle" || head == "arc" || head == "bezier") {
      Placement sheet_place;
      sheet_place.on_sheet = true;
      svg_.out += "<g class=\"sheet-graphic\">";
      graphic(c, sheet_place, PinText());
      svg_.out += "</g>\n";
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
    std::string_view net;
    if (cls == "wire")
      for (std::size_t i = 0; i < p.size() && net.empty(); ++i) net = net_at(p[i]);
    if (net.empty()) {
      svg_.points("polyline", p, cls, shape_css(c));
      return;
    }
    svg_.out += "<g";
    net_attribute(net);
    svg_.out += ">";
    svg_.points("polyline", p, cls, shape_css(c));
    svg_.out += "</g>\n";
  }

  void bus_entry(Node c) {
    Pt at = xy(c.find("at"));
    Node size = c.find("size");
    svg_.line(at, {at.x + num(size.at(1)), at.y + num(size.at(2))}, "wire bus-entry",
              stroke_css(c));
  }

  void junction(Node c) {
    double d = num(c.find("diameter").at(1));
    Pt at = xy(c.find("at"));
    std::string_view net = net_at(at);
    if (!net.empty()) {
      svg_.out += "<g";
      net_attribute(net);
      svg_.out += ">";
    }
    svg_.circle(at, (d > 0 ? d : junction_diameter_) / 2, "junction",
                css_colour(c.find("color"), "fill"));
    if (!net.empty()) svg_.out += "</g>\n";
  }

  void no_connect(Node c) {
    Pt p = xy(c.find("at"));
    constexpr double h = 0.6096;  // KiCad's cross is 48 mils wide
    svg_.line({p.x - h, p.y - h}, {p.x + h, p.y + h}, "nc");
    svg_.line({p.x - h, p.y + h}, {p.x + h, p.y - h}, "nc");
  }

  // Places along a label's direction of growth and across it.
  struct Along {
    Pt p;
    int angle;
    Along(Pt at, int a) : p(at), angle(a) {}
    Pt operator()(double along, double across) const {
      double dir = angle == 180 || angle == 90 ? -1 : 1;
      return angle == 90 || angle == 270 ? Pt{p.x + across, p.y + dir * along}
                                         : Pt{p.x + dir * along, p.y + across};
    }
    // Text reads left to right or bottom to top: it starts or ends at the anchor.
    std::string_view anchor() const { return angle == 180 || angle == 270 ? "end" : "start"; }
  };

  // A global label's outline: an arrow at the anchor for what comes in, at the far end for
  // what goes out, around the text's width with the project's margin (KiCad's proportions).
  void global_outline(Pt p, int angle, double size, std::string_view name, std::string_view shape) {
    const double r = label_ratio_, half = (0.625 + r) * size, arrow = (0.5 + r) * size;
    bool in = shape == "input" || shape == "bidirectional" || shape == "tri_state";
    bool out = shape == "output" || shape == "bidirectional" || shape == "tri_state";
    double len = text_width(name, size) + (2 * r + 0.3005) * size + (in + out) * arrow;
    double near = in ? arrow : 0, far = out ? len - arrow : len;
    Along along(p, angle);
    svg_.points("polygon",
                {along(0, 0), along(near, half), along(far, half), along(len, 0), along(far, -half),
                 along(near, -half)},
                "label-shape");
    double text_at = r * size + (in ? arrow - 0.125 * size : 0);
    // KiCad sets the text a little lower than the middle: its baseline 4/7 of the size down.
    svg_.label(along(text_at, (4.0 / 7 - 0.5) * size), angle, size, along.anchor(), name, "label",
               "central");
  }

  // A hierarchical label's (or sheet pin's) mark: a small arrow, diamond or square the size of
  // the text, the text past it.
  void hierarchical_outline(Pt p, int angle, double size, std::string_view name,
                            std::string_view shape, std::string_view cls) {
    const double h = size / 2, s = size;
    Along along(p, angle);
    std::vector<Pt> mark;
    if (shape == "input")
      mark = {along(0, 0), along(h, h), along(s, h), along(s, -h), along(h, -h)};
    else if (shape == "output")
      mark = {along(s, 0), along(h, -h), along(0, -h), along(0, h), along(h, h)};
    else if (shape == "bidirectional" || shape == "tri_state")
      mark = {along(0, 0), along(h, -h), along(s, 0), along(h, h)};
    else
      mark = {along(0, -h), along(s, -h), along(s, h), along(0, h)};
    svg_.points("polygon", mark, cls);
    svg_.label(along(1.15 * s, 0), angle, size, along.anchor(), name, "label", "central");
  }

  // A directive (net class) flag: a stem with a dot, circle, diamond or box. It stands up from
  // its anchor at 0 and 180 degrees and to the left at 90 and 270; right justification turns
  // it down or right.
  void directive_flag(Node c, Pt p, int angle, double size) {
    const double k = size / 1.27, len = num(c.find("length").at(1), 2.54);
    bool flipped = c.find("effects").find("justify").has_atom("right");
    Pt dir = angle == 0 || angle == 180 ? Pt{0, flipped ? 1.0 : -1.0} : Pt{flipped ? 1.0 : -1.0, 0};
    Pt side{-dir.y, dir.x};
    auto at = [&](double along, double across = 0) {
      return Pt{p.x + dir.x * along + side.x * across, p.y + dir.y * along + side.y * across};
    };
    std::string_view shape = c.find("shape").at(1).text();
    if (shape == "round") {
      svg_.line(p, at(len - 0.508 * k), "label-shape");
      svg_.circle(at(len), 0.508 * k, "label-shape");
    } else if (shape == "diamond") {  // stem and mark in one stroke, as KiCad draws them
      double r = 0.508 * k, w = 1.016 * k;
      svg_.points("polyline",
                  {p, at(len - r), at(len, w), at(len + r), at(len, -w), at(len - r), p},
                  "label-shape");
    } else if (shape == "rectangle") {
      double r = 0.4064 * k, w = 0.8128 * k;
      svg_.points("polyline",
                  {p, at(len - r), at(len - r, w), at(len + r, w), at(len + r, -w), at(len - r, -w),
                   at(len - r), p},
                  "label-shape");
    } else {
      svg_.line(p, at(len - 0.3556 * k), "label-shape");
      svg_.circle(at(len), 0.3556 * k, "label-shape filled");
    }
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
    std::string_view net = net_at(p);
    svg_.text(net.empty() ? name : net);
    svg_.out += "\">\n";
    // Labels grow away from their anchor: 0 to the right, 180 to the left, 90 up, 270 down.
    if (kind == "global_label") {
      global_outline(p, angle, e.size, name, c.find("shape").at(1).text());
    } else if (kind == "hierarchical_label") {
      hierarchical_outline(p, angle, e.size, name, c.find("shape").at(1).text(), "label-shape");
    } else if (kind == "netclass_flag" || kind == "directive_label") {
      directive_flag(c, p, angle, e.size);
      for (Node f : c.children())
        if (f.head() == "property") field(f, nullptr);
    } else {
      // A local label sits on its wire, a little above it (left of it when vertical).
      Along along(p, angle);
      svg_.label(along(0, -0.275 * e.size), angle, e.size, along.anchor(), name, "label", "auto");
    }
    svg_.out += "</g>\n";
  }

  void free_text(Node c) {
    Node at = c.find("at");
    Effects e = effects(c);
    if (e.hidden) return;
    svg_.label(xy(at), angle_of(at), e.size, e.anchor, c.at(1).text(),
               std::string("note").append(e.face), e.baseline);
  }

  // A picture placed on the sheet (a logo): the file's PNG, centred on its point, sized by its
  // pixels, its resolution (300 per inch unless the picture says and KiCad heeds) and its scale.
  // Data that is not plain base64 of a PNG is left out, so nothing but the picture reaches the
  // page.
  void image(Node c) {
    std::string data;
    for (Node d : c.find("data").children())
      if (d.is_string() || (d.is_atom() && d.text() != "data")) data += d.text();
    constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
    if (data.size() < 32 || data.find_first_not_of(alphabet) != std::string::npos) return;
    std::string head = base64_prefix(data, std::size_t{64} << 10);
    auto be32 = [&](std::size_t at) {
      std::uint32_t v = 0;
      for (std::size_t i = at; i < at + 4 && at + 4 <= head.size(); ++i)
        v = (v << 8) | static_cast<unsigned char>(head[i]);
      return v;
    };
    if (head.size() < 24 || head.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 ||
        head.compare(12, 4, "IHDR") != 0)
      return;
    double px_w = be32(16), px_h = be32(20), ppi = 300;
    // The chunks before the pixels: pHYs gives the resolution in dots per metre, which KiCad
    // heeds in files of its version 8 and later.
    for (std::size_t at = 8; version_ >= 20231120 && at + 8 <= head.size();) {
      std::size_t length = be32(at);
      if (head.compare(at + 4, 4, "IDAT") == 0) break;
      if (head.compare(at + 4, 4, "pHYs") == 0 && at + 17 <= head.size() && head[at + 16] == 1 &&
          be32(at + 8) > 0)
        ppi = std::max(1.0, std::round(be32(at + 8) * 0.0254));  // KiCad keeps whole dots per inch
      if (length > head.size()) break;
      at += 12 + length;
    }
    double scale = num(c.find("scale").at(1), 1);
    double w = px_w * scale * 25.4 / ppi, h = px_h * scale * 25.4 / ppi;
    if (!(w > 0 && h > 0 && w < kMaxAbsMm && h < kMaxAbsMm)) return;
    Pt at = xy(c.find("at"));
    svg_.out += "<image x=\"";
    svg_.n(at.x - w / 2);
    svg_.out += "\" y=\"";
    svg_.n(at.y - h / 2);
    svg_.out += "\" width=\"";
    svg_.n(w);
    svg_.out += "\" height=\"";
    svg_.n(h);
    svg_.out += "\" preserveAspectRatio=\"none\" href=\"data:image/png;base64,";
    svg_.out += data;
    svg_.out += "\"/>\n";
  }

  // The first bytes that base64 text stands for (enough to read a PNG's header chunks).
  static std::string base64_prefix(std::string_view text, std::size_t bytes) {
    auto value = [](char ch) -> int {
      if (ch >= 'A' && ch <= 'Z') return ch - 'A';
      if (ch >= 'a' && ch <= 'z') return ch - 'a' + 26;
      if (ch >= '0' && ch <= '9') return ch - '0' + 52;
      return ch == '+' ? 62 : ch == '/' ? 63 : -1;
    };
    std::string out;
    unsigned bits = 0;
    int count = 0;
    for (char ch : text) {
      int v = value(ch);
      if (v < 0) break;
      bits = (bits << 6) | static_cast<unsigned>(v);
      if ((count += 6) >= 8) {
        count -= 8;
        out += static_cast<char>((bits >> count) & 0xFF);
        if (out.size() >= bytes) break;
      }
    }
    return out;
  }

  void text_box(Node c) {
    Pt p = xy(c.find("at"));
    Node size = c.find("size");
    double w = num(size.at(1)), h = num(size.at(2));
    svg_.points("polygon", {p, {p.x + w, p.y}, {p.x + w, p.y + h}, {p.x, p.y + h}}, "text-box",
                shape_css(c));
    Effects e = effects(c);
    // The text stands inside the margins (left, top, right, bottom), as justified.
    Node m = c.find("margins");
    double left = num(m.at(1), 0.9525), top = num(m.at(2), 0.9525);
    double right = num(m.at(3), 0.9525), bottom = num(m.at(4), 0.9525);
    double x = e.anchor == "start" ? p.x + left : e.anchor == "end" ? p.x + w - right : p.x + w / 2;
    double y = e.baseline == "hanging" ? p.y + top
               : e.baseline == "auto"  ? p.y + h - bottom
                                       : p.y + h / 2;
    svg_.label({x, y}, 0, e.size, e.anchor, c.at(1).text(), std::string("note").append(e.face),
               e.baseline);
  }

  void sheet(Node c) {
    Pt p = xy(c.find("at"));
    Node size = c.find("size");
    double w = num(size.at(1)), h = num(size.at(2));
    svg_.out += "<g class=\"sheet-box\" data-sheet=\"";
    svg_.text(c.find("uuid").at(1).text());
    svg_.out += "\">\n";
    svg_.points("polygon", {p, {p.x + w, p.y}, {p.x + w, p.y + h}, {p.x, p.y + h}}, "sheet",
                stroke_css(c) + css_colour(c.find("fill").find("color"), "fill"));
    int fields = 0;
    for (Node f : c.children()) {
      // KiCad shows the second field, the file, as "File: ...".
      if (f.head() == "property") field(f, nullptr, ++fields == 2 ? "File: " : "");
      if (f.head() != "pin") continue;
      Node at = f.find("at");
      Pt q = xy(at);
      int a = angle_of(at);
      Effects e = effects(f);
      svg_.out += "<g class=\"sheet-pin\" data-net=\"";
      std::string_view net = net_at(q);
      svg_.text(net.empty() ? f.at(1).text() : net);
      svg_.out += "\">";
      // Drawn as a hierarchical label growing into the box, its arrow turned: what the sheet
      // takes in points into it.
      std::string_view shape = f.at(2).text();
      if (shape == "input")
        shape = "output";
      else if (shape == "output")
        shape = "input";
      hierarchical_outline(q, (a + 180) % 360, e.size, f.at(1).text(), shape, "sheet-pin-shape");
      svg_.out += "</g>\n";
    }
    svg_.out += "</g>\n";
  }

  // A visible field at its own place; the symbol's rotation turns it a quarter when odd.
  void field(Node f, const Placement* place, std::string_view prefix = {}) {
    Effects e = effects(f);
    std::string value(f.at(2).text());
    if (e.hidden || value.empty()) return;
    value.insert(0, prefix);
    Node at = f.find("at");
    int angle = upright(place, angle_of(at), e);
    svg_.out += "<g class=\"field\" data-field=\"";
    svg_.text(f.at(1).text());
    svg_.out += "\">";
    svg_.label(xy(at), angle, e.size, e.anchor, value, std::string("field").append(e.face),
               e.baseline);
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
    // A symbol without a uuid (hand-written files) keeps its own naming: the context cannot
    // tell such symbols apart.
    const std::string_view uuid = sym.find("uuid").at(1).text();
    if (context_ && !uuid.empty()) {
      auto placed = context_->symbols.find(std::string(uuid));
      if (placed != context_->symbols.end()) {
        ref = placed->second.reference;
        unit = placed->second.unit;
      }
    }
    drawing_.symbols.push_back({std::string(ref), place.at.x, place.at.y});

    bool dnp = sym.find("dnp").at(1).text() == "yes";
    svg_.out += "<g class=\"symbol\" data-ref=\"";
    svg_.text(ref);
    svg_.out += "\" data-unit=\"";
    svg_.out += std::to_string(unit);
    svg_.out += dnp ? "\" data-dnp=\"yes\">\n" : "\">\n";
    Svg::Bounds extent;
    svg_.bounds = &extent;
    std::string shown_ref(ref);
    auto it = library_.find(std::string(lib_name));
    if (it != library_.end()) {
      if (unit_count(it->second) > 1) shown_ref += unit_letters(unit);
      Node lib = it->second;
      PinText pin_text;
      Node names = lib.find("pin_names");
      pin_text.name_offset = names.find("offset") ? num(names.find("offset").at(1)) : 0.508;
      pin_text.names_hidden = hidden_flag(names);
      pin_text.numbers_hidden = hidden_flag(lib.find("pin_numbers"));
      std::string lib_base(lib.at(1).text());
      std::size_t colon = lib_base.find(':');
      if (colon != std::string::npos) lib_base.erase(0, colon + 1);
      // Filled backgrounds first, as KiCad paints them: no pin or text of another unit's
      // drawing hides under them.
      for (bool backgrounds : {true, false})
        for (Node part : lib.children()) {
          if (part.head() != "symbol") continue;
          auto [pu, ps] = unit_and_style(part.at(1).text());
          if (pu < 0 || ps < 0) continue;
          if ((pu != 0 && pu != unit) || (ps != 0 && ps != body)) continue;
          for (Node g : part.children())
            if ((fill_class(g) == "body background") == backgrounds) graphic(g, place, pin_text);
        }
    } else {
      stand_in(sym, place.at);
    }
    svg_.bounds = nullptr;
    // A part not to be fitted is crossed out, as KiCad marks it.
    if (dnp && !extent.empty()) {
      svg_.line(extent.lo, extent.hi, "dnp-mark");
      svg_.line({extent.lo.x, extent.hi.y}, {extent.hi.x, extent.lo.y}, "dnp-mark");
    }
    for (Node f : sym.children())
      if (f.head() == "property") {
        if (f.at(1).text() == "Reference" && !ref.empty()) {
          reference_field(f, shown_ref, place);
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

  // Units are named <name>_<unit>_<style>; 0 means common to all.
  static std::pair<int, int> unit_and_style(std::string_view name) {
    auto parse_int = [](std::string_view s) {
      int v = -1;
      std::from_chars(s.data(), s.data() + s.size(), v);
      return v;
    };
    std::size_t b = name.rfind('_');
    if (b == std::string_view::npos || b == 0) return {-1, -1};
    std::size_t u = name.rfind('_', b - 1);
    if (u == std::string_view::npos) return {-1, -1};
    return {parse_int(name.substr(u + 1, b - u - 1)), parse_int(name.substr(b + 1))};
  }

  static int unit_count(Node lib) {
    int units = 0;
    for (Node part : lib.children())
      if (part.head() == "symbol") units = std::max(units, unit_and_style(part.at(1).text()).first);
    return units;
  }

  // The letters KiCad appends to the reference of a part of several units: A..Z, AA, AB, ...
  static std::string unit_letters(int unit) {
    std::string letters;
    for (int u = unit; u > 0; u = (u - 1) / 26)
      letters.insert(letters.begin(), char('A' + (u - 1) % 26));
    return letters;
  }

  // How a field reads on the sheet: its angle turned and mirrored with its symbol, then kept
  // upright (0 or 90) the way KiCad keeps it, its justification following so the text covers
  // the same place.
  static int upright(const Placement* place, int angle, Effects& e) {
    int reading = angle, up = angle + 90;
    if (place) {
      reading += place->rotation, up += place->rotation;
      if (place->mirror == 'x') reading = -reading, up = -up;
      if (place->mirror == 'y') reading = 180 - reading, up = 180 - up;
    }
    auto norm = [](int a) { return ((a % 360) + 360) % 360; };
    reading = norm(reading), up = norm(up);
    if (reading == 180 || reading == 270) {
      reading = (reading + 180) % 360;
      e.anchor = e.anchor == "start" ? "end" : e.anchor == "end" ? "start" : e.anchor;
    }
    if (up != (reading + 90) % 360)
      e.baseline = e.baseline == "hanging" ? "auto" : e.baseline == "auto" ? "hanging" : e.baseline;
    return reading;
  }

  void reference_field(Node f, std::string_view ref, const Placement& place) {
    Effects e = effects(f);
    if (e.hidden) return;
    Node at = f.find("at");
    int angle = upright(&place, angle_of(at), e);
    svg_.out += "<g class=\"field\" data-field=\"Reference\">";
    svg_.label(xy(at), angle, e.size, e.anchor, ref, std::string("field").append(e.face),
               e.baseline);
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
      if (p.size() >= 2) svg_.points("polyline", p, fill_class(g), shape_css(g));
    } else if (head == "rectangle") {
      Pt a = place.apply(xy(g.find("start"))), b = place.apply(xy(g.find("end")));
      svg_.points("polygon", {a, {b.x, a.y}, b, {a.x, b.y}}, fill_class(g), shape_css(g));
    } else if (head == "circle") {
      svg_.circle(place.apply(xy(g.find("center"))), num(g.find("radius").at(1)), fill_class(g),
                  shape_css(g));
    } else if (head == "arc") {
      arc(g, place);
    } else if (head == "bezier") {
      std::vector<Pt> p = pts(g, &place);
      if (p.size() != 4) return;
      for (Pt q : p) svg_.grow(q);
      svg_.out += "<path class=\"";
      svg_.out += fill_class(g);
      svg_.style(shape_css(g));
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

  // Files of KiCad 6's pre-releases give an arc by centre, radius and angles, not by a point
  // on it: the arc runs through the angle halfway between the two.
  static Pt old_arc_mid(Node g) {
    Node radius = g.find("radius");
    Pt c = xy(radius.find("at"));
    double r = num(radius.find("length").at(1));
    Node angles = radius.find("angles");
    double mid = (num(angles.at(1)) + num(angles.at(2))) / 2 * kPi / 180;
    return {c.x + r * std::cos(mid), c.y + r * std::sin(mid)};
  }

  void arc(Node g, const Placement& place) {
    Pt s = place.apply(xy(g.find("start")));
    Pt m = place.apply(g.find("mid") ? xy(g.find("mid")) : old_arc_mid(g));
    Pt e = place.apply(xy(g.find("end")));
    svg_.grow(s), svg_.grow(m), svg_.grow(e);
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
    svg_.style(shape_css(g));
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
    svg_.out += '"';
    net_attribute(net_at(tip));
    svg_.out += ">";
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

  // The net at a connection point, "" when the context names none.
  std::string_view net_at(Pt p) const {
    if (!context_) return {};
    auto it = context_->nets.find({std::llround(p.x * 10000.0), std::llround(p.y * 10000.0)});
    return it == context_->nets.end() ? std::string_view() : std::string_view(it->second);
  }

  void net_attribute(std::string_view net) {
    if (net.empty()) return;
    svg_.out += " data-net=\"";
    svg_.text(net);
    svg_.out += '"';
  }

  std::string_view instance_path_;
  const SymbolInstances* root_instances_;
  double label_ratio_;
  long version_ = 0;  // of the file format, a date: 20211123 is KiCad 6
  double junction_diameter_;
  const SheetContext* context_;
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

SheetDrawing draw(std::string_view sheet_text, const SheetOptions& options) {
  Document doc = parse_sheet(sheet_text);
  return Renderer(options).run(doc.root());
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
  return draw(sheet_text, {instance_path, nullptr, {}}).svg;
}

std::string render_sheet_svg(std::string_view sheet_text, std::string_view instance_path,
                             const SymbolInstances& root_instances) {
  return draw(sheet_text, {instance_path, &root_instances, {}}).svg;
}

SheetDrawing draw_sheet(std::string_view sheet_text, std::string_view instance_path) {
  return draw(sheet_text, {instance_path, nullptr, {}});
}

SheetDrawing draw_sheet(std::string_view sheet_text, const SheetOptions& options) {
  return draw(sheet_text, options);
}

ProjectSettings read_project_settings(std::string_view text) {
  // Numbers under keys that occur once in the file: a scan, not a JSON reader.
  auto number = [&](std::string_view key, double lo, double hi) -> std::optional<double> {
    std::size_t at = text.find(key);
    if (at == std::string_view::npos) return std::nullopt;
    at = text.find_first_not_of(" \t\r\n:", at + key.size());
    if (at == std::string_view::npos) return std::nullopt;
    double v = 0;
    auto [end, ec] = std::from_chars(text.data() + at, text.data() + text.size(), v);
    if (ec != std::errc() || !std::isfinite(v) || v < lo || v > hi) return std::nullopt;
    return v;
  };
  ProjectSettings settings;
  if (auto r = number("\"label_size_ratio\"", 0, 2)) settings.label_size_ratio = *r;
  if (auto mils = number("\"default_junction_size\"", 1, 1000))
    settings.junction_diameter = *mils * 0.0254;
  return settings;
}

}  // namespace murdal::drawing
