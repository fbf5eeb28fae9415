// The process log: one line per event on standard error, in the form
//   2026-01-02 03:04:05,678 [WARNING] src.api.routes: message
// (local time with milliseconds, the level name, the logger's dotted module
// name). The root level is info. Every module logs through get_logger with its
// own name; tests capture the lines with Capture.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace spdlog {
class logger;
}

namespace murdal::logging {

enum class Level { DEBUG, INFO, WARNING, ERROR };

class Logger {
 public:
  explicit Logger(std::shared_ptr<spdlog::logger> impl) : impl_(std::move(impl)) {}
  void debug(std::string_view message) const { log(Level::DEBUG, message); }
  void info(std::string_view message) const { log(Level::INFO, message); }
  void warning(std::string_view message) const { log(Level::WARNING, message); }
  void error(std::string_view message) const { log(Level::ERROR, message); }
  void log(Level level, std::string_view message) const;

 private:
  std::shared_ptr<spdlog::logger> impl_;
};

// The logger of one module, e.g. get_logger("src.api.routes").
Logger get_logger(const std::string& name);

// Lines below the root level are dropped (info unless changed).
void set_level(Level level);
Level level();

// Collects every line logged while it lives, in the process log's format.
class Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  std::string text() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace murdal::logging
