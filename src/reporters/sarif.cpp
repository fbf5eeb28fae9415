#include "reporters/sarif.hpp"

#include <cctype>

#include "models/checks.hpp"
#include "platform/version.hpp"

namespace murdal::reporters {

namespace {

constexpr const char* kSchemaUri = "https://json.schemastore.org/sarif-2.1.0.json";

Json text(std::string_view s) { return Json{{"text", std::string(s)}}; }

const char* level_of(models::ViolationSeverity severity) {
  return severity == models::ViolationSeverity::ERROR ? "error" : "warning";
}

// COVERAGE_GAP -> CoverageGap: SARIF's readable rule name.
std::string rule_name(std::string_view id) {
  std::string name;
  bool upper = true;
  for (char c : id) {
    if (c == '_') {
      upper = true;
      continue;
    }
    const auto u = static_cast<unsigned char>(c);
    name += static_cast<char>(upper ? std::toupper(u) : std::tolower(u));
    upper = false;
  }
  return name;
}

Json rule(const models::CheckInfo& check) {
  Json r = Json::object();
  r["id"] = std::string(check.id);
  r["name"] = rule_name(check.id);
  r["shortDescription"] = text(check.description);
  r["fullDescription"] = text(check.help);
  r["defaultConfiguration"] = Json{{"level", level_of(check.severity)}};
  r["help"] = text(check.help);
  r["properties"] = Json{{"tags", Json::array({std::string(check.category)})},
                         {"category", std::string(check.category)}};
  return r;
}

Json driver() {
  Json d = Json::object();
  d["name"] = "murdal";
  d["fullName"] = "MURDAL Quality Gate";
  d["version"] = TOOL_VERSION;
  d["semanticVersion"] = TOOL_VERSION;
  d["rules"] = Json::array();
  for (const auto& check : models::checks::ALL) d["rules"].push_back(rule(check));
  return d;
}

std::optional<std::size_t> rule_index(std::string_view check_id) {
  for (std::size_t i = 0; i < models::checks::ALL.size(); ++i)
    if (models::checks::ALL[i].id == check_id) return i;
  return std::nullopt;
}

Json physical_location(const FindingLocation& where) {
  Json artifact = Json::object();
  if (where.in_project) {
    artifact["uri"] = relative_uri(where.path);
    artifact["uriBaseId"] = SARIF_PROJECT_ROOT;
  } else {
    artifact["uri"] = file_uri(where.path);
  }
  Json physical = Json{{"artifactLocation", std::move(artifact)}};
  // The BOM line, or the sheet row of the FMEA workbook; a schematic finding
  // is about the file as a whole.
  if (where.row > 0) physical["region"] = Json{{"startLine", where.row}};
  return physical;
}

Json location(const models::Violation& v, const InputLocator& locator) {
  Json loc = Json::object();
  if (auto where = locator.locate(v)) loc["physicalLocation"] = physical_location(*where);
  Json logical = Json{{"name", v.entity_id}};
  if (!v.entity_type.empty()) logical["kind"] = v.entity_type;
  loc["logicalLocations"] = Json::array({std::move(logical)});
  return loc;
}

Json result_of(const models::Violation& v, const InputLocator& locator,
               const WaivedFindings& waived) {
  Json r = Json::object();
  r["ruleId"] = v.check_id;
  if (auto index = rule_index(v.check_id)) r["ruleIndex"] = *index;
  r["level"] = level_of(v.severity);
  r["message"] = text(v.message);
  r["locations"] = Json::array({location(v, locator)});
  r["partialFingerprints"] = Json{{SARIF_FINGERPRINT, v.finding_key}};
  if (auto it = waived.find(v.finding_key); it != waived.end()) {
    Json suppression = Json::object();
    suppression["kind"] = "external";
    suppression["status"] = "accepted";
    suppression["justification"] = it->second.rationale;
    suppression["properties"] = Json{{"waiverId", it->second.waiver_id}};
    r["suppressions"] = Json::array({std::move(suppression)});
  }
  Json properties = Json::object();
  properties["entityId"] = v.entity_id;
  properties["entityType"] = v.entity_type;
  properties["issueCode"] = v.issue_code;
  properties["recommendedAction"] = v.recommended_action;
  properties["evidence"] = v.evidence;
  r["properties"] = std::move(properties);
  return r;
}

}  // namespace

Json build_sarif(const models::GateResult& result, const config::Config& config,
                 const std::filesystem::path& project_root, const WaivedFindings& waived) {
  return build_sarif(result, config, project_root,
                     config::resolve_inputs(project_root, config.inputs), waived);
}

Json build_sarif(const models::GateResult& result, const config::Config& config,
                 const std::filesystem::path& project_root, const config::InputFiles& files,
                 const WaivedFindings& waived) {
  const InputLocator locator(project_root, files);
  Json run = Json::object();
  run["tool"] = Json{{"driver", driver()}};
  run["originalUriBaseIds"] =
      Json{{SARIF_PROJECT_ROOT, Json{{"uri", file_uri(locator.project_root(), true)},
                                     {"description", text("The project folder")}}}};
  run["results"] = Json::array();
  for (const auto& v : result.violations) run["results"].push_back(result_of(v, locator, waived));
  run["properties"] = Json{{"project", config.project.name},
                           {"score", result.score},
                           {"verdict", models::to_string(result.verdict)}};

  Json log = Json::object();
  log["$schema"] = kSchemaUri;
  log["version"] = "2.1.0";
  log["runs"] = Json::array({std::move(run)});
  return log;
}

std::string format_sarif(const models::GateResult& result, const config::Config& config,
                         const std::filesystem::path& project_root, const WaivedFindings& waived) {
  return json_text::to_text(build_sarif(result, config, project_root, waived));
}

std::string format_sarif(const models::GateResult& result, const config::Config& config,
                         const std::filesystem::path& project_root, const config::InputFiles& files,
                         const WaivedFindings& waived) {
  return json_text::to_text(build_sarif(result, config, project_root, files, waived));
}

}  // namespace murdal::reporters
