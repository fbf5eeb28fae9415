/*
 * Builds the console report as a vector of lines, section by section, and joins them at the end.
 * format_cli picks the verdict to show, the composed one if given and else the checker's, and
 * helpers format or append the parts; sections without entries are left out together with their
 * heading. Colour comes from a set of escape strings that are all empty when colour is off, so the
 * same concatenations serve both cases.
 */
#include "reporters/cli.hpp"

#include <fmt/format.h>

#include <vector>

#include "platform/unicode.hpp"

namespace murdal::reporters {
namespace {

using models::GateResult;
using models::Violation;
using models::ViolationSeverity;

struct Colors {
  std::string pass, warn, fail, reset, bold, dim;
};

// The default Colors holds six empty strings, so callers insert them without testing use_color.
Colors make_colors(bool use_color) {
  if (!use_color) return {};
  return {"\x1b[92m", "\x1b[93m", "\x1b[91m", "\x1b[0m", "\x1b[1m", "\x1b[2m"};
}

std::string verdict_color(models::GateVerdict verdict, const Colors& c) {
  switch (verdict) {
    case models::GateVerdict::PASS:
      return c.pass;
    case models::GateVerdict::WARN:
      return c.warn;
    case models::GateVerdict::FAIL:
      return c.fail;
    default:
      return "";  // CONDITIONAL has no colour of its own
  }
}

// Left-aligns in a field counted in characters, not bytes.
std::string pad_right(const std::string& text, std::size_t width) {
  std::size_t length = unicode::code_point_length(text);
  return length >= width ? text : text + std::string(width - length, ' ');
}

// A missing key, a null or a summary that is not an object gives "", which the caller takes as
// nothing to print; a number comes back in its JSON form.
std::string summary_text(const Json& summary, const char* key) {
  if (!summary.is_object() || !summary.contains(key)) return "";
  const Json& value = summary.at(key);
  if (value.is_null()) return "";
  return value.is_string() ? value.get<std::string>() : value.dump();
}

// The pointers refer into result.violations and keep its order, so they are valid only while
// result lives and that vector is not changed.
std::vector<const Violation*> with_severity(const GateResult& result, ViolationSeverity severity) {
  std::vector<const Violation*> out;
  for (const auto& v : result.violations) {
    if (v.severity == severity) out.push_back(&v);
  }
  return out;
}

// Numbering starts at 1 in each section. The amount in square brackets comes from the score
// breakdown by check, so findings of the same check show the same amount; a check without an entry
// gets no bracket.
void add_findings(std::vector<std::string>& lines, const GateResult& result,
                  const std::vector<const Violation*>& findings, const std::string& title,
                  const std::string& color, const Colors& c) {
  if (findings.empty()) return;
  lines.push_back(fmt::format("{}{} ({}):{}", color, title, findings.size(), c.reset));
  int number = 0;
  for (const Violation* v : findings) {
    std::string line =
        fmt::format("  {}. [{}] {} \u2014 {}", ++number, v->check_id, v->entity_id, v->message);
    std::string deduction = _get_deduction(result, v->check_id);
    if (!deduction.empty()) line += "  [" + deduction + "]";
    lines.push_back(std::move(line));
  }
  lines.emplace_back();
}

}  // namespace

// Integer arithmetic keeps the rounding exact. With width 10, a score of 75 gives 750, so 7 cells
// and a rest of 50; 7 is odd and goes up to 8. A score of 85 gives 8 and a rest of 50, and the
// even 8 stays.
std::string _score_bar(long long score, int width) {
  long long scaled = score * width;
  long long filled = scaled / 100;
  long long rest = scaled % 100;
  if (rest > 50 || (rest == 50 && filled % 2 != 0)) ++filled;
  // A score outside 0 to 100 gives an empty or a full bar, so the bar keeps its width.
  if (filled < 0) filled = 0;
  if (filled > width) filled = width;
  std::string bar;
  for (long long i = 0; i < width; ++i) bar += i < filled ? "\u2588" : "\u2591";
  return bar;
}

// Reads weight, the points per issue, not deducted, which the breakdown section prints as the
// amount for the check.
std::string _get_deduction(const GateResult& result, const std::string& check_id) {
  for (const auto& entry : result.score_breakdown) {
    if (entry.check_id == check_id) return "-" + std::to_string(entry.weight);
  }
  return "";
}

namespace {

// The composed verdict's lines after "Gate Result": the checker's verdict,
// the sign-off, the blocking reasons and the waivers applied.
void add_gate_verdict(std::vector<std::string>& lines, const GateResult& result,
                      const GateVerdictView& gate, const Colors& c) {
  const std::string color = verdict_color(result.verdict, c);
  // A verdict without colour gets no reset either, so no stray escape stands after it. This is the
  // checker's own verdict, which can differ from the composed one on the line above.
  lines.push_back("Checker:       " + color + std::string(models::to_string(result.verdict)) +
                  (color.empty() ? "" : c.reset));
  if (gate.requires_human_signoff) lines.push_back("Sign-off:      " + signoff_text(gate));
  lines.emplace_back();
  if (!gate.blocking_reasons.empty()) {
    lines.push_back(
        fmt::format("{}Blocking Reasons ({}):{}", c.bold, gate.blocking_reasons.size(), c.reset));
    int number = 0;
    for (const auto& reason : gate.blocking_reasons)
      lines.push_back(fmt::format("  {}. {}", ++number, reason));
    lines.emplace_back();
  }
  if (!gate.waivers_applied.empty()) {
    lines.push_back(
        fmt::format("{}Waivers Applied ({}):{}", c.bold, gate.waivers_applied.size(), c.reset));
    for (const auto& waiver : gate.waivers_applied)
      lines.push_back("  " + applied_waiver_text(waiver));
    lines.emplace_back();
  }
}

}  // namespace

std::string format_cli(const GateResult& result, const config::Config& config, bool use_color,
                       const std::optional<GateVerdictView>& gate) {
  const models::GateVerdict shown = gate ? gate->verdict : result.verdict;
  const Colors c = make_colors(use_color);
  std::vector<std::string> lines;
  lines.push_back(c.bold + "MURDAL Gate v0.4" + c.reset);
  lines.emplace_back();
  lines.push_back("Project: " + config.project.name);

  std::vector<std::string> files;
  for (const auto* path : {&config.inputs.netlist, &config.inputs.bom, &config.inputs.fmea}) {
    if (!path->empty()) files.push_back(*path);
  }
  if (!files.empty()) lines.push_back("Files:   " + fmt::format("{}", fmt::join(files, " | ")));
  lines.emplace_back();

  std::string score_line =
      fmt::format("Quality Score: {}{}{} / 100", c.bold, result.score, c.reset);
  std::string model_version = summary_text(result.summary, "score_model_version");
  if (!model_version.empty()) score_line += "  [score_model v" + model_version + "]";
  lines.push_back(std::move(score_line));
  lines.push_back("Gate Result:   " + verdict_color(shown, c) + c.bold +
                  std::string(models::to_string(shown)) + c.reset);
  // add_gate_verdict puts the blank line after its verdict lines itself, so only the other branch
  // adds one.
  if (gate) {
    add_gate_verdict(lines, result, *gate, c);
  } else {
    lines.emplace_back();
  }

  if (!result.sub_scores.empty()) {
    lines.push_back(c.bold + "Sub-Scores:" + c.reset);
    for (const auto& sub : result.sub_scores) {
      lines.push_back(fmt::format("  {}  {:>3}/100  {}  ({} issues)", pad_right(sub.category, 14),
                                  sub.score, _score_bar(sub.score), sub.violation_count));
    }
    lines.emplace_back();
  }

  add_findings(lines, result, with_severity(result, ViolationSeverity::ERROR), "Errors", c.fail, c);
  add_findings(lines, result, with_severity(result, ViolationSeverity::WARNING), "Warnings", c.warn,
               c);

  if (!result.score_breakdown.empty()) {
    lines.push_back(c.bold + "Score Breakdown:" + c.reset);
    lines.push_back("  Base:          100");
    for (const auto& entry : result.score_breakdown) {
      lines.push_back(fmt::format("  {}:  -{}  ({} issue{} \u00d7 {}pts)", entry.check_id,
                                  entry.deducted, entry.count, entry.count > 1 ? "s" : "",
                                  entry.weight));
    }
    lines.push_back(fmt::format("  Total:          {}", result.score));
    lines.emplace_back();
  }

  std::vector<std::string> actions;
  // Actions are gathered first, so the heading appears only when there is at least one. They
  // follow the order of the violations, whatever the severity, and repeated ones are not merged.
  for (const auto& v : result.violations) {
    if (!v.recommended_action.empty()) actions.push_back("  \u2192 " + v.recommended_action);
  }
  if (!actions.empty()) {
    lines.push_back(c.bold + "Recommended Actions:" + c.reset);
    lines.insert(lines.end(), actions.begin(), actions.end());
    lines.emplace_back();
  }

  // Needs both an empty violation list and a PASS in the verdict shown, so a composed FAIL on a
  // result without findings does not print this line.
  if (shown == models::GateVerdict::PASS && result.violations.empty()) {
    lines.push_back(c.pass + "No issues found. Quality gate passed." + c.reset);
    lines.emplace_back();
  }
  lines.push_back(c.dim + "This score covers rule-based checks only." + c.reset);
  lines.push_back(c.dim +
                  "It does not measure test results, field reliability, or regulatory compliance." +
                  c.reset);
  return fmt::format("{}", fmt::join(lines, "\n"));
}

}  // namespace murdal::reporters
