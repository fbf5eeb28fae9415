/*
 * Parses one S-expression into a flat table of records instead of a tree of objects.
 * Document::parse and parse_view hand the text to Parser, which walks it once and appends records
 * in text order, so a list comes right before its descendants. An atom's record holds its offset
 * and length, a list's the index just past its last descendant. Strings with escapes keep their
 * decoded text in a separate buffer, found again by node index. Table holds the records on the
 * heap or, when large, in its own mapping.
 */
#include "adapters/sexpr.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace murdal::adapters::sexpr {

namespace {

// A text of this many bytes or more is refused, so offsets, lengths and node indices fit in 32
// bits.
constexpr std::uint32_t kNone = UINT32_MAX;

enum CharClass : std::uint8_t { kOther, kSpace, kOpen, kClose, kQuote };

struct Classes {
  // Entries left at zero are kOther, so the bytes of UTF-8 sequences, and backslashes outside
  // strings, count as plain text.
  CharClass table[256] = {};
  constexpr Classes() {
    for (unsigned char c : std::string_view(" \t\n\r\f\v")) table[c] = kSpace;
    table[static_cast<unsigned char>('(')] = kOpen;
    table[static_cast<unsigned char>(')')] = kClose;
    table[static_cast<unsigned char>('"')] = kQuote;
  }
};
constexpr Classes kClasses;

// Without the cast, bytes from 0x80 up would give negative indices where char is signed.
CharClass class_of(char c) { return kClasses.table[static_cast<unsigned char>(c)]; }

// Opening parentheses in `text`, eight bytes at a time.
std::size_t count_opening(std::string_view text) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
  std::size_t count = 0;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    // The XOR turns each '(' into a zero byte. Below, 0x7F plus seven bits is at most 0xFE, so no
    // carry reaches the next byte and the count is exact. Parentheses inside strings count too,
    // which is fine for a size estimate.
    std::uint64_t x = word ^ (kOnes * '(');
    // High bit of each byte set where the byte of x is zero; the multiply adds them up.
    std::uint64_t zero = ~(((x & kLow7) + kLow7) | x | kLow7);
    count += static_cast<std::size_t>(((zero >> 7) * kOnes) >> 56);
  }
  for (; i < text.size(); ++i) count += text[i] == '(';
  return count;
}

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

// Steps from sibling to sibling, so the cost grows with i; an index past the end gives an absent
// node.
Node Node::at(std::size_t i) const {
  Node n = first_child();
  while (n.present() && i-- > 0) n = n.next_sibling();
  return n;
}

// Looks at direct children only and returns the first match, or an absent node when there is none.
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

Document& Document::operator=(Document&& other) noexcept {
  owned_ = std::move(other.owned_);
  owns_ = other.owns_;
  // Moving a short std::string can copy its characters to a new address, so the view of owned text
  // is made again; a borrowed text keeps its view.
  text_ = owns_ ? std::string_view(owned_) : other.text_;
  nodes_ = std::move(other.nodes_);
  size_ = other.size_;
  unescaped_ = std::move(other.unescaped_);
  escaped_ = std::move(other.escaped_);
  other.owns_ = false;
  other.text_ = {};
  other.size_ = 0;
  return *this;
}

// Tables from this size on get their own mapping; smaller ones come from the heap.
constexpr std::size_t kMappedTableBytes = std::size_t{4} << 20;

Document::Table& Document::Table::operator=(Table&& other) noexcept {
  // On self-assignment, release() would free the very table being kept.
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    bytes_ = std::exchange(other.bytes_, 0);
    mapped_ = std::exchange(other.mapped_, false);
  }
  return *this;
}

void Document::Table::release() {
  if (mapped_) {
    ::munmap(data_, bytes_);
  } else {
    std::free(data_);
  }
  data_ = nullptr;
  bytes_ = 0;
  mapped_ = false;
}

