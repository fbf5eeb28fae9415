/*
 * Hands out named spdlog loggers that write to one shared stderr sink in one line format. A logger
 * is looked up in spdlog's registry first; if absent, it is built, given the format and level, and
 * registered, so later calls with that name return the same object.
 */
#include "platform/logging.hpp"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <mutex>

namespace murdal::logging {
namespace {

// The level names the log format requires (spdlog's own are lower case).
class LevelName : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&,
              spdlog::memory_buf_t& dest) override {
    const std::string_view name = level_name(msg.level);
    dest.append(name.data(), name.data() + name.size());
  }
  // spdlog clones a formatter and its custom flags when it needs another copy; the flag has no
  // state, so a new instance is equivalent.
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<LevelName>();
  }

 private:
  static std::string_view level_name(spdlog::level::level_enum level) {
    switch (level) {
      case spdlog::level::trace:
        return "TRACE";
      case spdlog::level::debug:
        return "DEBUG";
      case spdlog::level::info:
        return "INFO";
      case spdlog::level::warn:
        return "WARNING";
      case spdlog::level::err:
        return "ERROR";
      case spdlog::level::critical:
        return "CRITICAL";
      default:
        return "NOTSET";
    }
  }
};

std::unique_ptr<spdlog::formatter> line_format() {
  auto formatter = std::make_unique<spdlog::pattern_formatter>();
  // The flag must be added before set_pattern, which compiles the pattern and resolves %* at that
  // moment.
  formatter->add_flag<LevelName>('*').set_pattern("%Y-%m-%d %H:%M:%S,%e [%*] %n: %v");
  return formatter;
}

}  // namespace

std::shared_ptr<spdlog::logger> get(const std::string& name) {
  static std::mutex mutex;
  static const auto sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
  // Lookup and registration happen under one lock; otherwise two threads could both miss the name,
  // and register_logger throws on a duplicate.
  std::lock_guard<std::mutex> guard(mutex);
  if (auto existing = spdlog::get(name)) return existing;
  auto logger = std::make_shared<spdlog::logger>(name, sink);
  logger->set_formatter(line_format());
  logger->set_level(spdlog::level::info);
  logger->flush_on(spdlog::level::info);
  spdlog::register_logger(logger);
  return logger;
}

}  // namespace murdal::logging
