#include "platform/json_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "platform/error.hpp"

namespace murdal::json_text {
namespace {

// Objects past the size where keys get an index keep their order, and a
// repeated key keeps its first place with the last value, at every size.
TEST(JsonParse, KeepsKeyOrderAndRepeatedKeysInSmallAndLargeObjects) {
  for (int n : {3, 40}) {
    std::string text = "{";
    for (int i = n; i > 0; --i)
      text += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ", ";
    text += "\"k" + std::to_string(n) + "\": [1, {\"z\": null, \"a\": true}]}";
    const Json value = parse(text);
    ASSERT_EQ(value.size(), static_cast<std::size_t>(n));
    EXPECT_EQ(value.begin().key(), "k" + std::to_string(n));
    EXPECT_EQ(value.at("k" + std::to_string(n)).dump(), R"([1,{"z":null,"a":true}])");
    EXPECT_EQ((--value.end()).key(), "k1");
    EXPECT_EQ(value.dump(), Json::parse(text).dump());
  }
}

// A streamed array's elements, and the document without it, are what parse
// gives: whatever the array holds, where the key stands, however often it
// comes, and whether its value is an array at all.
TEST(JsonParse, StreamingHandsOverTheTopLevelArrayAndKeepsTheRest) {
  std::string many_keys = "{";
  for (int i = 0; i < 20; ++i)
    many_keys += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ", ";
  const std::string documents[] = {
      R"({"a": 1, "v": [1, {"x": [2, {"y": 3}], "z": null}, "s", [4, [5]], {}], "b": {"v": [9]}})",
      R"({"v": []})",
      R"({"v": "no list"})",
      R"({"v": {"x": 1}})",
      R"({"v": [1], "a": 2, "v": [2, 3]})",
      R"({"a": 1, "v": 5, "b": 2, "v": [7]})",
      R"({"v": [7], "v": 5})",
      R"({"a": {"v": [1]}})",
      R"([{"v": [1]}, 2])",
      many_keys + R"("v": [1, 2], "k3": "again", "v": [3]})",
  };
  for (const std::string& text : documents) {
    Json elements = Json::array();
    const ArraySink sink{[&] { elements = Json::array(); },
                         [&](Json&& e) { elements.push_back(std::move(e)); }};
    const Json rest = parse_streaming(text, "v", sink);
    Json whole = parse(text);
    if (whole.is_object() && whole.contains("v") && whole["v"].is_array()) {
      EXPECT_EQ(elements.dump(), whole["v"].dump()) << text;
      whole.erase("v");
    }
    EXPECT_EQ(rest.dump(), whole.dump()) << text;
  }
}

// A streamed object's members (the last value of a repeated key in its first
// place) and the document without it are what parse gives, in the same cases.
TEST(JsonParse, StreamingHandsOverTheTopLevelObjectAndKeepsTheRest) {
  const std::string documents[] = {
      R"({"a": 1, "v": {"r1": {"x": [1, {"y": 2}]}, "r2": 3, "r3": [4, {}]}, "b": {"v": {}}})",
      R"({"v": {}})",
      R"({"v": "no object"})",
      R"({"v": [1, 2]})",
      R"({"v": {"r": 1, "s": 2, "r": {"t": 3}}})",
      R"({"v": {"r": 1}, "a": 2, "v": {"s": 2}})",
      R"({"a": 1, "v": 5, "b": 2, "v": {"r": 7}})",
      R"({"v": {"r": 7}, "v": 5})",
      R"({"a": {"v": {"r": 1}}})",
      R"([{"v": {"r": 1}}, 2])",
  };
  for (const std::string& text : documents) {
    Json members = Json::object();
    const MemberSink sink{[&] { members = Json::object(); },
                          [&](std::string&& k, Json&& v) { members[k] = std::move(v); }};
    const Json rest = parse_streaming(text, "v", sink);
    Json whole = parse(text);
    if (whole.is_object() && whole.contains("v") && whole["v"].is_object()) {
      EXPECT_EQ(members.dump(), whole["v"].dump()) << text;
      whole.erase("v");
    }
    EXPECT_EQ(rest.dump(), whole.dump()) << text;
  }
  const MemberSink ignore{[] {}, [](std::string&&, Json&&) {}};
  EXPECT_THROW(parse_streaming(R"({"v": {"r": [1, }})", "v", ignore), Error);
}

// Members read past come back null wherever they stand; their names inside
// strings, escaped quotes and backslashes before a closing quote fool nothing.
TEST(JsonParse, ParseWithoutReadsPastTheNamedMembers) {
  const std::string documents[] = {
      R"({"a": 1, "skip": [1, {"x": "]"}, "}"], "b": {"skip": {"y": [2]}, "c": 3}})",
      R"({"s": "\"skip\": [1]", "skip" :  7 , "t": "\\", "skip":"q\"]"})",
      R"({"list": [{"skip": null}, {"skip": true, "k": "skip"}], "n": -1.5e3})",
      R"({"a": "no members named so here"})",
      R"({"skip": {"skip": [1]}, "other": [{"drop": "x"}]})",
      R"({"sk\u0069p": [1], "dr\"op": 2})",
  };
  std::function<void(Json&)> nulled = [&](Json& v) {
    if (v.is_array())
      for (Json& e : v) nulled(e);
    if (!v.is_object()) return;
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (it.key() == "skip" || it.key() == "drop")
        *it = nullptr;
      else
        nulled(*it);
    }
  };
  for (const std::string& text : documents) {
    Json expected = parse(text);
    nulled(expected);
    EXPECT_EQ(parse_without(text, {"skip", "drop"}).dump(), expected.dump()) << text;
  }
  EXPECT_THROW(parse_without(R"({"skip": [1, 2)", {"skip"}), Error);
}