void Document::Table::resize(std::size_t count) {
  // At least one record is asked for, because realloc with size zero may free the block.
  const std::size_t bytes = std::max<std::size_t>(count, 1) * sizeof(Rec);
  void* grown = nullptr;
  if (mapped_ && bytes >= kMappedTableBytes) {
    grown = ::mremap(data_, bytes_, bytes, MREMAP_MAYMOVE);
    if (grown == MAP_FAILED) throw std::bad_alloc();
  } else if (bytes >= kMappedTableBytes || mapped_) {
    // Reached when the table crosses the threshold in either direction: heap and mapping cannot be
    // resized into each other, so the records are copied.
    grown = bytes >= kMappedTableBytes
                ? ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                : std::malloc(bytes);
    if (grown == MAP_FAILED || grown == nullptr) throw std::bad_alloc();
    if (data_ != nullptr) std::memcpy(grown, data_, std::min(bytes, bytes_));
    release();
  } else {
    grown = std::realloc(data_, bytes);
    if (grown == nullptr) throw std::bad_alloc();
  }
  // Set only after release(), which needs the old value to choose between munmap and free.
  mapped_ = bytes >= kMappedTableBytes;
  // Only a hint: without huge pages the table works the same.
#if defined(MADV_HUGEPAGE)
  if (mapped_) ::madvise(grown, bytes, MADV_HUGEPAGE);
#endif
  data_ = static_cast<Rec*>(grown);
  bytes_ = bytes;
}

// The node must be one stored with kEscaped. The binary search works because the parser appends
// these entries in rising node order.
std::string_view Document::escaped_text(std::uint32_t node) const {
  auto it = std::lower_bound(escaped_.begin(), escaped_.end(), node,
                             [](const Escaped& e, std::uint32_t n) { return e.node < n; });
  return std::string_view(unescaped_).substr(it->offset, it->length);
}

// One pass over the text. Lines are counted only when an error needs one: the line of a
// position is one more than the line ends before it.
class Document::Parser {
 public:
  Parser(Document& doc, const Limits& limits) : doc_(doc), limits_(limits), s_(doc.text_) {}

  void run() {
    const std::size_t n = s_.size();
    if (n >= kNone) throw SyntaxError("file too large", 1);
    // Real files have three to four nodes per list; growing costs little past that.
    reserve(count_opening(s_) * 4 + 16);
    const char* s = s_.data();
    Rec* nodes = doc_.nodes_.data();
    std::uint32_t size = 0;
    std::uint32_t room = usable();
    // `pos` is where the token ends, for the line of an error.
    auto add = [&](std::size_t offset, std::size_t value, std::size_t pos) {
      if (size == room) {
        // make_room reads size_, which is otherwise written only at the end; the table may move,
        // so the pointer is fetched again.
        doc_.size_ = size;
        make_room(pos);
        nodes = doc_.nodes_.data();
        room = usable();
      }
      nodes[size] = Rec{static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(value)};
      return size++;
    };
    std::size_t i = 0;
    while (true) {
      while (i < n && class_of(s[i]) == kSpace) ++i;
      if (i == n) break;
      switch (class_of(s[i])) {
        case kOpen:
          if (open_.empty() && root_done_) fail("unexpected '(' after the expression", i);
          if (open_.size() >= limits_.max_depth) fail("nesting too deep", i);
          open_.push_back(add(i, 0, i));
          ++i;
          break;
        case kClose:
          if (open_.empty()) fail("unbalanced ')'", i);
          // The list ends at the next free index. In "(a (b) c)" the inner list is node 2 and gets
          // 4, the outer is node 0 and gets 5.
          nodes[open_.back()].value = size;
          open_.pop_back();
          if (open_.empty()) root_done_ = true;
          ++i;
          break;
        case kQuote: {
          expect_inside_list("a string", i);
          std::size_t stop = i + 1;
          while (stop < n && s[stop] != '"' && s[stop] != '\\') ++stop;
          if (stop < n && s[stop] == '"') {
            add(i, stop - i - 1, stop);
          } else {
            // Also taken when the text ends before any quote or backslash; unescape_string then
            // reports the unterminated string.
            auto [close, length] = unescape_string(i, stop);
            std::uint32_t index = add(i, kEscaped, close);
            doc_.escaped_.push_back(
                Escaped{index, static_cast<std::uint32_t>(doc_.unescaped_.size() - length),
                        static_cast<std::uint32_t>(length)});
            stop = close;
          }
          i = stop + 1;
          break;
        }
        default: {
          expect_inside_list("text", i);
          // A quote or parenthesis ends the atom without a space, so ab"c" gives two nodes.
          std::size_t start = i;
          while (i < n && class_of(s[i]) == kOther) ++i;
          add(start, i - start, i);
          break;
        }
      }
    }
    doc_.size_ = size;
    if (!open_.empty()) fail("unexpected end of file (unclosed '(')", n);
    if (!root_done_) fail("no expression found", n);
    shrink();
  }

