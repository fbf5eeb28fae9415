// Draws one sheet of a KiCad 6+ schematic as SVG, in millimetres on the sheet's own
// coordinates (y down): symbol bodies from the file's `lib_symbols` placed with each
// symbol's position, rotation and mirroring, pins with their names and numbers, wires,
// buses, bus entries, junctions, no-connect marks, labels, sheet boxes with their pins,
// texts, visible fields and the page frame. Symbols carry `data-ref`, labels `data-net`,
// so a page can light them.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace murdal::drawing {

class DrawingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What a KiCad 6 root file's `symbol_instances` says of each placed symbol of the whole
// hierarchy, keyed "/<sheet uuid>/.../<symbol uuid>" (later files keep this on each symbol).
struct SymbolInstance {
  std::string reference;
  int unit = 1;
};
using SymbolInstances = std::unordered_map<std::string, SymbolInstance>;

// Reads the `symbol_instances` of a root file (empty when it has none). Throws DrawingError
// as render_sheet_svg does.
SymbolInstances read_symbol_instances(std::string_view root_text);

// `instance_path` picks the references and units of a sheet placed more than once
// ("/<root uuid>/<sheet uuid>/..."); empty takes the first each symbol names. Throws DrawingError
// for text that is not a KiCad schematic or exceeds the readers' limits.
std::string render_sheet_svg(std::string_view sheet_text, std::string_view instance_path = {});
// The same for a sheet of a KiCad 6 hierarchy, whose references and units the root keeps.
std::string render_sheet_svg(std::string_view sheet_text, std::string_view instance_path,
                             const SymbolInstances& root_instances);

// A symbol's anchor on the drawing, in sheet millimetres.
struct PlacedSymbol {
  std::string reference;
  double x = 0, y = 0;
};

// The drawing with what a page needs to frame a part of it: the page size and
// where each symbol is placed, in file order.
struct SheetDrawing {
  std::string svg;
  double width = 0, height = 0;
  std::vector<PlacedSymbol> symbols;
};

// The same drawing as render_sheet_svg, with the page size and the symbols' places.
SheetDrawing draw_sheet(std::string_view sheet_text, std::string_view instance_path = {});

// What the project file (.kicad_pro) says of how the schematic is drawn: the margin around a
// global label's text, as a share of the text size, and the size of a junction dot that the
// file leaves at 0.
struct ProjectSettings {
  double label_size_ratio = 0.375;
  double junction_diameter = 0.9144;  // mm
};
// Reads them from the project file's text; what it lacks or cannot be read keeps the default.
ProjectSettings read_project_settings(std::string_view kicad_pro_text);

// What the schematic's connectivity says of one sheet instance: how it names and which unit
// it places of each symbol, and the net at each connection point.
struct SheetContext {
  SymbolInstances symbols;  // by the symbol's uuid
  // Connection points in counts of 0.0001 mm (rounded to nearest) to net names.
  std::map<std::pair<std::int64_t, std::int64_t>, std::string> nets;
};

// One sheet instance with everything the file alone does not say.
struct SheetOptions {
  std::string_view instance_path;
  const SymbolInstances* root_instances = nullptr;  // a KiCad 6 hierarchy's references
  ProjectSettings project;
  // With it, its references and units win, and wires, junctions, pins, labels and sheet pins
  // whose connection point lies on a net carry that net's name as `data-net`.
  const SheetContext* context = nullptr;
};
SheetDrawing draw_sheet(std::string_view sheet_text, const SheetOptions& options);

}  // namespace murdal::drawing
