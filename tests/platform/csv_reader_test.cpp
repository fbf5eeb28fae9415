/*
 * Checks how CSV text is split into records, mostly by a table of small inputs that each name a
 * parsing rule. Further tests follow the reader record by record, comparing its record count with
 * the line where each record starts. The last ones cover line end conversion, tested against
 * normalising the text beforehand, and the limit on field length.
 */
#include "platform/csv_reader.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/unicode.hpp"

namespace murdal::csv {
namespace {

struct Case {
  // Becomes part of the test's name, so it must be unique and made of letters, digits or
  // underscores.
  const char* name;
  // A std::string, not a char pointer, so that a text can contain a NUL.
  std::string text;
  std::vector<Record> records;
};

class CsvReaderCases : public ::testing::TestWithParam<Case> {};

TEST_P(CsvReaderCases, ReadsRecords) { EXPECT_EQ(read_all(GetParam().text), GetParam().records); }

// Outcomes match the common lenient reader with the default dialect.
INSTANTIATE_TEST_SUITE_P(
    Table, CsvReaderCases,
    ::testing::Values(
        Case{"Empty", "", {}}, Case{"Simple", "a,b\nc,d\n", {{"a", "b"}, {"c", "d"}}},
        Case{"NoFinalLineEnd", "a,b\nc,d", {{"a", "b"}, {"c", "d"}}},
        Case{"CrLf", "a,b\r\nc,d\r\n", {{"a", "b"}, {"c", "d"}}},
        Case{"LoneCr", "a,b\rc,d\r", {{"a", "b"}, {"c", "d"}}},
        Case{"BlankLineIsEmptyRecord", "a\n\nb\n", {{"a"}, {}, {"b"}}},
        Case{"BlankCrLfLines", "a\r\n\r\n\r\n", {{"a"}, {}, {}}},
        Case{"LeadingBlankLine", "\na", {{}, {"a"}}},
        Case{"EmptyFields", ",a,,\n", {{"", "a", "", ""}}},
        Case{"TrailingCommaAtEnd", "a,", {{"a", ""}}},
        Case{"SpacesKept", " a , b \n", {{" a ", " b "}}},
        Case{"QuotedComma", "\"R1, R2\",x\n", {{"R1, R2", "x"}}},
        Case{"DoubledQuote", "\"say \"\"hi\"\"\"\n", {{"say \"hi\""}}},
        Case{"QuotedLineEnds", "\"a\nb\",c\n\"d\r\ne\"\n", {{"a\nb", "c"}, {"d\r\ne"}}},
        Case{"EmptyQuoted", "\"\",\"\"\n", {{"", ""}}},
        Case{"StrayQuoteInUnquoted", "ab\"c,d\"\n", {{"ab\"c", "d\""}}},
        Case{"TextAfterClosingQuote", "\"ab\"cd,e\n", {{"abcd", "e"}}},
        Case{"QuoteAfterClosingQuoteText", "\"a\"b\"c\n", {{"ab\"c"}}},
        Case{"SpaceBeforeQuote", "a, \"b\"\n", {{"a", " \"b\""}}},
        Case{"UnclosedQuoteRunsToEnd", "a,\"b\nc,d\n", {{"a", "b\nc,d\n"}}},
        Case{"LoneQuote", "\"", {{""}}}, Case{"SemicolonsAreOneColumn", "a;b;c\n", {{"a;b;c"}}},
        Case{"NulIsOrdinary", std::string("a\0b,c\n", 6), {{std::string("a\0b", 3), "c"}}},
        Case{"Utf8", "Réf,値\n", {{"Réf", "値"}}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(CsvReader, RecordLineIsWhereTheRecordStarts) {
  // Line ends of every kind count once; a quoted field spanning lines moves
  // the next record's line ahead of its record number.
  CsvReader reader("h\r\n\"a\nb\r\nc\",x\r\rd\ne");
  Record record;
  std::vector<std::pair<std::size_t, std::size_t>> seen;  // (record, line)
  while (reader.next(record)) seen.emplace_back(reader.record_count(), reader.record_line());
  EXPECT_EQ(seen, (std::vector<std::pair<std::size_t, std::size_t>>{
                      {1, 1}, {2, 2}, {3, 5}, {4, 6}, {5, 7}}));
}

TEST(CsvReader, LineEndsToLfEqualsNormalisingFirst) {
  // The line ends inside the quotes are converted too, while those outside still separate records.
  EXPECT_EQ(read_all("\"a\r\nb\rc\"\r\nd\r", {.line_ends_to_lf = true}),
            (std::vector<Record>{{"a\nb\nc"}, {"d"}}));
  // Same records as normalising the whole text, on random mixes of the
  // characters that matter.
  std::mt19937 rng(4180);
  // Lone CR and LF are separate pieces, so a CRLF can also arise where two pieces meet.
  const std::vector<std::string> pieces = {"a", ",", "\"", "\r", "\n", "\r\n", "\"\""};
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  for (int round = 0; round < 5000; ++round) {
    std::string text;
    for (int i = 0; i < 12; ++i) text += pieces[pick(rng)];
    // Both ways must agree on malformed quoting as well. The first difference stops the test and
    // prints the text.
    ASSERT_EQ(read_all(text, {.line_ends_to_lf = true}),
              read_all(unicode::normalize_newlines(text)))
        << ::testing::PrintToString(text);
  }
}

TEST(CsvReader, CountsRecordsNotLines) {
  // Five lines but four records: the quoted field spans two lines, and the blank line counts as an
  // empty record.
  CsvReader reader("h\n\"x\ny\"\n\nz\n");
  Record record;
  std::vector<std::size_t> numbers;
  while (reader.next(record)) numbers.push_back(reader.record_count());
  EXPECT_EQ(numbers, (std::vector<std::size_t>{1, 2, 3, 4}));
}

TEST(CsvReader, FieldLimitCountsCodePoints) {
  // At the limit is fine, in code points not bytes.
  std::string at_limit;
  // é takes two bytes in UTF-8, so this field is 131072 code points but 262144 bytes long; a limit
  // counted in bytes would refuse it.
  for (std::size_t i = 0; i < kFieldLimit; ++i) at_limit += "é";
  auto records = read_all(at_limit + ",x\n");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0][1], "x");

  // The limit must also hold inside a quoted field that is never closed.
  EXPECT_THROW(read_all("\"" + std::string(kFieldLimit + 1, 'a')), CsvError);
  try {
    // The field ends with the text, without a comma or line end, and one character too many must
    // still be noticed.
    read_all(std::string(kFieldLimit + 1, 'a'));
    FAIL();
  } catch (const CsvError& e) {
    EXPECT_STREQ(e.what(), "field larger than field limit (131072)");
  }
}

}  // namespace
}  // namespace murdal::csv
