// Console layout of `murdal inspect`: for each input how it was read (file, encoding,
// delimiter, sheet, header row, column map, counts) and its warnings, or why it was
// refused. Renders the inspection object of api/inspect_service.
#pragma once

#include <string>

#include "platform/json_text.hpp"

namespace murdal::reporters {

// The report's lines joined with line feeds, no line feed after the last.
std::string format_inspect_console(const Json& inspection);

}  // namespace murdal::reporters
