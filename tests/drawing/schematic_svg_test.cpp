#include "drawing/schematic_svg.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

using murdal::drawing::DrawingError;
using murdal::drawing::render_sheet_svg;

std::string fixture() {
  std::ifstream in(std::string(MURDAL_TEST_DIR) + "/drawing/fixtures/small.kicad_sch");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The part of the drawing that belongs to one symbol.
std::string symbol_group(const std::string& svg, const std::string& ref) {
  std::size_t start = svg.find("<g class=\"symbol\" data-ref=\"" + ref + "\"");
  if (start == std::string::npos) return {};
  std::size_t next = svg.find("\n<g class=\"symbol\"", start + 1);
  return svg.substr(start, (next == std::string::npos ? svg.size() : next) - start);
}

TEST(SchematicSvg, PlacesLibraryGeometryWithEachInstanceTransform) {
  std::string svg = render_sheet_svg(fixture());
  struct Case {
    std::string ref;
    std::string expected;
  };
  // Pin ends worked out by hand: library y up, sheet y down, rotation counter-clockwise.
  const Case cases[] = {
      {"R1", "x1=\"100\" y1=\"46.19\" x2=\"100\" y2=\"47.46\""},  // at 0
      {"R1", "x1=\"100\" y1=\"53.81\" x2=\"100\" y2=\"52.54\""},
      {"R1", "points=\"98.984,47.46 101.016,47.46 101.016,52.54 98.984,52.54\""},
      {"R2", "x1=\"56.19\" y1=\"50\" x2=\"57.46\" y2=\"50\""},  // turned 90: pin 1 to the left
      {"R2", "x1=\"63.81\" y1=\"50\" x2=\"62.54\" y2=\"50\""},
      {"R3", "x1=\"140\" y1=\"53.81\" x2=\"140\" y2=\"52.54\""},       // mirrored x: pin 1 below
      {"U1", "<circle class=\"body\" cx=\"40\" cy=\"80\" r=\"3\"/>"},  // unit 2 only
  };
  for (const Case& c : cases) {
    std::string group = symbol_group(svg, c.ref);
    ASSERT_FALSE(group.empty()) << c.ref;
    EXPECT_NE(group.find(c.expected), std::string::npos) << c.ref << ": " << c.expected;
  }
  EXPECT_EQ(symbol_group(svg, "U1").find("polyline"), std::string::npos) << "unit 1 drawn";
  // Hidden pin numbers, visible value, hidden footprint.
  EXPECT_EQ(symbol_group(svg, "R1").find("pin-number"), std::string::npos);
  EXPECT_NE(symbol_group(svg, "R1").find(">10k</text>"), std::string::npos);
  EXPECT_EQ(svg.find("R_0603"), std::string::npos);
}

TEST(SchematicSvg, DrawsConnectivityElementsWithTheirNets) {
  std::string svg = render_sheet_svg(fixture());
  const char* expected[] = {
      "<polyline class=\"wire\" points=\"100,46.19 100,40\"/>",
      "<polyline class=\"bus\" points=\"10.16,20.32 30.48,20.32\"/>",
      "<circle class=\"junction\" cx=\"100\" cy=\"40\" r=\"0.4572\"/>",
      "<line class=\"nc\" x1=\"119.3904\" y1=\"59.3904\" x2=\"120.6096\" y2=\"60.6096\"/>",
      "<g class=\"label\" data-net=\"SIG &amp; DATA\">",
      "<g class=\"global_label\" data-net=\"VBUS\">",
      "<g class=\"hierarchical_label\" data-net=\"RX\">",
      "<g class=\"sheet-box\" data-sheet=\"sh1\">",
      "<polygon class=\"sheet\" points=\"150,100 170,100 170,110 150,110\"/>",
      "<g class=\"sheet-pin\" data-net=\"EN\">",
      ">Power</text>",
      "width=\"297mm\" height=\"210mm\" viewBox=\"0 0 297 210\"",
      // Shapes on the sheet itself keep the sheet's coordinates; the arc bends through mid.
      "<polygon class=\"body\" points=\"10,150 30,150 30,160 10,160\"/>",
      "<path class=\"body\" d=\"M50,150 A5,5 0 0,1 60,150\"/>",
  };
  for (const char* e : expected) EXPECT_NE(svg.find(e), std::string::npos) << e;
}

TEST(SchematicSvg, TakesTheReferenceOfTheAskedInstance) {
  EXPECT_NE(render_sheet_svg(fixture()).find("data-ref=\"R1\""), std::string::npos);
  std::string other = render_sheet_svg(fixture(), "/other");
  EXPECT_NE(other.find("data-ref=\"R7\""), std::string::npos);
  EXPECT_NE(other.find(">R7</text>"), std::string::npos);
}

TEST(SchematicSvg, TakesReferenceAndUnitOfAKicad6InstanceFromTheRoot) {
  // (KiCad 7 and later keep them on the symbol: the geometry fixture's sheet placed twice.)
  // KiCad 6 keeps them in the root's table, keyed without the root's uuid.
  const std::string sheet =
      "(kicad_sch (version 20211123) (uuid \"child\") (lib_symbols)"
      " (symbol (lib_id \"x:U\") (at 0 0 0) (uuid \"s9\")"
      " (property \"Reference\" \"U?\" (at 0 0 0))))";
  const std::string root =
      "(kicad_sch (version 20211123) (uuid \"root\") (lib_symbols)"
      " (symbol_instances (path \"/sheetA/s9\" (reference \"U9\") (unit 2))"
      " (path \"/sheetB/s9\" (reference \"U10\") (unit 1))))";
  murdal::drawing::SymbolInstances table = murdal::drawing::read_symbol_instances(root);
  struct Case {
    std::string instance, expected;
  };
  const Case cases[] = {{"/root/sheetA", "data-ref=\"U9\" data-unit=\"2\""},
                        {"/root/sheetB", "data-ref=\"U10\" data-unit=\"1\""},
                        {"/root/sheetC", "data-ref=\"U?\" data-unit=\"1\""}};
  for (const Case& c : cases)
    EXPECT_NE(render_sheet_svg(sheet, c.instance, table).find(c.expected), std::string::npos)
        << c.instance;
}

TEST(SchematicSvg, DrawsWhatTheFileSaysOfStrokesFillsAndMarks) {
  const std::string lib =
      "(lib_symbols (symbol \"x:A\" (symbol \"A_1_1\""
      " (rectangle (start -1 -1) (end 1 1) (stroke (width 0)) (fill (type color) (color 0 255 0 "
      "0.5)))"
      " (arc (start -2 0) (end 2 0) (radius (at 0 0) (length 2) (angles 180 0)))))"
      " (symbol \"x:B\" (symbol \"B_1_1\" (circle (center 0 0) (radius 1)))"
      " (symbol \"B_2_1\" (circle (center 0 0) (radius 2)))))";
  auto sheet = [&](const std::string& items) {
    return "(kicad_sch (version 20231120) (uuid \"r\") (paper \"A4\")"
           " (title_block (title \"Board\") (rev \"C\")) " +
           lib + " " + items + ")";
  };
  struct Case {
    std::string items, expected;
  };
  const Case cases[] = {
      {"(wire (pts (xy 0 0) (xy 10 0)) (stroke (width 0.5) (type dash) (color 255 0 0 1)))",
       "class=\"wire\" style=\"stroke:#ff0000;stroke-width:0.5;stroke-dasharray:5.5 2;\""},
      {"(junction (at 5 5) (diameter 0) (color 0 0 255 1))",
       "class=\"junction\" style=\"fill:#0000ff;\""},
      // A fill colour of the library's own; an arc given by centre and angles (older files).
      {"(symbol (lib_id \"x:A\") (at 100 100 0) (uuid \"a\"))", "fill:#00ff00;fill-opacity:0.5;"},
      {"(symbol (lib_id \"x:A\") (at 100 100 0) (uuid \"a\"))", "d=\"M98,100 A2,2 0 0,1 102,100\""},
      // A part not fitted is dimmed and crossed out; a part of several units shows its letter.
      {"(symbol (lib_id \"x:A\") (at 100 100 0) (dnp yes) (uuid \"a\"))", "data-dnp=\"yes\""},
      {"(symbol (lib_id \"x:A\") (at 100 100 0) (dnp yes) (uuid \"a\"))",
       "<line class=\"dnp-mark\" x1=\"98\" y1=\"98\" x2=\"102\" y2=\"101\"/>"},
      {"(symbol (lib_id \"x:B\") (at 100 100 0) (unit 2) (uuid \"b\")"
       " (property \"Reference\" \"U3\" (at 100 95 0)))",
       ">U3B</text>"},
      // A field keeps reading left to right on a part turned half round: its justification
      // turns with it.
      {"(symbol (lib_id \"x:A\") (at 100 100 180) (uuid \"a\")"
       " (property \"Value\" \"10k\" (at 103 100 0) (effects (justify left))))",
       "x=\"103\" y=\"100.635\" font-size=\"1.6933\" text-anchor=\"end\""},
      // Lines of a text over its bottom point, as KiCad stacks them; a closing newline adds none.
      {"(text \"A\\nB\" (at 10 20 0) (effects (font (size 1.27 1.27)) (justify left bottom)))",
       "x=\"10\" y=\"19.7498\" font-size=\"1.6933\" text-anchor=\"start\" textLength=\"1.27\""},
      {"(text \"A\\n\" (at 10 20 0) (effects (font (size 1.27 1.27)) (justify left bottom)))",
       "x=\"10\" y=\"20\" font-size=\"1.6933\" text-anchor=\"start\" textLength=\"1.0886\""},
      {"", ">Title: Board</text>"},
      {"", ">Rev: C</text>"},
  };
  for (const Case& c : cases)
    EXPECT_NE(render_sheet_svg(sheet(c.items)).find(c.expected), std::string::npos)
        << c.items << " -> " << c.expected;
}

TEST(SchematicSvg, TakesLabelMarginAndJunctionSizeFromTheProjectFile) {
  using murdal::drawing::read_project_settings;
  struct Case {
    std::string project;
    double ratio, junction;
  };
  const Case cases[] = {
      {R"({"drawing": {"default_junction_size": 40.0, "label_size_ratio": 0.3}})", 0.3, 1.016},
      {R"({"schematic": {}})", 0.375, 0.9144},
      {R"({"label_size_ratio": "big", "default_junction_size": -3})", 0.375, 0.9144},
      {R"({"label_size_ratio": 1e9})", 0.375, 0.9144}};
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(read_project_settings(c.project).label_size_ratio, c.ratio) << c.project;
    EXPECT_NEAR(read_project_settings(c.project).junction_diameter, c.junction, 1e-9) << c.project;
  }
  // A passive global label of 1.27 mm text: its outline is the text's width and two margins
  // (3.6927 mm long with the default margin, as KiCad draws "AB").
  const std::string sheet =
      "(kicad_sch (version 20231120) (uuid \"r\") (lib_symbols)"
      " (global_label \"AB\" (shape passive) (at 10 10 0) (effects (font (size 1.27 1.27)))))";
  murdal::drawing::SheetOptions options;
  options.project.label_size_ratio = 0.3;
  EXPECT_NE(
      murdal::drawing::draw_sheet(sheet, options).svg.find("10,10 10,11.1748 13.5022,11.1748"),
      std::string::npos);
  EXPECT_NE(render_sheet_svg(sheet).find("10,10 10,11.27 13.6927,11.27"), std::string::npos);
}

