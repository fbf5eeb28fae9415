// Internal to the rules module: multi-pattern substring search over bytes
// (UTF-8 text, so a byte match is a character match). Lets the connectivity
// check find every linked reference mentioned in an effect in one pass.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace murdal::rules {

class AhoCorasick {
 public:
  // Patterns must be distinct and non-empty; their index is their id.
  explicit AhoCorasick(const std::vector<std::string>& patterns);

  // Fills `out` with the ids of the patterns occurring in `text`, each once,
  // in order of first occurrence.
  void distinct_matches(std::string_view text, std::vector<std::size_t>& out);

 private:
  static constexpr int32_t kNone = -1;
  struct Node {
    std::vector<std::pair<uint8_t, int32_t>> children;  // sorted by byte
    int32_t fail = 0;
    int32_t pattern = kNone;      // pattern ending exactly here
    int32_t dict_suffix = kNone;  // nearest node on the fail chain that ends a pattern
  };

  int32_t child(int32_t node, uint8_t byte) const;
  int32_t step(int32_t node, uint8_t byte) const;

  std::vector<Node> nodes_;
  std::vector<uint32_t> seen_stamp_;  // per pattern: last query that reported it
  uint32_t stamp_ = 0;
};

}  // namespace murdal::rules
