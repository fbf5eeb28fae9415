// Draws every sheet instance of a KiCad schematic as SVG into a folder, one file per instance
// named as KiCad's own SVG export names them (<root>.svg, <root>-<sheet>-<sub sheet>.svg), so
// bench/schematic_geometry.py can lay the two drawings side by side. Prints one line per
// instance: the file written, the instance path and the sheet file, tab-separated. The project
// file beside the root (.kicad_pro), when there is one, gives the label proportions.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "adapters/sexpr.hpp"
#include "drawing/schematic_svg.hpp"

namespace {

namespace fs = std::filesystem;
using murdal::adapters::sexpr::Document;
using murdal::adapters::sexpr::Node;

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A sheet's name and file: the English keys of either generation, else the first two fields.
std::pair<std::string, std::string> sheet_name_and_file(Node sheet) {
  std::vector<Node> fields;
  std::string name, file;
  for (Node f : sheet.children()) {
    if (f.head() != "property") continue;
    fields.push_back(f);
    std::string_view key = f.at(1).text();
    if (key == "Sheetname" || key == "Sheet name") name = f.at(2).text();
    if (key == "Sheetfile" || key == "Sheet file") file = f.at(2).text();
  }
  if (name.empty() && !fields.empty()) name = fields[0].at(2).text();
  if (file.empty() && fields.size() > 1) file = fields[1].at(2).text();
  return {name, file};
}

struct Walk {
  fs::path out_dir;
  std::string stem;
  const murdal::drawing::SymbolInstances* table = nullptr;
  murdal::drawing::ProjectSettings project;
  std::vector<fs::path> ancestry;

  void sheet(const fs::path& file, const std::string& path, const std::string& svg_name) {
    fs::path canonical = fs::weakly_canonical(file);
    for (const fs::path& a : ancestry)
      if (a == canonical) throw std::runtime_error("sheet recursion at " + file.string());
    std::string text = read(file);
    std::string svg = murdal::drawing::draw_sheet(text, {path, table, project}).svg;
    std::ofstream(out_dir / (svg_name + ".svg"), std::ios::binary) << svg;
    std::cout << svg_name << ".svg\t" << path << '\t' << file.string() << '\n';
    Document doc = Document::parse_view(text);
    ancestry.push_back(canonical);
    for (Node c : doc.root().children()) {
      if (c.head() != "sheet") continue;
      auto [name, child] = sheet_name_and_file(c);
      if (child.empty()) continue;
      std::replace(name.begin(), name.end(), '/', '_');  // as KiCad names the file
      sheet(file.parent_path() / child, path + "/" + std::string(c.find("uuid").at(1).text()),
            svg_name + "-" + name);
    }
    ancestry.pop_back();
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: schematic_svg_tool ROOT.kicad_sch OUTPUT_DIR\n";
    return 2;
  }
  try {
    fs::path root = argv[1];
    std::string root_text = read(root);
    murdal::drawing::SymbolInstances table = murdal::drawing::read_symbol_instances(root_text);
    Document doc = Document::parse_view(root_text);
    Walk walk{argv[2], root.stem().string(), &table, {}, {}};
    // The project file beside the root says how labels are drawn.
    fs::path project = fs::path(root).replace_extension(".kicad_pro");
    if (fs::exists(project)) walk.project = murdal::drawing::read_project_settings(read(project));
    fs::create_directories(walk.out_dir);
    walk.sheet(root, "/" + std::string(doc.root().find("uuid").at(1).text()), walk.stem);
  } catch (const std::exception& e) {
    std::cerr << "error: " << e.what() << '\n';
    return 1;
  }
}
