// The JUnit XML report of a gate check, for the test-results view of a CI
// system: one test suite per check with one test case per finding, named
// after its entity and finding key (with the input file and line or row where
// it comes from), and one passing case for a check that found nothing. The
// view agrees with the gate: a finding that blocks fails its case; warnings
// and waived findings pass with their text as output; a last suite holds the
// verdict, failing when it stops the pipeline (CONDITIONAL, FAIL).
// Caller: `murdal check --format junit`.
#pragma once

#include <filesystem>
#include <string>

#include "config/loader.hpp"
#include "models/canonical.hpp"
#include "reporters/finding_location.hpp"

namespace murdal::reporters {

// The XML document; `project_root` as the check was given it.
std::string format_junit(const models::GateResult& result, const config::Config& config,
                         const std::filesystem::path& project_root, const PathBase& base = {},
                         const GateOutcome& gate = {});
// The same on the input files the check resolved.
std::string format_junit(const models::GateResult& result, const config::Config& config,
                         const std::filesystem::path& project_root, const config::InputFiles& files,
                         const PathBase& base, const GateOutcome& gate);

// Text made safe for XML 1.0 content or attribute values: markup characters
// as entities, line ends and tabs in attributes as character references, and
// characters XML cannot hold (most control characters, bytes that are not
// UTF-8) as U+FFFD.
std::string xml_escape(std::string_view text, bool attribute);

}  // namespace murdal::reporters
