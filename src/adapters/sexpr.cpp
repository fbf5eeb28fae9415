#include "adapters/sexpr.hpp"

#include <algorithm>

namespace murdal::adapters::sexpr {

namespace {

constexpr std::uint32_t kNone = UINT32_MAX;

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

struct AtomEnds {
  bool table[256] = {};
  constexpr AtomEnds() {
    for (unsigned char c : std::string_view(" \t\n\r\f\v()\"")) table[c] = true;
  }
};
constexpr AtomEnds kAtomEnds;

bool ends_atom(char c) { return kAtomEnds.table[static_cast<unsigned char>(c)]; }

char unescape(char c) {
  switch (c) {
    case 'n':
      return '\n';
    case 't':
      return '\t';
    case 'r':
      return '\r';
    default:
      return c;
  }
}

}  // namespace

Kind Node::kind() const { return doc_->nodes_[index_].kind; }

std::string_view Node::text() const {
  if (!present()) return {};
  const auto& rec = doc_->nodes_[index_];
  if (rec.kind == Kind::List) return {};
  return std::string_view(doc_->text_).substr(rec.offset, rec.length);
}

std::string_view Node::head() const {
  Node first = first_child();
  return first.is_atom() ? first.text() : std::string_view();
}

Node Node::first_child() const {
  if (!present()) return {};
  const auto& rec = doc_->nodes_[index_];
  return rec.kind == Kind::List && rec.length > 0 ? Node(doc_, index_ + 1) : Node();
}

Node Node::next_sibling() const {
  if (!present()) return {};
  std::uint32_t next = doc_->nodes_[index_].next_sibling;
  return next == kNone ? Node() : Node(doc_, next);
}

Node Node::at(std::size_t i) const {
  Node n = first_child();
  while (n.present() && i-- > 0) n = n.next_sibling();
  return n;
}

Node Node::find(std::string_view name) const {
  for (Node c : children()) {
    if (c.is_list() && c.head() == name) return c;
  }
  return {};
}

bool Node::has_atom(std::string_view atom) const {
  for (Node c : children()) {
    if (c.is_atom() && c.text() == atom) return true;
  }
  return false;
}

Document Document::parse(std::string text, const Limits& limits) {
  Document doc;
  doc.text_ = std::move(text);
  std::string& s = doc.text_;
  if (s.size() >= kNone) throw SyntaxError("file too large", 1);

  // Open lists: their node index and the index of their last child so far.
  struct Open {
    std::uint32_t node;
    std::uint32_t last_child;
  };
  std::vector<Open> open;
  bool root_done = false;
  std::size_t line = 1;
  std::size_t i = 0;
  const std::size_t n = s.size();

  // Lists are about a third of the nodes; reserving up front spares the copies of growth.
  std::size_t lists = static_cast<std::size_t>(std::count(s.begin(), s.end(), '('));
  doc.nodes_.reserve(std::min(lists * 3 + 1, limits.max_nodes));

  auto add_node = [&](Kind kind, std::size_t offset, std::size_t length) -> std::uint32_t {
    if (doc.nodes_.size() >= limits.max_nodes) throw SyntaxError("too many elements", line);
    auto index = static_cast<std::uint32_t>(doc.nodes_.size());
    doc.nodes_.push_back(
        Rec{static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(length), kNone, kind});
    if (!open.empty()) {
      Open& parent = open.back();
      if (parent.last_child != kNone) doc.nodes_[parent.last_child].next_sibling = index;
      Rec& list = doc.nodes_[parent.node];
      if (list.length < kNone) ++list.length;
      parent.last_child = index;
    }
    return index;
  };
  auto expect_inside_list = [&](const char* what) {
    if (open.empty()) {
      throw SyntaxError(root_done ? std::string("unexpected ") + what + " after the expression"
                                  : std::string("expected '(' but found ") + what,
                        line);
    }
  };

  while (i < n) {
    char c = s[i];
    if (c == '\n') {
      ++line;
      ++i;
    } else if (is_space(c)) {
      ++i;
    } else if (c == '(') {
      if (open.empty() && root_done) throw SyntaxError("unexpected '(' after the expression", line);
      if (open.size() >= limits.max_depth) throw SyntaxError("nesting too deep", line);
      std::uint32_t index = add_node(Kind::List, i, 0);
      open.push_back(Open{index, kNone});
      ++i;
    } else if (c == ')') {
      if (open.empty()) throw SyntaxError("unbalanced ')'", line);
      open.pop_back();
      if (open.empty()) root_done = true;
      ++i;
    } else if (c == '"') {
      expect_inside_list("a string");
      std::size_t start = ++i;
      // Fast path: no escape before the closing quote, nothing to move.
      std::size_t stop = i;
      while (stop < n && s[stop] != '"' && s[stop] != '\\') {
        if (s[stop] == '\n') ++line;
        ++stop;
      }
      if (stop < n && s[stop] == '"') {
        add_node(Kind::String, start, stop - start);
        i = stop + 1;
        continue;
      }
      i = stop;
      std::size_t out = stop;
      bool closed = false;
      while (i < n) {
        char d = s[i];
        if (d == '"') {
          closed = true;
          ++i;
          break;
        }
        if (d == '\n') ++line;
        if (d == '\\' && i + 1 < n) {
          d = unescape(s[i + 1]);
          if (s[i + 1] == '\n') ++line;
          i += 2;
        } else {
          ++i;
        }
        s[out++] = d;
      }
      if (!closed) throw SyntaxError("unterminated string", line);
      add_node(Kind::String, start, out - start);
    } else {
      expect_inside_list("text");
      std::size_t start = i;
      while (i < n && !ends_atom(s[i])) ++i;
      add_node(Kind::Atom, start, i - start);
    }
  }
  if (!open.empty()) throw SyntaxError("unexpected end of file (unclosed '(')", line);
  if (!root_done) throw SyntaxError("no expression found", line);
  return doc;
}

}  // namespace murdal::adapters::sexpr
