/*
 * Renders the outcome of a change review as plain text for the console. format_review_console
 * writes the compared sources, then the changes counted by kind, the errors, the warnings and last
 * the verdict with its totals. The helpers write to the same stream and close their own block with
 * a blank line, so an empty list of results leaves no gap.
 */
#include "reporters/review_console.hpp"

#include <map>
#include <ostream>
#include <sstream>
#include <vector>

#include "reporters/escaped.hpp"

namespace murdal::reporters {
namespace {

using models::DiffEvent;
using models::DiffEventType;
using models::RuleResult;

void print_results(std::ostream& out, const char* title, const std::vector<RuleResult>& results) {
  if (results.empty()) return;
  out << title << " (" << results.size() << "):\n";
  for (std::size_t i = 0; i < results.size(); ++i) {
    const RuleResult& r = results[i];
    out << "  " << i + 1 << ". [" << r.rule_id << "] " << r.entity_id << " — " << r.message << "\n";
    if (!r.recommended_action.empty()) out << "     → " << r.recommended_action << "\n";
  }
  out << "\n";
}

void print_changes(std::ostream& out, const std::vector<DiffEvent>& events) {
  // Counted in the order the kinds are declared, which groups BOM before FMEA.
  std::map<int, std::size_t> by_kind;
  for (const DiffEvent& e : events) ++by_kind[static_cast<int>(e.event_type)];
  if (by_kind.empty()) {
    out << "Changes: none\n\n";
    return;
  }
  out << "Changes (" << events.size() << "):\n";
  for (const auto& [kind, count] : by_kind) {
    std::string name(models::to_string(static_cast<DiffEventType>(kind)));
    // Pads the name to 20 columns so that the counts line up: a name of 14 characters gets 6
    // spaces. A name of 20 or more gets one space, which also keeps the unsigned subtraction from
    // wrapping round.
    out << "  " << name << std::string(name.size() < 20 ? 20 - name.size() : 1, ' ') << count
        << "\n";
  }
  out << "\n";
}

std::string count_of(std::size_t n, const char* noun) {
  return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

}  // namespace

std::string format_review_console(const ReviewSources& sources,
                                  const models::GateResult& unsafe_result) {
  // The printing below must read this copy and not the parameter, or control characters in
  // messages and ids would reach the terminal.
  const models::GateResult result = without_controls(unsafe_result);
  std::ostringstream out;
  out << "MURDAL Change Review\n\n";
  out << "Old revision: BOM " << sources.old_bom << " | FMEA " << sources.old_fmea << "\n";
  out << "New revision: BOM " << sources.new_bom << " | FMEA " << sources.new_fmea << "\n";
  out << "Rules:        " << sources.rules.string() << "\n\n";
  print_changes(out, result.diff_summary);
  print_results(out, "Errors", result.errors);
  print_results(out, "Warnings", result.warnings);
  out << "Verdict: " << models::to_string(result.verdict) << "  ("
      << count_of(result.errors.size(), "error") << ", "
      << count_of(result.warnings.size(), "warning") << ")";
  return out.str();
}

}  // namespace murdal::reporters
