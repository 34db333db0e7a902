/*
 * Checks how ReadJsonText turns a JSON scalar into text: numbers and booleans take the invariant
 * form, so 3.0 becomes 3 and true becomes True.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "bridge/json_text.h"

namespace Tovana::UnityBridge {
namespace {

namespace json = boost::json;

TEST(JsonTextTest, ScalarsReadInTheirInvariantTextForm) {
  const std::pair<const char*, const char*> cases[] = {
      {R"("text")", "text"}, {"5", "5"},
      {"-7", "-7"},          {"2.5", "2.5"},
      {"3.0", "3"},          {"1e20", "1E+20"},
      {"1e-5", "1E-05"},     {"true", "True"},
      {"false", "False"},    {"18446744073709551615", "18446744073709551615"},
  };
  for (const auto& [input, expected] : cases) {
    const std::optional<std::string> text = ReadJsonText(json::parse(input));
    ASSERT_TRUE(text.has_value()) << input;
    EXPECT_EQ(*text, expected) << input;
  }
  // A JSON null gives an empty optional rather than an empty text, while objects and arrays throw.
  EXPECT_FALSE(ReadJsonText(json::value(nullptr)).has_value());
  EXPECT_THROW(ReadJsonText(json::parse("{}")), JsonTextError);
  EXPECT_THROW(ReadJsonText(json::parse("[1]")), JsonTextError);
}

}  // namespace
}  // namespace Tovana::UnityBridge
