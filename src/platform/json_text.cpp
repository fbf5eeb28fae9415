#include "platform/json_text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/error.hpp"

namespace murdal::json_text {

namespace {

// Well-formed UTF-8 as the Unicode standard defines it (no overlong forms,
// surrogates or code points past U+10FFFF): what the library copies unchanged.
bool is_well_formed_utf8(std::string_view s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  auto tail = [&](std::size_t k) { return k < n && (byte(k) & 0xC0) == 0x80; };
  while (i < n) {
    const unsigned char c = byte(i);
    if (c < 0x80) {
      ++i;
    } else if (c >= 0xC2 && c <= 0xDF) {
      if (!tail(i + 1)) return false;
      i += 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      if (!tail(i + 1) || !tail(i + 2)) return false;
      const unsigned char d = byte(i + 1);
      if ((c == 0xE0 && d < 0xA0) || (c == 0xED && d > 0x9F)) return false;
      i += 3;
    } else if (c >= 0xF0 && c <= 0xF4) {
      if (!tail(i + 1) || !tail(i + 2) || !tail(i + 3)) return false;
      const unsigned char d = byte(i + 1);
      if ((c == 0xF0 && d < 0x90) || (c == 0xF4 && d > 0x8F)) return false;
      i += 4;
    } else {
      return false;
    }
  }
  return true;
}

class Writer {
 public:
  // With a sink, the text goes to it in pieces of about kChunk bytes, the last one at finish().
  Writer(std::string& out, int indent, bool ensure_ascii, Json::error_handler_t handler,
         const Sink* sink = nullptr)
      : out_(out), indent_(indent), ascii_(ensure_ascii), handler_(handler), sink_(sink) {}

  void finish() {
    if (sink_ != nullptr && !out_.empty()) (*sink_)(out_);
    out_.clear();
  }

  void value(const Json& v, std::size_t depth) {
    switch (v.type()) {
      case Json::value_t::object:
        return object(v.get_ref<const Json::object_t&>(), depth);
      case Json::value_t::array:
        return array(v.get_ref<const Json::array_t&>(), depth);
      case Json::value_t::string:
        return string(v.get_ref<const std::string&>());
      case Json::value_t::number_integer:
        return number(v.get<std::int64_t>());
      case Json::value_t::number_unsigned:
        return number(v.get<std::uint64_t>());
      case Json::value_t::boolean:
        out_ += v.get<bool>() ? "true" : "false";
        return;
      case Json::value_t::null:
        out_ += "null";
        return;
      default:  // floats, binary: rare, and formatted as the library does
        return library_form(v, depth);
    }
  }

 private:
  static constexpr std::size_t kChunk = 64 * 1024;

  bool pretty() const { return indent_ >= 0; }

  void pass_on_full_chunk() {
    if (sink_ == nullptr || out_.size() < kChunk) return;
    (*sink_)(out_);
    out_.clear();
  }

  void open_line(std::size_t depth) {
    out_ += '\n';
    out_.append(depth * static_cast<std::size_t>(indent_), ' ');
  }

  void object(const Json::object_t& members, std::size_t depth) {
    if (members.empty()) {
      out_ += "{}";
      return;
    }
    out_ += '{';
    bool first = true;
    for (const auto& [key, member] : members) {
      if (!first) out_ += ',';
      first = false;
      if (pretty()) open_line(depth + 1);
      string(key);
      out_ += pretty() ? ": " : ":";
      value(member, depth + 1);
      pass_on_full_chunk();
    }
    if (pretty()) open_line(depth);
    out_ += '}';
  }

  void array(const Json::array_t& items, std::size_t depth) {
    if (items.empty()) {
      out_ += "[]";
      return;
    }
    out_ += '[';
    bool first = true;
    for (const Json& item : items) {
      if (!first) out_ += ',';
      first = false;
      if (pretty()) open_line(depth + 1);
      value(item, depth + 1);
      pass_on_full_chunk();
    }
    if (pretty()) open_line(depth);
    out_ += ']';
  }

