/*
 * Turns an .xlsx file into rows of cell text, one sheet at a time. Workbook::open reads the file
 * into memory, opens the zip archive over those bytes and follows the relationship parts to the
 * workbook, its worksheets, the shared strings and the styles. These last two must be loaded
 * before a sheet is read, because cells refer to them by index. A sheet is then streamed: Archive
 * inflates it in chunks, the plain reader or expat turns the chunks into events, and SheetHandler
 * builds one row at a time and hands it to the caller. Limits are checked along the way, so
 * oversized input ends in an exception.
 */
#include "platform/xlsx_reader.hpp"

#include <expat.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <unordered_map>
#include <utility>

#include "platform/input_file.hpp"
#include "platform/number_text.hpp"
#include "platform/plain_xml.hpp"
#include "platform/repr.hpp"
#include "platform/unicode.hpp"

namespace murdal::xlsx {

namespace {

// The last cell a sheet can have is XFD1048576. column_of and the row checks refuse anything
// beyond these two, which also bounds the empty rows that begin_row makes up for gaps.
constexpr std::size_t kMaxRows = 1048576;
constexpr std::uint32_t kMaxColumns = 16384;
// A row's text may not grow past this: a few bytes of sheet XML can point at a
// long shared string many times over.
constexpr std::size_t kMaxRowTextBytes = 16u << 20;
// Text copied out of the shared-string table over one sheet: every cell that
// names a string gets its own copy. A real 200,000-row FMEA copies some tens
// of MiB; one long string named by a few hundred cells would copy gigabytes.
constexpr std::size_t kMaxSharedTextBytes = 128u << 20;
// Tiny elements of the small parts may not become large records in bulk.
constexpr std::size_t kMaxSheets = 65536;
constexpr std::size_t kMaxRelationships = 65536;
constexpr std::size_t kMaxNumberFormats = 65536;
constexpr std::size_t kMaxCellFormats = 1u << 20;
constexpr std::size_t kMaxMergedRanges = 1u << 18;

// Counts records of one kind and refuses to go past a limit.
void check_count(std::size_t count, std::size_t limit, const char* what) {
  // The count is taken before the new record is added, so exactly `limit` records fit and the next
  // one throws.
  if (count >= limit)
    throw XlsxError("more than " + std::to_string(limit) + " " + what + ", which no workbook has");
}

// ---- archive -------------------------------------------------------------

// The whole file. Opened without blocking and checked to be a regular file, so a FIFO or
// device named as the workbook is refused instead of hanging.
std::string read_file(const std::filesystem::path& path, std::uint64_t max_size) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw XlsxError(std::string("cannot open the file (") + std::strerror(errno) + ")");
  // Closes the descriptor on every way out, including the exceptions thrown below.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  input_file::check_confined(fd, path);
  // The type and size are asked of the open descriptor, not of the path, so they belong to the
  // file that is read.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) throw XlsxError("not a regular file");
  auto too_large = [&] {
    return XlsxError("the file is larger than " + std::to_string(max_size >> 20) +
                     " MiB, which no workbook is");
  };
  if (static_cast<std::uint64_t>(st.st_size) > max_size) throw too_large();
  // For a 10-byte file the buffer has 11 bytes: the first read can fill 10, and the next one finds
  // room for a byte, gets 0 and ends the loop without growing the buffer.
  std::string bytes(static_cast<std::size_t>(st.st_size) + 1, '\0');  // + 1 sees the end
  std::size_t used = 0;
  for (;;) {
    // Reached when the file holds more than fstat said. The buffer doubles, but to no more than
    // max_size + 1: that one extra byte tells a file of exactly the limit, which is accepted, from
    // a longer one.
    if (used == bytes.size()) {
      if (used > max_size) throw too_large();
      bytes.resize(
          static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size() * 2, max_size + 1)));
    }
    const ssize_t got = ::read(fd, bytes.data() + used, bytes.size() - used);
    if (got < 0) {
      // A signal interrupted the read before it got any data; trying again loses nothing.
      if (errno == EINTR) continue;
      throw XlsxError(std::string("cannot read the file (") + std::strerror(errno) + ")");
    }
    if (got == 0) break;
    used += static_cast<std::size_t>(got);
  }
  if (used > max_size) throw too_large();
  bytes.resize(used);
  return bytes;
}

// The zip archive held in memory, with the size limits applied to each part that is read. Parts
// are looked up by name on every call, and a const Archive can be streamed repeatedly, which
// parse_part needs for its second reading.
class Archive {
 public:
  Archive(const std::filesystem::path& path, const Limits& limits) : limits_(limits) {
    bytes_ = read_file(path, limits.max_file_size);
    // The archive is read from the bytes in memory: the file is read once, and the
    // caller hashes the same bytes the workbook was read from.
    zip_error_t error;
    zip_error_init(&error);
    // The 0 leaves the buffer in our hands: libzip reads from bytes_ but does not free it, so
    // bytes_ may not change while zip_ is open.
    zip_source_t* source = zip_source_buffer_create(bytes_.data(), bytes_.size(), 0, &error);
    if (source != nullptr) {
      zip_ = zip_open_from_source(source, ZIP_RDONLY, &error);
      // The archive takes over the source only when opening succeeds; after a failure it is still
      // ours to free.
      if (zip_ == nullptr) zip_source_free(source);
    }
    if (zip_ == nullptr) {
      // The message is copied before zip_error_fini, because the text may belong to the error
      // object.
      std::string reason = zip_error_strerror(&error);
      zip_error_fini(&error);
      throw XlsxError("not an .xlsx workbook (" + reason + ")");
    }
    zip_error_fini(&error);
  }
  ~Archive() {
    if (zip_ != nullptr) zip_discard(zip_);
  }
  // A copy would discard the same zip_ twice, and its archive would read from the other object's
  // bytes_.
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;

  bool contains(const std::string& part) const { return locate(part).has_value(); }

  // The file's bytes as read.
  const std::string& bytes() const { return bytes_; }

