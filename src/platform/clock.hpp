// UTC time for ids and timestamps. Code that needs "now" takes a Clock so
// tests can fix the time instead of sleeping.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace murdal {

using TimePoint = std::chrono::sys_time<std::chrono::microseconds>;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint now() const = 0;
};

class SystemClock : public Clock {
 public:
  TimePoint now() const override;
};

class FixedClock : public Clock {
 public:
  explicit FixedClock(TimePoint t) : t_(t) {}
  TimePoint now() const override { return t_; }
  void set(TimePoint t) { t_ = t; }

 private:
  TimePoint t_;
};

// The process-wide system clock.
const Clock& system_clock();

namespace clock_text {

// 2026-12-15T03:20:47.123456+00:00; the fraction is left out at zero microseconds.
std::string format_timestamp(TimePoint t);

// strftime-style formatting of the UTC time (e.g. "%Y%m%d-%H%M%S").
std::string format_utc(TimePoint t, const char* pattern);

// Reads an ISO 8601 date (2026-03-01) or date-time (2026-03-01T12:00,
// 2026-03-01 12:00:05.5+09:00, ...Z) as an instant. A text without a UTC
// offset is taken as UTC. Nothing (no exception) when the text is no such date.
std::optional<TimePoint> parse_iso_datetime(std::string_view text);

}  // namespace clock_text
}  // namespace murdal