  template <typename Number>
  void number(Number n) {
    char text[24];
    auto [end, ec] = std::to_chars(text, text + sizeof text, n);
    out_.append(text, end);
  }

  // Text that needs no decoding: ASCII, or well-formed UTF-8 written as it is.
  bool plain(const std::string& s) const {
    for (unsigned char c : s)
      if (c >= 0x7F) return !ascii_ && is_well_formed_utf8(s);
    return true;
  }

  void string(const std::string& s) {
    if (!plain(s)) return library_form(Json(s), 0);
    static constexpr char kHex[] = "0123456789abcdef";
    out_ += '"';
    std::size_t run = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
      const auto c = static_cast<unsigned char>(s[i]);
      if (c >= 0x20 && c != '"' && c != '\\') continue;
      out_.append(s, run, i - run);
      run = i + 1;
      switch (c) {
        case '"':
          out_ += "\\\"";
          break;
        case '\\':
          out_ += "\\\\";
          break;
        case '\b':
          out_ += "\\b";
          break;
        case '\t':
          out_ += "\\t";
          break;
        case '\n':
          out_ += "\\n";
          break;
        case '\f':
          out_ += "\\f";
          break;
        case '\r':
          out_ += "\\r";
          break;
        default:
          out_ += "\\u00";
          out_ += kHex[c >> 4];
          out_ += kHex[c & 0xF];
      }
    }
    out_.append(s, run, std::string::npos);
    out_ += '"';
  }

  // The library's own text, indented to where it stands (its strings hold no raw newline).
  void library_form(const Json& v, std::size_t depth) {
    const std::string text = v.dump(indent_, ' ', ascii_, handler_);
    if (!pretty() || depth == 0 || text.find('\n') == std::string::npos) {
      out_ += text;
      return;
    }
    for (char c : text) {
      out_ += c;
      if (c == '\n') out_.append(depth * static_cast<std::size_t>(indent_), ' ');
    }
  }

  std::string& out_;
  int indent_;
  bool ascii_;
  Json::error_handler_t handler_;
  const Sink* sink_;
};

}  // namespace

std::string dump(const Json& value, int indent, bool ensure_ascii, Json::error_handler_t handler) {
  std::string out;
  Writer(out, indent, ensure_ascii, handler).value(value, 0);
  return out;
}

void write_text(const Json& value, const Sink& sink) {
  std::string buffer;
  buffer.reserve(2 * 64 * 1024);
  Writer writer(buffer, 2, false, Json::error_handler_t::replace, &sink);
  writer.value(value, 0);
  writer.finish();
}

