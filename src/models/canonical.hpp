// The canonical records every layer shares: readers produce them, checks read
// them, scoring and the change review build results from them. No JSON
// conversion lives here; writers convert records field by field.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.hpp"
#include "platform/json_text.hpp"

namespace murdal::models {

// Text-valued enumerations: written by their value, built from it (unknown
// text throws ValueError), and equal to their own text.
class ValueError : public Error {
 public:
  using Error::Error;
};

enum class ViolationSeverity { ERROR, WARNING };
enum class Severity { ERROR, WARNING };
enum class DiffEventType {
  COMPONENT_ADDED,
  COMPONENT_REMOVED,
  COMPONENT_CHANGED,
  FMEA_ROW_ADDED,
  FMEA_ROW_REMOVED,
  FMEA_ROW_CHANGED,
  SEVERITY_CHANGED,
  CONTROL_CHANGED,
};
enum class FailCategory { TRACE_FAIL, COVERAGE_FAIL, CONSISTENCY_FAIL, RISK_FAIL };
// Declaration order ranks nothing; exit_code ranks PASS < WARN < CONDITIONAL < FAIL.
enum class GateVerdict { PASS, CONDITIONAL, WARN, FAIL };
// The input a record was read from: "none", "bom", "fmea", "netlist".
enum class SourceInput { NONE, BOM, FMEA, NETLIST };

std::string_view to_string(ViolationSeverity v);
std::string_view to_string(Severity v);
std::string_view to_string(DiffEventType v);
std::string_view to_string(FailCategory v);
std::string_view to_string(GateVerdict v);
std::string_view to_string(SourceInput v);

template <typename E>
E from_string(std::string_view text);
template <>
ViolationSeverity from_string<ViolationSeverity>(std::string_view text);
template <>
Severity from_string<Severity>(std::string_view text);
template <>
DiffEventType from_string<DiffEventType>(std::string_view text);
template <>
FailCategory from_string<FailCategory>(std::string_view text);
template <>
GateVerdict from_string<GateVerdict>(std::string_view text);
template <>
SourceInput from_string<SourceInput>(std::string_view text);

int exit_code(GateVerdict v);

#define MURDAL_TEXT_ENUM_OPS(E)                                                 \
  inline bool operator==(E a, std::string_view b) { return to_string(a) == b; } \
  inline std::ostream& operator<<(std::ostream& os, E v) { return os << to_string(v); }
MURDAL_TEXT_ENUM_OPS(ViolationSeverity)
MURDAL_TEXT_ENUM_OPS(Severity)
MURDAL_TEXT_ENUM_OPS(DiffEventType)
MURDAL_TEXT_ENUM_OPS(FailCategory)
MURDAL_TEXT_ENUM_OPS(GateVerdict)
MURDAL_TEXT_ENUM_OPS(SourceInput)
#undef MURDAL_TEXT_ENUM_OPS

// The first 16 hex digits of SHA-256("check:type:entity:issue[:hint]").
std::string compute_finding_key(std::string_view check_id, std::string_view entity_type,
                                std::string_view entity_id, std::string_view issue_code,
                                std::string_view location_hint = {});

// Where a record was read: its input and the line of the BOM CSV or the row
// of the FMEA sheet it starts on, or the schematic line of the symbol (0: the
// file as a whole). For reports that point into the inputs; the run artifact and
// the JSON reports never carry it.
struct SourceRow {
  SourceInput input = SourceInput::NONE;
  std::size_t row = 0;
  // The file the record was read from when it is not the configured input
  // itself (a schematic's sub-sheet), as the reader opened it; else empty.
  std::string file = {};
};

struct ComponentFields {
  std::string reference;
  std::string value;
  std::string category;
  std::string part_number;
  std::string manufacturer;
  std::string description;
  std::string footprint;
  std::string id;
  std::map<std::string, std::string> extra_fields;
  SourceRow source;
};

// One BOM part. An empty id becomes a copy of the reference at construction.
struct Component : ComponentFields {
  explicit Component(ComponentFields fields);
};

struct Net {
  std::string name;
  std::vector<std::pair<std::string, std::string>> pins;  // (reference, pin name)
};

struct Connection {
  std::string from_ref;
  std::string to_ref;
  std::string net_name;
  std::string pin_from;
  std::string pin_to;
  SourceRow source;
};

struct FMEAItem {
  std::string id;
  std::string item;
  std::string function;
  std::string failure_mode;
  std::string failure_effect;
  std::string failure_cause;
  long long severity = 1;
  long long occurrence = 1;
  long long detection = 1;
  std::string ap = "L";
  std::string prevention_control;
  std::string detection_control;
  std::vector<std::string> linked_components;
  bool safety_relevant = false;
  std::vector<std::string> requirement_ids;
  SourceRow source;
};

struct ViolationFields {
  std::string check_id;
  ViolationSeverity severity = ViolationSeverity::WARNING;
  std::string entity_id;
  std::string message;
  std::string recommended_action;
  Json evidence = Json::object();
  std::string entity_type;
  std::string issue_code;
  std::string location_hint;
  std::string finding_key;
  SourceRow source;  // the record the finding is about; not part of its identity
};

// One finding. An empty finding_key is computed once at construction; a given
// one is kept (stored runs keep their keys). Later field changes never rehash.
struct Violation : ViolationFields {
  explicit Violation(ViolationFields fields);
};

struct ScoreBreakdown {
  std::string check_id;
  long long count = 0;
  long long weight = 0;
  long long deducted = 0;
};

struct SubScore {
  std::string category;
  long long score = 100;
  long long max_deduction = 0;
  long long actual_deduction = 0;
  long long violation_count = 0;
};

struct DiffEvent {
  DiffEventType event_type;
  std::string entity_type;
  std::string entity_id;
  Json old_value = nullptr;
  Json new_value = nullptr;
  Json metadata = Json::object();
};

struct RuleResult {
  std::string rule_id;
  Severity severity;
  std::string message;
  std::string entity_id;
  std::string recommended_action;
  FailCategory category = FailCategory::TRACE_FAIL;
  std::optional<DiffEvent> diff_event;
};

struct GateResult {
  GateVerdict verdict;
  long long score = 0;
  std::vector<Violation> violations;
  std::vector<RuleResult> errors;
  std::vector<RuleResult> warnings;
  std::vector<DiffEvent> diff_summary;
  std::vector<ScoreBreakdown> score_breakdown;
  std::vector<SubScore> sub_scores;
  long long pass_threshold = 85;
  long long warn_threshold = 60;
  Json summary = Json::object();
  Json metadata = Json::object();
};

// Declared for later use; nothing creates or reads them yet.
struct RequirementLink {
  std::string requirement_id;
  std::vector<std::string> linked_fmea_ids;
  std::vector<std::string> linked_test_ids;
};

struct ChangeImpact {
  std::string change_id;
  std::vector<std::string> affected_components;
  std::vector<std::string> affected_fmea_ids;
  std::string impact_description;
};

}  // namespace murdal::models
