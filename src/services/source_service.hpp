// SourceService: the records behind a finding as they stand in the project's
// input files now: the BOM line of a component (its cells under the file's
// headings, the file, the line) and the FMEA rows that name it or carry a
// given id (cells under the sheet's headings, the sheet, the row). For the
// finding detail and a component's trace in the web interface (GET
// /gate/source). Reads each input once per call with the readers the check
// uses; writes nothing.
#pragma once

#include <filesystem>
#include <string>

#include "platform/json_text.hpp"
#include "services/errors.hpp"

namespace murdal::services {

struct SourceQuery {
  std::string reference;  // a component reference (letter case aside); "" for none
  std::string fmea_id;    // an FMEA row id, exactly; "" for none
  // A stored run: the answer says which inputs changed since it was checked.
  std::string run_id;
};

class SourceService {
 public:
  // `confine`: refuse inputs whose real path lies outside the project folder,
  // as a check requested over HTTP does.
  explicit SourceService(std::filesystem::path project_root, bool confine = true);

  // reference, fmea_id, bom {file, header_row, lines [{line, cells}], lines_total}
  // (null without a BOM), fmea {file, sheet, header_row, rows [{row, id,
  // cells}], rows_total} (null without a workbook), run_id and
  // changed_since_run (the inputs whose SHA-256 differs from the run's). Cells
  // are {heading, field, text}, field "" for a column no field took.
  // InvalidArgumentError without a reference or row id; NotFoundError "Run not
  // found: <id>" for an unknown run; the readers' and loader's errors pass.
  Json get_source(const SourceQuery& query);

 private:
  std::filesystem::path project_root_;
  bool confine_;
};

}  // namespace murdal::services