TEST(SchematicSvg, PlacesPicturesSizedAsKicadSizesThem) {
  // Two by one pixels at 96 dots per inch (its pHYs chunk), which KiCad heeds from its
  // version 8 files on; older files take 300 dots per inch.
  const std::string png =
      "iVBORw0KGgoAAAANSUhEUgAAAAIAAAABCAAAAADRSSBWAAAACXBIWXMAAA7EAAAOxAGVKw4bAAAAC0lEQVR4nGNg+"
      "A8AAQIBAEK+vGgAAAAASUVORK5CYII=";
  auto sheet = [&](const std::string& version, const std::string& data) {
    return "(kicad_sch (version " + version + ") (uuid \"r\") (lib_symbols)" +
           " (image (at 50 50) (scale 2) (uuid \"i\") (data \"" + data + "\")))";
  };
  struct Case {
    std::string version, data, expected;
  };
  const Case cases[] = {
      {"20231120", png, "<image x=\"49.4708\" y=\"49.7354\" width=\"1.0583\" height=\"0.5292\""},
      {"20211123", png, "<image x=\"49.8307\" y=\"49.9153\" width=\"0.3387\" height=\"0.1693\""},
      // Anything but base64 of a PNG draws nothing, so no markup can ride along.
      {"20231120", png + "\\\"/><script>", ""},
      {"20231120", "R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7", ""},
      // A PNG that claims two thousand million pixels across is no picture to place.
      {"20211123",
       "iVBORw0KGgoAAAANSUhEUoAAAAIAAAABCAAAAABxIwVBAAAACXBIWXP/////AAAOxAFWm8K1AAAAC0lEQVR4nGNg+"
       "A8AAQIBAEK+vGgAAAAASUVORK5CYII=",
       ""},
  };
  for (const Case& c : cases) {
    std::string svg = render_sheet_svg(sheet(c.version, c.data));
    if (c.expected.empty())
      EXPECT_EQ(svg.find("<image"), std::string::npos) << c.data;
    else
      EXPECT_NE(svg.find(c.expected), std::string::npos) << c.version;
  }
}

