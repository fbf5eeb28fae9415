// Console report: a compact, optionally coloured summary of a scored gate
// result for a terminal. Called by the `murdal check` front end.
#pragma once

#include <optional>
#include <string>

#include "config/loader.hpp"
#include "models/canonical.hpp"
#include "reporters/gate_view.hpp"

namespace murdal::reporters {

// The report's lines joined with line feeds, no line feed after the last.
// With use_color false the text holds no escape character. With a composed
// gate verdict, "Gate Result" shows it, followed by the checker's verdict,
// the sign-off state, the blocking reasons and the waivers applied.
std::string format_cli(const models::GateResult& result, const config::Config& config,
                       bool use_color = true,
                       const std::optional<GateVerdictView>& gate = std::nullopt);

// Filled cells = score * width / 100 rounded half to even; the rest light shade.
std::string _score_bar(long long score, int width = 10);

// "-{weight}" of the first breakdown entry of the check, "" without one.
std::string _get_deduction(const models::GateResult& result, const std::string& check_id);

}  // namespace murdal::reporters
