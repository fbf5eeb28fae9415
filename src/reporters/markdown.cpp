/*
 * Builds the Markdown report as a list of lines, where an empty string stands for a blank line,
 * and joins them at the end. format_markdown passes the result and config through without_controls
 * first and reads only those copies afterwards. The gate view is not copied this way, so its
 * reasons and waivers go through escape_controls where they are printed. The helpers append to the
 * same list, so the order of calls is the order of the report.
 */
#include "reporters/markdown.hpp"

#include <fmt/format.h>

#include <vector>

#include "platform/number_text.hpp"
#include "platform/repr.hpp"
#include "platform/version.hpp"
#include "reporters/escaped.hpp"

namespace murdal::reporters {
namespace {

using models::GateResult;
using models::GateVerdict;
using models::Violation;
using models::ViolationSeverity;

// The warning sign carries U+FE0F, which asks for its emoji form. A verdict outside these three
// gets a question mark, so the title and the Verdict row still have a symbol.
std::string verdict_symbol(GateVerdict verdict) {
  switch (verdict) {
    case GateVerdict::PASS:
      return "\u2705";
    case GateVerdict::WARN:
      return "\u26a0\ufe0f";
    case GateVerdict::FAIL:
      return "\u274c";
    default:
      return "\u2753";
  }
}

// Strings come out without quotes, unlike their JSON form: "VCC" gives VCC, while true gives true
// and [1, 2] gives [1,2]. The replace handler matters because dump by default throws on text that
// is not valid UTF-8; here the bad bytes become U+FFFD.
std::string value_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_float()) return number_text::shortest_float(value.get<double>());
  // Integers in decimal; flags, null and nested values in their compact JSON form.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Collects the findings of one severity first, so that a severity without findings leaves no empty
// heading. The pointers refer into result.violations, which must stay unchanged during the call.
// Numbering starts at 1 in each section.
void add_findings(std::vector<std::string>& lines, const GateResult& result,
                  ViolationSeverity severity, const std::string& title, bool with_evidence) {
  std::vector<const Violation*> findings;
  for (const auto& v : result.violations) {
    if (v.severity == severity) findings.push_back(&v);
  }
  if (findings.empty()) return;
  lines.push_back("## " + title);
  lines.emplace_back();
  int number = 0;
  for (const Violation* v : findings) {
    lines.push_back(fmt::format("### {}. [{}] {}", ++number, v->check_id, v->entity_id));
    lines.emplace_back();
    // The two trailing spaces are Markdown's hard line break; without them message, action and
    // evidence would run together in one paragraph.
    lines.push_back("**Message:** " + v->message + "  ");
    if (!v->recommended_action.empty())
      lines.push_back("**Action:** " + v->recommended_action + "  ");
    // Null, an array or an empty map gives no evidence line; _format_evidence reads keys, so it
    // needs an object.
    if (with_evidence && v->evidence.is_object() && !v->evidence.empty()) {
      lines.push_back("**Evidence:** " + _format_evidence(v->evidence) + "  ");
    }
    lines.emplace_back();
  }
}

// The composed verdict's rows below the Verdict row of the score table.
void add_gate_rows(std::vector<std::string>& lines, const GateResult& result,
                   const GateVerdictView& gate) {
  // These rows continue an open table. A blank line added here would end it before the threshold
  // rows.
  lines.push_back("| Checker verdict | " + verdict_symbol(result.verdict) + " " +
                  std::string(models::to_string(result.verdict)) + " |");
  if (gate.requires_human_signoff) lines.push_back("| Sign-off | " + signoff_text(gate) + " |");
}

// Each section closes with its own blank line, so either can be absent without disturbing what
// follows.
void add_gate_sections(std::vector<std::string>& lines, const GateVerdictView& gate) {
  if (!gate.blocking_reasons.empty()) {
    lines.push_back("## Blocking Reasons");
    lines.emplace_back();
    int number = 0;
    for (const auto& reason : gate.blocking_reasons)
      lines.push_back(fmt::format("{}. {}", ++number, escape_controls(reason)));
    lines.emplace_back();
  }
  if (!gate.waivers_applied.empty()) {
    lines.push_back("## Waivers Applied");
    lines.emplace_back();
    for (const auto& waiver : gate.waivers_applied)
      lines.push_back("- " + escape_controls(applied_waiver_text(waiver)));
    lines.emplace_back();
  }
}

}  // namespace

// An evidence map {"net": "VCC", "pin": 3} gives "net=VCC, pin=3". Escaping the joined text once
// covers keys and values alike.
std::string _format_evidence(const Json& evidence) {
  std::vector<std::string> pairs;
  for (auto it = evidence.begin(); it != evidence.end(); ++it) {
    pairs.push_back(it.key() + "=" + value_text(it.value()));
  }
  return escape_controls(fmt::format("{}", fmt::join(pairs, ", ")));
}

