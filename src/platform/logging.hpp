// The process log: one line per event on standard error, in the form
//   2026-03-01 14:02:07,123 [WARNING] src.api.service: message
// (local time with milliseconds, the level in capitals, the logger's dotted
// module name). Each module asks for its logger by that name.
#pragma once

#include <spdlog/logger.h>

#include <memory>
#include <string>

namespace murdal::logging {

// The logger of that name, created on first use; all share one stderr sink.
// The level is info.
std::shared_ptr<spdlog::logger> get(const std::string& name);

}  // namespace murdal::logging
