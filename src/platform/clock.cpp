/*
 * Supplies the current time in microseconds and converts between instants and text. Both
 * formatters go through utc_tm, so the local time zone plays no part. Parsing runs one cursor left
 * to right over date, time, fraction and offset, and gives up at the first reader that returns
 * false.
 */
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
  // Floor, not truncation, keeps times before 1970 right: half a second before the epoch becomes
  // second -1 plus 500000 microseconds, so the fraction is never negative.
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
  // strftime returns 0 when the result does not fit in the buffer, which gives an empty string
  // here.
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

namespace {

// A cursor over the text being parsed; every reader fails by returning false.
struct IsoCursor {
  std::string_view text;
  std::size_t pos = 0;

  bool done() const { return pos == text.size(); }
  bool peek(char c) const { return pos < text.size() && text[pos] == c; }
  bool take(char c) {
    if (!peek(c)) return false;
    ++pos;
    return true;
  }
  // Reads exactly count digits. On failure pos stays at the offending character and out holds a
  // partial value, so callers must give up rather than go on.
  bool digits(int count, int& out) {
    out = 0;
    for (int i = 0; i < count; ++i, ++pos) {
      if (pos >= text.size() || text[pos] < '0' || text[pos] > '9') return false;
      out = out * 10 + (text[pos] - '0');
    }
    return true;
  }
};

// Fraction digits after '.' or ','; beyond six they are cut, not rounded.
bool read_fraction(IsoCursor& in, long long& micros) {
  micros = 0;
  int count = 0;
  while (in.pos < in.text.size() && in.text[in.pos] >= '0' && in.text[in.pos] <= '9') {
    if (count < 6) micros = micros * 10 + (in.text[in.pos] - '0');
    ++count;
    ++in.pos;
  }
  if (count == 0) return false;
  // Scales a short fraction up to microseconds: ".5" reads 5 with count 1, and five more factors
  // of ten make 500000. ".1234567" stops adding at 123456.
  for (int i = count; i < 6; ++i) micros *= 10;
  return true;
}

// Z, +HH, +HHMM or +HH:MM (and the same with '-'): the offset east of UTC.
bool read_offset(IsoCursor& in, std::chrono::minutes& offset) {
  offset = std::chrono::minutes{0};
  if (in.done()) return true;
  if (in.take('Z') || in.take('z')) return in.done();
  int sign = in.take('+') ? 1 : (in.take('-') ? -1 : 0);
  int hours = 0, minutes = 0;
  if (sign == 0 || !in.digits(2, hours)) return false;
  if (!in.done()) {
    // The colon is optional, but two minute digits must follow in either form, so "+09:" fails.
    in.take(':');
    if (!in.digits(2, minutes)) return false;
  }
  if (hours > 23 || minutes > 59 || !in.done()) return false;
  // The sign covers hours and minutes together: "-05:30" gives -330, not -270.
  offset = std::chrono::minutes{sign * (hours * 60 + minutes)};
  return true;
}

}  // namespace

std::optional<TimePoint> parse_iso_datetime(std::string_view text) {
  using namespace std::chrono;
  IsoCursor in{text};
  int y = 0, mo = 0, d = 0;
  if (!in.digits(4, y) || !in.take('-') || !in.digits(2, mo) || !in.take('-') || !in.digits(2, d))
    return std::nullopt;
  const year_month_day date{year{y}, month{static_cast<unsigned>(mo)},
                            day{static_cast<unsigned>(d)}};
  // Rejects days the calendar lacks, such as 2026-02-30.
  if (!date.ok()) return std::nullopt;

  int h = 0, mi = 0, s = 0;
  long long micros = 0;
  minutes offset{0};
  if (!in.done()) {
    if (!in.take('T') && !in.take('t') && !in.take(' ')) return std::nullopt;
    if (!in.digits(2, h)) return std::nullopt;
    // Minutes and seconds may each be left out and then stay zero, so "2026-03-01T12" is noon. A
    // fraction is accepted only after seconds.
    if (in.take(':')) {
      if (!in.digits(2, mi)) return std::nullopt;
      if (in.take(':')) {
        if (!in.digits(2, s)) return std::nullopt;
        if ((in.take('.') || in.take(',')) && !read_fraction(in, micros)) return std::nullopt;
      }
    }
    // Also turns away a leap second written as :60.
    if (h > 23 || mi > 59 || s > 59) return std::nullopt;
    if (!read_offset(in, offset)) return std::nullopt;
  }
  // Local time minus its offset east of UTC is the instant: 12:00:05.5+09:00 becomes 03:00:05.5
  // UTC.
  return TimePoint{sys_days{date}} + hours{h} + minutes{mi} + seconds{s} + microseconds{micros} -
         offset;
}

}  // namespace clock_text
}  // namespace murdal
