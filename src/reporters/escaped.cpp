/*
 * Passes selected text fields of a result or configuration through escape_controls, working on a
 * by-value copy so that the caller's object keeps its raw text.
 */
#include "reporters/escaped.hpp"

#include "platform/repr.hpp"

namespace murdal::reporters {
namespace {

void escape(std::string& text) { text = escape_controls(text); }

void escape(models::RuleResult& r) {
  for (std::string* text : {&r.rule_id, &r.entity_id, &r.message, &r.recommended_action})
    escape(*text);
}

}  // namespace

models::GateResult without_controls(models::GateResult result) {
  // The fields are listed by hand: another text field that a report starts to print must be added
  // here, or it passes through unescaped.
  for (models::Violation& v : result.violations)
    for (std::string* text : {&v.check_id, &v.entity_id, &v.message, &v.recommended_action,
                              &v.entity_type, &v.location_hint})
      escape(*text);
  for (models::RuleResult& r : result.errors) escape(r);
  for (models::RuleResult& r : result.warnings) escape(r);
  for (models::ScoreBreakdown& b : result.score_breakdown) escape(b.check_id);
  return result;
}

config::Config without_controls(config::Config config) {
  for (std::string* text :
       {&config.project.name, &config.inputs.bom, &config.inputs.fmea, &config.inputs.netlist})
    escape(*text);
  return config;
}

}  // namespace murdal::reporters
