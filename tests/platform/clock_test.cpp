// ISO 8601 reading (waiver expiries) and the process log's line form.
#include "platform/clock.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/logging.hpp"

namespace murdal {
namespace {

using namespace std::chrono;

// Built on sys_days, which counts in UTC, so the expected values don't depend on the machine's
// time zone.
TimePoint utc(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0, long us = 0) {
  return TimePoint{sys_days{year{y} / month{mo} / day{d}}} + hours{h} + minutes{mi} + seconds{s} +
         microseconds{us};
}

TEST(IsoDateTime, ReadsDatesTimesAndOffsets) {
  struct Case {
    const char* text;
    TimePoint expected;
  };
  // An offset is subtracted to reach UTC: 09:00+09:00 becomes 00:00, 00:00-0130 becomes 01:30.
  // Fractions are filled up or cut to microseconds: .5 is 500000, and ,1234567 is 123456, where
  // rounding would give 123457.
  const Case cases[] = {
      {"2026-03-01", utc(2026, 3, 1)},  // a date alone is midnight UTC
      {"2026-03-01T12:30", utc(2026, 3, 1, 12, 30)},
      {"2026-03-01 12:30:05", utc(2026, 3, 1, 12, 30, 5)},  // no offset: UTC
      {"2026-03-01T12:30:05.5", utc(2026, 3, 1, 12, 30, 5, 500000)},
      {"2026-03-01T12:30:05,1234567", utc(2026, 3, 1, 12, 30, 5, 123456)},
      {"2026-03-01T12:30:05Z", utc(2026, 3, 1, 12, 30, 5)},
      {"2026-03-01T12:30:05+00:00", utc(2026, 3, 1, 12, 30, 5)},
      {"2026-03-01T09:00:00+09:00", utc(2026, 3, 1, 0, 0, 0)},
      {"2026-03-01T00:00:00-0130", utc(2026, 3, 1, 1, 30, 0)},
      {"2024-02-29T23:59:59+01", utc(2024, 2, 29, 22, 59, 59)},
  };
  for (const auto& c : cases) {
    auto parsed = clock_text::parse_iso_datetime(c.text);
    // Stops here on a failed parse, since reading an empty optional below would be undefined.
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(*parsed, c.expected) << c.text;
  }
}

TEST(IsoDateTime, RefusesWhatIsNoDate) {
  // Days are checked against the calendar: 29 February is refused for 2025 but read above for
  // 2024. Unpadded numbers, an offset of 24 hours, trailing text, a T without a time and a point
  // without digits are refused too.
  for (const char* text : {"", "never", "2026-13-01", "2026-02-30", "2025-02-29", "2026-3-1",
                           "2026-03-01T25:00", "2026-03-01T12:60", "2026-03-01T12:00:00+24:00",
                           "2026-03-01T12:00:00 junk", "2026-03-01T", "2026-03-01T12:00:00."}) {
    EXPECT_FALSE(clock_text::parse_iso_datetime(text)) << text;
  }
}

TEST(ProcessLog, LineForm) {
  ::testing::internal::CaptureStderr();
  // The warning is formatted with an argument, and its level must appear as WARNING.
  logging::get("src.test.logger")->warn("Something skipped (non-fatal): {}", "why");
  logging::get("src.test.logger")->info("fine");
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The pattern has to match the entire captured text, so an extra line or a missing line end
  // fails as well. Milliseconds follow a comma.
  EXPECT_THAT(err, ::testing::MatchesRegex(
                       "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2},[0-9]{3} "
                       "\\[WARNING\\] src\\.test\\.logger: Something skipped \\(non-fatal\\): why\n"
                       "[0-9-]{10} [0-9:]{8},[0-9]{3} \\[INFO\\] src\\.test\\.logger: fine\n"));
}

}  // namespace
}  // namespace murdal
