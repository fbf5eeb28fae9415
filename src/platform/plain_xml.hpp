// A reader for the plain XML that spreadsheet programs write: UTF-8 text,
// elements, attributes, the five entity references and character references,
// and an optional XML declaration. It reports the same events as expat with
// namespace processing off, several times faster. Everything else (comments,
// processing instructions, CDATA sections, a DTD, names outside ASCII, very
// long tokens, and every malformation) makes it stop before it reports
// anything of the token concerned; the caller then reads the document again
// with expat, which decides on it as it always has.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace murdal::plain_xml {

class Handler {
 public:
  virtual ~Handler() = default;
  // atts: name, value, name, value, ..., nullptr, in document order.
  virtual void start(const char* name, const char** atts) = 0;
  virtual void end(const char* name) = 0;
  // Character data inside the root element; one run may come in pieces.
  virtual void text(std::string_view piece) = 0;
};

class Reader {
 public:
  explicit Reader(Handler& handler) : handler_(handler) {}

  // Reads the next bytes of the document. False once it has left the plain
  // subset; nothing more is read then. Exceptions from the handler pass through.
  bool feed(std::string_view bytes);
  // The document ended: false unless it was a whole plain document.
  bool finish();

 private:
  enum class Place { kProlog, kContent, kEpilog };
  enum class Step { kDone, kMore, kStop };

  bool scan();
  Step declaration(std::size_t& pos);
  Step start_tag(std::size_t& pos);
  Step end_tag(std::size_t& pos);
  Step text(std::size_t& pos);

  Handler& handler_;
  std::string buffer_;  // bytes not yet read
  Place place_ = Place::kProlog;
  bool at_start_ = true;     // where the declaration may be
  bool bom_allowed_ = true;  // and a byte order mark before it
  bool stopped_ = false;
  std::string open_;                // names of the open elements, each ended by a NUL
  std::vector<std::size_t> marks_;  // where each begins in open_
  std::string tag_;                 // the start tag being reported: names and values
  std::vector<std::size_t> offsets_;
  std::vector<const char*> atts_;
  std::string decoded_;
};

}  // namespace murdal::plain_xml
