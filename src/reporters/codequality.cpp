#include "reporters/codequality.hpp"

#include <map>

namespace murdal::reporters {

namespace {

const char* severity_of(const models::Violation& v, const GateOutcome& gate) {
  if (gate.waiver_of(v)) return "info";
  return gate.blocks(v) ? "critical" : "minor";
}

// GitLab takes a path from the repository root and a line from 1; a finding
// about a file as a whole points at its first line.
Json location_of(const models::Violation& v, const InputLocator& locator, const PathBase& base) {
  std::string path;
  std::size_t line = 1;
  if (auto where = locator.locate(v)) {
    path = where->path;
    if (where->row > 0) line = where->row;
  } else {
    // A finding without its input (none configured) belongs to the project's settings.
    path = base.prefix.empty() ? ".murdal.yml" : base.prefix + "/.murdal.yml";
  }
  return Json{{"path", path}, {"lines", Json{{"begin", line}}}};
}

}  // namespace

Json build_codequality(const models::GateResult& result, const config::Config& config,
                       const std::filesystem::path& project_root, const PathBase& base,
                       const GateOutcome& gate) {
  return build_codequality(result, config, project_root,
                           config::resolve_inputs(project_root, config.inputs), base, gate);
}

Json build_codequality(const models::GateResult& result, const config::Config& config,
                       const std::filesystem::path& project_root, const config::InputFiles& files,
                       const PathBase& base, const GateOutcome& gate) {
  const InputLocator locator(project_root, files, base);
  Json issues = Json::array();
  // A fingerprint names one issue; two findings with one key (a row read twice) get "-2", "-3".
  std::map<std::string, std::size_t> seen;
  for (const auto& v : result.violations) {
    const std::size_t n = ++seen[v.finding_key];
    Json issue = Json::object();
    issue["description"] = v.check_id + " " + v.entity_id + ": " + v.message;
    issue["check_name"] = v.check_id;
    issue["fingerprint"] = n == 1 ? v.finding_key : v.finding_key + "-" + std::to_string(n);
    issue["severity"] = severity_of(v, gate);
    issue["location"] = location_of(v, locator, base);
    issues.push_back(std::move(issue));
  }
  return issues;
}

std::string format_codequality(const models::GateResult& result, const config::Config& config,
                               const std::filesystem::path& project_root,
                               const config::InputFiles& files, const PathBase& base,
                               const GateOutcome& gate) {
  return json_text::to_text(build_codequality(result, config, project_root, files, base, gate));
}

}  // namespace murdal::reporters
