#include "platform/clock.hpp"

#include <fmt/format.h>

#include <ctime>

namespace murdal {

TimePoint SystemClock::now() const {
  return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}

const Clock& system_clock() {
  static const SystemClock clock;
  return clock;
}

namespace clock_text {

namespace {

std::tm utc_tm(TimePoint t) {
  auto secs = std::chrono::floor<std::chrono::seconds>(t);
  std::time_t tt = static_cast<std::time_t>(secs.time_since_epoch().count());
  std::tm tm{};
  gmtime_r(&tt, &tm);
  return tm;
}

}  // namespace

std::string format_utc(TimePoint t, const char* pattern) {
  std::tm tm = utc_tm(t);
  char buf[128];
  std::size_t n = std::strftime(buf, sizeof buf, pattern, &tm);
  return std::string(buf, n);
}

std::string format_timestamp(TimePoint t) {
  auto secs = std::chrono::floor<std::chrono::seconds>(t);
  auto micros = (t - secs).count();
  std::string out = format_utc(t, "%Y-%m-%dT%H:%M:%S");
  if (micros != 0) out += fmt::format(".{:06d}", micros);
  out += "+00:00";
  return out;
}

}  // namespace clock_text
}  // namespace murdal
