#include "platform/csv_reader.hpp"

#include <algorithm>

namespace murdal::csv {

namespace {

enum class State { kStartRecord, kStartField, kInField, kInQuotedField, kQuoteInQuotedField };

bool is_line_end(char c) { return c == '\r' || c == '\n'; }

// Collects one field, counting code points against the limit.
class FieldBuffer {
 public:
  void append(std::string_view run) {
    for (char c : run) code_points_ += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    check_limit();
    text_ += run;
  }
  // Appends with CR LF and lone CR turned into LF. A CR LF pair never spans
  // two runs: runs end at a quote.
  void append_translated(std::string_view run) {
    for (std::size_t i = 0; i < run.size(); ++i) {
      char c = run[i];
      if (c == '\r') {
        if (i + 1 < run.size() && run[i + 1] == '\n') ++i;
        c = '\n';
      }
      code_points_ += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
      text_ += c;
    }
    check_limit();
  }
  void save_into(Record& record) {
    if (record.size() >= kRecordFieldLimit)
      throw CsvError("more than " + std::to_string(kRecordFieldLimit) + " fields in one record");
    record.push_back(std::move(text_));
    text_.clear();
    code_points_ = 0;
  }

 private:
  void check_limit() const {
    if (code_points_ > kFieldLimit)
      throw CsvError("field larger than field limit (" + std::to_string(kFieldLimit) + ")");
  }

  std::string text_;
  std::size_t code_points_ = 0;
};

}  // namespace

// The states and moves of the usual lenient CSV state machine; plain runs
// inside a field are copied in one step.
bool CsvReader::next(Record& record) {
  record.clear();
  record_start_ = pos_;
  State state = State::kStartRecord;
  FieldBuffer field;
  const std::size_t n = text_.size();

  // A line end closes the record; CR LF counts as one.
  auto end_record_at = [&](char c) {
    if (c == '\r' && pos_ < n && text_[pos_] == '\n') ++pos_;
    ++record_count_;
    return true;
  };

  while (pos_ < n) {
    switch (state) {
      case State::kStartRecord: {
        const char c = text_[pos_];
        if (is_line_end(c)) {
          ++pos_;
          return end_record_at(c);  // blank line: no fields
        }
        state = State::kStartField;
        break;
      }
      case State::kStartField: {
        const char c = text_[pos_++];
        if (is_line_end(c)) {
          field.save_into(record);
          return end_record_at(c);
        }
        if (c == '"') {
          state = State::kInQuotedField;
        } else if (c == options_.delimiter) {
          field.save_into(record);
        } else {
          --pos_;  // an ordinary character starts an unquoted field
          state = State::kInField;
        }
        break;
      }
      case State::kInField: {
        // Everything up to a comma or line end, stray quotes included.
        std::size_t stop = pos_;
        while (stop < n && text_[stop] != options_.delimiter && !is_line_end(text_[stop])) ++stop;
        field.append(text_.substr(pos_, stop - pos_));
        pos_ = stop;
        if (pos_ == n) break;
        const char c = text_[pos_++];
        field.save_into(record);
        if (c != options_.delimiter) return end_record_at(c);
        state = State::kStartField;
        break;
      }
      case State::kInQuotedField: {
        const std::size_t quote = std::min(text_.find('"', pos_), n);
        const std::string_view run = text_.substr(pos_, quote - pos_);
        if (options_.line_ends_to_lf && run.find('\r') != std::string_view::npos)
          field.append_translated(run);
        else
          field.append(run);
        pos_ = quote;
        if (pos_ == n) break;
        ++pos_;
        state = State::kQuoteInQuotedField;
        break;
      }
      case State::kQuoteInQuotedField: {
        const char c = text_[pos_++];
        if (c == '"') {
          field.append("\"");
          state = State::kInQuotedField;
        } else if (c == options_.delimiter) {
          field.save_into(record);
          state = State::kStartField;
        } else if (is_line_end(c)) {
          field.save_into(record);
          return end_record_at(c);
        } else {
          --pos_;  // text after the closing quote joins the field
          state = State::kInField;
        }
        break;
      }
    }
  }

  // End of text: a record without a final line end, or an unclosed quote.
  if (state == State::kStartRecord) return false;
  field.save_into(record);
  ++record_count_;
  return true;
}

// Counts on from where the last call stopped, so reading every record's line
// costs one pass over the text.
std::size_t CsvReader::record_line() {
  for (std::size_t i = lines_counted_to_; i < record_start_; ++i) {
    if (text_[i] == '\n') {
      ++line_;
    } else if (text_[i] == '\r') {
      ++line_;
      if (i + 1 < record_start_ && text_[i + 1] == '\n') ++i;
    }
  }
  lines_counted_to_ = std::max(lines_counted_to_, record_start_);
  return line_;
}

std::vector<Record> read_all(std::string_view text, CsvOptions options) {
  std::vector<Record> records;
  CsvReader reader(text, options);
  Record record;
  while (reader.next(record)) records.push_back(std::move(record));
  return records;
}

}  // namespace murdal::csv