 private:
  [[noreturn]] void fail(const char* what, std::size_t pos) const {
    auto ends = std::count(s_.begin(), s_.begin() + static_cast<std::ptrdiff_t>(pos), '\n');
    throw SyntaxError(what, static_cast<std::size_t>(ends) + 1);
  }
  [[noreturn]] void fail(const std::string& what, std::size_t pos) const {
    fail(what.c_str(), pos);
  }

  void expect_inside_list(const char* what, std::size_t pos) const {
    if (open_.empty()) {
      fail(root_done_ ? std::string("unexpected ") + what + " after the expression"
                      : std::string("expected '(' but found ") + what,
           pos);
    }
  }

  // Nodes the table can take before it must grow, or the limit says no.
  std::uint32_t usable() const {
    // With max_nodes at 0 the table still has one slot, but this gives 0, so the first add is
    // refused in make_room.
    return static_cast<std::uint32_t>(std::min({capacity_, limits_.max_nodes, std::size_t{kNone}}));
  }

  void make_room(std::size_t pos) {
    if (doc_.size_ >= limits_.max_nodes) fail("too many elements", pos);
    // Grows by half, so 416 records become 640; the 16 keeps tiny tables from creeping up one by
    // one.
    reserve(capacity_ + capacity_ / 2 + 16);
  }

  // A string with escapes, from its opening quote and its first backslash: appends the
  // unescaped text to the document's and returns where the closing quote is and the length.
  std::pair<std::size_t, std::size_t> unescape_string(std::size_t quote, std::size_t backslash) {
    const char* s = s_.data();
    const std::size_t n = s_.size();
    std::string& out = doc_.unescaped_;
    const std::size_t begin = out.size();
    out.append(s + quote + 1, backslash - quote - 1);
    std::size_t i = backslash;
    while (i < n && s[i] != '"') {
      char d = s[i];
      // A backslash as the last byte has nothing to escape and is kept; the loop then ends at n
      // and fails.
      if (d == '\\' && i + 1 < n) {
        d = unescape(s[i + 1]);
        i += 2;
      } else {
        ++i;
      }
      out.push_back(d);
    }
    if (i == n) fail("unterminated string", n);
    return {i, out.size() - begin};
  }

  void reserve(std::size_t capacity) {
    capacity = std::max<std::size_t>(std::min(capacity, limits_.max_nodes), 1);
    doc_.nodes_.resize(capacity);
    capacity_ = capacity;
  }

  void shrink() {
    // Reallocates only when over a quarter is unused: with 416 slots, 300 nodes leave 116, more
    // than 104, so the table shrinks to 300.
    if (capacity_ - doc_.size_ > capacity_ / 4) reserve(doc_.size_);
  }

  Document& doc_;
  const Limits& limits_;
  std::string_view s_;
  std::size_t capacity_ = 0;
  std::vector<std::uint32_t> open_;  // node indices of the lists not yet closed
  bool root_done_ = false;
};

Document Document::parse(std::string text, const Limits& limits) {
  Document doc;
  doc.owned_ = std::move(text);
  doc.owns_ = true;
  // Must come before the Parser is built, since its constructor copies this view.
  doc.text_ = doc.owned_;
  Parser(doc, limits).run();
  return doc;
}

// The text is not copied, so the caller must keep it alive and unchanged as long as the document
// is used.
Document Document::parse_view(std::string_view text, const Limits& limits) {
  Document doc;
  doc.text_ = text;
  Parser(doc, limits).run();
  return doc;
}

}  // namespace murdal::adapters::sexpr
