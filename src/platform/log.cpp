/*
 * Formats a log line by hand and writes it to standard error, with control characters in the
 * message escaped so that one event stays on one line.
 */
#include "platform/log.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>

#include "platform/repr.hpp"

namespace murdal::log {
namespace {

std::string local_time_now() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t seconds = system_clock::to_time_t(now);
  // strftime has no milliseconds, so they are taken from the same clock reading: 1500007 ms since
  // the epoch leaves 7, printed as ",007".
  const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[32];
  const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  char with_millis[40];
  std::snprintf(with_millis, sizeof with_millis, "%.*s,%03d", static_cast<int>(n), text,
                static_cast<int>(millis));
  return with_millis;
}

void write(std::string_view level, std::string_view logger, std::string_view message) {
  // One line, whatever the message holds.
  const std::string line = local_time_now() + " [" + std::string(level) + "] " +
                           std::string(logger) + ": " + escape_controls(message) + "\n";
  // A single fwrite for the whole line keeps lines from different threads from mixing within the
  // stream.
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

void warning(std::string_view logger, std::string_view message) {
  write("WARNING", logger, message);
}

}  // namespace murdal::log
