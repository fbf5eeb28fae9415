// Fuzz target for the sheet drawing: any text is drawn as one sheet, with the KiCad 6 table
// of references read from the same text and the project settings read from it too. Any
// outcome but an SVG or DrawingError is a finding.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "drawing/schematic_svg.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  murdal::drawing::ProjectSettings project = murdal::drawing::read_project_settings(input);
  try {
    murdal::drawing::SymbolInstances table = murdal::drawing::read_symbol_instances(input);
    murdal::drawing::SheetOptions options;
    options.instance_path = "/r/s";
    options.root_instances = &table;
    options.project = project;
    murdal::drawing::draw_sheet(input, options);
  } catch (const murdal::drawing::DrawingError&) {
  }
  return 0;
}