std::string to_text(const Json& value) {
  // Invalid UTF-8 cannot reach here from our readers; replace rather than
  // throw so a report never fails on one odd byte.
  return dump(value, 2, false, Json::error_handler_t::replace);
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
// index. Members are gathered beside the object and moved in when it closes:
// an object that grows copies the members it holds, findings and all. A
// repeated key keeps its first place and takes the last value, as the
// library does.
class OrderedBuilder {
 public:
  explicit OrderedBuilder(Json& root) : root_(root) {}
  // The array under `key` of the top-level object goes to `sink` element by element.
  OrderedBuilder(Json& root, std::string_view key, const ArraySink& sink)
      : root_(root), stream_key_(key), array_sink_(&sink) {}
  // The object under `key` of the top-level object goes to `sink` member by member.
  OrderedBuilder(Json& root, std::string_view key, const MemberSink& sink)
      : root_(root), stream_key_(key), member_sink_(&sink) {}

  bool null() { return value(nullptr); }
  bool boolean(bool v) { return value(v); }
  bool number_integer(Json::number_integer_t v) { return value(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return value(v); }
  bool number_float(Json::number_float_t v, const Json::string_t&) { return value(v); }
  bool string(Json::string_t& v) { return value(std::move(v)); }
  bool binary(Json::binary_t& v) { return value(Json::binary(std::move(v))); }

  bool start_object(std::size_t) {
    if (awaited_key_ && member_sink_ != nullptr) {
      begin_streamed([&] { member_sink_->restart(); });
      return true;
    }
    keep_awaited_member();
    open_.push_back({put(Json::object()), {}, {}, false});
    return true;
  }
  bool key(Json::string_t& k) {
    if (streaming() && open_.size() == 1 && k == stream_key_) {
      awaited_key_ = std::move(k);  // a member only if its value has the streamed kind
      return true;
    }
    if (open_.back().streamed) {
      streamed_member_ = std::move(k);
      return true;
    }
    member(std::move(k));
    return true;
  }
  bool end_object() {
    Frame& frame = open_.back();
    if (!frame.streamed) {
      auto& object = frame.node->get_ref<Json::object_t&>();
      object.reserve(frame.members.size());
      for (auto& [k, v] : frame.members) object.emplace_back(std::move(k), std::move(v));
    }
    open_.pop_back();
    hand_over_element();
    return true;
  }
  bool start_array(std::size_t) {
    if (awaited_key_ && array_sink_ != nullptr) {
      begin_streamed([&] { array_sink_->restart(); });
      return true;
    }
    keep_awaited_member();
    open_.push_back({put(Json::array()), {}, {}, false});
    return true;
  }
  bool end_array() {
    open_.pop_back();
    hand_over_element();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    throw Error(e.what());
  }

 private:
  struct Frame {
    Json* node;
    std::vector<std::pair<std::string, Json>> members;  // of an object, until it closes
    std::unordered_map<std::string, std::size_t> index;
    bool streamed;  // the container whose elements or members go to the sink

    // Where `key` sits among the members, or their count when the key is new.
    // Small objects are searched; the index is built once one grows past that.
    std::size_t position(const std::string& key) {
      constexpr std::size_t kSearchLimit = 16;
      if (members.size() < kSearchLimit) {
        for (std::size_t i = 0; i < members.size(); ++i)
          if (members[i].first == key) return i;
        return members.size();
      }
      if (index.empty())
        for (std::size_t i = 0; i < members.size(); ++i) index.emplace(members[i].first, i);
      auto [at, fresh] = index.try_emplace(key, members.size());
      return at->second;
    }
  };

  bool streaming() const { return array_sink_ != nullptr || member_sink_ != nullptr; }

  // The streamed container opens: its values are gathered one at a time in
  // `streamed_` and leave for the sink as each is complete.
  template <typename Restart>
  void begin_streamed(Restart restart) {
    forget_member(*awaited_key_);  // the last value of a repeated key wins
    awaited_key_.reset();
    restart();
    streamed_ = Json::array();
    open_.push_back({&streamed_, {}, {}, true});
  }

  bool value(Json v) {
    keep_awaited_member();
    put(std::move(v));
    hand_over_element();
    return true;
  }

  // The key of the open object whose value comes next.
  void member(std::string k) {
    Frame& frame = open_.back();
    const std::size_t at = frame.position(k);
    if (at == frame.members.size()) frame.members.emplace_back(std::move(k), nullptr);
    pending_ = &frame.members[at].second;
  }

  void forget_member(const std::string& k) {
    Frame& frame = open_.back();
    auto it = std::find_if(frame.members.begin(), frame.members.end(),
                           [&](const auto& m) { return m.first == k; });
    if (it == frame.members.end()) return;
    frame.members.erase(it);
    frame.index.clear();  // positions moved; rebuilt when next needed
  }

  // The streamed key holds a value of another kind: it stays in the document.
  void keep_awaited_member() {
    if (!awaited_key_) return;
    member(std::move(*awaited_key_));
    awaited_key_.reset();
  }

  // A finished element (or member) of the streamed container leaves for the sink.
  void hand_over_element() {
    if (open_.empty() || !open_.back().streamed || streamed_.empty()) return;
    if (array_sink_ != nullptr)
      array_sink_->element(std::move(streamed_.back()));
    else
      member_sink_->member(std::move(streamed_member_), std::move(streamed_.back()));
    streamed_.get_ref<Json::array_t&>().pop_back();
  }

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
  std::string_view stream_key_;
  const ArraySink* array_sink_ = nullptr;
  const MemberSink* member_sink_ = nullptr;
  std::optional<std::string> awaited_key_;
  Json streamed_;
  std::string streamed_member_;
  std::vector<Frame> open_;
  Json* pending_ = nullptr;
};

}  // namespace

namespace {

Json parse_with(const std::string& text, OrderedBuilder& builder, Json& root) {
  try {
    Json::sax_parse(text, &builder);
  } catch (const Json::exception& e) {
    throw Error(e.what());
  }
  return std::move(root);
}

}  // namespace

Json parse(const std::string& text) {
  Json root;
  OrderedBuilder builder(root);
  return parse_with(text, builder, root);
}

Json parse_streaming(const std::string& text, std::string_view key, const ArraySink& sink) {
  Json root;
  OrderedBuilder builder(root, key, sink);
  return parse_with(text, builder, root);
}

Json parse_streaming(const std::string& text, std::string_view key, const MemberSink& sink) {
  Json root;
  OrderedBuilder builder(root, key, sink);
  return parse_with(text, builder, root);
}

namespace {

// The end of the string whose opening quote is at `p` (one past its closing
// quote), or `end`: a quote after an odd run of backslashes is escaped.
const char* string_end(const char* p, const char* end) {
  const char* from = p + 1;
  while (true) {
    const auto* quote =
        static_cast<const char*>(std::memchr(from, '"', static_cast<std::size_t>(end - from)));
    if (quote == nullptr) return end;
    const char* b = quote;
    while (b > from && b[-1] == '\\') --b;
    from = quote + 1;
    if ((quote - b) % 2 == 0) return from;
  }
}

const char* skip_blanks(const char* p, const char* end) {
  while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) ++p;
  return p;
}

// The end of the value starting at `p`: a string, or a container up to its
// closing bracket (strings inside skipped whole), or a bare word or number.
const char* value_end(const char* p, const char* end) {
  if (p >= end) return end;
  if (*p == '"') return string_end(p, end);
  if (*p != '[' && *p != '{') {
    while (p < end && *p != ',' && *p != '}' && *p != ']' && *p != ' ' && *p != '\n' &&
           *p != '\r' && *p != '\t')
      ++p;
    return p;
  }
  int depth = 0;
  while (p < end) {
    const char c = *p;
    if (c == '"') {
      p = string_end(p, end);
      continue;
    }
    if (c == '[' || c == '{') ++depth;
    if ((c == ']' || c == '}') && --depth == 0) return p + 1;
    ++p;
  }
  return end;
}

// Whether a member's name, as written between its quotes, is one of `keys`;
// a name written with escapes is compared as the parser reads it.
bool named(std::initializer_list<std::string_view> keys, std::string_view raw) {
  if (raw.find('\\') == std::string_view::npos)
    return std::find(keys.begin(), keys.end(), raw) != keys.end();
  try {
    const Json name = parse("\"" + std::string(raw) + "\"");
    const auto& text = name.get_ref<const std::string&>();
    return std::find(keys.begin(), keys.end(), text) != keys.end();
  } catch (const Error&) {
    return false;  // the whole text fails to parse just the same
  }
}

}  // namespace

Json parse_without(const std::string& text, std::initializer_list<std::string_view> keys) {
  std::string kept;
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const char* copied = begin;
  for (const char* p = begin; p < end;) {
    if (*p != '"') {
      ++p;
      continue;
    }
    const char* after = string_end(p, end);
    const std::string_view name(p + 1, after > p + 1 ? static_cast<std::size_t>(after - p - 2) : 0);
    const char* colon = skip_blanks(after, end);
    const bool skipped = colon < end && *colon == ':' && named(keys, name);
    if (!skipped) {
      p = after;
      continue;
    }
    const char* value = skip_blanks(colon + 1, end);
    kept.append(copied, value);
    kept += "null";
    p = copied = value_end(value, end);
  }
  if (copied == begin) return parse(text);
  kept.append(copied, end);
  return parse(kept);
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
