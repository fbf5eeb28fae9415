// The six consistency checks, described once. The rule registry runs them in
// this order, the configuration takes its default weights from here, scoring
// takes the categories, and the reports list the checks by it.
#pragma once

#include <array>
#include <string_view>

#include "models/canonical.hpp"

namespace murdal::models {

struct CheckInfo {
  std::string_view id;
  std::string_view category;  // "completeness", "consistency" or "safety"
  ViolationSeverity severity;
  long long default_weight;
  std::string_view description;
  std::string_view help;  // what the check asks for and how a finding is fixed
};

namespace checks {

inline constexpr CheckInfo COVERAGE_GAP{
    "COVERAGE_GAP",
    "completeness",
    ViolationSeverity::ERROR,
    15,
    "BOM component has no linked DFMEA entry",
    "Every component of the BOM must be named by the design FMEA: in the linked components of a "
    "row, or as the whole item text of a row. Add a row for the component, or link it from the "
    "row that already covers it."};
inline constexpr CheckInfo COMPONENT_MISMATCH{
    "COMPONENT_MISMATCH",
    "consistency",
    ViolationSeverity::ERROR,
    12,
    "BOM value/part number does not match FMEA item description",
    "An FMEA row that links a BOM component must describe that component: its item text should "
    "contain the component's value or part number. After a part change, update the item text of "
    "the rows that link the component."};
inline constexpr CheckInfo ORPHAN_FMEA{
    "ORPHAN_FMEA",
    "consistency",
    ViolationSeverity::WARNING,
    5,
    "FMEA references a component not present in BOM",
    "Every component that an FMEA row links must be in the BOM. Correct the reference, or remove "
    "the link when the component has left the design."};
inline constexpr CheckInfo SEVERITY_NO_CONTROL{
    "SEVERITY_NO_CONTROL",
    "safety",
    ViolationSeverity::WARNING,
    8,
    "High severity item with no detection control specified",
    "An FMEA row of severity 8 or more needs a current detection control. Name the test or "
    "inspection that detects the failure mode."};
inline constexpr CheckInfo CONNECTIVITY_GAP{
    "CONNECTIVITY_GAP",
    "completeness",
    ViolationSeverity::WARNING,
    6,
    "Connected component pair not covered in FMEA effect chain",
    "Components that the schematic connects directly must be tied together in the FMEA: one row "
    "links both, or a row that links one names the other in its failure effect. Review the "
    "effect chain across the connection."};
inline constexpr CheckInfo SAFETY_NO_TEST{
    "SAFETY_NO_TEST",
    "safety",
    ViolationSeverity::ERROR,
    20,
    "Safety-relevant FMEA item with no detection control",
    "A safety-relevant FMEA row (flagged, or of severity 9 or more) needs a detection control "
    "that verifies it. Add the verification test to the row's detection control."};

inline constexpr std::array<CheckInfo, 6> ALL = {COVERAGE_GAP,     COMPONENT_MISMATCH,
                                                 ORPHAN_FMEA,      SEVERITY_NO_CONTROL,
                                                 CONNECTIVITY_GAP, SAFETY_NO_TEST};

}  // namespace checks

// The version of this set of checks, recorded with every score.
inline constexpr const char* RULE_SET_VERSION = "0.4";

// SEVERITY_NO_CONTROL looks at rows of this severity and above.
inline constexpr long long HIGH_SEVERITY_THRESHOLD = 8;
// Rows of this severity and above are safety-relevant even when not marked so.
inline constexpr long long SAFETY_SEVERITY_THRESHOLD = 9;

// The check with this id, or nullptr.
constexpr const CheckInfo* find_check(std::string_view id) {
  for (const CheckInfo& c : checks::ALL)
    if (c.id == id) return &c;
  return nullptr;
}

}  // namespace murdal::models
