// Where each finding of a check stands in the project's inputs, for the web
// interface's finding detail: the BOM file and line of the component it names,
// the FMEA sheet and row it is about, the schematic sheet file and line of the
// symbols it names. Made by the gate check while the records are in memory and
// kept beside the run (the run artifact and the finding key name no line).
#pragma once

#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "config/loader.hpp"
#include "models/canonical.hpp"
#include "platform/json_text.hpp"

namespace murdal::services {

// The records a finding may name, by upper-cased reference.
struct SourceIndex {
  std::unordered_map<std::string, models::SourceRow> components;  // its BOM line
  std::unordered_map<std::string, models::SourceRow> symbols;     // its schematic symbol
  std::string fmea_sheet;                                         // the sheet the rows are on
};

// One location object per finding, in their order; each holds what is known of
// "bom" {file, line}, "fmea" {file, sheet, row} and "schematic" [{file, line,
// reference}], files relative to the project folder ('/' separators) when they
// lie in it. A finding with none of them has an empty object.
Json locate_findings(const std::vector<models::Violation>& violations, const SourceIndex& index,
                     const std::filesystem::path& project_root, const config::InputFiles& files);

// The stored run's violations with each one's "location" added from the
// record kept beside the run; unchanged when there is none or it does not fit.
void add_locations(Json& artifact, const Json& record);

}  // namespace murdal::services
