#include "platform/json_text.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>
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

namespace {

// Builds an insertion-ordered value from parser events. The library's own
// builder looks each key up in the object, a linear search per key, which
// makes reading a large object quadratic; here each open object keeps a hash
// index. A repeated key keeps its first place and takes the last value, as
// the library does.
class OrderedBuilder {
 public:
  explicit OrderedBuilder(Json& root) : root_(root) {}

  bool null() { return put(nullptr) != nullptr; }
  bool boolean(bool v) { return put(v) != nullptr; }
  bool number_integer(Json::number_integer_t v) { return put(v) != nullptr; }
  bool number_unsigned(Json::number_unsigned_t v) { return put(v) != nullptr; }
  bool number_float(Json::number_float_t v, const Json::string_t&) { return put(v) != nullptr; }
  bool string(Json::string_t& v) { return put(std::move(v)) != nullptr; }
  bool binary(Json::binary_t& v) { return put(Json::binary(std::move(v))) != nullptr; }

  bool start_object(std::size_t) {
    open_.push_back({put(Json::object()), {}});
    return true;
  }
  bool key(Json::string_t& k) {
    Frame& frame = open_.back();
    auto& object = frame.node->get_ref<Json::object_t&>();
    const std::size_t at = frame.position(object, k);
    if (at == object.size()) object.emplace_back(std::move(k), nullptr);
    pending_ = &(object.begin() + static_cast<std::ptrdiff_t>(at))->second;
    return true;
  }
  bool end_object() {
    open_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    open_.push_back({put(Json::array()), {}});
    return true;
  }
  bool end_array() {
    open_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    throw Error(e.what());
  }

 private:
  struct Frame {
    Json* node;
    std::unordered_map<std::string, std::size_t> index;

    // Where `key` sits in `object`, or its size when the key is new. Small
    // objects are searched; the index is built once one grows past that.
    std::size_t position(const Json::object_t& object, const std::string& key) {
      constexpr std::size_t kSearchLimit = 16;
      if (object.size() < kSearchLimit) {
        for (std::size_t i = 0; i < object.size(); ++i)
          if ((object.begin() + static_cast<std::ptrdiff_t>(i))->first == key) return i;
        return object.size();
      }
      if (index.empty())
        for (std::size_t i = 0; i < object.size(); ++i)
          index.emplace((object.begin() + static_cast<std::ptrdiff_t>(i))->first, i);
      auto [at, fresh] = index.try_emplace(key, object.size());
      return at->second;
    }
  };

  // Places a value in the open container (or as the root) and returns it. A
  // container's parent never grows while it is open, so pointers stay valid.
  Json* put(Json value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& node = *open_.back().node;
    if (node.is_array()) {
      node.push_back(std::move(value));
      return &node.back();
    }
    *pending_ = std::move(value);
    return pending_;
  }

  Json& root_;
  std::vector<Frame> open_;
  Json* pending_ = nullptr;
};

}  // namespace

Json parse(const std::string& text) {
  Json root;
  OrderedBuilder builder(root);
  try {
    Json::sax_parse(text, &builder);
  } catch (const Json::exception& e) {
    throw Error(e.what());
  }
  return root;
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

std::string text_of(const Json& value) {
  return value.is_string() ? value.get<std::string>()
                           : value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string text_or(const Json& data, const char* key, const std::string& fallback) {
  auto it = data.find(key);
  return (it == data.end() || it->is_null()) ? fallback : text_of(*it);
}

std::optional<std::string> optional_text(const Json& data, const char* key) {
  auto it = data.find(key);
  if (it == data.end() || it->is_null()) return std::nullopt;
  return text_of(*it);
}

}  // namespace murdal::json_text
