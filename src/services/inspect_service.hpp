// How a project's inputs are read, without running the checks: for each input the
// file, encoding, delimiter, sheet, header row, column map, what was read and the
// warnings. And the first setup of a project folder: finding its inputs and writing
// .murdal.yml. Callers: the `murdal inspect` and `murdal init` front ends.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.hpp"
#include "platform/json_text.hpp"

namespace murdal::services {

class InitError : public Error {
 public:
  using Error::Error;
};

// One object per configured input ("bom", "fmea", "netlist") under "inputs", plus the
// configuration file and its warnings. An input the readers refuse has "read": false
// and the refusal under "error". Throws GateCheckError when the configuration cannot
// be loaded (with a hint toward `murdal init` when .murdal.yml is missing).
Json inspect_project(const std::filesystem::path& project_root);

// True when every input under "inputs" was read.
bool all_inputs_read(const Json& inspection);

// The inputs found in a folder for a new .murdal.yml.
struct FoundInputs {
  std::string bom, fmea, schematic;  // file names in the folder; schematic may be empty
  std::vector<std::string> notes;    // why a schematic was left out, ...
};

// Finds the BOM (.csv), FMEA workbook (.xlsx) and root schematic (.kicad_sch named after
// the .kicad_pro, or the only one). Of several CSV files the one that reads as a BOM is taken
// (not a placement file); without any, a schematic's symbols are the BOM (bom left empty).
// `bom` given (init --bom) is taken as it is. Throws InitError when a BOM or workbook is
// missing or the choice is not clear.
FoundInputs find_inputs(const std::filesystem::path& project_root, const std::string& bom = {});

// The text of a .murdal.yml for these inputs.
std::string config_text(const std::string& project_name, const FoundInputs& inputs);

// Writes .murdal.yml in one step; never replaces an existing one (InitError).
// Returns the path written.
std::filesystem::path write_new_config(const std::filesystem::path& project_root,
                                       const std::string& text);

// Writes .murdal/.gitignore (the lock and temporary files stay out of version
// control, the records go in) unless one exists or .murdal is a link. Returns
// the path when it wrote one.
std::optional<std::filesystem::path> write_state_gitignore(
    const std::filesystem::path& project_root);

// The line added below a "Config file not found" error for a project folder.
std::string missing_config_hint();

}  // namespace murdal::services