TEST(SchematicSvg, RefusesWhatIsNotASchematic) {
  const std::string cases[] = {"", "(kicad_pcb (version 1))", "(kicad_sch (paper \"A4\"",
                               std::string(300, '(') + std::string(300, ')')};
  for (const std::string& c : cases) EXPECT_THROW(render_sheet_svg(c), DrawingError) << c;
}

}  // namespace

namespace {

// Files that give each pin's place on the sheet but no library drawing still show the part.
TEST(SchematicSvg, DrawsAStandInWhereTheLibraryDrawingIsMissing) {
  const std::string sheet =
      "(kicad_sch (version 20211123) (paper \"A4\")\n"
      "  (symbol (lib_id \"Device:C\") (at 100 45 0) (unit 1)\n"
      "    (property \"Reference\" \"C1\" (id 0) (at 102 45 0))\n"
      "    (pin \"1\" (at 100 49 90)) (pin \"2\" (at 100 40 270))))\n";
  murdal::drawing::SheetDrawing d = murdal::drawing::draw_sheet(sheet);
  EXPECT_NE(d.svg.find("<polygon class=\"body stand-in\" points=\"97.46,40 102.54,40 "
                       "102.54,49 97.46,49\"/>"),
            std::string::npos)
      << d.svg;
  EXPECT_NE(d.svg.find("<g class=\"pin\" data-pin=\"2\">"), std::string::npos);
  ASSERT_EQ(d.symbols.size(), 1u);
  EXPECT_EQ(d.symbols[0].reference, "C1");
  EXPECT_DOUBLE_EQ(d.symbols[0].x, 100);
  EXPECT_DOUBLE_EQ(d.symbols[0].y, 45);
  EXPECT_DOUBLE_EQ(d.width, 297);
  EXPECT_DOUBLE_EQ(d.height, 210);
}

}  // namespace