  // Fails early when the directory already declares a part too big.
  void check_declared_size(const std::string& part) const {
    auto index = locate(part);
    if (!index) throw XlsxError("part '" + part + "' is missing");
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip_, *index, 0, &st) != 0) throw XlsxError(zip_error_text(part));
    // A directory entry that lacks either size is passed here. stream still counts the bytes as
    // they come.
    if ((st.valid & ZIP_STAT_SIZE) && (st.valid & ZIP_STAT_COMP_SIZE))
      check_size(part, st.size, st.comp_size);
  }

  // Streams the uncompressed bytes of a part to sink, counting them as they
  // come so a directory that lies about sizes cannot get past the limits.
  template <typename Sink>
  void stream(const std::string& part, Sink&& sink) const {
    auto index = locate(part);
    if (!index) throw XlsxError("part '" + part + "' is missing");
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip_, *index, 0, &st) != 0) throw XlsxError(zip_error_text(part));
    // An unknown compressed size counts as 0, so such a part is refused once it is past the
    // ratio-free size and at least as large as the permitted ratio.
    std::uint64_t compressed = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
    if (st.valid & ZIP_STAT_SIZE) check_size(part, st.size, compressed);

    zip_file_t* file = zip_fopen_index(zip_, *index, 0);
    if (file == nullptr) throw XlsxError(zip_error_text(part));
    // The sink may throw, as parse_part's does to abandon a reading, so the entry is closed by a
    // destructor.
    struct Closer {
      zip_file_t* f;
      ~Closer() { zip_fclose(f); }
    } closer{file};

    std::array<char, 1 << 16> buffer;
    std::uint64_t total = 0;
    for (;;) {
      zip_int64_t n = zip_fread(file, buffer.data(), buffer.size());
      if (n < 0)
        throw XlsxError("cannot read part '" + part + "' (" + zip_file_strerror(file) + ")");
      if (n == 0) break;
      total += static_cast<std::uint64_t>(n);
      // Checked before the chunk is passed on, so the sink gets no bytes beyond the limit. The
      // overshoot is at most one buffer, 64 KiB.
      check_size(part, total, compressed);
      sink(buffer.data(), static_cast<std::size_t>(n));
    }
  }

 private:
  std::optional<zip_uint64_t> locate(const std::string& part) const {
    zip_int64_t i = zip_name_locate(zip_, part.c_str(), 0);
    // The exact spelling is tried first, so if an archive holds two names that differ only in
    // case, the one asked for is found.
    if (i < 0) i = zip_name_locate(zip_, part.c_str(), ZIP_FL_NOCASE);  // part names ignore case
    if (i < 0) return std::nullopt;
    return static_cast<zip_uint64_t>(i);
  }

  void check_size(const std::string& part, std::uint64_t size, std::uint64_t compressed) const {
    if (size > limits_.max_part_size)
      throw XlsxError("part '" + part + "' is larger than " +
                      std::to_string(limits_.max_part_size >> 20) + " MiB uncompressed");
    // Small parts are let through at any ratio. The division rounds down: with a ratio limit of
    // 100 and 1000 compressed bytes, 100,099 bytes pass (1000 is not above 1000) and 100,100 are
    // refused (1001 is). Dividing the size also avoids the overflow that multiplying the
    // compressed size could bring.
    if (size > limits_.ratio_free_size && size / limits_.max_compression_ratio > compressed)
      throw XlsxError("part '" + part + "' is compressed more than " +
                      std::to_string(limits_.max_compression_ratio) +
                      ":1, which no workbook needs (zip bomb?)");
  }

  std::string zip_error_text(const std::string& part) const {
    return "cannot read part '" + part + "' (" + zip_strerror(zip_) + ")";
  }

  std::string bytes_;  // before zip_: the archive reads from it until it is discarded
  zip_t* zip_ = nullptr;
  Limits limits_;
};

// ---- XML -------------------------------------------------------------------

std::string_view local_name(const char* name) {
  // Both readers report names with their prefix, as namespace processing is off. "x:row" becomes
  // "row", so a workbook may bind the spreadsheet namespace to a prefix or make it the default.
  // The view points into the given name.
  std::string_view s(name);
  auto colon = s.rfind(':');
  return colon == std::string_view::npos ? s : s.substr(colon + 1);
}

// Attribute by local name; prefixed_only selects r:id and the like.
const char* attribute(const char** atts, std::string_view local, bool prefixed_only = false) {
  // The list is name, value, name, value, ending in a null pointer. The first match wins, and the
  // result points into the reader's own storage, so it must be used or copied before the event
  // returns.
  for (; *atts != nullptr; atts += 2) {
    std::string_view name(atts[0]);
    if (prefixed_only && name.find(':') == std::string_view::npos) continue;
    if (local_name(atts[0]) == local) return atts[1];
  }
  return nullptr;
}

// Receives the events of one part, from either reader, with element names already cut to their
// local form. Attribute names still carry their prefix; attribute() deals with that.
class XmlHandler {
 public:
  virtual ~XmlHandler() = default;
  virtual void start(std::string_view name, const char** atts) = 0;
  virtual void end(std::string_view name) = 0;
  virtual void text(std::string_view) {}
};

// What the expat callbacks share through the user-data pointer. At most one of failure and
// exception is set, by whichever problem comes first, and parse_with_expat turns it into a throw
// once expat has returned.
struct ParseContext {
  XML_Parser parser;
  XmlHandler* handler;
  int depth = 0;
  int max_depth;
  std::string failure;
  std::exception_ptr exception;
};

void stop(ParseContext* ctx, std::string failure) {
  // Only the first problem is kept, since later ones may just follow from it.
  if (ctx->failure.empty() && !ctx->exception) ctx->failure = std::move(failure);
  XML_StopParser(ctx->parser, XML_FALSE);
}

// Handler exceptions must not unwind through expat's C frames.
template <typename F>
void guarded(ParseContext* ctx, F&& f) {
  // Expat may still make some callbacks after XML_StopParser, such as the end of an empty element,
  // and a handler that has already failed must not see them.
  if (!ctx->failure.empty() || ctx->exception) return;
  try {
    f();
  } catch (...) {
    ctx->exception = std::current_exception();
    XML_StopParser(ctx->parser, XML_FALSE);
  }
}

void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char** atts) {
  auto* ctx = static_cast<ParseContext*>(data);
  if (++ctx->depth > ctx->max_depth) return stop(ctx, "elements nested too deeply");
  guarded(ctx, [&] { ctx->handler->start(local_name(name), atts); });
}

void XMLCALL on_end(void* data, const XML_Char* name) {
  auto* ctx = static_cast<ParseContext*>(data);
  --ctx->depth;
  guarded(ctx, [&] { ctx->handler->end(local_name(name)); });
}

void XMLCALL on_text(void* data, const XML_Char* s, int len) {
  auto* ctx = static_cast<ParseContext*>(data);
  guarded(ctx, [&] { ctx->handler->text(std::string_view(s, static_cast<std::size_t>(len))); });
}

// Workbooks never carry a DTD; refusing one rules out entity expansion.
void XMLCALL on_doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  stop(static_cast<ParseContext*>(data), "a DTD is not allowed");
}

void XMLCALL on_entity_decl(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                            const XML_Char*, const XML_Char*, const XML_Char*) {
  stop(static_cast<ParseContext*>(data), "entity declarations are not allowed");
}

void parse_with_expat(const Archive& archive, const std::string& part, XmlHandler& handler,
                      const Limits& limits) {
  XML_Parser parser = XML_ParserCreate(nullptr);
  if (parser == nullptr) throw std::bad_alloc();
  struct Freer {
    XML_Parser p;
    ~Freer() { XML_ParserFree(p); }
  } freer{parser};
  // Expat keeps a pointer to ctx, which therefore has to stay in place until the last XML_Parse
  // call below.
  ParseContext ctx{parser, &handler, 0, limits.max_depth, {}, {}};
  XML_SetUserData(parser, &ctx);
  XML_SetElementHandler(parser, on_start, on_end);
  XML_SetCharacterDataHandler(parser, on_text);
  XML_SetStartDoctypeDeclHandler(parser, on_doctype);
  XML_SetEntityDeclHandler(parser, on_entity_decl);
  XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);

  auto check = [&](XML_Status status) {
    // The order matters: a stopped parser also returns XML_STATUS_ERROR, so testing the status
    // first would report a vague parse error in place of the real cause.
    if (ctx.exception) std::rethrow_exception(ctx.exception);
    if (!ctx.failure.empty()) throw XlsxError("part '" + part + "': " + ctx.failure);
    if (status == XML_STATUS_ERROR)
      throw XlsxError("part '" + part + "' is not well-formed XML (line " +
                      std::to_string(XML_GetCurrentLineNumber(parser)) + ": " +
                      XML_ErrorString(XML_GetErrorCode(parser)) + ")");
  };
  archive.stream(part, [&](const char* data, std::size_t size) {
    // The cast to int cannot overflow, as stream passes at most 64 KiB at a time.
    check(XML_Parse(parser, data, static_cast<int>(size), XML_FALSE));
  });
  // The empty final call tells expat that the document is over, which is when it reports one that
  // is cut short or has no root element.
  check(XML_Parse(parser, "", 0, XML_TRUE));
}

