/*
 * Finds the BOM lines and FMEA rows that match a reference or row id and returns their cells with
 * their place in the file. get_source settles the run, the confinement and the input paths first,
 * then builds one Matcher that both readers use as a filter, so cells are kept for matching
 * records alone. Each reader function returns its JSON with the file's SHA-256, and the hash is
 * compared with the one stored in the run to tell which inputs changed.
 */
#include "services/source_service.hpp"

#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "adapters/bom.hpp"
#include "adapters/fmea.hpp"
#include "adapters/kicad_schematic.hpp"
#include "config/loader.hpp"
#include "platform/input_file.hpp"
#include "platform/unicode.hpp"
#include "reporters/finding_location.hpp"
#include "state/store.hpp"

namespace murdal::services {
namespace {

namespace fs = std::filesystem;
using HeadingFields = std::vector<std::pair<std::string, std::string>>;

// A reference named by thousands of rows still makes a small answer.
constexpr std::size_t kMaxLines = 50;
constexpr std::size_t kMaxRows = 100;

// The error_code overload turns a file system failure into "not there" instead of an exception,
// and an empty path means that no such input was found.
bool is_there(const fs::path& file) {
  std::error_code ec;
  return !file.empty() && fs::exists(file, ec);
}

Json cell(const std::string& heading, const std::string& field, const std::string& text) {
  Json c = Json::object();
  c["heading"] = heading;
  c["field"] = field;
  c["text"] = text;
  return c;
}

// The first column whose name equals the trimmed heading wins; the column names themselves are
// compared as they stand.
std::string field_of(const HeadingFields& columns, const std::string& heading) {
  const std::string wanted = unicode::trim(heading);
  for (const auto& [h, field] : columns)
    if (h == wanted) return field;
  return "";
}

// The cells under their headings; columns with neither are left out.
Json cells_under(const std::vector<std::string>& headings, const HeadingFields& columns,
                 const std::vector<std::string>& cells) {
  Json out = Json::array();
  // Runs to the longer of the two lists, so nothing is lost when they differ: with 2 headings and
  // 3 cells, the third cell comes out under heading "", and a heading past the last cell gets an
  // empty text.
  for (std::size_t i = 0; i < std::max(headings.size(), cells.size()); ++i) {
    const std::string heading = i < headings.size() ? unicode::trim(headings[i]) : "";
    // The two branches differ in value category, so the result is a temporary string; binding it
    // to the reference keeps it alive for this iteration.
    const std::string& text = i < cells.size() ? cells[i] : std::string();
    if (heading.empty() && unicode::trim_view(text).empty()) continue;
    out.push_back(cell(heading, heading.empty() ? "" : field_of(columns, heading), text));
  }
  return out;
}

// A schematic as the BOM has no cells: the symbol's fields stand for them.
Json symbol_cells(const models::Component& c) {
  Json out = Json::array();
  const std::pair<const char*, const std::string*> fields[] = {
      {"reference", &c.reference},       {"value", &c.value},
      {"footprint", &c.footprint},       {"part_number", &c.part_number},
      {"manufacturer", &c.manufacturer}, {"description", &c.description},
      {"category", &c.category}};
  // Empty built-in fields are left out, and the name serves as both heading and field. Extra
  // fields are kept even when empty, with field "" because they map to no built-in one.
  for (const auto& [field, text] : fields)
    if (!text->empty()) out.push_back(cell(field, field, *text));
  for (const auto& [name, text] : c.extra_fields) out.push_back(cell(name, "", text));
  return out;
}

// Holds the query in comparable form: the reference is upper-cased once here and compared with
// upper-cased values, while the row id must match exactly.
class Matcher {
 public:
  explicit Matcher(const SourceQuery& q)
      : reference_(unicode::to_upper(q.reference)), fmea_id_(q.fmea_id) {}

  bool component(const models::Component& c) const {
    // Without the test for empty, a query by row id alone would match each component that has no
    // reference.
    return !reference_.empty() && unicode::to_upper(c.reference) == reference_;
  }
  // A row names the component as the coverage check reads it: linked, or as its whole item.
  bool row(const models::FMEAItem& item) const {
    if (!fmea_id_.empty() && item.id == fmea_id_) return true;
    if (reference_.empty()) return false;
    for (const auto& linked : item.linked_components)
      if (unicode::to_upper(linked) == reference_) return true;
    // The item must equal the reference as a whole: "r1" matches the item "R1" but not "R1
    // pull-up".
    return !item.item.empty() && unicode::to_upper(item.item) == reference_;
  }