std::string format_markdown(const GateResult& unsafe_result, const config::Config& unsafe_config,
                            const Clock& clock, const std::optional<GateVerdictView>& gate) {
  const GateResult result = without_controls(unsafe_result);
  const config::Config config = without_controls(unsafe_config);
  // The composed verdict takes precedence over the checker's in the title, the Verdict row and the
  // closing note; without a gate the checker's own verdict fills all three.
  const GateVerdict shown = gate ? gate->verdict : result.verdict;
  const std::string verdict(models::to_string(shown));
  const std::string symbol = verdict_symbol(shown);
  std::vector<std::string> lines;
  lines.push_back("# MURDAL Checker Core Report \u2014 " + symbol + " " + verdict);
  lines.emplace_back();
  lines.push_back("**Project:** " + config.project.name + "  ");
  lines.push_back("**Date:** " + clock_text::format_utc(clock.now(), "%Y-%m-%d %H:%M:%S") +
                  " UTC  ");
  // The version of the tool that made the report: an audit document names the real one.
  lines.push_back(fmt::format("**Tool Version:** v{}  ", TOOL_VERSION));
  lines.emplace_back();

  lines.push_back("## Input Files");
  lines.emplace_back();
  const std::pair<const char*, const std::string*> inputs[] = {{"Netlist", &config.inputs.netlist},
                                                               {"BOM", &config.inputs.bom},
                                                               {"FMEA", &config.inputs.fmea}};
  // An input without a path is skipped; the heading stays even if none is set.
  for (const auto& [label, path] : inputs) {
    if (!path->empty()) lines.push_back(fmt::format("- {}: `{}`", label, *path));
  }
  lines.emplace_back();

  lines.push_back("## Quality Score");
  lines.emplace_back();
  lines.push_back("| Metric | Value |");
  lines.push_back("|--------|-------|");
  lines.push_back(fmt::format("| **Score** | **{} / 100** |", result.score));
  lines.push_back("| Verdict | " + symbol + " " + verdict + " |");
  if (gate) add_gate_rows(lines, result, *gate);
  lines.push_back(fmt::format("| PASS threshold | \u2265 {} |", result.pass_threshold));
  lines.push_back(fmt::format("| WARN threshold | \u2265 {} |", result.warn_threshold));
  lines.emplace_back();
  if (gate) add_gate_sections(lines, *gate);

  // With a final score of 0 and two entries deducting 60 and 70, the rows show -60 and -70 and the
  // total shows -100.
  if (!result.score_breakdown.empty()) {
    lines.push_back("## Score Breakdown");
    lines.emplace_back();
    lines.push_back("| Check | Issues | Weight | Deducted |");
    lines.push_back("|-------|--------|--------|----------|");
    for (const auto& entry : result.score_breakdown) {
      lines.push_back(fmt::format("| {} | {} | {} | -{} |", entry.check_id, entry.count,
                                  entry.weight, entry.deducted));
    }
    // 100 minus the final score, not the sum of deductions (which may exceed 100).
    lines.push_back(fmt::format("| **Total** | | | **-{}** |", 100 - result.score));
    lines.push_back(fmt::format("| **Final Score** | | | **{}** |", result.score));
    lines.emplace_back();
  }

  add_findings(lines, result, ViolationSeverity::ERROR, "Errors", true);
  add_findings(lines, result, ViolationSeverity::WARNING, "Warnings", false);

  // Takes actions from findings of any severity, in result order, so an action printed under
  // Errors or Warnings appears here again.
  std::vector<std::string> actions;
  for (const auto& v : result.violations) {
    if (!v.recommended_action.empty()) {
      actions.push_back("- **" + v.entity_id + ":** " + v.recommended_action);
    }
  }
  if (!actions.empty()) {
    lines.push_back("## Recommended Actions");
    lines.emplace_back();
    lines.insert(lines.end(), actions.begin(), actions.end());
    lines.emplace_back();
  }

  // Both conditions are needed: a passing verdict can still come with findings, and then this note
  // would be untrue.
  if (shown == GateVerdict::PASS && result.violations.empty()) {
    lines.push_back("---");
    lines.push_back("*No issues found. Quality gate passed.*");
    lines.emplace_back();
  }
  lines.push_back("---");
  lines.push_back("*Generated by MURDAL Checker Core v0.3*");
  return fmt::format("{}", fmt::join(lines, "\n"));
}

}  // namespace murdal::reporters
