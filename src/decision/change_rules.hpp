// Change rules of the revision review: judges the diff events of two
// revisions against a rule file (YAML, "rules": a list of entries) and yields
// one RuleResult per breach. Called by `murdal review`, then decision::decide.
//
// Known rule ids: TRACE_NEW_COMPONENT, SAFETY_REQ_TEST, SEVERITY_CONTROL_REVIEW;
// entries with other ids are passed over. Entries run in file order, and the
// file is read again on every evaluation. Message and action are templates
// with named placeholders ({entity_id}; {{ and }} are literal braces); a
// placeholder the rule does not supply is an error, never an empty text.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "models/canonical.hpp"
#include "platform/error.hpp"
#include "platform/json_text.hpp"

namespace murdal::decision {

// A rule entry that lacks a key its rule needs, a rule file of the wrong
// shape, or a template the rule cannot fill. File, YAML and enumeration
// errors (FileNotFoundError, yaml::YamlError, models::ValueError)
// pass through as they are.
class RuleFileError : public Error {
 public:
  using Error::Error;
};

// The rule file used when none is given, first match wins:
//   $MURDAL_RULES_DIR/default.yaml when the variable is set and not empty;
//   <executable dir>/rules/default.yaml (build tree);
//   <executable dir>/../share/murdal/rules/default.yaml (installed).
// Never the source tree of the build machine: a copied binary must not read
// rules from wherever it happened to be built.
// Without MURDAL_RULES_DIR and with none of the others present, the first
// candidate is returned (and reading it reports the missing file).
std::filesystem::path default_rules_path();

// The entries of "rules" (an empty list when the key is missing). Throws
// FileNotFoundError, yaml::YamlError or RuleFileError.
std::vector<Json> load_rules(const std::optional<std::filesystem::path>& rules_path = std::nullopt);

// Results of all rule entries in file order. `new_components` is accepted
// for symmetry with the diff and not consulted.
std::vector<models::RuleResult> evaluate_rules(
    const std::vector<models::DiffEvent>& diff_events,
    const std::vector<models::FMEAItem>& new_fmea_items,
    const std::vector<models::Component>& new_components,
    const std::vector<models::FMEAItem>& old_fmea_items = {},
    const std::optional<std::filesystem::path>& rules_path = std::nullopt);

// Fills a template from named values (text or integers). Exposed for tests.
std::string fill_template(const std::string& rule_id, const char* which, const std::string& tpl,
                          const Json& values);

}  // namespace murdal::decision
