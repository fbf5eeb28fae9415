// The JSON value type of the whole system and its two text forms:
//  - to_text: the stored form (indent 2, non-ASCII unescaped, insertion order,
//    [] and {} for empties, no trailing newline);
//  - to_sorted_ascii: compact, keys sorted, ", " and ": " separators,
//    non-ASCII as \u escapes (used where a hash must not depend on key order).
#pragma once

#include <functional>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace murdal {

using Json = nlohmann::ordered_json;

namespace json_text {

std::string to_text(const Json& value);
// to_text in pieces, for large values: the text never has to be whole in memory.
using Sink = std::function<void(std::string_view)>;
void write_text(const Json& value, const Sink& sink);
// The library's dump(indent, ' ', ensure_ascii, handler), byte for byte, with
// plain text copied in runs rather than decoded character by character.
std::string dump(const Json& value, int indent, bool ensure_ascii,
                 Json::error_handler_t handler = Json::error_handler_t::replace);
std::string to_sorted_ascii(const Json& value);

// Parses JSON text; throws murdal::Error with the parser's description.
Json parse(const std::string& text);

// Where the elements of a streamed array go. `restart` runs as the array
// begins: a key given twice leaves only its last array's elements, as parse
// keeps only its last value.
struct ArraySink {
  std::function<void()> restart;
  std::function<void(Json&&)> element;
};
// parse for a document whose top-level object holds one large array under
// `key`: its elements go to `sink` one by one as they are read and are not
// kept, and the document comes back without that key. A value under `key`
// that is no array stays in the document. Elements read before a parse error
// have reached the sink.
Json parse_streaming(const std::string& text, std::string_view key, const ArraySink& sink);

// Where the members of a streamed object go, as parse_streaming with an
// ArraySink hands over elements: `restart` as the object begins, then each
// member's key and value. A key repeated inside the object reaches the sink
// each time; the last value is the one parse keeps, in the first one's place.
struct MemberSink {
  std::function<void()> restart;
  std::function<void(std::string&&, Json&&)> member;
};
// parse_streaming for a document whose top-level object holds one large
// object under `key`. A value under `key` that is no object stays in the
// document.
Json parse_streaming(const std::string& text, std::string_view key, const MemberSink& sink);

// parse for a reader that needs little of a document: the value of every
// member named in `keys`, at any depth, is read past without being parsed and
// comes back as null. Strings are skipped whole as the parser would read them,
// so a key's name inside a string is never taken for the key.
Json parse_without(const std::string& text, std::initializer_list<std::string_view> keys);

// The lenient whole-number reading of hand-edited files: booleans are 1 and
// 0, floats truncate; empty for other kinds, non-finite values and numbers
// outside the range of long long.
std::optional<long long> whole_number(const Json& value);

// The lenient text reading of hand-edited record files: a string as it is,
// any other value in its compact JSON form.
std::string text_of(const Json& value);
// text_of the key's value; the fallback when the key is missing or null.
std::string text_or(const Json& data, const char* key, const std::string& fallback);
// text_of the key's value; nothing when the key is missing or null.
std::optional<std::string> optional_text(const Json& data, const char* key);

}  // namespace json_text
}  // namespace murdal
