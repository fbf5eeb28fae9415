// Regular expressions over PCRE2 with UTF and Unicode properties (\s, \d, \w
// and \b are Unicode-aware), JIT-compiled. Patterns are fixed by the code;
// subjects may be hostile, so matching has a bounded match limit.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace murdal::regex {

class RegexError : public Error {
 public:
  using Error::Error;
};

struct Match {
  std::size_t begin = 0;  // byte offsets of the whole match
  std::size_t end = 0;
  // Byte ranges of capture groups (group 0 is the whole match); nullopt when unset.
  std::vector<std::optional<std::pair<std::size_t, std::size_t>>> groups;

  std::string_view group(std::string_view subject, std::size_t i) const;
};

class Regex {
 public:
  explicit Regex(std::string_view pattern);
  ~Regex();
  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // First match at or after byte offset `start`.
  std::optional<Match> search(std::string_view subject, std::size_t start = 0) const;
  // All non-overlapping matches from the start, in order.
  std::vector<Match> find_all(std::string_view subject) const;
  // Splits at every match (empty pieces kept, like a regex split).
  std::vector<std::string> split(std::string_view subject) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace murdal::regex
