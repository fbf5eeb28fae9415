// Reads a project's .murdal.yml into a validated Config: defaults for every
// missing value, caller overrides, then validation that collects every problem.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/error.hpp"
#include "platform/json_text.hpp"

namespace murdal::config {

class ConfigError : public Error {
 public:
  using Error::Error;
};

class ConfigValidationError : public ConfigError {
 public:
  using ConfigError::ConfigError;
};

inline constexpr const char* SUPPORTED_SCHEMA_VERSION = "0.3";
inline constexpr long long DEFAULT_PASS_SCORE = 85;
inline constexpr long long DEFAULT_WARN_SCORE = 60;

// An ordered map from check id to weight (order is part of the model).
using WeightMap = std::vector<std::pair<std::string, long long>>;

const WeightMap& DEFAULT_WEIGHTS();
const std::vector<std::string>& DEFAULT_FAIL_ON();

// Weight of a check, 0 when the map lacks it.
long long weight_of(const WeightMap& weights, const std::string& check_id);

struct ProjectConfig {
  std::string name = "unnamed_project";
  std::optional<std::string> project_id;
  std::optional<std::string> baseline_id;
  std::optional<std::string> change_id;
};

// How to read a file whose layout cannot be detected: our field name -> the file's
// heading, in the order written.
using ColumnSettings = std::vector<std::pair<std::string, std::string>>;

// inputs.bom_options
struct BomSettings {
  std::string delimiter;          // empty: detected; else ",", ";", "\t" or "|"
  std::string encoding;           // empty: detected; else one of BOM_ENCODINGS
  long long header_row = 0;       // 0: detected; else the line of the header (from 1)
  ColumnSettings columns;         // fields of BOM_FIELDS
  bool split_designators = true;  // "C1, C2", "R3-R5": one component each
  bool keep_dnp = false;          // read parts marked do-not-place (DNP, DNF, "Fitted: No")
};

// inputs.fmea_options
struct FmeaSettings {
  std::string sheet;         // empty: the active sheet, or the one sheet with a header
  long long header_row = 0;  // 0: detected; else the row of the header (from 1)
  ColumnSettings columns;    // fields of FMEA_FIELDS
  // Words written in rating cells ("High", "Likely") and the rating each stands for (1-10).
  std::vector<std::pair<std::string, long long>> rating_words;
  bool fill_down = false;  // an empty item, function, failure mode or effect is the one above
};

const std::vector<std::string>& BOM_FIELDS();
const std::vector<std::string>& FMEA_FIELDS();
const std::vector<std::string>& BOM_ENCODINGS();

struct InputsConfig {
  std::string netlist;
  std::string bom;
  std::string fmea;
  // Whether power nets (GND, +3V3, ...) yield connections from a real KiCad schematic.
  bool netlist_power_nets = false;
  // Refuse inputs (and schematic sheets) whose real path lies outside the
  // project folder: for projects from an untrusted source.
  bool confine = false;
  BomSettings bom_options;
  FmeaSettings fmea_options;
};

struct ScoringConfig {
  WeightMap weights = DEFAULT_WEIGHTS();
};

struct GateConfig {
  long long pass_score = DEFAULT_PASS_SCORE;
  long long warn_score = DEFAULT_WARN_SCORE;
  std::vector<std::string> fail_on = DEFAULT_FAIL_ON();
};

struct OutputConfig {
  std::string report = "./report.md";
  std::string json = "./result.json";
};

struct Config {
  std::string version = SUPPORTED_SCHEMA_VERSION;
  ProjectConfig project;
  InputsConfig inputs;
  ScoringConfig scoring;
  GateConfig gate;
  OutputConfig output;
  std::optional<std::filesystem::path> config_path;
  std::string config_sha256;  // of the file's bytes as read; empty when not read from a file
  // Keys the loader does not know ("inputs.bmo: unknown key ..."), in file order.
  std::vector<std::string> warnings;
};

// Where a check finds its inputs: each configured input path resolved once against the
// project folder (absolute paths as they are, relative ones joined to the folder, never to
// the working directory); empty when not configured.
struct InputFiles {
  std::filesystem::path bom, fmea, netlist;
};

// Paths resolved against the project folder; an empty inputs.bom takes the schematic
// (a .kicad_sch) when one is configured.
InputFiles resolve_inputs(const std::filesystem::path& project_root, const InputsConfig& inputs);

using Overrides = std::map<std::string, std::optional<std::string>>;

// Loads and validates. Without a path, .murdal.yml in the working directory is
// read when present; otherwise the defaults apply.
Config load_config(const std::optional<std::filesystem::path>& config_path = std::nullopt,
                   const Overrides& cli_overrides = {});

// The same from a file that may be missing: then the defaults with the overrides.
Config load_config_if_present(const std::filesystem::path& config_path,
                              const Overrides& cli_overrides = {});

// Builds a Config from YAML text (the loader's parsing step, without I/O or validation).
Config parse_config_text(const std::string& yaml_text, const std::string& filepath_for_errors);

// Integer conversion that never fails: null gives the default, floats truncate,
// text must spell a whole number, booleans are 1 and 0.
long long _safe_int(const Json& value, long long default_value);

}  // namespace murdal::config