 private:
  std::string reference_;
  std::string fmea_id_;
};

struct Read {
  Json answer;
  std::string sha256;
};

Read bom_source(const fs::path& file, const reporters::InputLocator& names,
                const config::Config& config, const Matcher& match) {
  auto shown = [&](const models::SourceRow& source) {
    auto at = names.locate(source);
    return at ? at->path : std::string();
  };
  Json bom = Json::object();
  bom["file"] = shown(models::SourceRow{models::SourceInput::BOM, 0});
  Json lines = Json::array();
  std::size_t total = 0;
  auto add = [&](std::size_t line, Json cells) {
    // Counted before the cap is applied, so lines_total stays true: 60 matches give 50 lines and a
    // total of 60.
    if (++total > kMaxLines) return;
    Json l = Json::object();
    l["line"] = line;
    l["cells"] = std::move(cells);
    lines.push_back(std::move(l));
  };
  adapters::BomReading reading;
  if (adapters::is_schematic_path(file)) {
    reading = adapters::read_schematic_bom(file, config.inputs.bom_options);
    bom["header_row"] = 0;
    for (const auto& c : reading.components) {
      // total is still 0 only before the first match is added, so this has to come before add().
      // With no match, the file stays the BOM path set above.
      if (!match.component(c)) continue;
      // The line is the symbol's in the sheet file that places it, which may be a sub-sheet.
      if (total == 0) bom["file"] = shown(c.source);
      add(c.source.row, symbol_cells(c));
    }
  } else {
    adapters::BomReadOptions options;
    // The reader asks this for a component and keeps the cells of those accepted, which spares
    // holding the whole file's cells. The lambda refers to match, which outlives the read.
    options.keep_cells = [&](const models::Component& c) { return match.component(c); };
    reading = adapters::read_bom(file, config.inputs.bom_options, options);
    bom["header_row"] = reading.header_row;
    for (const auto& kept : reading.kept_lines)
      add(kept.line, cells_under(reading.headings, reading.columns, kept.cells));
  }
  bom["lines"] = std::move(lines);
  bom["lines_total"] = total;
  return {std::move(bom), reading.sha256};
}

Read fmea_source(const fs::path& file, const std::string& shown, const config::Config& config,
                 const Matcher& match) {
  std::vector<std::string> ids;
  adapters::FmeaReadOptions options;
  // The filter also notes the id of each accepted row, because the kept rows are used below for
  // their row number and cells. ids therefore runs parallel to kept_rows, which relies on the
  // reader keeping accepted rows in the order it asked about them.
  options.keep_cells = [&](const models::FMEAItem& item) {
    if (!match.row(item)) return false;
    ids.push_back(item.id);
    return true;
  };
  adapters::FmeaReading reading = adapters::read_fmea(file, config.inputs.fmea_options, options);
  Json fmea = Json::object();
  fmea["file"] = shown;
  fmea["sheet"] = reading.sheet;
  fmea["header_row"] = reading.header_row;
  Json rows = Json::array();
  // The answer stops at kMaxRows, but rows_total takes the full count: 130 matching rows give 100
  // rows and a total of 130.
  for (std::size_t i = 0; i < reading.kept_rows.size() && i < kMaxRows; ++i) {
    Json r = Json::object();
    r["row"] = reading.kept_rows[i].row;
    r["id"] = i < ids.size() ? ids[i] : "";
    r["cells"] = cells_under(reading.headings, reading.columns, reading.kept_rows[i].cells);
    rows.push_back(std::move(r));
  }
  fmea["rows"] = std::move(rows);
  fmea["rows_total"] = reading.kept_rows.size();
  return {std::move(fmea), reading.sha256};
}

// Looks up inputs, then the named input, then its sha256. A missing step gives "", which the
// caller takes as nothing to compare.
std::string stored_hash(const Json& artifact, const char* input) {
  auto inputs = artifact.find("inputs");
  if (inputs == artifact.end() || !inputs->is_object()) return "";
  auto entry = inputs->find(input);
  if (entry == inputs->end() || !entry->is_object()) return "";
  return entry->value("sha256", "");
}

}  // namespace

SourceService::SourceService(fs::path project_root, bool confine)
    : project_root_(std::move(project_root)), confine_(confine) {}

Json SourceService::get_source(const SourceQuery& query) {
  if (query.reference.empty() && query.fmea_id.empty())
    throw InvalidArgumentError("reference or fmea_id is required");
  std::optional<Json> run;
  // Looked up before the configuration or an input is read, so an unknown run fails without that
  // work. An empty stored run counts as not found.
  if (!query.run_id.empty()) {
    run = state::StateStore(project_root_).get_run(query.run_id);
    if (!run || run->empty()) throw NotFoundError("Run not found: " + query.run_id);
  }

  std::optional<input_file::Confinement> confinement;
  // Set before load_config so that it is in force while the configuration is read. The optional
  // lives to the end of the function and so spans the input reads as well.
  if (confine_) confinement.emplace(project_root_);
  const config::Config config = config::load_config(project_root_ / ".murdal.yml");
  const config::InputFiles files = config::resolve_inputs(project_root_, config.inputs);
  // The project's configuration can turn confinement on for a service built without it, but cannot
  // turn it off. The resolved paths are then checked before either file is opened.
  if (confinement || config.inputs.confine) {
    if (!confinement) confinement.emplace(project_root_);
    for (const fs::path* file : {&files.bom, &files.fmea})
      if (!file->empty()) input_file::check_confined(*file);
  }
  const reporters::InputLocator names(project_root_, files);
  auto shown = [&](models::SourceInput input) {
    auto at = names.locate(models::SourceRow{input, 0});
    return at ? at->path : std::string();
  };

  const Matcher match(query);
  Json answer = Json::object();
  answer["reference"] = query.reference;
  answer["fmea_id"] = query.fmea_id;
  Json changed = Json::array();
  // Stores one input's answer under its key, which is also the key of that input's hash in the
  // run. A missing input becomes null and returns early, so it is not listed as changed even if
  // the run had a hash for it.
  auto put = [&](const char* key, std::optional<Read> read) {
    if (!read) {
      answer[key] = nullptr;
      return;
    }
    // A run that kept no hash of the input (a schematic as the BOM) says nothing of it.
    const std::string then = run ? stored_hash(*run, key) : "";
    if (!then.empty() && then != read->sha256) changed.push_back(key);
    answer[key] = std::move(read->answer);
  };
  put("bom", is_there(files.bom) ? std::optional<Read>(bom_source(files.bom, names, config, match))
                                 : std::nullopt);
  put("fmea", is_there(files.fmea)
                  ? std::optional<Read>(
                        fmea_source(files.fmea, shown(models::SourceInput::FMEA), config, match))
                  : std::nullopt);
  answer["run_id"] = run ? Json(query.run_id) : Json(nullptr);
  answer["changed_since_run"] = std::move(changed);
  return answer;
}

}  // namespace murdal::services
