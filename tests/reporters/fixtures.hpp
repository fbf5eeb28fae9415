// Small hand-built gate results shared by the report tests.
#pragma once

#include "config/loader.hpp"
#include "models/canonical.hpp"
#include "reporters/gate_view.hpp"

namespace murdal::reporters::testing {

// Sets six fields and leaves the rest, such as the source, at their defaults. Evidence defaults to
// an empty object, not null, and is taken by value so that it can be moved into the fields.
inline models::Violation make_violation(const std::string& check_id,
                                        models::ViolationSeverity severity,
                                        const std::string& entity, const std::string& message,
                                        const std::string& action, Json evidence = Json::object()) {
  models::ViolationFields f;
  f.check_id = check_id;
  f.severity = severity;
  f.entity_id = entity;
  f.message = message;
  f.recommended_action = action;
  f.evidence = std::move(evidence);
  return models::Violation(f);
}

// One coverage gap (error), one orphan (warning) and one severity warning
// without an action; score 72, WARN.
inline models::GateResult sample_result() {
  using models::ViolationSeverity;
  models::GateResult r{models::GateVerdict::WARN};
  r.score = 72;
  r.violations.push_back(make_violation("COVERAGE_GAP", ViolationSeverity::ERROR, "R7",
                                        "BOM component R7 (10k) has no linked DFMEA entry",
                                        "Add DFMEA entry for R7 (10k)",
                                        Json{{"bom_value", "10k"}, {"count", 3}, {"ok", true}}));
  r.violations.push_back(
      make_violation("ORPHAN_FMEA", ViolationSeverity::WARNING, "U9",
                     "FMEA references component U9 (in F-3) but it is not in BOM",
                     "Remove or update FMEA entry F-3 \u2014 component U9 not found in BOM"));
  // The empty action and the lack of a breakdown entry for this check exercise the report paths
  // that leave out an action line and a deduction.
  r.violations.push_back(make_violation("SEVERITY_NO_CONTROL", ViolationSeverity::WARNING, "F-4",
                                        "FMEA F-4: Severity=8 but no detection control specified",
                                        ""));
  // Each entry is check, count, weight and deducted, so 2 findings at 5 give 10. The numbers are
  // fixed by hand and not computed from the violations above: ORPHAN_FMEA counts 2 although one is
  // listed, so a report must print what is stored here.
  r.score_breakdown = {{"COVERAGE_GAP", 1, 15, 15}, {"ORPHAN_FMEA", 2, 5, 10}};
  // The second value is the score and the last the issue count; 85 is 100 less the 15 deducted.
  // Safety keeps 100 although it has one issue.
  r.sub_scores = {
      {"completeness", 85, 210, 15, 1}, {"consistency", 95, 170, 5, 1}, {"safety", 100, 280, 0, 1}};
  // The version here is what the terminal report shows as "[score_model v1.0]".
  r.summary = Json{{"errors", 1}, {"warnings", 2}, {"score_model_version", "1.0"}};
  return r;
}

// Sets no netlist, so reports list just the two files named here.
inline config::Config sample_config() {
  config::Config c;
  c.project.name = "power-board";
  c.inputs.bom = "bom.csv";
  c.inputs.fmea = "dfmea.xlsx";
  return c;
}

// The sample result's coverage gap waived: the gate verdict is CONDITIONAL.
inline GateVerdictView sample_waived_view() {
  // Describes the gate only; the verdict inside sample_result stays WARN, and a test that wants
  // another checker verdict must set it itself.
  GateVerdictView view;
  view.verdict = models::GateVerdict::CONDITIONAL;
  view.requires_human_signoff = true;
  view.approval_state = "PENDING";
  view.signoff_status = "PENDING";
  view.blocking_reasons = {
      "[WAIVED:W-2026-001] COVERAGE_GAP: R7 - BOM component R7 (10k) has no linked DFMEA entry"};
  // The values are waiver id, check, entity, reason, approver and expiry date, in the order the
  // terminal report uses them.
  view.waivers_applied = {
      {"W-2026-001", "COVERAGE_GAP", "R7", "Pull-up, no failure effect", "j.doe", "2026-06-30"}};
  return view;
}

}  // namespace murdal::reporters::testing
