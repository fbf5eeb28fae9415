/*
 * Reads a project's configured schematic and FMEA workbook to list the sheet hierarchy, draw one
 * sheet as SVG, or name the components an FMEA row links. The three query methods each run inside
 * confined(), which keeps reading within the project folder and turns reader errors into service
 * errors. Configuration and input files are read again on every call, since the object holds
 * nothing but the root path. For a drawing, connectivity from the reader and settings from the
 * project file are joined with the sheet's text just before it is drawn.
 */
#include "services/schematic_service.hpp"

#include <utility>

#include "adapters/fmea.hpp"
#include "adapters/kicad_schematic.hpp"
#include "adapters/netlist.hpp"
#include "config/loader.hpp"
#include "drawing/schematic_svg.hpp"
#include "platform/input_file.hpp"
#include "platform/unicode.hpp"
#include "services/errors.hpp"

namespace murdal::services {
namespace {

namespace fs = std::filesystem;

// Size limits handed to read_bytes: 64 << 20 is 67,108,864 bytes for a sheet, 8 << 20 is 8,388,608
// for a project file.
constexpr std::size_t kMaxSheetBytes = std::size_t{64} << 20;
constexpr std::size_t kMaxProjectBytes = std::size_t{8} << 20;

std::string relative_to(const fs::path& file, const fs::path& root) {
  // The error_code overload reports a failure without throwing; on an error or an empty result the
  // path is given as it came in.
  std::error_code ec;
  fs::path rel = fs::relative(file, root, ec);
  return (ec || rel.empty() ? file : rel).generic_string();
}

// The configured schematic of the project; only a KiCad schematic can be drawn.
fs::path configured_schematic(const fs::path& root) {
  const config::Config config = config::load_config(root / ".murdal.yml");
  const fs::path file = config::resolve_inputs(root, config.inputs).netlist;
  if (file.empty()) throw NotFoundError("No schematic is configured for this project");
  if (!adapters::is_schematic_path(file))
    throw NotFoundError("The configured schematic is not a KiCad schematic: " +
                        relative_to(file, root));
  return file;
}

// "/uuid/uuid/" and "/uuid/uuid" name one sheet.
std::string normalised(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // The size test above keeps the root "/" whole: "/a/b//" becomes "/a/b", while an empty path
  // stays empty and does not turn into the root.
  return path;
}

// Runs a reading confined to the project folder; the readers' refusals become the
// service's errors.
template <typename Work>
auto confined(const fs::path& root, Work&& work) -> decltype(work()) {
  // Must stay in scope while work() runs, so it is declared outside the try block and ends only
  // when this function is left.
  input_file::Confinement confinement(root);
  try {
    return work();
  } catch (const input_file::OutsideProjectError& e) {
    // Unqualified, this is the service's own class, not the reader's class of the same name caught
    // above.
    throw OutsideProjectError(e.what());
  } catch (const adapters::NetlistParseError& e) {
    throw InvalidArgumentError(e.what());
  } catch (const drawing::DrawingError& e) {
    throw InvalidArgumentError(e.what());
  } catch (const adapters::FmeaParseError& e) {
    throw InvalidArgumentError(e.what());
  }
}

Json text_list(const std::vector<std::string>& items) {
  Json list = Json::array();
  for (const std::string& item : items) list.push_back(item);
  return list;
}

std::string sheet_text(const fs::path& file) {
  std::string bytes = input_file::read_bytes(file, kMaxSheetBytes);
  if (unicode::is_valid_utf8(bytes)) return bytes;
  // Latin-1 gives every byte a character, so text that is not UTF-8 can still be drawn: byte B5
  // becomes C2 B5, the micro sign.
  return unicode::latin1_to_utf8(bytes);
}

// How the project file beside the root sheet says labels and junctions are drawn; a project
// without one, or one that cannot be read, is drawn with KiCad's defaults.
drawing::ProjectSettings project_settings(const fs::path& root_sheet) {
  fs::path pro = root_sheet;
  pro.replace_extension(".kicad_pro");
  std::error_code ec;
  if (!fs::is_regular_file(pro, ec)) return {};
  try {
    return drawing::read_project_settings(input_file::read_bytes(pro, kMaxProjectBytes));
  } catch (const input_file::OutsideProjectError&) {
    // Has to come before the general handler, which would otherwise swallow the refusal and draw
    // with defaults.
    throw;
  } catch (const std::exception&) {
    return {};
  }
}

drawing::SheetContext context_of(const adapters::SheetConnectivity& c) {
  drawing::SheetContext context;
  // Keyed by uuid with assignment, so a repeated uuid keeps its last entry.
  for (const adapters::SheetSymbol& s : c.symbols)
    context.symbols[s.uuid] = drawing::SymbolInstance{s.reference, s.unit};
  for (const adapters::NetPoint& p : c.points) context.nets.emplace(std::pair{p.x, p.y}, p.net);
  return context;
}

}  // namespace

SchematicService::SchematicService(fs::path project_root) : root_(std::move(project_root)) {}

Json SchematicService::sheets() const {
  return confined(root_, [&] {
    const fs::path file = configured_schematic(root_);
    const adapters::SchematicSheets read = adapters::read_schematic_sheets(file);
    Json sheets = Json::array();
    for (const adapters::SchematicSheet& s : read.sheets) {
      Json o = Json::object();
      o["path"] = s.path;
      o["name"] = s.name;
      o["parent"] = s.parent;
      o["file"] = relative_to(s.file, root_);
      o["page"] = s.page;
      o["references"] = text_list(s.references);
      o["nets"] = text_list(s.nets);
      sheets.push_back(std::move(o));
    }
    Json parts = Json::array();
    for (const adapters::KicadBomLine& line : read.parts) {
      Json o = Json::object();
      o["reference"] = line.reference;
      o["value"] = line.value;
      o["footprint"] = line.footprint;
      parts.push_back(std::move(o));
    }
    Json out = Json::object();
    out["schematic"] = relative_to(file, root_);
    out["sheets"] = std::move(sheets);
    out["parts"] = std::move(parts);
    return out;
  });
}

std::string SchematicService::sheet_svg(const std::string& path) const {
  const std::string wanted = normalised(path);
  return confined(root_, [&] {
    const fs::path file = configured_schematic(root_);
    const adapters::SchematicSheets read = adapters::read_schematic_sheets(file, wanted);
    for (std::size_t i = 0; i < read.sheets.size(); ++i) {
      if (read.sheets[i].path != wanted) continue;
      // Sheets and connectivity are parallel lists: the same index must mean the same sheet in
      // both.
      const drawing::SheetContext context = context_of(read.connectivity[i]);
      drawing::SheetOptions options;
      // Only a pointer is stored, so context has to outlive the draw_sheet call.
      options.context = &context;
      // Settings come from beside the root schematic, even when the sheet drawn is a child in
      // another file.
      options.project = project_settings(file);
      return drawing::draw_sheet(sheet_text(read.sheets[i].file), options).svg;
    }
    throw NotFoundError("Sheet not found: " + path);
  });
}

Json SchematicService::fmea_row_parts(const std::string& fmea_id) const {
  return confined(root_, [&] {
    const config::Config config = config::load_config(root_ / ".murdal.yml");
    const fs::path file = config::resolve_inputs(root_, config.inputs).fmea;
    if (file.empty()) throw NotFoundError("No FMEA workbook is configured for this project");
    // Looping over a data member of the temporary keeps the whole reading alive until the loop
    // ends; an accessor returning a reference would not promise that.
    for (const models::FMEAItem& row :
         adapters::read_fmea(file, config.inputs.fmea_options).items) {
      // The first row with the id answers; later duplicates are not looked at.
      if (row.id != fmea_id) continue;
      Json out = Json::object();
      out["fmea_id"] = row.id;
      out["item"] = row.item;
      out["references"] = text_list(row.linked_components);
      return out;
    }
    throw NotFoundError("FMEA row not found: " + fmea_id);
  });
}

}  // namespace murdal::services
