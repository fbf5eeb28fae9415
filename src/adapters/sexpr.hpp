// A small S-expression parser for KiCad's file formats (.kicad_sch, .kicad_pcb).
// Tokens are "(", ")", quoted strings (a backslash escapes the next character)
// and bare atoms. The parse is iterative with a depth limit and a node limit,
// so hostile nesting cannot overflow the stack and memory stays bounded.
// Used by the KiCad schematic reader and by tests that read KiCad boards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace murdal::adapters::sexpr {

// A syntax error; `line` is 1-based.
class SyntaxError : public std::runtime_error {
 public:
  SyntaxError(const std::string& what, std::size_t line)
      : std::runtime_error(what + " at line " + std::to_string(line)), line_(line) {}
  std::size_t line() const { return line_; }

 private:
  std::size_t line_;
};

struct Limits {
  std::size_t max_depth = 256;
  std::size_t max_nodes = std::size_t{1} << 25;
};

enum class Kind : std::uint8_t { List, Atom, String };

class Document;

// A cheap handle on one node of a parsed document. A default handle is "absent":
// every query on it answers empty, so lookups chain without checks.
class Node {
 public:
  Node() = default;

  bool present() const { return doc_ != nullptr; }
  explicit operator bool() const { return present(); }
  Kind kind() const;
  bool is_list() const { return present() && kind() == Kind::List; }
  bool is_atom() const { return present() && kind() == Kind::Atom; }
  bool is_string() const { return present() && kind() == Kind::String; }

  // Text of an atom or string (unescaped); empty for lists.
  std::string_view text() const;
  // For a list: the text of its first child when that child is an atom ("wire" in (wire ...)).
  std::string_view head() const;

  // Children of a list, in order.
  Node first_child() const;
  Node next_sibling() const;
  // The i-th child (0 is the head), or absent.
  Node at(std::size_t i) const;
  // The first child list whose head is `name`, or absent.
  Node find(std::string_view name) const;
  // True when some child is the bare atom `atom` (flags such as `hide`).
  bool has_atom(std::string_view atom) const;

  class Range;
  Range children() const;

 private:
  friend class Document;
  Node(const Document* doc, std::uint32_t index) : doc_(doc), index_(index) {}
  const Document* doc_ = nullptr;
  std::uint32_t index_ = UINT32_MAX;
};

// Iteration over the children of a list: for (Node c : list.children()).
class Node::Range {
 public:
  class Iterator {
   public:
    explicit Iterator(Node n) : node_(n) {}
    Node operator*() const { return node_; }
    Iterator& operator++() {
      node_ = node_.next_sibling();
      return *this;
    }
    bool operator!=(const Iterator& o) const { return node_.present() != o.node_.present(); }

   private:
    Node node_;
  };
  explicit Range(Node first) : first_(first) {}
  Iterator begin() const { return Iterator(first_); }
  Iterator end() const { return Iterator(Node()); }

 private:
  Node first_;
};

inline Node::Range Node::children() const { return Range(first_child()); }

// Owns the text and the node table of one parsed expression.
class Document {
 public:
  // Parses exactly one top-level list; anything but white space after it is an error.
  // Throws SyntaxError.
  static Document parse(std::string text, const Limits& limits = Limits());

  Node root() const { return Node(this, 0); }

  Document(Document&&) = default;
  Document& operator=(Document&&) = default;
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

 private:
  friend class Node;
  Document() = default;
  // Nodes are stored in pre-order, so a list's first child is the next node; a list's
  // `length` is its number of children (capped), an atom's or string's its text length.
  struct Rec {
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
    std::uint32_t next_sibling = UINT32_MAX;
    Kind kind = Kind::List;
  };
  std::string text_;  // strings are unescaped in place
  std::vector<Rec> nodes_;
};

}  // namespace murdal::adapters::sexpr
