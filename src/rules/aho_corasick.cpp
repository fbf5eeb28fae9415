/*
 * Finds which of a fixed set of byte strings occur in a text, in one pass over it. The constructor
 * first builds a trie of the patterns, then links each node to its longest proper suffix in the
 * trie, and distinct_matches follows these links through step. A query writes to the stamps kept
 * in the object, so one matcher can't serve two queries at once.
 */
#include "rules/aho_corasick.hpp"

#include <algorithm>
#include <deque>

namespace murdal::rules {

int32_t AhoCorasick::child(int32_t node, uint8_t byte) const {
  const auto& ch = nodes_[static_cast<std::size_t>(node)].children;
  auto it = std::lower_bound(ch.begin(), ch.end(), byte,
                             [](const auto& e, uint8_t b) { return e.first < b; });
  return (it != ch.end() && it->first == byte) ? it->second : kNone;
}

// Falls back along fail links until a node has a child for the byte. This ends because each fail
// link leads to a shallower node and the root answers for itself.
int32_t AhoCorasick::step(int32_t node, uint8_t byte) const {
  while (true) {
    int32_t next = child(node, byte);
    if (next != kNone) return next;
    if (node == 0) return 0;
    node = nodes_[static_cast<std::size_t>(node)].fail;
  }
}

AhoCorasick::AhoCorasick(const std::vector<std::string>& patterns)
    : nodes_(1), seen_stamp_(patterns.size(), 0) {
  for (std::size_t id = 0; id < patterns.size(); ++id) {
    int32_t node = 0;
    for (unsigned char byte : patterns[id]) {
      int32_t next = child(node, byte);
      if (next == kNone) {
        next = static_cast<int32_t>(nodes_.size());
        // This may move the nodes, so the reference to the children is taken only afterwards.
        nodes_.emplace_back();
        auto& ch = nodes_[static_cast<std::size_t>(node)].children;
        ch.insert(std::lower_bound(ch.begin(), ch.end(), byte,
                                   [](const auto& e, uint8_t b) { return e.first < b; }),
                  {byte, next});
      }
      node = next;
    }
    nodes_[static_cast<std::size_t>(node)].pattern = static_cast<int32_t>(id);
  }

  // Breadth-first: a node's fail link points to a shallower node.
  std::deque<int32_t> queue;
  // Nodes at depth one keep fail 0; computing it with step from the root would link them to
  // themselves.
  for (const auto& [byte, c] : nodes_[0].children) queue.push_back(c);
  while (!queue.empty()) {
    int32_t node = queue.front();
    queue.pop_front();
    for (const auto& [byte, c] : nodes_[static_cast<std::size_t>(node)].children) {
      int32_t f = step(nodes_[static_cast<std::size_t>(node)].fail, byte);
      auto& cn = nodes_[static_cast<std::size_t>(c)];
      cn.fail = f;
      const auto& fn = nodes_[static_cast<std::size_t>(f)];
      // With patterns C12 and 12, node C12 fails to node 12, which ends a pattern, so reading C12
      // reports both.
      cn.dict_suffix = fn.pattern != kNone ? f : fn.dict_suffix;
      queue.push_back(c);
    }
  }
}

void AhoCorasick::distinct_matches(std::string_view text, std::vector<std::size_t>& out) {
  out.clear();
  if (++stamp_ == 0) {  // wrapped: forget every earlier query
    std::fill(seen_stamp_.begin(), seen_stamp_.end(), 0);
    stamp_ = 1;
  }
  int32_t node = 0;
  for (unsigned char byte : text) {
    node = step(node, byte);
    for (int32_t n = nodes_[static_cast<std::size_t>(node)].pattern != kNone
                         ? node
                         : nodes_[static_cast<std::size_t>(node)].dict_suffix;
         n != kNone; n = nodes_[static_cast<std::size_t>(n)].dict_suffix) {
      auto id = static_cast<std::size_t>(nodes_[static_cast<std::size_t>(n)].pattern);
      // The stamp marks a pattern as reported in this query without clearing the array each time.
      if (seen_stamp_[id] != stamp_) {
        seen_stamp_[id] = stamp_;
        out.push_back(id);
      }
    }
  }
}

}  // namespace murdal::rules
