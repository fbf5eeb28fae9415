// CSV records of the common form (RFC 4180), read the way the usual lenient
// readers take them: comma-separated, fields optionally in double quotes, a
// doubled quote inside quotes stands for one, quoted fields may hold commas
// and line ends. A blank line is a record with no fields. Malformed input is
// accepted as it comes: a stray quote inside an unquoted field is kept, text
// after a closing quote is appended to the field, an unclosed quote runs to
// the end of the text. CR, LF and CR LF all end a record.
//
// Used by the BOM reader. Records are produced one at a time so a big file
// never exists twice in memory.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace murdal::csv {

class CsvError : public Error {
 public:
  using Error::Error;
};

using Record = std::vector<std::string>;

// Longest field accepted, in code points; a longer one is almost always an
// unclosed quote swallowing the rest of the file.
inline constexpr std::size_t kFieldLimit = 131072;

// Most fields in one record: a spreadsheet's column count. A line of commas
// would otherwise make a string for every byte.
inline constexpr std::size_t kRecordFieldLimit = 16384;

struct CsvOptions {
  // Read CR LF and CR inside quoted fields as LF, as if the text had been
  // read with universal newlines. Record boundaries are the same either way.
  bool line_ends_to_lf = false;
  // Field separator: ',' by default; ';' and tab appear in real exports.
  char delimiter = ',';
};

class CsvReader {
 public:
  // `text` is UTF-8 and must outlive the reader.
  explicit CsvReader(std::string_view text, CsvOptions options = {})
      : text_(text), options_(options) {}

  // Reads the next record into `record`. Returns false at the end of the text.
  // Throws CsvError for a field longer than kFieldLimit or a record of more
  // than kRecordFieldLimit fields.
  bool next(Record& record);

  // Number of records read so far (the last one returned is this number).
  std::size_t record_count() const { return record_count_; }

  // Line (from 1) on which the record last returned starts; CR LF, CR and LF
  // each end a line. Ahead of record_count() once a quoted field spans lines.
  std::size_t record_line();

 private:
  std::string_view text_;
  CsvOptions options_;
  std::size_t pos_ = 0;
  std::size_t record_count_ = 0;
  std::size_t record_start_ = 0;  // offset of the record last returned
  std::size_t lines_counted_to_ = 0;
  std::size_t line_ = 1;  // line at lines_counted_to_
};

// All records of `text`.
std::vector<Record> read_all(std::string_view text, CsvOptions options = {});

}  // namespace murdal::csv
