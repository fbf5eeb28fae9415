// The project's schematic for the web interface: its sheet hierarchy, and one sheet
// instance drawn as SVG with its symbols named as that instance names them and its wires,
// pins and labels marked with their nets. Only files inside the project folder are read,
// as a check requested over HTTP reads them. Caller: the HTTP routes.
#pragma once

#include <filesystem>
#include <string>

#include "platform/error.hpp"
#include "platform/json_text.hpp"

namespace murdal::services {

// A schematic file (the root or a sheet) whose real path lies outside the project folder.
class OutsideProjectError : public Error {
 public:
  using Error::Error;
};

class SchematicService {
 public:
  explicit SchematicService(std::filesystem::path project_root);

  // {"schematic": root file, "sheets": [{"path", "name", "parent", "file", "page",
  // "references", "nets"}], "parts": [{"reference", "value", "footprint"}]}: sheets the root first,
  // then depth-first in file order; files relative to the project folder. Throws NotFoundError when
  // no KiCad schematic is configured, InvalidArgumentError when it cannot be read,
  // OutsideProjectError.
  Json sheets() const;

  // The SVG of the sheet instance at `path` ("/" the root, "/<uuid>/<uuid>" below; a final
  // "/" is allowed). Throws NotFoundError for a path the hierarchy does not have, and as
  // sheets() does.
  std::string sheet_svg(const std::string& path) const;

  // {"fmea_id", "item", "references"}: the components an FMEA row links, to find them on the
  // schematic. Throws NotFoundError when no row has that id.
  Json fmea_row_parts(const std::string& fmea_id) const;

 private:
  std::filesystem::path root_;
};

}  // namespace murdal::services
