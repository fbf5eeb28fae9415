// Compiles a pattern once and runs it over subjects through PCRE2, answering with byte offsets
// instead of copied text. search is the one place that runs the matcher; find_all calls it again
// from the end of the last match, and split cuts the subject at what find_all found. Impl owns the
// compiled code and the match context, while each search makes and frees its own match data.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "platform/regex.hpp"

#include <pcre2.h>

namespace murdal::regex {

std::string_view Match::group(std::string_view subject, std::size_t i) const {
  // Unset, out of range and matched-but-empty groups look the same here. The subject must be the
  // one that was searched, since only offsets are kept.
  if (i >= groups.size() || !groups[i]) return {};
  return subject.substr(groups[i]->first, groups[i]->second - groups[i]->first);
}

struct Regex::Impl {
  pcre2_code* code = nullptr;
  pcre2_match_context* mctx = nullptr;
  ~Impl() {
    pcre2_match_context_free(mctx);
    pcre2_code_free(code);
  }
};

Regex::Regex(std::string_view pattern) : impl_(std::make_unique<Impl>()) {
  int err = 0;
  PCRE2_SIZE offset = 0;
  impl_->code =
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                    PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &err, &offset, nullptr);
  if (!impl_->code) {
    PCRE2_UCHAR buf[256];
    pcre2_get_error_message(err, buf, sizeof buf);
    throw RegexError("bad pattern at " + std::to_string(offset) + ": " +
                     reinterpret_cast<char*>(buf));
  }
  pcre2_jit_compile(impl_->code, PCRE2_JIT_COMPLETE);  // falls back to the interpreter
  impl_->mctx = pcre2_match_context_create(nullptr);
  // A match that passes the limit ends with an error code, which search throws as RegexError.
  pcre2_set_match_limit(impl_->mctx, 10'000'000);
}

Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

std::optional<Match> Regex::search(std::string_view subject, std::size_t start) const {
  if (start > subject.size()) return std::nullopt;
  pcre2_match_data* md = pcre2_match_data_create_from_pattern(impl_->code, nullptr);
  int rc = pcre2_match(impl_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(),
                       start, 0, md, impl_->mctx);
  if (rc < 0) {
    pcre2_match_data_free(md);
    if (rc == PCRE2_ERROR_NOMATCH) return std::nullopt;
    throw RegexError("regular expression match failed (code " + std::to_string(rc) + ")");
  }
  PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
  uint32_t n = pcre2_get_ovector_count(md);
  Match m;
  m.begin = ov[0];
  m.end = ov[1];
  m.groups.resize(n);
  for (uint32_t i = 0; i < n; ++i)
    if (ov[2 * i] != PCRE2_UNSET) m.groups[i] = std::make_pair(ov[2 * i], ov[2 * i + 1]);
  pcre2_match_data_free(md);
  return m;
}

std::vector<Match> Regex::find_all(std::string_view subject) const {
  std::vector<Match> out;
  std::size_t pos = 0;
  // The bound is inclusive so that an empty match at the very end is still found.
  while (pos <= subject.size()) {
    auto m = search(subject, pos);
    if (!m) break;
    std::size_t next = m->end;
    if (m->end == m->begin) {
      // Empty match: step over one whole UTF-8 character.
      next = m->end + 1;
      while (next < subject.size() && (static_cast<unsigned char>(subject[next]) & 0xC0) == 0x80)
        ++next;
    }
    out.push_back(std::move(*m));
    pos = next;
  }
  return out;
}

std::vector<std::string> Regex::split(std::string_view subject) const {
  std::vector<std::string> out;
  std::size_t last = 0;
  for (const auto& m : find_all(subject)) {
    // Empty matches cut nothing. Splitting "a,,b" at "," gives "a", "" and "b".
    if (m.end == m.begin) continue;
    out.emplace_back(subject.substr(last, m.begin - last));
    last = m.end;
  }
  out.emplace_back(subject.substr(last));
  return out;
}

}  // namespace murdal::regex
