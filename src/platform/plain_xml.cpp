#include "platform/plain_xml.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

#include "platform/unicode.hpp"

namespace murdal::plain_xml {
namespace {

// A token longer than this is left to expat: an unfinished token is read
// again whenever more input comes, which would grow with its square.
constexpr std::size_t kMaxToken = 1u << 20;
constexpr std::size_t kMaxOpen = 4096;
// Repeated attributes are looked for pair by pair, so a tag with many is left to
// expat, which hashes them.
constexpr std::size_t kMaxAttributes = 32;

constexpr std::size_t kIncomplete = SIZE_MAX;  // the input ends inside the thing scanned
constexpr std::size_t kBad = SIZE_MAX - 1;     // outside the subset (or not XML)

// Bytes that stand for themselves in text and attribute values.
constexpr std::array<bool, 256> kPlainBytes = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[static_cast<std::size_t>(c)] = true;
  plain['&'] = plain['<'] = plain[']'] = plain['"'] = plain['\''] = false;
  return plain;
}();

bool plain_byte(char c) { return kPlainBytes[static_cast<unsigned char>(c)]; }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool is_name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

bool is_name_char(char c) {
  return is_name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// The end of the name that begins at s[i]: ASCII, at most one colon, between
// two parts. What follows the name is for the caller to judge.
std::size_t scan_name(std::string_view s, std::size_t i) {
  if (i >= s.size()) return kIncomplete;
  if (!is_name_start(s[i])) return kBad;
  bool colon = false;
  for (++i; i < s.size(); ++i) {
    if (is_name_char(s[i])) continue;
    if (s[i] != ':' || colon) return i;
    colon = true;
    if (i + 1 >= s.size()) return kIncomplete;
    if (!is_name_start(s[i + 1])) return kBad;
  }
  return kIncomplete;
}

std::size_t skip_spaces(std::string_view s, std::size_t i) {
  while (i < s.size() && is_space(s[i])) ++i;
  return i;
}

// The length of the UTF-8 sequence at s[i] (a byte of 0x80 or more) when it
// encodes a character XML allows, else kBad.
std::size_t utf8_length(std::string_view s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const unsigned char c = byte(0);
  std::size_t n = 0;
  unsigned char low = 0x80, high = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) low = 0xA0;   // overlong
    if (c == 0xED) high = 0x9F;  // surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) low = 0x90;   // overlong
    if (c == 0xF4) high = 0x8F;  // past U+10FFFF
  } else {
    return kBad;
  }
  if (i + n > s.size()) return kIncomplete;
  if (byte(1) < low || byte(1) > high) return kBad;
  for (std::size_t k = 2; k < n; ++k)
    if (byte(k) < 0x80 || byte(k) > 0xBF) return kBad;
  if (c == 0xEF && byte(1) == 0xBF && byte(2) >= 0xBE) return kBad;  // U+FFFE, U+FFFF
  return n;
}

