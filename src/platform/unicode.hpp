// Unicode text operations on UTF-8 strings, over ICU: full default case
// mappings ("ß" upper-cases to "SS"), White_Space trimming, decoding helpers.
// Never use ASCII-only toupper on user text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace murdal::unicode {

std::string to_upper(std::string_view utf8);
std::string to_lower(std::string_view utf8);

// True for code points with the Unicode White_Space property.
bool is_white_space(char32_t cp);

// Removes leading and trailing White_Space characters.
std::string trim(std::string_view utf8);
std::string_view trim_view(std::string_view utf8);

bool is_valid_utf8(std::string_view bytes);

// Each byte becomes the code point of the same value.
std::string latin1_to_utf8(std::string_view bytes);

// Appends the UTF-8 form of a code point (at most U+10FFFF).
void append_utf8(std::string& out, char32_t cp);

// Number of code points (invalid bytes count one each).
std::size_t code_point_length(std::string_view utf8);

// Decodes bytes as UTF-8 (dropping a leading byte-order mark); when they are
// not valid UTF-8 anywhere, decodes the whole input as Latin-1 (mark kept).
std::string decode_utf8_or_latin1(std::string_view bytes);

// CR LF and lone CR become LF.
std::string normalize_newlines(std::string_view text);

}  // namespace murdal::unicode
