// Copies of a result and a configuration whose texts from input files have
// their control characters escaped, for the console and Markdown reports: a
// part value or project name holding ESC[2J or a line end must not clear the
// reader's terminal or forge a line such as "Gate Result: PASS".
#pragma once

#include "config/loader.hpp"
#include "models/canonical.hpp"

namespace murdal::reporters {

models::GateResult without_controls(models::GateResult result);
config::Config without_controls(config::Config config);

}  // namespace murdal::reporters