// The plain reader's events reach the handler as expat's do: by local name,
// under the same depth limit.
class PlainEvents final : public plain_xml::Handler {
 public:
  PlainEvents(XmlHandler& handler, const std::string& part, int max_depth)
      : handler_(handler), part_(part), max_depth_(max_depth) {}

  void start(const char* name, const char** atts) override {
    // Unlike the expat callbacks this may throw directly, because the plain reader lets exceptions
    // through. An XlsxError is not caught in parse_part either, so it ends the reading instead of
    // starting the second one.
    if (++depth_ > max_depth_) throw XlsxError("part '" + part_ + "': elements nested too deeply");
    handler_.start(local_name(name), atts);
  }
  void end(const char* name) override {
    --depth_;
    handler_.end(local_name(name));
  }
  void text(std::string_view s) override { handler_.text(s); }

 private:
  XmlHandler& handler_;
  const std::string& part_;
  int max_depth_;
  int depth_ = 0;
};

// Thrown by parse_part's sink to leave Archive::stream in the middle of a part, and caught by
// parse_part itself. It means "read again with expat", not that the workbook is bad.
struct LeftPlainSubset {};

// Reads a part with the plain reader, which is several times faster than
// expat, and again from the start with expat when the plain reader cannot
// vouch for it. `fresh` gives a handler in its first state for each reading.
void parse_part(const Archive& archive, const std::string& part, const Limits& limits,
                const std::function<XmlHandler&()>& fresh) {
  // Events reach the handler while the plain reader is still going, so by the time it gives up the
  // handler may be half filled. That is why the second reading asks `fresh` for a new one.
  // Whatever a handler has passed on to the outside by then is for `fresh` to sort out, as
  // read_worksheet does with its count of delivered rows.
  try {
    PlainEvents events(fresh(), part, limits.max_depth);
    plain_xml::Reader reader(events);
    archive.stream(part, [&](const char* data, std::size_t size) {
      if (!reader.feed({data, size})) throw LeftPlainSubset{};
    });
    // A false result falls through to expat as well: all bytes were accepted, but they did not add
    // up to a whole document.
    if (reader.finish()) return;
  } catch (const LeftPlainSubset&) {
  }
  parse_with_expat(archive, part, fresh(), limits);
}

// parse_part into a handler of type H made from args.
template <typename H, typename... Args>
H parse_into(const Archive& archive, const std::string& part, const Limits& limits,
             const Args&... args) {
  // emplace destroys the handler of an abandoned reading before it builds the next. The arguments
  // are kept as const references and not moved from, so both handlers are built from the same
  // values.
  std::optional<H> handler;
  parse_part(archive, part, limits, [&]() -> XmlHandler& { return handler.emplace(args...); });
  return std::move(*handler);
}

// ---- small text helpers -----------------------------------------------------

