// The JUnit XML report of a gate check, for the test-results view of a CI
// system: one test suite per check, one failing test case per finding (with
// the input file and BOM line or FMEA row where it comes from) and one
// passing case for a check that found nothing, so the gate reads at a glance.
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
                         const std::filesystem::path& project_root,
                         const WaivedFindings& waived = {});
// The same on the input files the check resolved.
std::string format_junit(const models::GateResult& result, const config::Config& config,
                         const std::filesystem::path& project_root, const config::InputFiles& files,
                         const WaivedFindings& waived);

// Text made safe for XML 1.0 content or attribute values: markup characters
// as entities, line ends and tabs in attributes as character references, and
// characters XML cannot hold (most control characters, bytes that are not
// UTF-8) as U+FFFD.
std::string xml_escape(std::string_view text, bool attribute);

}  // namespace murdal::reporters
