/*
 * Checks the exact output of the small text helpers: JSON writing, Unicode mapping and decoding,
 * timestamps, floats, hashes, regex matches and quoted excerpts. The tests pass in literals and
 * mostly compare whole strings, so a changed space, digit or letter case fails. They share no
 * state and can run in any order.
 */
#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include "platform/clock.hpp"
#include "platform/digest.hpp"
#include "platform/json_text.hpp"
#include "platform/number_text.hpp"
#include "platform/regex.hpp"
#include "platform/repr.hpp"
#include "platform/unicode.hpp"

namespace murdal {
namespace {

TEST(JsonText, StoredForm) {
  // "b" is put in before "a", so the expected text shows that keys keep their insertion order.
  Json v = {{"b", 1},
            {"a", {{"x", Json::array()}, {"y", Json::object()}}},
            {"m", "U1\u2192R2 \u2014 \u5bfe\u8c61"}};
  EXPECT_EQ(json_text::to_text(v),
            "{\n  \"b\": 1,\n  \"a\": {\n    \"x\": [],\n    \"y\": {}\n  },\n"
            "  \"m\": \"U1\u2192R2 \u2014 \u5bfe\u8c61\"\n}");
}

TEST(JsonText, SortedAsciiForm) {
  Json v = {{"b", {1, "\u00df"}}, {"a", nullptr}, {"\u00e9", true}};
  EXPECT_EQ(json_text::to_sorted_ascii(v), R"({"a": null, "b": [1, "\u00df"], "\u00e9": true})");
  // A code point past U+FFFF needs a surrogate pair: 0x1F600 - 0x10000 is 0xF600, whose upper ten
  // bits give d83d and lower ten de00.
  EXPECT_EQ(json_text::to_sorted_ascii(Json("\U0001F600")), R"("\ud83d\ude00")");
}

TEST(Unicode, CaseMappingAndTrim) {
  struct Case {
    const char* in;
    const char* upper;
    const char* lower;
  };
  // The sharp s becomes two letters in upper case, so a mapping one code point at a time would
  // fail.
  const Case cases[] = {
      {"r1", "R1", "r1"},
      {"stra\u00dfe", "STRASSE", "stra\u00dfe"},
      {"\u00c9t\u00e9", "\u00c9T\u00c9", "\u00e9t\u00e9"},
      {"\u6545\u969c\u30e2\u30fc\u30c9", "\u6545\u969c\u30e2\u30fc\u30c9",
       "\u6545\u969c\u30e2\u30fc\u30c9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(unicode::to_upper(c.in), c.upper);
    EXPECT_EQ(unicode::to_lower(c.in), c.lower);
  }
  EXPECT_EQ(unicode::trim("\u00a0\u3000 x y\t\n\u2003"), "x y");
  EXPECT_EQ(unicode::trim("\u200bx"), "\u200bx");  // zero-width space is not White_Space
  EXPECT_EQ(unicode::trim(""), "");
  // These eight code points take 24 bytes in UTF-8, so a byte count would fail.
  EXPECT_EQ(unicode::code_point_length("\u30a2\u30af\u30b7\u30e7\u30f3\u512a\u5148\u5ea6"), 8u);
}

// The ASCII shortcut agrees with the Unicode property everywhere it answers.
TEST(Unicode, WhiteSpaceAgreesWithTheUnicodeProperty) {
  // The bound lies past U+3000, the highest code point with White_Space.
  for (char32_t cp = 0; cp < 0x3100; ++cp)
    EXPECT_EQ(unicode::is_white_space(cp),
              static_cast<bool>(u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_WHITE_SPACE)))
        << static_cast<unsigned>(cp);
}

TEST(Unicode, DecodingAndNewlines) {
  EXPECT_EQ(unicode::decode_utf8_or_latin1("\xEF\xBB\xBFRef"), "Ref");
  // One byte that is not valid UTF-8 turns the whole text to Latin-1, so even the valid pair C3 A9
  // becomes two letters.
  EXPECT_EQ(unicode::decode_utf8_or_latin1("caf\xE9 \xC3\xA9"), "caf\u00e9 \u00c3\u00a9");
  // The byte order mark goes only when the text is UTF-8; here FF forces Latin-1 and its three
  // bytes stay.
  EXPECT_EQ(unicode::decode_utf8_or_latin1("\xEF\xBB\xBF\xFF"), "\u00ef\u00bb\u00bf\u00ff");
  EXPECT_EQ(unicode::normalize_newlines("a\r\nb\rc\n"), "a\nb\nc\n");
}

TEST(Clock, TimestampForm) {
  using namespace std::chrono;
  TimePoint t = sys_days{year{2026} / 12 / 15} + hours{3} + minutes{20} + seconds{47};
  EXPECT_EQ(clock_text::format_timestamp(t), "2026-12-15T03:20:47+00:00");
  EXPECT_EQ(clock_text::format_timestamp(t + microseconds{123456}),
            "2026-12-15T03:20:47.123456+00:00");
  EXPECT_EQ(clock_text::format_timestamp(t + microseconds{50}), "2026-12-15T03:20:47.000050+00:00");
  EXPECT_EQ(clock_text::format_utc(t, "%Y%m%d-%H%M%S"), "20261215-032047");
}

TEST(NumberText, ShortestFloat) {
  // Exponent form begins below 0.0001 and at 1e16; in between, a whole number keeps its ".0".
  const std::pair<double, const char*> cases[] = {
      {2.5, "2.5"},
      {3.0, "3.0"},
      {1e-05, "1e-05"},
      {1.5e16, "1.5e+16"},
      {0.0001, "0.0001"},
      {1e16, "1e+16"},
      {9999999999999998.0, "9999999999999998.0"},
      {-0.1, "-0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {123456.789, "123456.789"},
      {0.0, "0.0"},
      {1.25e-300, "1.25e-300"},
  };
  for (const auto& [x, text] : cases) EXPECT_EQ(number_text::shortest_float(x), text);
}

TEST(Digest, Sha256AndUuid) {
  EXPECT_EQ(digest::sha256_hex("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  std::string u = digest::uuid4_hex();
  EXPECT_EQ(u.size(), 32u);
  // Without hyphens, the version digit of a UUID stands at index 12.
  EXPECT_EQ(u[12], '4');
  EXPECT_NE(u, digest::uuid4_hex());
}

TEST(Regex, UnicodeClasses) {
  regex::Regex split("[,;\\s]+");
  EXPECT_EQ(split.split("U1, R2;C3\u3000\u3000D4"),
            (std::vector<std::string>{"U1", "R2", "C3", "D4"}));
  // The accented letter is a word character, so no boundary comes before U8; \d takes the
  // Arabic-Indic digits, which makes R the second match.
  regex::Regex word("\\b([A-Z]+\\d+)\\b");
  auto all = word.find_all("U7 and \u00e9U8 x R\u0661\u0662");
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].group("U7 and \u00e9U8 x R\u0661\u0662", 1), "U7");
}

// File content quoted in a message: a bounded excerpt, cut at a character boundary.
TEST(Repr, Excerpts) {
  EXPECT_EQ(repr_excerpt("1.2.3"), "'1.2.3'");
  EXPECT_EQ(repr_excerpt(std::string(100000, 'x') + "\n", 4), "'xxxx'...");
  // The limit counts bytes: the accented letter takes bytes 3 and 4, so the cut at 3 moves back to
  // 2.
  EXPECT_EQ(repr_excerpt("ab\u00e9cd", 3), "'ab'...");  // not half of the \u00e9
  std::vector<std::string> many(50, "h");
  many[0] = std::string(500, 'y');
  std::string list = repr_list_excerpt(many, 3);
  EXPECT_EQ(list, "['" + std::string(80, 'y') + "'..., 'h', 'h', ... (47 more)]");
}

}  // namespace
}  // namespace murdal
