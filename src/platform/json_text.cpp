#include "platform/json_text.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "platform/error.hpp"

namespace murdal::json_text {

std::string to_text(const Json& value) {
  // Invalid UTF-8 cannot reach here from our readers; replace rather than
  // throw so a report never fails on one odd byte.
  return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

namespace {

void append_ascii_string(std::string& out, const std::string& s) {
  // nlohmann escapes control characters and non-ASCII (as surrogate pairs
  // beyond the BMP) exactly as a JSON writer with ASCII escaping does.
  out += Json(s).dump(-1, ' ', true, Json::error_handler_t::replace);
}

void append_sorted(std::string& out, const Json& v) {
  switch (v.type()) {
    case Json::value_t::object: {
      std::vector<const std::string*> keys;
      for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(&it.key());
      std::sort(keys.begin(), keys.end(), [](auto* a, auto* b) { return *a < *b; });
      out += '{';
      bool first = true;
      for (const auto* k : keys) {
        if (!first) out += ", ";
        first = false;
        append_ascii_string(out, *k);
        out += ": ";
        append_sorted(out, v.at(*k));
      }
      out += '}';
      break;
    }
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ", ";
        first = false;
        append_sorted(out, e);
      }
      out += ']';
      break;
    }
    case Json::value_t::string:
      append_ascii_string(out, v.get_ref<const std::string&>());
      break;
    default:
      out += v.dump(-1, ' ', true, Json::error_handler_t::replace);
  }
}

}  // namespace

std::string to_sorted_ascii(const Json& value) {
  std::string out;
  append_sorted(out, value);
  return out;
}

Json parse(const std::string& text) {
  try {
    return Json::parse(text);
  } catch (const Json::exception& e) {
    throw Error(e.what());
  }
}

std::optional<long long> whole_number(const Json& value) {
  switch (value.type()) {
    case Json::value_t::boolean:
      return value.get<bool>() ? 1 : 0;
    case Json::value_t::number_integer:
      return value.get<long long>();
    case Json::value_t::number_unsigned: {
      auto u = value.get<unsigned long long>();
      if (u > static_cast<unsigned long long>(std::numeric_limits<long long>::max()))
        return std::nullopt;
      return static_cast<long long>(u);
    }
    case Json::value_t::number_float: {
      double d = std::trunc(value.get<double>());
      if (!std::isfinite(d) || d < -9.2e18 || d > 9.2e18) return std::nullopt;
      return static_cast<long long>(d);
    }
    default:
      return std::nullopt;
  }
}

}  // namespace murdal::json_text