bool is_xml_char(std::uint32_t cp) {
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
         (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
}

std::uint32_t code_point(std::string_view digits, int base) {
  if (digits.empty() || digits.size() > 8) return UINT32_MAX;
  std::uint32_t cp = 0;
  for (char c : digits) {
    std::uint32_t d;
    if (c >= '0' && c <= '9')
      d = static_cast<std::uint32_t>(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f')
      d = static_cast<std::uint32_t>(c - 'a' + 10);
    else if (base == 16 && c >= 'A' && c <= 'F')
      d = static_cast<std::uint32_t>(c - 'A' + 10);
    else
      return UINT32_MAX;
    cp = cp * static_cast<std::uint32_t>(base) + d;
  }
  return cp;
}

// Decodes the reference at s[i] ('&') into out; returns the index past its ';'.
std::size_t reference(std::string_view s, std::size_t i, std::string& out) {
  constexpr std::size_t kLongest = 12;  // "&#x0010FFFF;"
  const std::size_t semicolon = s.substr(i, kLongest).find(';');
  if (semicolon == std::string_view::npos) return s.size() - i < kLongest ? kIncomplete : kBad;
  const std::string_view name = s.substr(i + 1, semicolon - 1);
  if (name == "amp") {
    out += '&';
  } else if (name == "lt") {
    out += '<';
  } else if (name == "gt") {
    out += '>';
  } else if (name == "quot") {
    out += '"';
  } else if (name == "apos") {
    out += '\'';
  } else if (name.size() > 1 && name[0] == '#') {
    const bool hex = name[1] == 'x';
    const std::uint32_t cp = code_point(name.substr(hex ? 2 : 1), hex ? 16 : 10);
    if (!is_xml_char(cp)) return kBad;
    unicode::append_utf8(out, cp);
  } else {
    return kBad;
  }
  return i + semicolon + 1;
}

// Checks the text s[begin, end). Where it must be decoded (references, and
// carriage returns, which XML reads as line feeds), its decoded form goes to
// `decoded` and `*was_decoded` is set; plain text is left where it is.
bool read_text(std::string_view s, std::size_t begin, std::size_t end, std::string& decoded,
               bool& was_decoded) {
  const std::string_view text = s.substr(0, end);
  std::size_t copied = begin;  // text before this is in `decoded`, when decoding
  auto decode_from_here = [&](std::size_t i) {
    if (!was_decoded) decoded.clear();
    was_decoded = true;
    decoded.append(text.substr(copied, i - copied));
  };
  for (std::size_t i = begin; i < end;) {
    const char c = text[i];
    if (plain_byte(c) || c == '"' || c == '\'' || c == '\t' || c == '\n') {
      ++i;
    } else if (c == ']') {
      if (text.substr(i, 3) == "]]>") return false;
      ++i;
    } else if (c == '\r') {  // CR LF and a lone CR are both a line feed
      decode_from_here(i);
      decoded += '\n';
      i += i + 1 < end && text[i + 1] == '\n' ? 2 : 1;
      copied = i;
    } else if (c == '&') {
      decode_from_here(i);
      i = reference(text, i, decoded);
      if (i >= kBad) return false;
      copied = i;
    } else if (static_cast<unsigned char>(c) >= 0x80) {
      const std::size_t n = utf8_length(text, i);
      if (n >= kBad) return false;
      i += n;
    } else {
      return false;  // control characters
    }
  }
  if (was_decoded) decoded.append(text.substr(copied, end - copied));
  return true;
}

}  // namespace

bool Reader::feed(std::string_view bytes) {
  if (stopped_) return false;
  buffer_.append(bytes);
  return scan();
}

bool Reader::finish() {
  return !stopped_ && !at_start_ && place_ == Place::kEpilog && buffer_.empty();
}

bool Reader::scan() {
  const std::string_view s = buffer_;
  std::size_t pos = 0;
  Step step = Step::kDone;
  while (step == Step::kDone) {
    if (at_start_) {
      static constexpr std::string_view kBom = "\xEF\xBB\xBF";
      static constexpr std::string_view kDeclaration = "<?xml";
      if (bom_allowed_) {
        if (s.size() < kBom.size() && kBom.starts_with(s)) break;
        if (s.starts_with(kBom)) pos = kBom.size();
        bom_allowed_ = false;
      }
      const std::string_view rest = s.substr(pos);
      if (rest.size() <= kDeclaration.size() && kDeclaration.starts_with(rest)) break;
      if (rest.starts_with(kDeclaration)) {
        step = declaration(pos);
        if (step != Step::kDone) break;
      }
      at_start_ = false;
      continue;
    }
    if (place_ != Place::kContent) pos = skip_spaces(s, pos);
    if (pos >= s.size()) break;
    if (s[pos] != '<') {
      step = place_ == Place::kContent ? text(pos) : Step::kStop;
    } else if (pos + 1 >= s.size()) {
      step = Step::kMore;
    } else if (s[pos + 1] == '/') {
      step = end_tag(pos);
    } else if (place_ == Place::kEpilog || s[pos + 1] == '?' || s[pos + 1] == '!') {
      step = Step::kStop;  // a second root, instructions, comments, CDATA, DTD
    } else {
      step = start_tag(pos);
    }
  }
  if (step == Step::kMore && s.size() - pos > kMaxToken) step = Step::kStop;
  if (step == Step::kStop) {
    stopped_ = true;
    buffer_.clear();
    return false;
  }
  buffer_.erase(0, pos);
  return true;
}

// <?xml version="1.0" encoding="UTF-8" standalone="yes"?>, encoding and
// standalone optional.
Reader::Step Reader::declaration(std::size_t& pos) {
  const std::string_view s = buffer_;
  const std::size_t close = s.find("?>", pos);
  if (close == std::string_view::npos) return Step::kMore;
  const std::string_view body = s.substr(pos + 5, close - pos - 5);
  // Pseudo-attributes, each after white space: name S? = S? quoted value.
  std::vector<std::pair<std::string_view, std::string_view>> pseudo;
  for (std::size_t i = 0;;) {
    const std::size_t name = skip_spaces(body, i);
    if (name == body.size()) break;
    if (name == i) return Step::kStop;
    i = name;
    while (i < body.size() && body[i] >= 'a' && body[i] <= 'z') ++i;
    const std::size_t name_end = i;
    i = skip_spaces(body, i);
    if (i >= body.size() || body[i] != '=') return Step::kStop;
    i = skip_spaces(body, i + 1);
    if (i >= body.size() || (body[i] != '"' && body[i] != '\'')) return Step::kStop;
    const std::size_t value_end = body.find(body[i], i + 1);
    if (value_end == std::string_view::npos) return Step::kStop;
    pseudo.emplace_back(body.substr(name, name_end - name), body.substr(i + 1, value_end - i - 1));
    i = value_end + 1;
  }
  auto utf8_name = [](std::string_view v) {
    if (v.size() != 5) return false;
    for (std::size_t k = 0; k < 5; ++k) {
      char c = v[k];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (c != "UTF-8"[k]) return false;
    }
    return true;
  };
  std::size_t k = 0;
  if (k == pseudo.size() || pseudo[k].first != "version" || pseudo[k].second != "1.0")
    return Step::kStop;
  ++k;
  if (k < pseudo.size() && pseudo[k].first == "encoding") {
    if (!utf8_name(pseudo[k].second)) return Step::kStop;
    ++k;
  }
  if (k < pseudo.size() && pseudo[k].first == "standalone") {
    if (pseudo[k].second != "yes" && pseudo[k].second != "no") return Step::kStop;
    ++k;
  }
  if (k != pseudo.size()) return Step::kStop;
  pos = close + 2;
  return Step::kDone;
}

Reader::Step Reader::start_tag(std::size_t& pos) {
  const std::string_view s = buffer_;
  std::size_t i = scan_name(s, pos + 1);
  if (i == kIncomplete) return Step::kMore;
  if (i == kBad) return Step::kStop;
  tag_.assign(s.substr(pos + 1, i - pos - 1));
  tag_ += '\0';
  offsets_.clear();
  bool empty = false;
  for (;;) {
    const std::size_t after = i;
    i = skip_spaces(s, i);
    if (i >= s.size()) return Step::kMore;
    if (s[i] == '>') {
      ++i;
      break;
    }
    if (s[i] == '/') {
      if (i + 1 >= s.size()) return Step::kMore;
      if (s[i + 1] != '>') return Step::kStop;
      i += 2;
      empty = true;
      break;
    }
    if (i == after) return Step::kStop;  // attributes are set apart by white space
    // name S? = S? "value"
    const std::size_t name_end = scan_name(s, i);
    if (name_end == kIncomplete) return Step::kMore;
    if (name_end == kBad) return Step::kStop;
    const std::string_view name = s.substr(i, name_end - i);
    i = skip_spaces(s, name_end);
    if (i >= s.size()) return Step::kMore;
    if (s[i] != '=') return Step::kStop;
    i = skip_spaces(s, i + 1);
    if (i >= s.size()) return Step::kMore;
    const char quote = s[i];
    if (quote != '"' && quote != '\'') return Step::kStop;
    if (offsets_.size() / 2 >= kMaxAttributes) return Step::kStop;
    for (std::size_t k = 0; k < offsets_.size(); k += 2)
      if (name == std::string_view(tag_.data() + offsets_[k])) return Step::kStop;  // repeated
    offsets_.push_back(tag_.size());
    tag_ += name;
    tag_ += '\0';
    offsets_.push_back(tag_.size());
    // The value, normalised as XML does: tabs and line feeds become spaces.
    for (++i;;) {
      const std::size_t run = i;
      while (i < s.size() && plain_byte(s[i])) ++i;
      tag_.append(s.substr(run, i - run));
      if (i >= s.size()) return Step::kMore;
      const char c = s[i];
      if (c == quote) {
        ++i;
        break;
      }
      if (c == '"' || c == '\'' || c == ']') {
        tag_ += c;
        ++i;
      } else if (c == '\t' || c == '\n') {
        tag_ += ' ';
        ++i;
      } else if (c == '\r') {  // CR LF is one space, as a lone CR is
        if (i + 1 >= s.size()) return Step::kMore;
        tag_ += ' ';
        i += s[i + 1] == '\n' ? 2 : 1;
      } else if (c == '&') {
        i = reference(s, i, tag_);
        if (i == kIncomplete) return Step::kMore;
        if (i == kBad) return Step::kStop;
      } else if (static_cast<unsigned char>(c) >= 0x80) {
        const std::size_t n = utf8_length(s, i);
        if (n == kIncomplete) return Step::kMore;
        if (n == kBad) return Step::kStop;
        tag_.append(s.substr(i, n));
        i += n;
      } else {
        return Step::kStop;  // '<', control characters
      }
    }
    tag_ += '\0';
  }
  if (!empty && marks_.size() >= kMaxOpen) return Step::kStop;

  atts_.clear();
  for (std::size_t offset : offsets_) atts_.push_back(tag_.data() + offset);
  atts_.push_back(nullptr);
  pos = i;
  if (place_ == Place::kProlog) place_ = Place::kContent;
  if (empty) {
    handler_.start(tag_.data(), atts_.data());
    handler_.end(tag_.data());
    if (marks_.empty()) place_ = Place::kEpilog;
    return Step::kDone;
  }
  marks_.push_back(open_.size());
  open_.append(tag_.data());
  open_ += '\0';
  handler_.start(tag_.data(), atts_.data());
  return Step::kDone;
}

Reader::Step Reader::end_tag(std::size_t& pos) {
  const std::string_view s = buffer_;
  const std::size_t name_end = scan_name(s, pos + 2);
  if (name_end == kIncomplete) return Step::kMore;
  if (name_end == kBad) return Step::kStop;
  const std::size_t i = skip_spaces(s, name_end);
  if (i >= s.size()) return Step::kMore;
  if (s[i] != '>' || marks_.empty()) return Step::kStop;
  const char* open = open_.data() + marks_.back();
  if (s.substr(pos + 2, name_end - pos - 2) != std::string_view(open)) return Step::kStop;
  pos = i + 1;
  handler_.end(open);
  open_.resize(marks_.back());
  marks_.pop_back();
  if (marks_.empty()) place_ = Place::kEpilog;
  return Step::kDone;
}

// Character data up to the next tag, reported once all of it is known good.
Reader::Step Reader::text(std::size_t& pos) {
  const std::string_view s = buffer_;
  const void* lt = std::memchr(s.data() + pos, '<', s.size() - pos);
  if (lt == nullptr) return Step::kMore;
  const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(lt) - s.data());
  bool was_decoded = false;
  if (!read_text(s, pos, end, decoded_, was_decoded)) return Step::kStop;
  handler_.text(was_decoded ? std::string_view(decoded_) : s.substr(pos, end - pos));
  pos = end;
  return Step::kDone;
}

}  // namespace murdal::plain_xml
