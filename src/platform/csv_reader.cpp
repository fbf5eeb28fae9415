#include "platform/csv_reader.hpp"

namespace murdal::csv {

namespace {

enum class State { kStartRecord, kStartField, kInField, kInQuotedField, kQuoteInQuotedField };

bool is_line_end(char c) { return c == '\r' || c == '\n'; }

// Collects one field, counting code points against the limit.
class FieldBuffer {
 public:
  void add(char c) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80 && ++code_points_ > kFieldLimit)
      throw CsvError("field larger than field limit (" + std::to_string(kFieldLimit) + ")");
    text_ += c;
  }
  void save_into(Record& record) {
    record.push_back(std::move(text_));
    text_.clear();
    code_points_ = 0;
  }

 private:
  std::string text_;
  std::size_t code_points_ = 0;
};

}  // namespace

bool CsvReader::next(Record& record) {
  record.clear();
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
    const char c = text_[pos_++];
    switch (state) {
      case State::kStartRecord:
        if (is_line_end(c)) return end_record_at(c);  // blank line: no fields
        state = State::kStartField;
        [[fallthrough]];
      case State::kStartField:
        if (is_line_end(c)) {
          field.save_into(record);
          return end_record_at(c);
        }
        if (c == '"') {
          state = State::kInQuotedField;
        } else if (c == ',') {
          field.save_into(record);
        } else {
          field.add(c);
          state = State::kInField;
        }
        break;
      case State::kInField:
        if (is_line_end(c)) {
          field.save_into(record);
          return end_record_at(c);
        }
        if (c == ',') {
          field.save_into(record);
          state = State::kStartField;
        } else {
          field.add(c);  // a stray quote is kept as it is
        }
        break;
      case State::kInQuotedField:
        if (c == '"')
          state = State::kQuoteInQuotedField;
        else
          field.add(c);
        break;
      case State::kQuoteInQuotedField:
        if (c == '"') {
          field.add(c);
          state = State::kInQuotedField;
        } else if (c == ',') {
          field.save_into(record);
          state = State::kStartField;
        } else if (is_line_end(c)) {
          field.save_into(record);
          return end_record_at(c);
        } else {
          field.add(c);  // text after the closing quote joins the field
          state = State::kInField;
        }
        break;
    }
  }

  // End of text: a record without a final line end, or an unclosed quote.
  if (state == State::kStartRecord) return false;
  field.save_into(record);
  ++record_count_;
  return true;
}

std::vector<Record> read_all(std::string_view text) {
  std::vector<Record> records;
  CsvReader reader(text);
  Record record;
  while (reader.next(record)) records.push_back(std::move(record));
  return records;
}

}  // namespace murdal::csv
