// `murdal review`: judges the changes between two revisions of a project's BOM
// and design FMEA against the change rules, and exits with the verdict's code.
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "adapters/bom.hpp"
#include "cli/commands.hpp"
#include "decision/decision.hpp"
#include "reporters/json_out.hpp"
#include "diff/diff.hpp"
#include "parsers/fmea_excel.hpp"
#include "rules/engine.hpp"

namespace murdal::cli {

namespace {

namespace fs = std::filesystem;
using models::DiffEvent;
using models::DiffEventType;
using models::GateResult;
using models::RuleResult;

struct ReviewOptions {
  std::string old_bom, new_bom, old_fmea, new_fmea;
  std::optional<std::string> rules;
  std::string format = "console";
};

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

std::string console_summary(const ReviewOptions& opt, const fs::path& rules_path,
                            const GateResult& result) {
  std::ostringstream out;
  out << "MURDAL Change Review\n\n";
  out << "Old revision: BOM " << opt.old_bom << " | FMEA " << opt.old_fmea << "\n";
  out << "New revision: BOM " << opt.new_bom << " | FMEA " << opt.new_fmea << "\n";
  out << "Rules:        " << rules_path.string() << "\n\n";

  // Counted in the order the kinds are declared, which groups BOM before FMEA.
  std::map<int, std::size_t> by_kind;
  for (const DiffEvent& e : result.diff_summary) ++by_kind[static_cast<int>(e.event_type)];
  if (by_kind.empty()) {
    out << "Changes: none\n\n";
  } else {
    out << "Changes (" << result.diff_summary.size() << "):\n";
    for (const auto& [kind, count] : by_kind) {
      std::string name(models::to_string(static_cast<DiffEventType>(kind)));
      out << "  " << name << std::string(name.size() < 20 ? 20 - name.size() : 1, ' ') << count
          << "\n";
    }
    out << "\n";
  }
  print_results(out, "Errors", result.errors);
  print_results(out, "Warnings", result.warnings);
  auto count = [](std::size_t n, const char* noun) {
    return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
  };
  out << "Verdict: " << models::to_string(result.verdict) << "  ("
      << count(result.errors.size(), "error") << ", " << count(result.warnings.size(), "warning")
      << ")";
  return out.str();
}

int run_review(const ReviewOptions& opt) {
  auto old_components = adapters::parse_bom(opt.old_bom);
  auto new_components = adapters::parse_bom(opt.new_bom);
  auto old_rows = parsers::parse_fmea_excel(opt.old_fmea);
  auto new_rows = parsers::parse_fmea_excel(opt.new_fmea);

  std::vector<DiffEvent> events = diff::diff_bom(old_components, new_components);
  std::vector<DiffEvent> fmea_events = diff::diff_fmea(old_rows, new_rows);
  events.insert(events.end(), std::make_move_iterator(fmea_events.begin()),
                std::make_move_iterator(fmea_events.end()));

  fs::path rules_path = opt.rules ? fs::path(*opt.rules) : rules::default_rules_path();
  auto results = rules::evaluate_rules(events, new_rows, new_components, old_rows, rules_path);
  GateResult result = decision::decide(results, events);

  if (opt.format == "json")
    std::cout << reporters::json_out::format_json(result) << "\n";
  else
    std::cout << console_summary(opt, rules_path, result) << "\n";
  return models::exit_code(result.verdict);
}

}  // namespace

std::function<int()> add_review_command(CLI::App& app) {
  auto opt = std::make_shared<ReviewOptions>();
  CLI::App* cmd =
      app.add_subcommand("review", "Judge the changes between two revisions of BOM and FMEA");
  cmd->add_option("--old-bom", opt->old_bom, "BOM CSV of the old revision")->required();
  cmd->add_option("--new-bom", opt->new_bom, "BOM CSV of the new revision")->required();
  cmd->add_option("--old-fmea", opt->old_fmea, "FMEA workbook (.xlsx) of the old revision")
      ->required();
  cmd->add_option("--new-fmea", opt->new_fmea, "FMEA workbook (.xlsx) of the new revision")
      ->required();
  cmd->add_option("--rules", opt->rules, "Change-rule file (default: the shipped default.yaml)");
  cmd->add_option("--format", opt->format, "Output format")
      ->check(CLI::IsMember({"console", "json"}))
      ->capture_default_str();
  return [opt] { return run_review(*opt); };
}

}  // namespace murdal::cli
