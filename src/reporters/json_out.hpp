// JSON report: the machine-readable form of a gate result's rule results,
// diff events and metadata (the change review's decision). It leaves out the
// violations and the score, so a scored gate-check result gives empty lists.
#pragma once

#include <string>

#include "models/canonical.hpp"
#include "platform/json_text.hpp"

namespace murdal::reporters::json_out {

inline constexpr const char* REPORT_VERSION = "0.1.0";

// Keys in order: version, verdict, metadata, errors, warnings, diff_summary.
Json _gate_result_to_dict(const models::GateResult& result);

// indent spaces per level, non-ASCII unescaped, no line feed at the end.
std::string format_json(const models::GateResult& result, int indent = 2);

}  // namespace murdal::reporters::json_out
