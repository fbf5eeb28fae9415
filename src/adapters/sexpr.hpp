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
  // Where the node starts in the parsed text, in bytes.
  std::size_t offset() const;
  // The first child list whose head is `name`, or absent.
  Node find(std::string_view name) const;
  // True when some child is the bare atom `atom` (flags such as `hide`).
  bool has_atom(std::string_view atom) const;

  class Range;
  Range children() const;

 private:
  friend class Document;
  Node(const Document* doc, std::uint32_t index, std::uint32_t bound)
      : doc_(doc), index_(index), bound_(bound) {}
  const Document* doc_ = nullptr;
  std::uint32_t index_ = UINT32_MAX;
  std::uint32_t bound_ = 0;  // one past the last node of the parent list: siblings stop there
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

// The node table of one parsed expression, over its text (owned or borrowed).
class Document {
 public:
  // Parses exactly one top-level list; anything but white space after it is an error.
  // Throws SyntaxError.
  static Document parse(std::string text, const Limits& limits = Limits());
  // The same without a copy: `text` must outlive the document and stay unchanged.
  static Document parse_view(std::string_view text, const Limits& limits = Limits());

  Node root() const { return Node(this, 0, size_); }
  // The text parsed (offsets of nodes point into it).
  std::string_view text() const { return text_; }

  Document(Document&& other) noexcept { *this = std::move(other); }
  Document& operator=(Document&& other) noexcept;
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;
  ~Document() = default;

 private:
  friend class Node;
  class Parser;
  Document() = default;
  // Nodes are stored in pre-order, so a list's first child is the next node. The kind is
  // read from the text at `offset`: '(' opens a list, '"' a string, anything else is an atom.
  // `value` is a list's end (one past its last descendant), an atom's or string's length,
  // or kEscaped for a string with escapes, whose text is kept unescaped in `unescaped_`.
  struct Rec {
    std::uint32_t offset;
    std::uint32_t value;
  };
  static constexpr std::uint32_t kEscaped = UINT32_MAX;
  struct Escaped {
    std::uint32_t node;
    std::uint32_t offset;  // in unescaped_
    std::uint32_t length;
  };
  // The node table. A large one is mapped on its own and asks for huge pages: touching a
  // fresh small page for the first time costs more than filling it.
  class Table {
   public:
    Table() = default;
    Table(Table&& other) noexcept { *this = std::move(other); }
    Table& operator=(Table&& other) noexcept;
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;
    ~Table() { release(); }
    Rec* data() const { return data_; }
    Rec& operator[](std::size_t i) const { return data_[i]; }
    // Room for `count` nodes, keeping the first ones. Throws std::bad_alloc.
    void resize(std::size_t count);

   private:
    void release();
    Rec* data_ = nullptr;
    std::size_t bytes_ = 0;
    bool mapped_ = false;
  };

  std::string_view escaped_text(std::uint32_t node) const;

  std::string owned_;
  bool owns_ = false;
  std::string_view text_;
  Table nodes_;
  std::uint32_t size_ = 0;
  std::string unescaped_;
  std::vector<Escaped> escaped_;  // by node index
};

inline Kind Node::kind() const {
  char c = doc_->text_[doc_->nodes_[index_].offset];
  return c == '(' ? Kind::List : c == '"' ? Kind::String : Kind::Atom;
}

inline std::string_view Node::text() const {
  if (!present()) return {};
  const Document::Rec& rec = doc_->nodes_[index_];
  char c = doc_->text_[rec.offset];
  if (c == '(') return {};
  if (c != '"') return doc_->text_.substr(rec.offset, rec.value);
  if (rec.value == Document::kEscaped) return doc_->escaped_text(index_);
  return doc_->text_.substr(rec.offset + 1, rec.value);
}

inline std::size_t Node::offset() const { return present() ? doc_->nodes_[index_].offset : 0; }

inline Node Node::first_child() const {
  if (!present()) return {};
  const Document::Rec& rec = doc_->nodes_[index_];
  if (doc_->text_[rec.offset] != '(' || rec.value <= index_ + 1) return {};
  return Node(doc_, index_ + 1, rec.value);
}

inline Node Node::next_sibling() const {
  if (!present()) return {};
  const Document::Rec& rec = doc_->nodes_[index_];
  std::uint32_t next = doc_->text_[rec.offset] == '(' ? rec.value : index_ + 1;
  return next < bound_ ? Node(doc_, next, bound_) : Node();
}

inline std::string_view Node::head() const {
  Node first = first_child();
  return first.is_atom() ? first.text() : std::string_view();
}

}  // namespace murdal::adapters::sexpr
