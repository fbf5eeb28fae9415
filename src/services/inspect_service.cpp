/*
 * Reports how a project's configured inputs are read, and sets up a folder that has no
 * configuration yet. inspect_project loads the config, resolves the paths and runs the readers
 * through inspect_one, so that one unreadable file becomes an error on its own entry and the
 * others are still reported. For a new project, find_inputs looks for the schematic before the
 * BOM, because the BOM search falls back on it; config_text turns the result into YAML, and
 * write_new_config stores it if no such file exists. Problems that end the work are thrown as
 * GateCheckError or InitError.
 */
#include "services/inspect_service.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <set>
#include <system_error>
#include <utility>

#include "adapters/bom.hpp"
#include "adapters/fmea.hpp"
#include "adapters/kicad_schematic.hpp"
#include "config/loader.hpp"
#include "platform/atomic_file.hpp"
#include "platform/input_file.hpp"
#include "platform/repr.hpp"
#include "platform/unicode.hpp"
#include "services/service.hpp"

namespace murdal::services {
namespace {

namespace fs = std::filesystem;

Json column_map(const std::vector<std::pair<std::string, std::string>>& columns) {
  Json out = Json::array();
  for (const auto& [heading, field] : columns)
    out.push_back({{"heading", heading}, {"field", field}});
  return out;
}

// For each field left without a column, the unused headings that may hold it.
Json candidates(const std::vector<std::pair<std::string, std::vector<std::string>>>& found) {
  Json out = Json::array();
  for (const auto& [field, headings] : found)
    out.push_back({{"field", field}, {"headings", headings}});
  return out;
}

// Starts with "read" false. The readers set it to true after the file has been read, so an entry
// made for a refusal keeps the false.
Json input_entry(const char* input, const std::string& file) {
  return Json{{"input", input}, {"file", file}, {"read", false}};
}

Json inspect_bom(const fs::path& file, const config::InputFiles& files,
                 const config::Config& config) {
  // The resolved path decides: when the schematic stands in for a missing BOM, this is the
  // schematic's path, and the entry then names the netlist setting as its file.
  const bool from_schematic = adapters::is_schematic_path(file);
  Json e =
      input_entry("bom", config.inputs.bom.empty() ? config.inputs.netlist : config.inputs.bom);
  adapters::BomReading r = from_schematic
                               ? adapters::read_schematic_bom(file, config.inputs.bom_options)
                               : adapters::read_bom(file, config.inputs.bom_options);
  // A BOM exported before the last change of the schematic.
  std::error_code ec;
  // Compared only when the BOM is a file of its own, as one taken from the schematic cannot lag
  // behind it. A schematic that is not there is passed over without a warning here.
  if (!from_schematic && adapters::is_schematic_path(files.netlist) &&
      fs::exists(files.netlist, ec)) {
    try {
      adapters::BomReading drawn =
          adapters::read_schematic_bom(files.netlist, config.inputs.bom_options);
      for (auto& w : adapters::bom_drift(r.components, drawn.components))
        r.warnings.push_back(std::move(w));
    } catch (const std::exception&) {
      // The schematic's own entry says what is wrong with it.
    }
  }
  e["read"] = true;
  if (from_schematic) e["from_schematic"] = true;
  e["encoding"] = r.encoding;
  e["delimiter"] = r.delimiter;
  e["header_row"] = r.header_row;
  e["columns"] = column_map(r.columns);
  e["unused_headings"] = r.unused_headings;
  if (!r.candidates.empty()) e["candidates"] = candidates(r.candidates);
  e["rows"] = r.rows;
  e["components"] = r.components.size();
  if (from_schematic) e["dnp"] = r.dnp;
  e["warnings"] = r.warnings;
  return e;
}

Json inspect_fmea(const fs::path& file, const config::Config& config) {
  Json e = input_entry("fmea", config.inputs.fmea);
  adapters::FmeaReading r = adapters::read_fmea(file, config.inputs.fmea_options);
  e["read"] = true;
  e["sheet"] = r.sheet;
  e["header_row"] = r.header_row;
  e["columns"] = column_map(r.columns);
  e["unused_headings"] = r.unused_headings;
  if (!r.candidates.empty()) e["candidates"] = candidates(r.candidates);
  e["rows"] = r.rows;
  e["items"] = r.items.size();
  e["warnings"] = r.warnings;
  return e;
}

// The check's reading of the schematic.
Json inspect_netlist(const fs::path& path, const config::Config& config) {
  Json e = input_entry("netlist", config.inputs.netlist);
  std::error_code ec;
  // With an error code, exists answers false instead of throwing, so a path that cannot be
  // examined is treated like a missing file.
  if (!fs::exists(path, ec)) {
    // The check goes on without connections here, so this is no refusal.
    e["read"] = true;
    e["components"] = 0;
    e["nets"] = 0;
    e["connections"] = 0;
    // The braces make a list of one text, the same shape as the warnings of the other entries.
    e["warnings"] = {"file not found; the check runs without connections"};
    return e;
  }
  adapters::SchematicReading r = adapters::read_schematic(path, config.inputs.netlist_power_nets);
  e["read"] = true;
  e["components"] = r.components;
  e["nets"] = r.nets.size();
  e["connections"] = r.connections.size();
  Json warnings = Json::array();
  for (const auto& w : r.warnings) warnings.push_back(w);
  // Without this, a schematic that yields nothing would look like a clean reading.
  if (r.connections.empty() && r.warnings.empty()) warnings.push_back("no connections read");
  e["warnings"] = std::move(warnings);
  return e;
}

// Runs one reader; a refusal is recorded on the entry instead of ending the inspection.
template <typename Reader>
Json inspect_one(const char* input, const std::string& file, Reader&& reader) {
  // An input that is not set is answered here, before the reader would be given an empty path.
  if (file.empty()) {
    Json e = input_entry(input, file);
    // Compared as std::string, because == on two char pointers compares addresses. Calling the
    // rest FMEA holds as long as inspect_project asks for the netlist only when it is set.
    e["error"] = std::string(input == std::string("bom") ? "BOM" : "FMEA") +
                 " file path not specified (.murdal.yml inputs." + input + ")";
    return e;
  }
  try {
    return reader();
  } catch (const std::exception& ex) {
    // Built afresh, since the entry the reader had begun is lost with the exception.
    Json e = input_entry(input, file);
    e["error"] = ex.what();
    return e;
  }
}

config::Config load_project_config(const fs::path& root) {
  std::error_code ec;
  // Tested before the config is loaded, so that a mistyped folder is reported as such and not as a
  // config failure.
  if (!fs::exists(root, ec))
    throw GateCheckError(GateCheckStage::PROJECT_ROOT,
                         "Project root does not exist: " + root.string());
  try {
    return config::load_config(root / ".murdal.yml");
  } catch (const std::exception& e) {
    std::string message = std::string("Config load failed: ") + e.what();
    // The hint to run `murdal init` is for a config that is not there; one with a mistake in it
    // gets the loader's message alone.
    if (!fs::exists(root / ".murdal.yml", ec)) message += "\n" + missing_config_hint();
    throw GateCheckError(GateCheckStage::CONFIG, message, std::current_exception());
  }
}

// The extension must be given with its dot and in lower case, as only the file's side is lowered:
// ".csv" matches "Parts.CSV".
bool has_extension(const fs::path& p, std::string_view ext) {
  std::string e = p.extension().string();
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which
  // the bytes of a UTF-8 name can be where char is signed.
  std::transform(e.begin(), e.end(), e.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return e == ext;
}

// The word must be given in lower case; it may stand anywhere in the name, so "fmea" is found in
// "DFMEA_v2.xlsx".
bool contains_word(const std::string& name, std::string_view word) {
  std::string lower = name;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower.find(word) != std::string::npos;
}

// Regular files of the folder with this extension, by name; editor lock files
// ("~$dfmea.xlsx") and hidden files left out.
std::vector<std::string> files_with(const fs::path& root, std::string_view ext) {
  std::vector<std::string> out;
  std::error_code ec;
  // A folder that cannot be opened gives an empty list, since this overload then yields the end
  // iterator instead of throwing.
  for (const auto& entry : fs::directory_iterator(root, ec)) {
    std::string name = entry.path().filename().string();
    if (name.empty() || name[0] == '.' || name.rfind("~$", 0) == 0) continue;
    if (entry.is_regular_file(ec) && has_extension(entry.path(), ext)) out.push_back(name);
  }
  // The order of a directory listing is unspecified; sorting makes choices and messages the same
  // from one call to the next.
  std::sort(out.begin(), out.end());
  return out;
}

// The only candidate, else the only one whose name holds the word.
std::string choose(const fs::path& root, std::string_view ext, std::string_view word,
                   const char* what) {
  std::vector<std::string> all = files_with(root, ext);
  if (all.empty())
    throw InitError(std::string("No ") + what + " (" + std::string(ext) + ") found in " +
                    root.string());
  // A sole candidate is taken whatever its name; the word matters only between several.
  if (all.size() == 1) return all.front();
  std::vector<std::string> named;
  for (const auto& f : all)
    if (contains_word(f, word)) named.push_back(f);
  // "dfmea.xlsx" beside "costs.xlsx" is chosen by the word "fmea", but "dfmea.xlsx" beside
  // "fmea_old.xlsx" is ambiguous and refused with the names listed.
  if (named.size() == 1) return named.front();
  throw InitError(std::string("Several ") + what + " candidates in " + root.string() + ": " +
                  repr_list(all) + "; keep one, or write .murdal.yml by hand");
}

// Writes a YAML double-quoted text. Quotes and backslashes get a backslash, and control characters
// become \x with two hex digits, so a line break (0x0a) is written as \x0a and cannot end the
// line. Other bytes pass unchanged, which keeps UTF-8 names readable.
std::string yaml_quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      // The cast in this branch's test matters: as signed char, the bytes of UTF-8 letters are
      // negative and would be escaped one by one.
      static const char* hex = "0123456789abcdef";
      out += "\\x";
      out += hex[(c >> 4) & 0xF];
      out += hex[c & 0xF];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Eight characters out of 36 give about 2.8 million million tails, so two processes writing in the
// same folder hardly ever pick the same temporary name.
std::string random_tail() {
  static const char* chars = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device rd;
  std::string s;
  for (int i = 0; i < 8; ++i) s += chars[rd() % 36];
  return s;
}

}  // namespace

Json inspect_project(const fs::path& project_root) {
  config::Config config = load_project_config(project_root);
  Json out = Json::object();
  out["project_root"] = project_root.string();
  out["config"] = config.config_path ? config.config_path->string() : "";
  out["config_warnings"] = config.warnings;
  const config::InputFiles files = config::resolve_inputs(project_root, config.inputs);
  // Made only when the config asks for it, and declared at function level so that it lasts while
  // the readers below run.
  std::optional<input_file::Confinement> confinement;
  if (config.inputs.confine) confinement.emplace(project_root);
  Json inputs = Json::array();
  // Without a BOM of its own the schematic is the BOM.
  const std::string& bom =
      config.inputs.bom.empty() && !files.bom.empty() ? config.inputs.netlist : config.inputs.bom;
  // When no BOM is set and none was derived from the schematic, the name is empty and inspect_one
  // records the error without calling the reader.
  inputs.push_back(inspect_one("bom", bom, [&] { return inspect_bom(files.bom, files, config); }));
  inputs.push_back(
      inspect_one("fmea", config.inputs.fmea, [&] { return inspect_fmea(files.fmea, config); }));
  // The netlist is optional: when it is not set it gets no entry, and all_inputs_read does not
  // count it.
  if (!config.inputs.netlist.empty())
    inputs.push_back(inspect_one("netlist", config.inputs.netlist,
                                 [&] { return inspect_netlist(files.netlist, config); }));
  out["inputs"] = std::move(inputs);
  return out;
}

bool all_inputs_read(const Json& inspection) {
  // Expects what inspect_project returns: on a const object this lookup needs the key to be
  // present. A schematic file that is missing still counts as read, as inspect_netlist marks it
  // so.
  const Json& inputs = inspection["inputs"];
  return std::all_of(inputs.begin(), inputs.end(),
                     [](const Json& e) { return e.value("read", false); });
}

// The root schematic: the one named after a .kicad_pro, else the only one.
void find_schematic(const fs::path& root, FoundInputs& found) {
  std::vector<std::string> sheets = files_with(root, ".kicad_sch");
  std::vector<std::string> projects = files_with(root, ".kicad_pro");
  for (const auto& pro : projects) {
    // "psu.kicad_pro" makes "psu.kicad_sch" the root sheet. The projects are sorted, so of several
    // matches the first by name is taken.
    std::string root_sheet = fs::path(pro).stem().string() + ".kicad_sch";
    if (std::find(sheets.begin(), sheets.end(), root_sheet) != sheets.end()) {
      found.schematic = root_sheet;
      return;
    }
  }
  // With no sheet at all the schematic stays empty and no note is added, since a project can do
  // without one.
  if (sheets.size() == 1) {
    found.schematic = sheets.front();
  } else if (sheets.size() > 1) {
    found.notes.push_back(
        "no schematic set: several .kicad_sch files and none named after a "
        ".kicad_pro; set inputs.netlist to the root sheet");
  }
}

// A CSV that reads as a BOM: the BOM reading takes it, and it has no placement columns (a
// pick-and-place file beside the BOM has references, values and packages too).
bool reads_as_bom(const fs::path& file) {
  try {
    // Read with default settings, because no config exists yet at this point.
    adapters::BomReading r = adapters::read_bom(file, config::BomSettings{});
    if (r.components.empty()) return false;
    static const std::set<std::string, std::less<>> kPlacement = {
        "posx", "posy",  "pos x", "pos y",        "rot",          "rotation",
        "side", "mid x", "mid y", "center-x(mm)", "center-y(mm)", "layer"};
    // The headings are trimmed and lowered to match the set, so " PosX " counts. One such heading
    // is enough to reject the file.
    auto placement = [&](const std::string& heading) {
      return kPlacement.count(unicode::to_lower(unicode::trim(heading))) > 0;
    };
    // Mapped and unused headings are both searched, as the BOM reading may have taken a placement
    // column for one of its fields.
    for (const auto& [heading, field] : r.columns)
      if (placement(heading)) return false;
    for (const auto& heading : r.unused_headings)
      if (placement(heading)) return false;
    return true;
  } catch (const std::exception&) {
    // A CSV that cannot be read is simply no BOM; other tables in the folder must not end the
    // search.
    return false;
  }
}

// The BOM: the one given, the only CSV, the only CSV that reads as a BOM, the one named after
// a BOM; without any CSV the schematic's symbols.
void find_bom(const fs::path& root, const std::string& given, FoundInputs& found) {
  if (!given.empty()) {
    found.bom = given;
    return;
  }
  std::vector<std::string> all = files_with(root, ".csv");
  // Relies on find_schematic having run. The BOM name stays empty, which config_text takes as "no
  // CSV"; with no schematic either, choose below throws.
  if (all.empty() && !found.schematic.empty()) {
    found.notes.push_back("no BOM (.csv) found: the BOM is taken from the schematic " +
                          found.schematic);
    return;
  }
  if (all.size() > 1) {
    std::vector<std::string> boms;
    for (const auto& f : all)
      if (reads_as_bom(root / f)) boms.push_back(f);
    // If none or several read as a BOM, the choice falls back to the file name, and among all the
    // CSV files again, not just those that passed.
    if (boms.size() == 1) {
      found.bom = boms.front();
      found.notes.push_back("BOM: " + found.bom + ", the one of " + repr_list(all) +
                            " that reads as a BOM");
      return;
    }
  }
  try {
    found.bom = choose(root, ".csv", "bom", "BOM");
  } catch (const InitError& e) {
    throw InitError(std::string(e.what()) + (all.size() > 1 ? " (or give --bom FILE)" : ""));
  }
}

FoundInputs find_inputs(const fs::path& root, const std::string& bom) {
  std::error_code ec;
  if (!fs::is_directory(root, ec)) throw InitError("Project root does not exist: " + root.string());
  FoundInputs found;
  find_schematic(root, found);
  find_bom(root, bom, found);
  // The workbook has no fallback: without an .xlsx file choose throws, and nothing is returned.
  found.fmea = choose(root, ".xlsx", "fmea", "FMEA workbook");
  return found;
}

std::string config_text(const std::string& project_name, const FoundInputs& inputs) {
  std::string text = "version: \"" + std::string(config::SUPPORTED_SCHEMA_VERSION) + "\"\n";
  text += "project:\n  name: " + yaml_quoted(project_name) + "\n";
  text += "inputs:\n";
  // Written as a YAML comment, so the loaded config has no BOM set and the schematic takes its
  // place.
  if (inputs.bom.empty())
    text += "  # bom: no CSV; the schematic's symbols are the BOM\n";
  else
    text += "  bom: " + yaml_quoted(inputs.bom) + "\n";
  text += "  fmea: " + yaml_quoted(inputs.fmea) + "\n";
  if (!inputs.schematic.empty()) text += "  netlist: " + yaml_quoted(inputs.schematic) + "\n";
  return text;
}

namespace {

// Writes a file that must not exist yet. Written whole beside the target, then
// linked into place: link() never replaces a file that appeared meanwhile, so
// an existing file is never overwritten. Shared project settings, not secrets:
// readable by all like any source file.
void write_new_file(const fs::path& target, const std::string& text) {
  std::error_code ec;
  // symlink_status does not follow links, so a link whose target is gone also counts as existing.
  // This test gives an early answer; the link() below is what settles it.
  if (fs::exists(fs::symlink_status(target, ec)))
    throw InitError(target.string() + " already exists; it was left as it is");
  const fs::path folder = target.parent_path();
  // Placed in the target's own folder, because a hard link cannot cross file systems.
  const fs::path temp = folder / (".murdal_init_" + random_tail() + ".tmp");
  atomic_file::write(temp, text);
  int rc = ::link(temp.c_str(), target.c_str());
  // Saved at once, since removing the temporary file may change errno.
  int err = errno;
  // Done whether or not the link was made: after a success the content lives on under the target's
  // name.
  fs::remove(temp, ec);
  if (rc != 0) {
    // The file appeared after the first test, so the answer is the same as there.
    if (err == EEXIST) throw InitError(target.string() + " already exists; it was left as it is");
    throw InitError("Cannot write " + target.string() + ": " + std::strerror(err));
  }
  // A failure here is ignored, as the file is already in place with its full text.
  fs::permissions(target,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                      fs::perms::others_read,
                  ec);
  // The new name is an entry of the folder and not part of the file, so the folder is synced too,
  // after both the link and the removal.
  atomic_file::sync_directory(folder);
}

// The last pattern also covers the temporary name write_new_file uses, ".murdal_init_" with a
// random tail and ".tmp".
constexpr const char* kStateGitignore =
    "# Written by `murdal init`. The records in this folder (waivers, sign-offs,\n"
    "# comments, baselines, runs, the manifest and the audit traces) are meant to\n"
    "# be committed; the writers' lock and their unfinished writes are not.\n"
    ".lock\n"
    ".murdal_*.tmp\n";

}  // namespace

fs::path write_new_config(const fs::path& project_root, const std::string& text) {
  const fs::path target = project_root / ".murdal.yml";
  write_new_file(target, text);
  return target;
}

// Unlike write_new_config, a file already there is no error: the empty result says that nothing
// was written. One that appears between the test and the link still ends in an InitError.
std::optional<fs::path> write_state_gitignore(const fs::path& project_root) {
  const fs::path folder = project_root / ".murdal";
  const fs::path target = folder / ".gitignore";
  std::error_code ec;
  // A linked state folder is refused by every store; nothing is written through it.
  if (fs::is_symlink(folder, ec) || fs::exists(fs::symlink_status(target, ec))) return std::nullopt;
  atomic_file::create_directories(folder);
  write_new_file(target, kStateGitignore);
  return target;
}

std::string missing_config_hint() {
  return "Hint: run `murdal init` in the project folder to find the BOM, FMEA workbook and "
         "schematic and write .murdal.yml";
}

}  // namespace murdal::services
