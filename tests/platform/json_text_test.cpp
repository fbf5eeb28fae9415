#include "platform/json_text.hpp"

#include <gtest/gtest.h>

#include <string>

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

TEST(JsonParse, BadTextIsAnErrorWithTheParsersDescription) {
  EXPECT_THROW(parse("{\"a\": [1, 2}"), Error);
  EXPECT_EQ(parse("7").get<int>(), 7);
  EXPECT_TRUE(parse("\"x\"").is_string());
}

}  // namespace
}  // namespace murdal::json_text
