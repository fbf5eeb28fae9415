// Scoring: violations and the project configuration become a GateResult with
// a 0-100 deduction score, per-check breakdown, category sub-scores and the
// checker's verdict (PASS, WARN or FAIL). Waivers and history play no part.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "config/loader.hpp"
#include "models/canonical.hpp"
#include "platform/json_text.hpp"

namespace murdal::scoring {

inline constexpr const char* SCORE_MODEL_VERSION = "1.0";
// {"measured": [...], "not_measured": [...]}, written whole into run artifacts.
const Json& COVERAGE_DISCLAIMER();

// Takes the violations by value: callers that are done with theirs move them in.
models::GateResult calculate_score(std::vector<models::Violation> violations,
                                   const config::Config& config);

// First 8 hex digits of SHA-256 over the sorted compact JSON of the weights.
std::string compute_weights_hash(const config::WeightMap& weights);

bool check_score_model_compatibility(const std::optional<std::string>& current,
                                     const std::optional<std::string>& previous);

}  // namespace murdal::scoring