std::string_view trim_ascii(std::string_view s) {
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

std::optional<std::uint64_t> parse_unsigned(std::string_view s) {
  s = trim_ascii(s);
  // At most 18 digits, leading zeros included, so the sum cannot overflow and the result also fits
  // a signed 64-bit integer, to which WorkbookHandler casts it. A sign, a decimal point or inner
  // white space gives nullopt.
  if (s.empty() || s.size() > 18) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

// A missing attribute counts as false, and so does any other spelling, such as "TRUE".
bool is_true(const char* v) {
  return v != nullptr && (std::string_view(v) == "1" || std::string_view(v) == "true");
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Stored strings escape characters XML cannot hold as _xHHHH_ (a carriage
// return is _x000D_, a literal "_x" sequence is written _x005F_x...).
std::string unescape_xstring(std::string_view s) {
  // Nearly all strings have no escape and are copied as they are. Otherwise each position is
  // tested for the seven characters _xHHHH_. In "_x005F_x000D_" the first seven become "_", and
  // the scan goes on at "x000D_", which no longer starts with an underscore, so the result is the
  // literal "_x000D_".
  if (s.find("_x") == std::string_view::npos) return std::string(s);
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    if (i + 7 <= s.size() && s[i] == '_' && s[i + 1] == 'x' && s[i + 6] == '_') {
      int a = hex_value(s[i + 2]), b = hex_value(s[i + 3]), c = hex_value(s[i + 4]),
          d = hex_value(s[i + 5]);
      if (a >= 0 && b >= 0 && c >= 0 && d >= 0) {
        auto cp = static_cast<std::uint32_t>((a << 12) | (b << 8) | (c << 4) | d);
        // Surrogate values have no UTF-8 form of their own, so such an escape stays in the text as
        // written.
        if (cp < 0xD800 || cp > 0xDFFF) {
          unicode::append_utf8(out, cp);
          i += 7;
          continue;
        }
      }
    }
    out += s[i++];
  }
  return out;
}

// ---- relationships and part names --------------------------------------------

struct Relationship {
  // A URI, of which type_is compares only the end.
  std::string type;
  std::string target;  // resolved part name
};

std::string directory_of(const std::string& part) {
  auto slash = part.rfind('/');
  return slash == std::string::npos ? "" : part.substr(0, slash + 1);
}

// "xl/workbook.xml" gives "xl/_rels/workbook.xml.rels". The empty name gives "_rels/.rels", the
// relationships of the package itself, where Workbook::open starts.
std::string rels_part_of(const std::string& part) {
  auto slash = part.rfind('/');
  std::string dir = slash == std::string::npos ? "" : part.substr(0, slash + 1);
  std::string file = slash == std::string::npos ? part : part.substr(slash + 1);
  return dir + "_rels/" + file + ".rels";
}

// Targets are relative to the source part's folder unless they start with "/".
std::string resolve_target(const std::string& base_dir, std::string_view target) {
  // From "xl/worksheets/" the target "../media/a.png" gives "xl/media/a.png", and "/xl/styles.xml"
  // gives "xl/styles.xml" from any folder. The result has no leading slash, as names in the
  // archive have none. A ".." at the top level is dropped, so no result climbs out of the package.
  std::string joined = !target.empty() && target.front() == '/' ? std::string(target.substr(1))
                                                                : base_dir + std::string(target);
  std::vector<std::string> segments;
  std::size_t start = 0;
  while (start <= joined.size()) {
    auto slash = joined.find('/', start);
    if (slash == std::string::npos) slash = joined.size();
    std::string seg = joined.substr(start, slash - start);
    if (seg == "..") {
      if (!segments.empty()) segments.pop_back();
    } else if (!seg.empty() && seg != ".") {
      segments.push_back(seg);
    }
    start = slash + 1;
  }
  std::string out;
  for (const auto& seg : segments) out += (out.empty() ? "" : "/") + seg;
  return out;
}

// Only the end is compared because the transitional and strict forms of the format use different
// URIs with the same last segment. Callers pass the slash too, so that "/styles" does not match a
// longer word ending in "styles".
bool type_is(const std::string& type, std::string_view suffix) {
  return type.size() >= suffix.size() &&
         type.compare(type.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Collects the relationships of one source part by id, with targets resolved against that part's
// folder. Of entries with the same id the first is kept, because emplace does not overwrite.
class RelsHandler : public XmlHandler {
 public:
  explicit RelsHandler(std::string base_dir) : base_dir_(std::move(base_dir)) {}
  std::unordered_map<std::string, Relationship> rels;

  void start(std::string_view name, const char** atts) override {
    if (name != "Relationship") return;
    const char* id = attribute(atts, "Id");
    const char* type = attribute(atts, "Type");
    const char* target = attribute(atts, "Target");
    const char* mode = attribute(atts, "TargetMode");
    if (id == nullptr || target == nullptr) return;
    // External targets are links to the outside and name no part of the archive.
    if (mode != nullptr && std::string_view(mode) == "External") return;
    check_count(rels.size(), kMaxRelationships, "relationships");
    rels.emplace(id, Relationship{type ? type : "", resolve_target(base_dir_, target)});
  }
  void end(std::string_view) override {}

 private:
  std::string base_dir_;
};

std::unordered_map<std::string, Relationship> read_rels(const Archive& archive,
                                                        const std::string& source_part,
                                                        const Limits& limits) {
  std::string rels_part = rels_part_of(source_part);
  // A part without relationships has no .rels part, so its absence is an empty map and not an
  // error.
  if (!archive.contains(rels_part)) return {};
  return parse_into<RelsHandler>(archive, rels_part, limits, directory_of(source_part)).rels;
}

// ---- workbook ------------------------------------------------------------------

struct SheetEntry {
  std::string name;
  std::string rel_id;
};

class WorkbookHandler : public XmlHandler {
 public:
  std::vector<SheetEntry> sheets;
  // An index into `sheets`. It stays 0 when no view names a tab and becomes -1 when the value is
  // not a plain number; Workbook::open then finds no active sheet.
  long long active_tab = 0;
  bool date1904 = false;

  void start(std::string_view name, const char** atts) override {
    if (name == "sheets") {
      in_sheets_ = true;
    } else if (name == "sheet" && in_sheets_) {
      const char* sheet_name = attribute(atts, "name");
      const char* rid = attribute(atts, "id", /*prefixed_only=*/true);
      check_count(sheets.size(), kMaxSheets, "sheets");
      // Chart sheets and entries with missing attributes are kept too, since activeTab counts over
      // the whole list. Dropping one here would shift the active tab to another sheet.
      sheets.push_back({sheet_name ? sheet_name : "", rid ? rid : ""});
    } else if (name == "workbookView" && !seen_view_) {
      // A workbook can have several views; the first one decides the active tab, even if it has no
      // activeTab attribute.
      seen_view_ = true;
      if (const char* tab = attribute(atts, "activeTab")) {
        auto v = parse_unsigned(tab);
        active_tab = v ? static_cast<long long>(*v) : -1;
      }
    } else if (name == "workbookPr") {
      date1904 = is_true(attribute(atts, "date1904"));
    }
  }
  void end(std::string_view name) override {
    if (name == "sheets") in_sheets_ = false;
  }

 private:
  bool in_sheets_ = false;
  bool seen_view_ = false;
};

// ---- shared strings ----------------------------------------------------------

// All strings in one buffer: a workbook may hold hundreds of thousands.
// Offsets are 32 bits; the text cannot outgrow its part, which is smaller.
class SharedStrings {
 public:
  void add(std::string_view s) {
    // Checked before anything is stored, as a larger buffer would have starts that do not fit the
    // 32-bit offsets.
    if (data_.size() + s.size() > UINT32_MAX) throw XlsxError("shared strings too large");
    offsets_.push_back(static_cast<std::uint32_t>(data_.size()));
    data_ += s;
  }
  std::size_t size() const { return offsets_.size(); }
  std::string_view at(std::size_t i) const {
    // A string ends where the next one starts, and the last at the end of the buffer. After adding
    // "ab", "" and "cde" the offsets are 0, 2, 2, so at(1) is empty and at(2) covers bytes 2 to 5.
    // The index must be below size(), which the caller checks, and the view lasts until the next
    // add.
    std::size_t end = i + 1 < offsets_.size() ? offsets_[i + 1] : data_.size();
    return std::string_view(data_).substr(offsets_[i], end - offsets_[i]);
  }

 private:
  std::string data_;
  std::vector<std::uint32_t> offsets_;
};

// Text of <si> or <is>: every <t> except those of phonetic runs (<rPh>).
class RichTextCollector {
 public:
  // Formatted text is split into runs, each with a <t> of its own, and their contents are simply
  // joined: runs "ab" and "c" give "abc". A <t> under <rPh> holds a reading aid for the same text
  // and would double it, hence the depth count.
  void start(std::string_view name) {
    if (name == "rPh")
      ++phonetic_depth_;
    else if (name == "t" && phonetic_depth_ == 0)
      in_t_ = true;
  }
  void end(std::string_view name) {
    if (name == "rPh" && phonetic_depth_ > 0)
      --phonetic_depth_;
    else if (name == "t")
      in_t_ = false;
  }
  void text(std::string_view s) {
    if (in_t_) text_ += s;
  }
  std::string take() {
    // Escapes are resolved on the joined text, because a reader may deliver one run in pieces and
    // cut an escape in two. take() also puts the collector back in its first state, and some
    // callers use it only for that.
    std::string out = unescape_xstring(text_);
    text_.clear();
    in_t_ = false;
    phonetic_depth_ = 0;
    return out;
  }

 private:
  std::string text_;
  bool in_t_ = false;
  int phonetic_depth_ = 0;
};

class SharedStringsHandler : public XmlHandler {
 public:
  SharedStrings strings;

  void start(std::string_view name, const char**) override {
    if (name == "si") {
      in_si_ = true;
      // Called only to clear what an earlier item may have left behind; the result is dropped.
      collector_.take();
    } else if (in_si_) {
      collector_.start(name);
    }
  }
  void end(std::string_view name) override {
    if (name == "si" && in_si_) {
      in_si_ = false;
      // Each <si> adds one string, even an empty one. Cells name strings by position, so leaving
      // one out would shift all that follow.
      strings.add(collector_.take());
    } else if (in_si_) {
      collector_.end(name);
    }
  }
  void text(std::string_view s) override {
    if (in_si_) collector_.text(s);
  }

 private:
  bool in_si_ = false;
  RichTextCollector collector_;
};

// ---- styles: which cell formats show dates -------------------------------------

bool is_builtin_date_format(std::uint64_t id) {
  // Asked only about ids for which the styles part defines no format code.
  return (id >= 14 && id <= 22) || (id >= 45 && id <= 47);
}

// A format code shows a date or time when a date/time letter appears outside
// quoted text, [brackets] (colours, conditions, locales) and escaped characters.
bool is_date_format_code(std::string_view code) {
  // Jumps over whatever is shown literally. "[Red]0.00" skips to the "]" and finds no date letter;
  // 0" days" skips the quoted word; "[h]:mm" skips the bracket and is a date because of the "m"
  // after it. A quote or bracket that is never closed ends the search with false.
  for (std::size_t i = 0; i < code.size(); ++i) {
    char c = code[i];
    if (c == '"') {
      auto close = code.find('"', i + 1);
      if (close == std::string_view::npos) return false;
      i = close;
    } else if (c == '[') {
      auto close = code.find(']', i + 1);
      if (close == std::string_view::npos) return false;
      i = close;
    } else if (c == '\\' || c == '_' || c == '*') {
      ++i;  // the next character is literal, padding or fill
    } else if (std::string_view("dDmMyYhHsS").find(c) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

class StylesHandler : public XmlHandler {
 public:
  std::unordered_map<std::uint64_t, std::string> custom_formats;
  // The format id of each cell format, by position: a cell's s attribute is an index into this
  // list.
  std::vector<std::uint64_t> xf_formats;

  void start(std::string_view name, const char** atts) override {
    if (name == "numFmts") {
      in_num_fmts_ = true;
    } else if (name == "cellXfs") {
      in_cell_xfs_ = true;
    } else if (name == "numFmt" && in_num_fmts_) {
      const char* id = attribute(atts, "numFmtId");
      const char* code = attribute(atts, "formatCode");
      auto v = id ? parse_unsigned(id) : std::nullopt;
      check_count(custom_formats.size(), kMaxNumberFormats, "number formats");
      // An entry without a usable id or code is passed over, and a repeated id takes the later
      // code.
      if (v && code) custom_formats[*v] = code;
    } else if (name == "xf" && in_cell_xfs_) {
      // <xf> elements also occur outside <cellXfs>, for named styles. Counting those would shift
      // the positions that cells refer to, hence the in_cell_xfs_ test.
      const char* id = attribute(atts, "numFmtId");
      auto v = id ? parse_unsigned(id) : std::nullopt;
      check_count(xf_formats.size(), kMaxCellFormats, "cell formats");
      // A missing or unreadable id is stored as 0 rather than left out, so that later formats keep
      // their positions.
      xf_formats.push_back(v.value_or(0));
    }
  }
  void end(std::string_view name) override {
    if (name == "numFmts") in_num_fmts_ = false;
    if (name == "cellXfs") in_cell_xfs_ = false;
  }

  // One flag per cell format, in the order of xf_formats. This runs after the whole part is
  // parsed, so it does not matter whether the number formats came before the cell formats. A code
  // defined in the file wins over the built-in meaning of the same id.
  std::vector<bool> date_styles() const {
    std::vector<bool> out;
    out.reserve(xf_formats.size());
    for (auto id : xf_formats) {
      auto custom = custom_formats.find(id);
      out.push_back(custom != custom_formats.end() ? is_date_format_code(custom->second)
                                                   : is_builtin_date_format(id));
    }
    return out;
  }

 private:
  bool in_num_fmts_ = false;
  bool in_cell_xfs_ = false;
};

// ---- cell values ---------------------------------------------------------------

std::string date_time_text(int y, unsigned mo, unsigned d, long long ms_of_day) {
  char buf[64];
  // 45,296,250 ms is 45,296 s and 250 ms, shown as 12:34:56.250. The time is written even at
  // midnight, as 00:00:00, while milliseconds appear only when they are not zero.
  long long secs = ms_of_day / 1000;
  int ms = static_cast<int>(ms_of_day % 1000);
  int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02lld:%02lld:%02lld", y, mo, d,
                        secs / 3600, secs / 60 % 60, secs % 60);
  std::string out(buf, static_cast<std::size_t>(n));
  if (ms != 0) {
    std::snprintf(buf, sizeof buf, ".%03d", ms);
    out += buf;
  }
  return out;
}

// Serial day numbers count from 1900-01-01 = 1 (with the phantom 1900-02-29
// at 60) or, in 1904-based workbooks, from 1904-01-01 = 0.
std::optional<std::string> serial_date_text(double serial, bool date1904) {
  using namespace std::chrono;
  // Written with ! so that NaN is refused too. The upper bound keeps the conversion to whole days
  // well inside the integer range; the exact end, the year 9999, is checked once the date is
  // known.
  if (!(serial >= 0) || serial > 3e6) return std::nullopt;
  double whole = std::floor(serial);
  auto days = static_cast<long long>(whole);
  long long ms = std::llround((serial - whole) * 86400000.0);
  // Rounding to milliseconds can reach a full day: a fraction of 0.9999999999 gives 86,400,000 ms,
  // which becomes midnight of the next day instead of an impossible 24:00:00.
  if (ms >= 86400000) ++days, ms -= 86400000;
  // Day 0 is 1899-12-30 and not 1899-12-31 to make up for the phantom leap day: serial 61 is then
  // 1900-03-01. Serials below 60 come before that day and need one more, so serial 1 is
  // 1900-01-01.
  sys_days epoch = date1904 ? sys_days(year(1904) / 1 / 1) : sys_days(year(1899) / 12 / 30);
  if (!date1904 && serial < 60) ++days;
  year_month_day ymd(epoch + std::chrono::days(days));
  if (static_cast<int>(ymd.year()) > 9999) return std::nullopt;
  return date_time_text(static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                        static_cast<unsigned>(ymd.day()), ms);
}

// Cells of type "d" hold ISO 8601 text; shown like serial dates when it parses.
std::string iso_date_text(std::string_view v) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, consumed = 0;
  std::string text(trim_ascii(v));
  // %n stores how many characters were read. Requiring 10 admits only the padded form: "2024-1-5"
  // uses 8 and is returned as it stands, like everything else here that does not parse.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d%n", &y, &mo, &d, &consumed) != 3 || consumed != 10)
    return text;
  std::string_view rest = std::string_view(text).substr(10);
  if (!rest.empty() && (rest[0] == 'T' || rest[0] == ' ')) {
    std::string time(rest.substr(1));
    int n = 0;
    if (std::sscanf(time.c_str(), "%2d:%2d:%2d%n", &h, &mi, &s, &n) != 3) return text;
  }
  using namespace std::chrono;
  // The calendar check refuses days that do not exist: 2023-02-29 comes back as stored.
  // "2024-01-05T06:07:08" passes and is shown as "2024-01-05 06:07:08".
  year_month_day ymd{year(y), month(static_cast<unsigned>(mo)), day(static_cast<unsigned>(d))};
  if (!ymd.ok() || h > 23 || mi > 59 || s > 59) return text;
  return date_time_text(y, static_cast<unsigned>(mo), static_cast<unsigned>(d),
                        (h * 3600LL + mi * 60LL + s) * 1000);
}

// A number or boolean whose stored value cannot be read. Code that catches XlsxError catches it as
// well.
class CellError : public XlsxError {
 public:
  using XlsxError::XlsxError;
};

// Whole numbers keep all their digits (no trip through a double).
std::optional<std::string> integer_text(std::string_view v) {
  // Drops the plus sign and leading zeros: "+007" gives "7", and "-0" gives "0" because the
  // all-zero case returns before the sign is put back. Anything but digits after the sign gives
  // nullopt.
  bool negative = false;
  if (!v.empty() && (v[0] == '+' || v[0] == '-')) {
    negative = v[0] == '-';
    v.remove_prefix(1);
  }
  if (v.empty()) return std::nullopt;
  for (char c : v)
    if (c < '0' || c > '9') return std::nullopt;
  auto first = v.find_first_not_of('0');
  if (first == std::string_view::npos) return std::string("0");
  return (negative ? "-" : "") + std::string(v.substr(first));
}

std::string column_name(std::uint32_t col);

// Where a cell is; its text ("B12") is only made for an error message.
struct CellRef {
  // The column is zero-based and the row one-based, so {1, 12} is "B12".
  std::uint32_t column;
  std::size_t row;
  std::string text() const { return column_name(column) + std::to_string(row); }
};

std::string number_cell_text(std::string_view raw, bool is_date, bool date1904,
                             const CellRef& ref) {
  std::string_view v = trim_ascii(raw);
  // A point or an exponent decides how the text is made. "12345678901234567890" has neither and
  // keeps all its digits, while "1.50" goes through a double and is written in that double's
  // shortest form.
  bool fractional = v.find_first_of(".eE") != std::string_view::npos;
  std::optional<std::string> text;
  // Parsed for whole numbers too: the date conversion needs the double, and a value it cannot read
  // is an error in either case.
  std::optional<double> value = number_text::parse_decimal(v);
  if (!fractional)
    text = integer_text(v);
  else if (value)
    text = number_text::shortest_float(*value);
  if (!text || !value)
    throw CellError("cell " + ref.text() + " holds an invalid number " + repr_excerpt(raw));
  // A date-styled number outside the calendar range, such as -1, falls through and is shown as a
  // plain number.
  if (is_date)
    if (auto date = serial_date_text(*value, date1904)) return *date;
  return *text;
}

std::string boolean_cell_text(std::string_view raw, const CellRef& ref) {
  std::string_view v = trim_ascii(raw);
  if (v == "0" || v == "false") return "False";
  if (v == "1" || v == "true") return "True";
  // Other numbers count as true unless they are zero: "2" gives "True". Text that is no number at
  // all is an error.
  auto value = number_text::parse_decimal(v);
  if (!value)
    throw CellError("cell " + ref.text() + " holds an invalid boolean " + repr_excerpt(raw));
  return *value != 0 ? "True" : "False";
}

// "AB12" -> column 27 (zero-based); nullopt when the reference is malformed.
std::optional<std::uint32_t> column_of(std::string_view ref) {
  // Base 26 with digits from 1 to 26: for "AB12", A gives 1 and B gives 1 * 26 + 2 = 28, less one
  // for the zero-based result. Lower case is accepted, and so is a reference with no row digits.
  std::uint32_t col = 0;
  std::size_t i = 0;
  for (; i < ref.size(); ++i) {
    char c = ref[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c < 'A' || c > 'Z') break;
    col = col * 26 + static_cast<std::uint32_t>(c - 'A' + 1);
    // Tested after each letter, so a long run of letters cannot overflow col.
    if (col > kMaxColumns) return std::nullopt;
  }
  if (i == 0) return std::nullopt;
  for (std::size_t j = i; j < ref.size(); ++j)
    if (ref[j] < '0' || ref[j] > '9') return std::nullopt;
  return col - 1;
}

std::string column_name(std::uint32_t col) {
  std::string name;
  // The reverse of column_of. There is no zero digit, hence the n - 1: for column 27, n is 28,
  // giving "B" (27 % 26 = 1), then n is 1, giving "A", so the name is "AB".
  for (std::uint32_t n = col + 1; n > 0; n = (n - 1) / 26)
    name.insert(name.begin(), static_cast<char>('A' + (n - 1) % 26));
  return name;
}

// ---- the worksheet -------------------------------------------------------------

struct SheetContext {
  // Both pointers refer to members of Workbook::Impl and must stay valid while the handler is in
  // use.
  const SharedStrings* shared;
  const std::vector<bool>* date_styles;
  bool date1904;
};

// Builds rows from the events of one worksheet. Flags follow the nesting sheetData, row, c, then v
// or is; begin_cell and end_cell frame one cell, begin_row and end_row one row. Each finished row
// goes to on_row as a reference to the same reused Row, so a receiver must copy what it wants to
// keep. The context and the callback are held by reference and have to outlive the handler.
class SheetHandler : public XmlHandler {
 public:
  SheetHandler(const SheetContext& ctx, const std::function<void(const Row&)>& on_row)
      : ctx_(ctx), on_row_(on_row) {}

  void start(std::string_view name, const char** atts) override {
    if (name == "sheetData") {
      in_sheet_data_ = true;
    } else if (!in_sheet_data_) {
      // Merged ranges stand after the cell data in a sheet, so they are complete only when the
      // rows have already been delivered. That is why they are returned at the end of a reading
      // instead of being applied to the rows.
      if (name == "mergeCell") add_merged_range(attribute(atts, "ref"));
      return;
    } else if (name == "row") {
      begin_row(attribute(atts, "r"));
    } else if (name == "c" && in_row_) {
      begin_cell(atts);
    } else if (!in_cell_) {
      return;
    } else if (name == "v") {
      in_v_ = true;
      has_v_ = true;
    } else if (name == "is") {
      in_is_ = true;
      has_is_ = true;
    } else if (in_is_) {
      inline_.start(name);
    }
  }

  void end(std::string_view name) override {
    if (name == "sheetData") {
      in_sheet_data_ = false;
    } else if (!in_sheet_data_) {
      return;
    } else if (name == "row" && in_row_) {
      end_row();
    } else if (name == "c" && in_cell_) {
      end_cell();
    } else if (name == "v") {
      in_v_ = false;
    } else if (name == "is") {
      in_is_ = false;
    } else if (in_is_) {
      inline_.end(name);
    }
  }

  void text(std::string_view s) override {
    // Text elsewhere in a cell is ignored, most of all the formula in <f>, whose stored result is
    // in <v>.
    if (in_v_)
      value_ += s;
    else if (in_is_)
      inline_.text(s);
  }

  std::vector<MergedRange> take_merged() { return std::move(merged_); }

 private:
  // "B3:D7"; a malformed or one-cell range is passed over: it changes no value.
  void add_merged_range(const char* ref) {
    if (ref == nullptr) return;
    std::string_view text(ref);
    auto colon = text.find(':');
    if (colon == std::string_view::npos) return;
    auto first = cell_position(text.substr(0, colon));
    auto last = cell_position(text.substr(colon + 1));
    // Both corners must be valid and in order, top left first; "D7:B3" is passed over.
    if (!first || !last || last->first < first->first || last->second < first->second) return;
    if (*first == *last) return;
    check_count(merged_.size(), kMaxMergedRanges, "merged ranges");
    // Rows come before columns here, while cell_position gives the column first. "B3:D7" is stored
    // as 3, 7, 1, 3: rows one-based, columns zero-based.
    merged_.push_back({first->second, last->second, first->first, last->first});
  }

  // "AB12" -> (column 27, row 12).
  static std::optional<std::pair<std::uint32_t, std::size_t>> cell_position(std::string_view ref) {
    auto col = column_of(ref);
    if (!col) return std::nullopt;
    // column_of accepts bare letters, so a reference such as "B" gets this far and is refused for
    // want of a row.
    auto digits = ref.find_first_of("0123456789");
    if (digits == std::string_view::npos) return std::nullopt;
    auto row = parse_unsigned(ref.substr(digits));
    if (!row || *row == 0 || *row > kMaxRows) return std::nullopt;
    return std::make_pair(*col, static_cast<std::size_t>(*row));
  }

  void begin_row(const char* r) {
    if (in_row_) end_row();  // a row inside a row: close the first
    // The r attribute is optional; a row without one follows directly on the last. last_row_
    // changes only in end_row, so here it is still the previous row.
    std::size_t number = last_row_ + 1;
    if (r != nullptr) {
      auto v = parse_unsigned(r);
      if (!v || *v == 0 || *v > kMaxRows) throw XlsxError("invalid row number " + repr_excerpt(r));
      number = static_cast<std::size_t>(*v);
    }
    // Needed for rows without a number, which can run past the end of the sheet; an explicit
    // number was checked above.
    if (number > kMaxRows) throw XlsxError("more than " + std::to_string(kMaxRows) + " rows");
    // Rows are streamed, so one that goes back could only be dropped.
    if (number <= last_row_)
      throw XlsxError("row " + std::to_string(number) + " comes after row " +
                      std::to_string(last_row_));
    // Rows left out of the file are delivered as empty ones. After row 1, a row 4 first sends rows
    // 2 and 3, so the receiver sees consecutive numbers from 1 up to the last row in the file.
    Row empty;
    for (std::size_t n = last_row_ + 1; n < number; ++n) {
      empty.number = n;
      on_row_(empty);
    }
    row_.number = number;
    // The texts' buffers serve the next row's cells.
    for (Cell& cell : row_.cells) spare_texts_.push_back(std::move(cell.text));
    row_.cells.clear();
    row_text_bytes_ = 0;
    row_sorted_ = true;
    last_column_ = -1;
    in_row_ = true;
  }

  void end_row() {
    // Must come before on_row_, because Row::text searches the cells by halves and needs them
    // sorted with no column repeated.
    compact_row();
    in_row_ = false;
    in_cell_ = false;
    last_row_ = row_.number;
    on_row_(row_);
  }

  void begin_cell(const char** atts) {
    // One pass over the attributes: this runs for every cell.
    const char *r = nullptr, *t = nullptr, *s = nullptr;
    for (; *atts != nullptr; atts += 2) {
      std::string_view name = local_name(atts[0]);
      // The three attributes of interest have one-letter names, so this skips the others with a
      // single comparison.
      if (name.size() != 1) continue;
      if (name[0] == 'r')
        r = atts[1];
      else if (name[0] == 't')
        t = atts[1];
      else if (name[0] == 's')
        s = atts[1];
    }
    std::uint32_t column;
    if (r != nullptr) {
      auto col = column_of(r);
      if (!col) throw XlsxError("invalid cell reference " + repr_excerpt(r));
      column = *col;
    } else {
      // A cell without a reference takes the column after the last one. last_column_ is -1 at the
      // start of a row, so the first such cell lands in column 0.
      if (last_column_ + 1 >= static_cast<long long>(kMaxColumns))
        throw XlsxError("row " + std::to_string(row_.number) + " has more than " +
                        std::to_string(kMaxColumns) + " columns");
      column = static_cast<std::uint32_t>(last_column_ + 1);
    }
    type_ = cell_type(t);
    auto style = s ? parse_unsigned(s) : std::nullopt;
    // A style index beyond the table, or a workbook without a styles part, means the cell is not a
    // date.
    is_date_style_ = style && *style < ctx_.date_styles->size() && (*ctx_.date_styles)[*style];
    column_ = column;
    last_column_ = column;
    // clear() keeps the buffer, so later values rarely need new memory. The discarded take()
    // resets the collector for the new cell.
    value_.clear();
    inline_.take();
    has_v_ = has_is_ = in_v_ = in_is_ = false;
    in_cell_ = true;
  }

  void end_cell() {
    in_cell_ = false;
    std::string text = spare_text();
    cell_text(text);
    // Empty cells are not stored; Row::text gives an empty view for a column it does not find. The
    // buffer goes back to the spares for the next cell.
    if (text.empty()) {
      spare_texts_.push_back(std::move(text));
      return;
    }
    row_text_bytes_ += text.size();
    if (row_text_bytes_ > kMaxRowTextBytes)
      throw XlsxError("row " + std::to_string(row_.number) + " holds more than " +
                      std::to_string(kMaxRowTextBytes >> 20) + " MiB of text");
    // Files normally list cells in ascending order, so the flag stays true and compact_row returns
    // at once. A repeated column clears it as well as one that goes back.
    if (!row_.cells.empty() && row_.cells.back().column >= column_) row_sorted_ = false;
    row_.cells.push_back({column_, std::move(text)});
    // Cells out of order or repeated are merged now and then, not only at the end.
    if (!row_sorted_ && row_.cells.size() > 2 * kMaxColumns) compact_row();
  }

  std::string ref() const { return cell_ref().text(); }
  CellRef cell_ref() const { return {column_, row_.number}; }

  // The t attribute of a cell; "n" when it has none.
  enum class CellType { kNumber, kShared, kInline, kFormulaText, kBoolean, kError, kDate, kOther };
  // An unknown type is no error: cell_text then returns the value as stored.
  static CellType cell_type(const char* t) {
    if (t == nullptr) return CellType::kNumber;
    const std::string_view type(t);
    if (type == "n") return CellType::kNumber;
    if (type == "s") return CellType::kShared;
    if (type == "inlineStr") return CellType::kInline;
    if (type == "str") return CellType::kFormulaText;
    if (type == "b") return CellType::kBoolean;
    if (type == "e") return CellType::kError;
    if (type == "d") return CellType::kDate;
    return CellType::kOther;
  }

  // The string may still hold the text of an earlier cell. It is handed out for its memory only,
  // and cell_text has to overwrite or clear it.
  std::string spare_text() {
    if (spare_texts_.empty()) return {};
    std::string text = std::move(spare_texts_.back());
    spare_texts_.pop_back();
    return text;
  }

  void cell_text(std::string& out) {
    switch (type_) {
      case CellType::kInline:
        // An inline string normally sits in <is>; when that is absent, the text of <v> is used.
        // This case and formula text return before the blank test below, so a text made only of
        // spaces is kept.
        out = has_is_ ? inline_.take() : unescape_xstring(value_);
        return;
      case CellType::kFormulaText:
        out = unescape_xstring(value_);
        return;
      default:
        break;
    }
    if (!has_v_ || trim_ascii(value_).empty()) {  // includes formulas never calculated
      out.clear();
      return;
    }
    switch (type_) {
      case CellType::kShared: {
        auto index = parse_unsigned(value_);
        // This establishes the precondition of SharedStrings::at, which does not check its index.
        if (!index || *index >= ctx_.shared->size())
          throw XlsxError("cell " + ref() + " refers to shared string " + repr_excerpt(value_) +
                          ", which does not exist");
        std::string_view text = ctx_.shared->at(static_cast<std::size_t>(*index));
        // Runs over the whole sheet and is not reset per row, unlike row_text_bytes_. The test
        // comes before the copy.
        shared_text_bytes_ += text.size();
        if (shared_text_bytes_ > kMaxSharedTextBytes)
          throw LimitExceededError("cell " + ref() + ": the sheet's cells copy more than " +
                                   std::to_string(kMaxSharedTextBytes >> 20) +
                                   " MiB of text from its shared strings (the limit)");
        // assign() writes into the reused buffer. Escapes were already resolved when the shared
        // strings were loaded; doing it again would turn a literal "_x000D_" into a carriage
        // return.
        out.assign(text);
        return;
      }
      case CellType::kBoolean:
        out = boolean_cell_text(value_, cell_ref());
        return;
      case CellType::kDate:
        out = iso_date_text(value_);
        return;
      case CellType::kNumber:
        out = number_cell_text(value_, is_date_style_, ctx_.date1904, cell_ref());
        return;
      default:  // errors (#N/A) and unknown types: as stored
        out = value_;
        return;
    }
  }

  // Sorts by column; of repeated columns the last cell wins.
  void compact_row() {
    // Columns 2, 0, 2 with texts x, y, z sort to 0 y, 2 x, 2 z. The sort is stable, so equal
    // columns keep file order and skipping each cell that has an equal successor leaves y and z.
    // At most kMaxColumns cells remain, so a compaction begun above twice that number removes more
    // than half of them.
    if (row_sorted_) return;
    auto& cells = row_.cells;
    std::stable_sort(cells.begin(), cells.end(),
                     [](const Cell& a, const Cell& b) { return a.column < b.column; });
    std::size_t out = 0;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      if (i + 1 < cells.size() && cells[i + 1].column == cells[i].column) continue;
      if (out != i) cells[out] = std::move(cells[i]);
      ++out;
    }
    cells.resize(out);
    // Counted anew because the texts of the dropped cells no longer belong to the row.
    row_text_bytes_ = 0;
    for (const auto& c : cells) row_text_bytes_ += c.text.size();
    row_sorted_ = true;
  }

  const SheetContext& ctx_;
  const std::function<void(const Row&)>& on_row_;
  bool in_sheet_data_ = false;
  bool in_row_ = false;
  bool in_cell_ = false;
  bool in_v_ = false;
  bool in_is_ = false;
  bool has_v_ = false;
  bool has_is_ = false;
  bool row_sorted_ = true;
  bool is_date_style_ = false;
  std::size_t last_row_ = 0;
  long long last_column_ = -1;
  std::size_t row_text_bytes_ = 0;
  std::size_t shared_text_bytes_ = 0;
  std::uint32_t column_ = 0;
  CellType type_ = CellType::kNumber;
  std::string value_;
  // Buffers of finished cells, passed from row to row to save an allocation per cell.
  std::vector<std::string> spare_texts_;
  RichTextCollector inline_;
  Row row_;
  std::vector<MergedRange> merged_;
};

}  // namespace

std::string_view Row::text(std::size_t column) const {
  // A binary search, which relies on the order that compact_row established. The view points into
  // this row and is valid only until the row changes.
  auto it = std::lower_bound(cells.begin(), cells.end(), column,
                             [](const Cell& c, std::size_t col) { return c.column < col; });
  if (it == cells.end() || it->column != column) return {};
  return it->text;
}

// Everything open() finds out about the workbook. It does not change afterwards, so sheets can be
// read in any order and more than once.
struct Workbook::Impl {
  Impl(const std::filesystem::path& path, const Limits& l) : limits(l), archive(path, l) {}

  Limits limits;
  Archive archive;
  bool has_active = false;
  std::string active_name;
  std::string active_part;
  std::vector<std::pair<std::string, std::string>> worksheets;  // (name, part), in tab order
  SharedStrings shared;
  std::vector<bool> date_styles;
  bool date1904 = false;

  // Each row reaches on_row once: when the sheet is read a second time, the
  // rows the first reading delivered are skipped.
  std::vector<MergedRange> read_worksheet(const std::string& part,
                                          const std::function<void(const Row&)>& on_row) const {
    const SheetContext ctx{&shared, &date_styles, date1904};
    // If the plain reader gives up after 500 delivered rows, the second reading starts with skip
    // at 500: the same 500 rows are built again and dropped, and row 501 is the first to reach
    // on_row. This relies on both readers producing the same rows in the same order.
    std::size_t delivered = 0;
    std::size_t skip = 0;
    // A named variable and not a temporary, because SheetHandler keeps only a reference to it.
    const std::function<void(const Row&)> deliver = [&](const Row& row) {
      if (skip > 0) {
        --skip;
        return;
      }
      ++delivered;
      on_row(row);
    };
    std::optional<SheetHandler> handler;
    parse_part(archive, part, limits, [&]() -> XmlHandler& {
      skip = delivered;
      return handler.emplace(ctx, deliver);
    });
    return handler ? handler->take_merged() : std::vector<MergedRange>{};
  }
};

Workbook::Workbook(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// These are defined here rather than in the class because unique_ptr needs the complete Impl to
// destroy it.
Workbook::Workbook(Workbook&&) noexcept = default;
Workbook& Workbook::operator=(Workbook&&) noexcept = default;
Workbook::~Workbook() = default;

Workbook Workbook::open(const std::filesystem::path& path, const Limits& limits) {
  auto impl = std::make_unique<Impl>(path, limits);
  const Archive& archive = impl->archive;

  // The package relationships name the workbook part; xl/workbook.xml otherwise.
  std::string workbook_part = "xl/workbook.xml";
  for (const auto& [id, rel] : read_rels(archive, "", limits))
    if (type_is(rel.type, "/officeDocument")) workbook_part = rel.target;
  if (!archive.contains(workbook_part))
    throw XlsxError("not an .xlsx workbook (part '" + workbook_part + "' is missing)");

  const auto book = parse_into<WorkbookHandler>(archive, workbook_part, limits);
  impl->date1904 = book.date1904;
  auto rels = read_rels(archive, workbook_part, limits);

  // A tab number that is negative or past the list leaves the workbook without an active sheet,
  // which is not an error until read_active_sheet is called.
  if (book.active_tab >= 0 && static_cast<std::size_t>(book.active_tab) < book.sheets.size()) {
    const SheetEntry& sheet = book.sheets[static_cast<std::size_t>(book.active_tab)];
    auto rel = rels.find(sheet.rel_id);
    // A broken link is fatal only for the active sheet. The loop further down passes over other
    // sheets whose relationship or part is missing.
    if (rel == rels.end())
      throw XlsxError("damaged workbook: sheet " + repr_excerpt(sheet.name) +
                      " has no relationship " + repr_excerpt(sheet.rel_id));
    // Chart sheets and the like have no cells: they are no active worksheet.
    if (type_is(rel->second.type, "/worksheet")) {
      if (!archive.contains(rel->second.target))
        throw XlsxError("damaged workbook: the part '" + rel->second.target + "' of sheet '" +
                        sheet.name + "' is missing");
      // Reports an oversized active sheet when the workbook is opened, before any of its rows have
      // been delivered.
      archive.check_declared_size(rel->second.target);
      impl->has_active = true;
      impl->active_name = sheet.name;
      impl->active_part = rel->second.target;
    }
  }
  for (const SheetEntry& sheet : book.sheets) {
    auto rel = rels.find(sheet.rel_id);
    if (rel != rels.end() && type_is(rel->second.type, "/worksheet") &&
        archive.contains(rel->second.target))
      impl->worksheets.emplace_back(sheet.name, rel->second.target);
  }
  // With no worksheet there are no cells to refer to strings or styles, so neither part is read.
  if (impl->worksheets.empty()) return Workbook(std::move(impl));

  for (const auto& [id, rel] : rels) {
    if (type_is(rel.type, "/sharedStrings") && archive.contains(rel.target)) {
      impl->shared = parse_into<SharedStringsHandler>(archive, rel.target, limits).strings;
    } else if (type_is(rel.type, "/styles") && archive.contains(rel.target)) {
      impl->date_styles = parse_into<StylesHandler>(archive, rel.target, limits).date_styles();
    }
  }
  return Workbook(std::move(impl));
}

bool Workbook::has_active_sheet() const { return impl_->has_active; }

const std::string& Workbook::active_sheet_name() const { return impl_->active_name; }

const std::string& Workbook::file_bytes() const { return impl_->archive.bytes(); }

std::vector<std::string> Workbook::worksheet_names() const {
  std::vector<std::string> names;
  for (const auto& [name, part] : impl_->worksheets) names.push_back(name);
  return names;
}

std::vector<MergedRange> Workbook::read_sheet(const std::string& name,
                                              const std::function<void(const Row&)>& on_row) const {
  for (const auto& [sheet_name, part] : impl_->worksheets) {
    // Should two sheets share a name, the first in tab order is read.
    if (sheet_name != name) continue;
    // open() made this check for the active sheet only, so other sheets get it here.
    impl_->archive.check_declared_size(part);
    return impl_->read_worksheet(part, on_row);
  }
  throw XlsxError("no worksheet named '" + name + "'");
}

std::vector<MergedRange> Workbook::read_active_sheet(
    const std::function<void(const Row&)>& on_row) const {
  if (!impl_->has_active) throw XlsxError("the workbook has no active worksheet");
  return impl_->read_worksheet(impl_->active_part, on_row);
}

}  // namespace murdal::xlsx
