/*
 * Turns a list of violations into a gate result by counting them per check id, multiplying each
 * count by its configured weight and subtracting the total from 100. calculate_score drives the
 * rest: one ordered map of counts feeds the breakdown, the total deduction and the category
 * sub-scores, while the verdict comes from the score together with the check ids that fail
 * outright. The arithmetic goes through saturating helpers, so the weights can be any long long
 * values.
 */
#include "scoring/engine.hpp"

#include <algorithm>
#include <limits>
#include <map>

#include "models/checks.hpp"
#include "platform/digest.hpp"

namespace murdal::scoring {

using models::GateResult;
using models::GateVerdict;
using models::Violation;

const Json& COVERAGE_DISCLAIMER() {
  static const Json kDisclaimer = {
      {"measured",
       {"BOM\u2194FMEA coverage", "FMEA completeness (severity/detection)",
        "Netlist\u2194FMEA connectivity", "Component\u2194FMEA consistency",
        "Safety-critical control coverage"}},
      {"not_measured",
       {"Test execution results", "Field reliability evidence", "EMC/thermal/mechanical compliance",
        "Manufacturing process capability", "Customer-specific requirements",
        "Regulatory compliance (ISO 26262, IEC 61508, etc.)"}},
  };
  return kDisclaimer;
}

namespace {

// Deductions saturate: a huge weight must lower the score to 0, never wrap
// around into a passing one.
constexpr long long kMax = std::numeric_limits<long long>::max();
constexpr long long kMin = std::numeric_limits<long long>::min();

long long sat_mul(long long a, long long b) {
  long long r = 0;
  // Only non-zero operands can overflow, so their signs alone tell which end of the range the true
  // product passed.
  if (__builtin_mul_overflow(a, b, &r)) return (a < 0) != (b < 0) ? kMin : kMax;
  return r;
}

long long sat_add(long long a, long long b) {
  long long r = 0;
  // A sum overflows only when both operands share a sign, so looking at a is enough.
  if (__builtin_add_overflow(a, b, &r)) return a < 0 ? kMin : kMax;
  return r;
}

// Floors the result at 0: a deduction of 30 gives 70, and 130 gives -30, which becomes 0. A
// deduction saturated at kMax still fits the subtraction and also ends at 0.
long long score_after(long long deduction) {
  long long r = 0;
  if (__builtin_sub_overflow(100LL, deduction, &r)) r = deduction > 0 ? kMin : kMax;
  return std::max(0LL, r);
}

const char* const kCategoryOrder[] = {"completeness", "consistency", "safety"};

// An id that find_check does not know falls under completeness, so its weight and findings still
// reach a sub-score.
std::string category_of(const std::string& check_id) {
  const models::CheckInfo* check = models::find_check(check_id);
  return check ? std::string(check->category) : "completeness";
}

GateVerdict _determine_verdict(long long score, const std::vector<Violation>& violations,
                               const config::GateConfig& gate) {
  // A single violation listed in fail_on decides the verdict before the score is looked at, so
  // even a score of 100 fails.
  for (const auto& v : violations)
    if (std::find(gate.fail_on.begin(), gate.fail_on.end(), v.check_id) != gate.fail_on.end())
      return GateVerdict::FAIL;
  // Both bounds are inclusive for the better verdict. With warn_score 60 and pass_score 80, 80
  // passes, 79 and 60 warn, and 59 fails.
  if (score < gate.warn_score) return GateVerdict::FAIL;
  if (score < gate.pass_score) return GateVerdict::WARN;
  return GateVerdict::PASS;
}

std::vector<models::SubScore> _calculate_sub_scores(const std::map<std::string, long long>& counts,
                                                    const config::WeightMap& weights) {
  std::vector<models::SubScore> out;
  // Each category gets an entry in this fixed order, even one without findings, whose score is
  // then 100.
  for (const char* category : kCategoryOrder) {
    models::SubScore sub{.category = category};
    // The maximum is ten times each weight in the category, so weights 5 and 3 give 80. It is
    // reported only and does not cap actual_deduction.
    for (const auto& [id, w] : weights)
      if (category_of(id) == category)
        sub.max_deduction = sat_add(sub.max_deduction, sat_mul(10, w));
    for (const auto& [id, count] : counts) {
      if (category_of(id) != category) continue;
      sub.actual_deduction =
          sat_add(sub.actual_deduction, sat_mul(count, config::weight_of(weights, id)));
      sub.violation_count += count;
    }
    // Each category starts from its own 100, so sub-scores do not add up to the overall score:
    // deductions of 30 and 20 in two categories give 70 and 80, but 50 overall.
    sub.score = score_after(sub.actual_deduction);
    out.push_back(sub);
  }
  return out;
}

}  // namespace

GateResult calculate_score(std::vector<Violation> violations, const config::Config& config) {
  std::map<std::string, long long> counts;  // ordered by check id
  long long errors = 0;
  for (const auto& v : violations) {
    ++counts[v.check_id];
    // The summary counts every severity other than ERROR as a warning.
    if (v.severity == models::ViolationSeverity::ERROR) ++errors;
  }

  GateResult result{.verdict = GateVerdict::PASS};
  long long total_deduction = 0;
  for (const auto& [id, count] : counts) {
    long long weight = config::weight_of(config.scoring.weights, id);
    long long deducted = sat_mul(count, weight);
    total_deduction = sat_add(total_deduction, deducted);
    result.score_breakdown.push_back({id, count, weight, deducted});
  }

  result.score = score_after(total_deduction);
  result.verdict = _determine_verdict(result.score, violations, config.gate);
  result.sub_scores = _calculate_sub_scores(counts, config.scoring.weights);
  result.pass_threshold = config.gate.pass_score;
  result.warn_threshold = config.gate.warn_score;
  result.summary = {
      {"errors", errors},
      {"warnings", static_cast<long long>(violations.size()) - errors},
      {"total_violations", violations.size()},
      {"total_deduction", total_deduction},
      {"score_model_version", SCORE_MODEL_VERSION},
      {"rule_set_version", models::RULE_SET_VERSION},
      {"weights_hash", compute_weights_hash(config.scoring.weights)},
  };
  // The move comes last because the verdict and the summary's counts still read violations above.
  result.violations = std::move(violations);
  return result;
}

std::string compute_weights_hash(const config::WeightMap& weights) {
  Json obj = Json::object();
  for (const auto& [id, w] : weights) obj[id] = w;
  return digest::sha256_hex(json_text::to_sorted_ascii(obj), 4);
}

bool check_score_model_compatibility(const std::optional<std::string>& current,
                                     const std::optional<std::string>& previous) {
  // Versions are compatible when the text before the first dot matches, so "1.0" fits "1.4" but
  // not "2.0". Without a dot the whole text is compared, and a missing version on either side
  // counts as incompatible.
  if (!current || !previous) return false;
  auto major = [](const std::string& v) { return v.substr(0, v.find('.')); };
  return major(*current) == major(*previous);
}

}  // namespace murdal::scoring
