// One line per event on standard error: local time with milliseconds, the
// level in brackets, the logger (the module's dotted name) and the message.
#pragma once

#include <string_view>

namespace murdal::log {

void warning(std::string_view logger, std::string_view message);

}  // namespace murdal::log
