// The run artifact: the one JSON document that records a gate-check run (its
// inputs with their hashes, score, verdict, sub-scores, deductions, violations
// and input sizes). The gate-check service builds it and hands it to the state
// store; the store's rebuild reads it back.
// Key names, nesting and order are the stored format.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "config/loader.hpp"
#include "models/canonical.hpp"
#include "platform/clock.hpp"
#include "platform/json_text.hpp"
#include "platform/version.hpp"
#include "state/models.hpp"

namespace murdal::reporters {

inline constexpr const char* SCHEMA_VERSION = "0.4";

// Builds the 19-key artifact. With `project_root`, relative input paths are
// hashed from the project folder (the same files the service reads); without
// it they are hashed from the working directory; with `input_hashes` (by
// input name, as the readers took them) the files are not hashed again and an
// input without an entry reads "". `path` always stays the configured text.
// An empty `verdict_result` object counts as absent.
Json build_artifact(const models::GateResult& gate_result, const config::Config& config,
                    long long component_count = 0, long long covered_count = 0,
                    long long fmea_row_count = 0,
                    const std::optional<Json>& verdict_result = std::nullopt,
                    const std::optional<std::filesystem::path>& project_root = std::nullopt,
                    const Clock& clock = system_clock(),
                    const state::InputHashes* input_hashes = nullptr);

// Writes the artifact in its text form (creating missing parent folders) and
// returns the path. A value that JSON cannot represent (bytes that are not
// UTF-8) throws murdal::Error before anything is written.
std::filesystem::path write_artifact(const Json& artifact,
                                     const std::filesystem::path& output_path);

// build_artifact, rendered in the text form (same failure as write_artifact).
std::string format_json(const models::GateResult& gate_result, const config::Config& config,
                        long long component_count = 0, long long covered_count = 0,
                        long long fmea_row_count = 0,
                        const std::optional<Json>& verdict_result = std::nullopt,
                        const std::optional<std::filesystem::path>& project_root = std::nullopt,
                        const Clock& clock = system_clock());

}  // namespace murdal::reporters
