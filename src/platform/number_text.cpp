/*
 * Converts doubles to text and back without depending on the locale. Writing takes the shortest
 * digits that read back to the same value and lays them out in fixed or exponent form. Reading
 * checks the grammar itself before from_chars computes the value, and turns range errors into
 * infinity or zero.
 */
#include "platform/number_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace murdal::number_text {

std::string shortest_float(double x) {
  if (std::isnan(x)) return "nan";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  // sci looks like "-1.2345e+16": split sign, digits and exponent.
  bool negative = sci.front() == '-';
  if (negative) sci.remove_prefix(1);
  auto e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos))
    if (c != '.') digits += c;
  int exponent = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());

  std::string out = negative ? "-" : "";
  // Fixed form covers exponents -4 to 15. 0.00012 has digits "12" and exponent -4, so point is -3
  // and three zeros follow "0.". 123.45 has exponent 2 and splits after three digits. 1e15 is
  // padded with 15 zeros and gets ".0", so it still reads as a float.
  if (exponent >= -4 && exponent < 16) {
    int point = exponent + 1;  // digits before the decimal point
    if (point <= 0) {
      out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    } else if (static_cast<std::size_t>(point) >= digits.size()) {
      out += digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0') + ".0";
    } else {
      out.append(digits, 0, static_cast<std::size_t>(point));
      out += '.';
      out.append(digits, static_cast<std::size_t>(point));
    }
    return out;
  }
  out += digits.front();
  if (digits.size() > 1) {
    out += '.';
    out.append(digits, 1);
  }
  out += exponent < 0 ? "e-" : "e+";
  int a = std::abs(exponent);
  // The exponent has at least two digits: 1e-05, but 1e+16 and 1e+100.
  if (a < 10) out += '0';
  out += std::to_string(a);
  return out;
}

}  // namespace murdal::number_text

namespace murdal::number_text {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Decimal exponent of the first significant digit, saturated; used only to
// tell overflow from underflow when from_chars reports a range error.
long long magnitude(std::string_view mantissa, long long exponent) {
  // Without a dot, find returns npos, which becomes -1 here; the point then sits after the last
  // digit.
  long long point = static_cast<long long>(mantissa.find('.'));
  if (point < 0) point = static_cast<long long>(mantissa.size());
  long long pos = 0;
  for (char c : mantissa) {
    if (c != '.' && c != '0') break;
    ++pos;
  }
  // "123" has point 3 and pos 0, giving 2; "0.001" has point 1 and pos 4, giving -3, since pos
  // counts the dot too.
  long long first = pos < point ? point - pos - 1 : point - pos;
  return first + exponent;
}

}  // namespace

std::optional<double> parse_decimal(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::size_t mantissa_begin = i;
  std::size_t int_digits = 0, frac_digits = 0;
  while (i < text.size() && is_digit(text[i])) ++i, ++int_digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && is_digit(text[i])) ++i, ++frac_digits;
  }
  // "5." and ".5" pass, a lone "." does not. Requiring a digit also refuses "inf" and "nan", which
  // from_chars would accept.
  if (int_digits + frac_digits == 0) return std::nullopt;
  std::string_view mantissa = text.substr(mantissa_begin, i - mantissa_begin);
  long long exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) exp_negative = text[i++] == '-';
    std::size_t exp_digits = 0;
    while (i < text.size() && is_digit(text[i])) {
      // Further digits are consumed but no longer added once the exponent reaches a billion, so a
      // very long exponent cannot overflow.
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (text[i] - '0');
      ++i, ++exp_digits;
    }
    if (exp_digits == 0) return std::nullopt;
    if (exp_negative) exponent = -exponent;
  }
  if (i != text.size()) return std::nullopt;

  // The sign is left out because from_chars rejects a leading plus; it is applied again at the
  // end, so "-0" gives negative zero.
  std::string_view unsigned_text = text.substr(mantissa_begin);
  double value = 0;
  auto res = std::from_chars(unsigned_text.data(), unsigned_text.data() + unsigned_text.size(),
                             value, std::chars_format::general);
  // from_chars reports overflow and underflow with the same code and leaves value unchanged.
  // "1e400" has magnitude 400 and becomes infinity; "1e-400" has -400 and becomes zero.
  if (res.ec == std::errc::result_out_of_range) {
    value = magnitude(mantissa, exponent) > 0 ? HUGE_VAL : 0.0;
  } else if (res.ec != std::errc() || res.ptr != unsigned_text.data() + unsigned_text.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

}  // namespace murdal::number_text
