#include "platform/repr.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace murdal {
namespace {

// Characters shown as escapes in the error message: controls, format
// characters, separators other than the plain space, unassigned and private
// code points.
bool is_printable(UChar32 c) {
  if (c == ' ') return true;
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return false;
    default:
      return true;
  }
}

void append_escape(std::string& out, char32_t c) {
  static constexpr char kHex[] = "0123456789abcdef";
  const int digits = c <= 0xFF ? 2 : c <= 0xFFFF ? 4 : 8;
  out += digits == 2 ? "\\x" : digits == 4 ? "\\u" : "\\U";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(c >> shift) & 0xF];
}

}  // namespace

// Quoted and escaped the way a text is usually printed in a list: single quotes unless the cell
// holds one and no double quote; the backslash, the quote in use, line ends, tabs and unprintable
// characters escaped; bytes that are not UTF-8 as \xNN.
std::string repr(std::string_view cell) {
  const bool use_double =
      cell.find('\'') != std::string_view::npos && cell.find('"') == std::string_view::npos;
  const char quote = use_double ? '"' : '\'';
  std::string out(1, quote);
  const auto* p = reinterpret_cast<const uint8_t*>(cell.data());
  const auto len = static_cast<int32_t>(cell.size());
  for (int32_t i = 0; i < len;) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(p, i, len, c);
    if (c < 0) {
      for (int32_t k = start; k < i; ++k) append_escape(out, p[k]);
    } else if (c == '\\' || c == quote) {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (!is_printable(c)) {
      append_escape(out, static_cast<char32_t>(c));
    } else {
      out.append(cell.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
  }
  out += quote;
  return out;
}

std::string repr_list(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ", ";
    out += repr(texts[i]);
  }
  return out + "]";
}

std::string repr_excerpt(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return repr(text);
  std::size_t cut = max_bytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return repr(text.substr(0, cut)) + "...";
}

std::string repr_list_excerpt(const std::vector<std::string>& texts, std::size_t max_items) {
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size() && i < max_items; ++i)
    out += (i > 0 ? ", " : "") + repr_excerpt(texts[i]);
  if (texts.size() > max_items)
    out += ", ... (" + std::to_string(texts.size() - max_items) + " more)";
  return out + "]";
}

std::string escape_controls(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) {
      append_escape(out, byte);
    } else if (byte == 0xC2 && next >= 0x80 && next <= 0x9F) {  // C1 control in UTF-8
      out += "\\u00";
      out += kHex[next >> 4];
      out += kHex[next & 0xF];
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace murdal