TEST(JsonParse, BadTextIsAnErrorWithTheParsersDescription) {
  EXPECT_THROW(parse("{\"a\": [1, 2}"), Error);
  EXPECT_EQ(parse("7").get<int>(), 7);
  EXPECT_TRUE(parse("\"x\"").is_string());
}

// The writer is the library's dump byte for byte: every value kind, text the
// library must decode (invalid UTF-8, non-ASCII under ASCII escaping, DEL,
// surrogate and overlong forms) and nesting, in every style.
TEST(JsonDump, WritesWhatTheLibraryWrites) {
  const std::vector<std::string> texts = {"",
                                          "plain",
                                          "q\"b\\s/",
                                          std::string("\x00\x01\b\t\n\f\r\x1f", 9),
                                          "\x7f",
                                          "caf\xc3\xa9 \xe6\x95\x85\xe9\x9a\x9c \xf0\x9f\x94\xa7",
                                          "\xc3",
                                          "\xc0\xaf",
                                          "\xed\xa0\x80",
                                          "\xf4\x90\x80\x80",
                                          "a\xff"
                                          "b",
                                          "\xe2\x82"};
  Json values = Json::array();
  for (const auto& t : texts) values.push_back(Json{{t, t}});
  values.push_back(Json{{"n", -42},
                        {"u", 18446744073709551615ull},
                        {"f", 0.1},
                        {"g", 1e300},
                        {"whole", 2.0},
                        {"nan", std::nan("")},
                        {"t", true},
                        {"z", nullptr}});
  values.push_back(Json{{"a", Json::array()},
                        {"o", Json::object()},
                        {"deep", {{"x", {1, {2, Json::array({Json::object()})}}}}}});
  values.push_back(Json::binary({1, 2, 3}, 7));
  const Json all = {{"list", values}, {"bin", Json::binary({4})}};
  for (const Json& v : {all, Json("top"), Json(3), Json::array(), Json::object()})
    for (int indent : {-1, 0, 2, 4})
      for (bool ascii : {false, true}) {
        SCOPED_TRACE(v.dump(-1, ' ', true, Json::error_handler_t::replace));
        EXPECT_EQ(dump(v, indent, ascii),
                  v.dump(indent, ' ', ascii, Json::error_handler_t::replace));
        EXPECT_EQ(dump(v, indent, ascii, Json::error_handler_t::ignore),
                  v.dump(indent, ' ', ascii, Json::error_handler_t::ignore));
      }
  EXPECT_THROW(dump(Json("a\xff"), 2, false, Json::error_handler_t::strict), Json::type_error);
  EXPECT_EQ(to_text(all), all.dump(2, ' ', false, Json::error_handler_t::replace));
  // In pieces, a large value comes out the same.
  Json big = Json::array();
  for (int i = 0; i < 5000; ++i) big.push_back(all);
  std::string pieces;
  std::size_t count = 0;
  write_text(big, [&](std::string_view piece) { pieces += piece, ++count; });
  EXPECT_EQ(pieces, to_text(big));
  EXPECT_GT(count, 1u);
}

// Random byte strings, mostly in the ranges where UTF-8 forms go wrong.
TEST(JsonDump, RandomTextIsWrittenAsTheLibraryWritesIt) {
  std::mt19937 random(20261215);
  const unsigned char bytes[] = {'a',  '"',  '\\', 0x01, 0x7f, 0x80, 0x9f, 0xa0, 0xbf,
                                 0xc2, 0xdf, 0xe0, 0xed, 0xef, 0xf0, 0xf4, 0xf5, 0xff};
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    for (std::size_t n = random() % 8; n > 0; --n)
      text += static_cast<char>(bytes[random() % sizeof bytes]);
    const Json v = {{text, Json::array({text})}};
    for (bool ascii : {false, true})
      ASSERT_EQ(dump(v, 2, ascii), v.dump(2, ' ', ascii, Json::error_handler_t::replace))
          << Json(text).dump(-1, ' ', true, Json::error_handler_t::replace);
  }
}

}  // namespace
}  // namespace murdal::json_text
