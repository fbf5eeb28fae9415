// The six consistency checks over canonical records, as rule objects in a
// registry (run_all_checks) and as plain list-based functions. Checks state
// facts only; weights, thresholds and waivers are applied elsewhere.
#pragma once

#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/loader.hpp"
#include "models/canonical.hpp"
#include "models/checks.hpp"
#include "platform/error.hpp"

namespace murdal::rules {

// The upper-cased references of one run's records, each made and looked up once for
// all the checks (defined with them).
class ReferenceIndex;

struct CheckContext {
  const std::vector<models::Component>& components;
  const std::vector<models::FMEAItem>& fmea_items;
  const std::vector<models::Connection>& connections;
  const config::Config* config = nullptr;
  // Built by the first check that needs it.
  mutable std::shared_ptr<const ReferenceIndex> references = nullptr;
};

// A check's budget ran out (see kMaxFindings and the pair budget in the
// .cpp); `input` is the input that asked for the work.
class CheckLimitError : public LimitExceededError {
 public:
  CheckLimitError(models::SourceInput input, const std::string& what)
      : LimitExceededError(what), input_(input) {}
  models::SourceInput input() const { return input_; }

 private:
  models::SourceInput input_;
};

class BaseRule {
 public:
  virtual ~BaseRule() = default;
  virtual std::string rule_id() const = 0;
  virtual std::string category() const = 0;
  virtual models::ViolationSeverity default_severity() const = 0;
  virtual std::string description() const = 0;
  virtual std::vector<models::Violation> evaluate(const CheckContext& ctx) const = 0;
  // Appends the findings to `out`; the registry uses this to build one list.
  virtual void evaluate_into(const CheckContext& ctx, std::vector<models::Violation>& out) const {
    auto found = evaluate(ctx);
    out.insert(out.end(), std::make_move_iterator(found.begin()),
               std::make_move_iterator(found.end()));
  }
};

class RuleRegistry {
 public:
  // Throws std::invalid_argument "Rule '{rule_id}' is already registered".
  void register_rule(std::unique_ptr<BaseRule> rule);
  const BaseRule* get(const std::string& rule_id) const;
  // Rules whose configured weight is above 0 (all rules without a config).
  std::vector<const BaseRule*> get_enabled_rules(const config::Config* config = nullptr) const;
  std::vector<models::Violation> run_all(const CheckContext& ctx) const;
  std::size_t rule_count() const { return rules_.size(); }

 private:
  std::vector<std::unique_ptr<BaseRule>> rules_;
};

RuleRegistry create_default_registry();

std::vector<models::Violation> run_all_checks(
    const std::vector<models::Component>& components,
    const std::vector<models::FMEAItem>& fmea_items,
    const std::vector<models::Connection>& connections = {});

// The components an FMEA row covers (those without a COVERAGE_GAP finding), counted
// without making findings.
std::size_t count_covered_components(const std::vector<models::Component>& components,
                                     const std::vector<models::FMEAItem>& fmea_items);
// The same over a context the checks ran on: their index of references is reused.
std::size_t count_covered_components(const CheckContext& ctx);

// The older list-based interface: same findings, entity_type and issue_code empty.
std::vector<models::Violation> check_coverage_gap(const std::vector<models::Component>& components,
                                                  const std::vector<models::FMEAItem>& fmea_items);
std::vector<models::Violation> check_component_mismatch(
    const std::vector<models::Component>& components,
    const std::vector<models::FMEAItem>& fmea_items);
std::vector<models::Violation> check_severity_no_control(
    const std::vector<models::FMEAItem>& fmea_items,
    long long severity_threshold = models::HIGH_SEVERITY_THRESHOLD);
std::vector<models::Violation> check_connectivity_gap(
    const std::vector<models::FMEAItem>& fmea_items,
    const std::vector<models::Connection>& connections);
std::vector<models::Violation> check_safety_no_test(
    const std::vector<models::FMEAItem>& fmea_items,
    long long safety_severity_threshold = models::SAFETY_SEVERITY_THRESHOLD);

}  // namespace murdal::rules
