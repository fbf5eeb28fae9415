// Markdown report of a scored gate result, for design reviews. Called by the
// `murdal check --format markdown` front end.
#pragma once

#include <optional>
#include <string>

#include "config/loader.hpp"
#include "models/canonical.hpp"
#include "platform/clock.hpp"
#include "platform/json_text.hpp"
#include "reporters/gate_view.hpp"

namespace murdal::reporters {

// The report's lines joined with line feeds, no line feed after the last.
// The clock gives the report's date (UTC). With a composed gate verdict, the
// title and the Verdict row show it, followed by the checker's verdict, the
// sign-off, and sections for the blocking reasons and the waivers applied.
std::string format_markdown(const models::GateResult& result, const config::Config& config,
                            const Clock& clock = system_clock(),
                            const std::optional<GateVerdictView>& gate = std::nullopt);

// "key=value" pairs of an evidence map in its order, joined with ", ".
std::string _format_evidence(const Json& evidence);

}  // namespace murdal::reporters
