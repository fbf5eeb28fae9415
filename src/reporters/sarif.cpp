/*
 * Turns a gate result into one SARIF log with a single run. build_sarif picks the findings to
 * show, has driver() write the table of checks as rules and has result_of() write each finding,
 * and format_sarif turns that tree into text. Two links between the pieces must hold: a result's
 * ruleIndex is a position in models::checks::ALL, the order in which driver() lists the rules, and
 * the base id of a relative location must be a key of originalUriBaseIds. The helpers return JSON
 * values and keep no state between calls.
 */
#include "reporters/sarif.hpp"

#include <algorithm>
#include <cctype>
#include <vector>

#include "models/checks.hpp"
#include "platform/version.hpp"

namespace murdal::reporters {

namespace {

constexpr const char* kSchemaUri = "https://json.schemastore.org/sarif-2.1.0.json";

// SARIF takes messages and descriptions as objects with a text member, not as bare strings.
Json text(std::string_view s) { return Json{{"text", std::string(s)}}; }

// Whatever is not ERROR becomes a warning, so a further severity would need its own case here.
const char* level_of(models::ViolationSeverity severity) {
  return severity == models::ViolationSeverity::ERROR ? "error" : "warning";
}

// COVERAGE_GAP -> CoverageGap: SARIF's readable rule name.
std::string rule_name(std::string_view id) {
  std::string name;
  // True at the start and after an underscore, so the next letter opens a word: SAFETY_NO_TEST
  // gives SafetyNoTest. Underscores in a row act as one.
  bool upper = true;
  for (char c : id) {
    if (c == '_') {
      upper = true;
      continue;
    }
    // toupper and tolower are undefined for negative values, which a plain char can hold for bytes
    // above 127.
    const auto u = static_cast<unsigned char>(c);
    name += static_cast<char>(upper ? std::toupper(u) : std::tolower(u));
    upper = false;
  }
  return name;
}

// Each check's section of the README, as Markdown and as plain text; a check without one
// has its short help.
struct CheckHelp {
  std::string_view id;
  std::string_view markdown;
  std::string_view text;
};
// The closing empty row keeps the array valid even when the include adds no rows; help_of skips it
// by its empty id.
constexpr CheckHelp kCheckHelp[] = {
#include "check_help.inc"
    {"", "", ""}};

Json help_of(const models::CheckInfo& check) {
  for (const CheckHelp& help : kCheckHelp)
    if (!help.id.empty() && help.id == check.id)
      return Json{{"text", std::string(help.text)}, {"markdown", std::string(help.markdown)}};
  return text(check.help);
}

// The default level comes from the check's own severity, while a result states the level of its
// violation, so the two may differ.
Json rule(const models::CheckInfo& check) {
  Json r = Json::object();
  r["id"] = std::string(check.id);
  r["name"] = rule_name(check.id);
  r["shortDescription"] = text(check.description);
  r["fullDescription"] = text(check.help);
  r["defaultConfiguration"] = Json{{"level", level_of(check.severity)}};
  r["help"] = help_of(check);
  r["helpUri"] = check_help_uri(check.id);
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
  d["informationUri"] = TOOL_DOCS_URL;
  d["rules"] = Json::array();
  // The order of this loop is what rule_index() counts on; sorting or filtering the rules here
  // would point results at the wrong rule.
  for (const auto& check : models::checks::ALL) d["rules"].push_back(rule(check));
  return d;
}

// An id outside the table gives nullopt, and the result then names its rule by ruleId alone.
std::optional<std::size_t> rule_index(std::string_view check_id) {
  for (std::size_t i = 0; i < models::checks::ALL.size(); ++i)
    if (models::checks::ALL[i].id == check_id) return i;
  return std::nullopt;
}

// A relative path is only complete together with its base id, whereas a file URI stands alone and
// so gets none.
Json physical_location(const FindingLocation& where, const char* base_id) {
  Json artifact = Json::object();
  if (where.relative) {
    artifact["uri"] = relative_uri(where.path);
    artifact["uriBaseId"] = base_id;
  } else {
    artifact["uri"] = file_uri(where.path);
  }
  Json physical = Json{{"artifactLocation", std::move(artifact)}};
  // The BOM line, the sheet row of the FMEA workbook or the schematic line of
  // the symbol; without one the finding is about the file as a whole.
  if (where.row > 0) physical["region"] = Json{{"startLine", where.row}};
  return physical;
}

// When the locator finds no place for the finding, the physical location is left out; the logical
// one, naming the entity, is written in either case, so a location is not an empty object.
Json location(const models::Violation& v, const InputLocator& locator, const char* base_id) {
  Json loc = Json::object();
  if (auto where = locator.locate(v)) loc["physicalLocation"] = physical_location(*where, base_id);
  Json logical = Json{{"name", v.entity_id}};
  if (!v.entity_type.empty()) logical["kind"] = v.entity_type;
  loc["logicalLocations"] = Json::array({std::move(logical)});
  return loc;
}

Json result_of(const models::Violation& v, const InputLocator& locator, const char* base_id,
               const GateOutcome& gate) {
  Json r = Json::object();
  r["ruleId"] = v.check_id;
  if (auto index = rule_index(v.check_id)) r["ruleIndex"] = *index;
  r["level"] = level_of(v.severity);
  r["message"] = text(v.message);
  r["locations"] = Json::array({location(v, locator, base_id)});
  r["partialFingerprints"] = Json{{SARIF_FINGERPRINT, v.finding_key}};
  // A waived finding stays in the results at its own level and only gains the suppression, with
  // the waiver's rationale as justification.
  if (const WaivedFinding* waiver = gate.waiver_of(v)) {
    Json suppression = Json::object();
    suppression["kind"] = "external";
    suppression["status"] = "accepted";
    suppression["justification"] = waiver->rationale;
    suppression["properties"] = Json{{"waiverId", waiver->waiver_id}};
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

// The findings a run shows: all of them, or, beyond the cap, the errors first.
std::vector<const models::Violation*> shown_findings(const models::GateResult& result,
                                                     std::size_t cap) {
  // The pointers lead into result.violations, so the result must outlive the list and its
  // violations must not be moved meanwhile.
  std::vector<const models::Violation*> shown;
  // The smaller of the two numbers, so that a small run does not reserve room for the whole cap.
  shown.reserve(std::min(cap, result.violations.size()));
  if (result.violations.size() <= cap) {
    for (const auto& v : result.violations) shown.push_back(&v);
    return shown;
  }
  // Two passes, errors first and then the rest, each in the original order. With a cap of 3, the
  // findings W1 E1 W2 E2 come out as E1 E2 W1.
  for (bool errors : {true, false})
    for (const auto& v : result.violations)
      if (shown.size() < cap && (v.severity == models::ViolationSeverity::ERROR) == errors)
        shown.push_back(&v);
  return shown;
}

Json left_out_notice(std::size_t left_out, std::size_t total, std::size_t cap) {
  Json notification = Json::object();
  notification["descriptor"] = Json{{"id", "results-left-out"}};
  notification["level"] = "warning";
  notification["message"] =
      text(std::to_string(left_out) + " of " + std::to_string(total) +
           " findings left out: a run holds at most " + std::to_string(cap) +
           " results, errors first. The other reports of the check list them all.");
  Json invocation = Json::object();
  // Leaving results out is no failed run, so the notice goes out as a warning on a successful
  // invocation.
  invocation["executionSuccessful"] = true;
  invocation["toolExecutionNotifications"] = Json::array({std::move(notification)});
  return invocation;
}

Json base_ids(const PathBase& base, const std::filesystem::path& project_root) {
  if (base.kind == PathBase::Kind::PROJECT)
    return Json{{SARIF_PROJECT_ROOT, Json{{"uri", file_uri(project_root, true)},
                                          {"description", text("The project folder")}}}};
  // Without a known folder the base id is still declared, with its description but no uri, so that
  // the results can refer to it.
  Json root = Json::object();
  if (!base.folder.empty()) root["uri"] = file_uri(base.folder, true);
  root["description"] = text("The repository root");
  return Json{{SARIF_REPOSITORY_ROOT, std::move(root)}};
}

}  // namespace

Json build_sarif(const models::GateResult& result, const config::Config& config,
                 const std::filesystem::path& project_root, const SarifOptions& options) {
  // The files the check has already resolved take precedence, so the locations name the inputs it
  // really read; the configuration is the fallback.
  const InputLocator locator = options.files
                                   ? InputLocator(project_root, *options.files, options.base)
                                   : InputLocator(project_root, config, options.base);
  // Must follow the same choice as base_ids(), or the results would name a base id the run does
  // not declare.
  const char* base_id =
      options.base.kind == PathBase::Kind::PROJECT ? SARIF_PROJECT_ROOT : SARIF_REPOSITORY_ROOT;
  const auto shown = shown_findings(result, options.max_results);
  Json run = Json::object();
  run["tool"] = Json{{"driver", driver()}};
  if (shown.size() < result.violations.size())
    run["invocations"] = Json::array({left_out_notice(
        result.violations.size() - shown.size(), result.violations.size(), options.max_results)});
  run["originalUriBaseIds"] = base_ids(options.base, locator.project_root());
  run["results"] = Json::array();
  // The JSON array has no reserve of its own, so the call goes to the vector beneath it.
  run["results"].get_ref<Json::array_t&>().reserve(shown.size());
  for (const auto* v : shown)
    run["results"].push_back(result_of(*v, locator, base_id, options.gate));
  // The verdict is taken from options.gate and the score from the result. A caller that leaves the
  // options at their default reports the default verdict of GateOutcome.
  run["properties"] = Json{{"project", config.project.name},
                           {"score", result.score},
                           {"verdict", models::to_string(options.gate.verdict)}};
  // The counts are written just when findings were dropped, under the same condition as the
  // notice; their absence means that the results are complete.
  if (shown.size() < result.violations.size()) {
    run["properties"]["findings"] = result.violations.size();
    run["properties"]["findingsLeftOut"] = result.violations.size() - shown.size();
  }

  Json log = Json::object();
  log["$schema"] = kSchemaUri;
  log["version"] = "2.1.0";
  log["runs"] = Json::array({std::move(run)});
  return log;
}

std::string format_sarif(const models::GateResult& result, const config::Config& config,
                         const std::filesystem::path& project_root, const SarifOptions& options) {
  return json_text::to_text(build_sarif(result, config, project_root, options));
}

std::string check_help_uri(std::string_view check_id) {
  // The README's heading of the check is its id; its anchor is the id in lower case.
  std::string anchor;
  for (char c : check_id) anchor += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return std::string(TOOL_DOCS_URL) + "#" + anchor;
}

}  // namespace murdal::reporters
