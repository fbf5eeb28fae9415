/*
 * Gives the enumerations their text forms and the verdicts their exit codes, and completes
 * component and finding records as they are built. One table per enumeration serves both
 * directions, so to_string and from_string cannot drift apart. The two record constructors take
 * over their field bundle first and then fill in a missing identifier from the fields beside it; a
 * finding gets its identifier from compute_finding_key.
 */
#include "models/canonical.hpp"

#include <array>

#include "models/enum_text.hpp"
#include "platform/digest.hpp"

namespace murdal::models {

namespace {

constexpr std::array<std::pair<ViolationSeverity, std::string_view>, 2> kViolationSeverity{{
    {ViolationSeverity::ERROR, "error"},
    {ViolationSeverity::WARNING, "warning"},
}};
constexpr std::array<std::pair<Severity, std::string_view>, 2> kSeverity{{
    {Severity::ERROR, "error"},
    {Severity::WARNING, "warning"},
}};
// The array size is written out, so a new enumerator needs both a row and a larger count. Too
// large a count still compiles and leaves a trailing row that pairs the first enumerator with
// empty text.
constexpr std::array<std::pair<DiffEventType, std::string_view>, 8> kDiffEventType{{
    {DiffEventType::COMPONENT_ADDED, "component_added"},
    {DiffEventType::COMPONENT_REMOVED, "component_removed"},
    {DiffEventType::COMPONENT_CHANGED, "component_changed"},
    {DiffEventType::FMEA_ROW_ADDED, "fmea_row_added"},
    {DiffEventType::FMEA_ROW_REMOVED, "fmea_row_removed"},
    {DiffEventType::FMEA_ROW_CHANGED, "fmea_row_changed"},
    {DiffEventType::SEVERITY_CHANGED, "severity_changed"},
    {DiffEventType::CONTROL_CHANGED, "control_changed"},
}};
// These texts are upper case, unlike the tables above, and the header's comparison with text is
// exact: TRACE_FAIL does not equal "trace_fail".
constexpr std::array<std::pair<FailCategory, std::string_view>, 4> kFailCategory{{
    {FailCategory::TRACE_FAIL, "TRACE_FAIL"},
    {FailCategory::COVERAGE_FAIL, "COVERAGE_FAIL"},
    {FailCategory::CONSISTENCY_FAIL, "CONSISTENCY_FAIL"},
    {FailCategory::RISK_FAIL, "RISK_FAIL"},
}};
constexpr std::array<std::pair<GateVerdict, std::string_view>, 4> kGateVerdict{{
    {GateVerdict::PASS, "PASS"},
    {GateVerdict::CONDITIONAL, "CONDITIONAL"},
    {GateVerdict::WARN, "WARN"},
    {GateVerdict::FAIL, "FAIL"},
}};

constexpr std::array<std::pair<SourceInput, std::string_view>, 4> kSourceInput{{
    {SourceInput::NONE, "none"},
    {SourceInput::BOM, "bom"},
    {SourceInput::FMEA, "fmea"},
    {SourceInput::NETLIST, "netlist"},
}};

}  // namespace

std::string_view to_string(ViolationSeverity v) { return enum_text(kViolationSeverity, v); }
std::string_view to_string(Severity v) { return enum_text(kSeverity, v); }
std::string_view to_string(DiffEventType v) { return enum_text(kDiffEventType, v); }
std::string_view to_string(FailCategory v) { return enum_text(kFailCategory, v); }
std::string_view to_string(GateVerdict v) { return enum_text(kGateVerdict, v); }
std::string_view to_string(SourceInput v) { return enum_text(kSourceInput, v); }

// The enumeration cannot be deduced from a text argument, so callers name it:
// from_string<Severity>("error") and from_string<ViolationSeverity>("error") read the same text
// into different types.
template <>
ViolationSeverity from_string<ViolationSeverity>(std::string_view t) {
  return enum_from_text(kViolationSeverity, t, "ViolationSeverity");
}
template <>
Severity from_string<Severity>(std::string_view t) {
  return enum_from_text(kSeverity, t, "Severity");
}
template <>
DiffEventType from_string<DiffEventType>(std::string_view t) {
  return enum_from_text(kDiffEventType, t, "DiffEventType");
}
template <>
FailCategory from_string<FailCategory>(std::string_view t) {
  return enum_from_text(kFailCategory, t, "FailCategory");
}
template <>
GateVerdict from_string<GateVerdict>(std::string_view t) {
  return enum_from_text(kGateVerdict, t, "GateVerdict");
}
template <>
SourceInput from_string<SourceInput>(std::string_view t) {
  return enum_from_text(kSourceInput, t, "SourceInput");
}

int exit_code(GateVerdict v) {
  switch (v) {
    case GateVerdict::PASS:
      return 0;
    case GateVerdict::WARN:
      return 10;
    case GateVerdict::CONDITIONAL:
      return 20;
    case GateVerdict::FAIL:
      return 30;
  }
  // Reached only by a value outside the four enumerators, such as a bad cast, which then counts as
  // FAIL.
  return 30;
}

std::string compute_finding_key(std::string_view check_id, std::string_view entity_type,
                                std::string_view entity_id, std::string_view issue_code,
                                std::string_view location_hint) {
  std::string text;
  // The extra 4 covers the separators when a hint is present.
  text.reserve(check_id.size() + entity_type.size() + entity_id.size() + issue_code.size() +
               location_hint.size() + 4);
  text.append(check_id).append(":").append(entity_type).append(":").append(entity_id);
  text.append(":").append(issue_code);
  // An empty hint adds no trailing colon: parts a, b, c, d hash as "a:b:c:d", and with hint e as
  // "a:b:c:d:e". Changing this layout would change newly computed keys, which would no longer
  // match stored ones.
  if (!location_hint.empty()) text.append(":").append(location_hint);
  return digest::sha256_hex(text, 8);
}

Component::Component(ComponentFields fields) : ComponentFields(std::move(fields)) {
  // Reads the members, since the parameter has been moved from. If the reference is empty too, the
  // id stays empty.
  if (id.empty()) id = reference;
}

Violation::Violation(ViolationFields fields) : ViolationFields(std::move(fields)) {
  // Severity and message do not enter the key, so rewording a finding keeps its identity.
  if (finding_key.empty())
    finding_key = compute_finding_key(check_id, entity_type, entity_id, issue_code, location_hint);
}

}  // namespace murdal::models
