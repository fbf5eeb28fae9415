/*
 * Works out where findings stand in the input files, and later joins those places to the
 * violations of a stored run. A Locator takes the references a violation names, looks them up in
 * the SourceIndex and resolves the rows it finds to a file and line; a row that cannot be resolved
 * just leaves its part out. The two steps are tied by position alone: entry i of the result
 * belongs to violation i.
 */
#include "services/finding_locations.hpp"

#include <optional>

#include "platform/unicode.hpp"
#include "reporters/finding_location.hpp"

namespace murdal::services {
namespace {

using models::SourceInput;
using models::SourceRow;
using models::Violation;

// The components a finding names: both ends of a connection; the entity of a
// finding about a component (an orphan FMEA reference too); none for findings
// about a row as a whole, whose entity is the row's id.
std::vector<std::string> references_of(const Violation& v) {
  if (v.entity_type == "connection") {
    std::vector<std::string> refs;
    // An end that is missing from the evidence or is not text is skipped, so a connection can
    // yield two references, one or none.
    for (const char* key : {"from_ref", "to_ref"}) {
      auto it = v.evidence.find(key);
      if (it != v.evidence.end() && it->is_string()) refs.push_back(it->get<std::string>());
    }
    return refs;
  }
  if (v.check_id == "SEVERITY_NO_CONTROL" || v.check_id == "SAFETY_NO_TEST") return {};
  return {v.entity_id};
}

const SourceRow* find_row(const std::unordered_map<std::string, SourceRow>& rows,
                          const std::string& reference) {
  // The index is keyed by upper-cased reference, so "r12" finds the row of "R12". The pointer
  // returned leads into the map and must not outlive it.
  auto it = rows.find(unicode::to_upper(reference));
  return it == rows.end() ? nullptr : &it->second;
}

class Locator {
 public:
  Locator(const SourceIndex& index, const std::filesystem::path& root,
          const config::InputFiles& files)
      : index_(index), files_(root, files) {}

  Json locate(const Violation& v) const {
    Json location = Json::object();
    const std::vector<std::string> refs = references_of(v);
    // A violation that came from a BOM row carries its line already. Otherwise the component is
    // looked up, but just for a single reference: a connection from J1 to U3 has two candidate
    // lines and gets no "bom" entry.
    const SourceRow* bom_row = v.source.input == SourceInput::BOM ? &v.source : nullptr;
    if (!bom_row && refs.size() == 1) bom_row = find_row(index_.components, refs.front());
    if (bom_row) put_line(location, "bom", *bom_row);
    if (v.source.input == SourceInput::FMEA) put_fmea_row(location, v.source);
    Json symbols = Json::array();
    for (const std::string& ref : refs)
      if (const SourceRow* symbol = find_row(index_.symbols, ref)) {
        if (auto at = files_.locate(*symbol)) symbols.push_back(symbol_json(*at, ref));
      }
    if (!symbols.empty()) location["schematic"] = std::move(symbols);
    return location;
  }

 private:
  void put_line(Json& location, const char* key, const SourceRow& row) const {
    auto at = files_.locate(row);
    if (!at) return;
    Json line = Json::object();
    line["file"] = at->path;
    line["line"] = at->row;
    location[key] = std::move(line);
  }

  void put_fmea_row(Json& location, const SourceRow& row) const {
    auto at = files_.locate(row);
    if (!at) return;
    Json fmea = Json::object();
    fmea["file"] = at->path;
    fmea["sheet"] = index_.fmea_sheet;
    fmea["row"] = at->row;
    location["fmea"] = std::move(fmea);
  }

  static Json symbol_json(const reporters::FindingLocation& at, const std::string& reference) {
    Json symbol = Json::object();
    symbol["file"] = at.path;
    symbol["line"] = at.row;
    symbol["reference"] = reference;
    return symbol;
  }

  // Held by reference, so the SourceIndex must outlive the Locator.
  const SourceIndex& index_;
  reporters::InputLocator files_;
};

}  // namespace

Json locate_findings(const std::vector<Violation>& violations, const SourceIndex& index,
                     const std::filesystem::path& project_root, const config::InputFiles& files) {
  const Locator locator(index, project_root, files);
  Json out = Json::array();
  out.get_ref<Json::array_t&>().reserve(violations.size());
  for (const Violation& v : violations) out.push_back(locator.locate(v));
  return out;
}

void add_locations(Json& artifact, const Json& record) {
  auto violations = artifact.find("violations");
  auto locations = record.find("locations");
  // With 3 violations and 2 locations there is no telling which one lacks its place, so nothing is
  // added rather than a place put on the wrong finding.
  if (violations == artifact.end() || locations == record.end() || !violations->is_array() ||
      !locations->is_array() || violations->size() != locations->size())
    return;
  for (std::size_t i = 0; i < violations->size(); ++i) {
    Json& v = (*violations)[i];
    const Json& at = (*locations)[i];
    if (v.is_object() && at.is_object()) v["location"] = at;
  }
}

}  // namespace murdal::services
