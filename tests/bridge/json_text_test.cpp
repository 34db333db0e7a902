/*
 * Feeds small JSON documents to the bridge's scalar readers and compares what comes back. The text
 * reader returns an optional string and throws for objects and arrays, while the integer reader
 * returns an outcome and writes its number through a reference. The tables put ordinary values
 * beside the edges of rounding and range, so a change in either reader shows up with the input
 * that caused it.
 */
#include <gtest/gtest.h>

#include <cstdint>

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
  // Null has no text at all rather than the word "null", and containers are an error instead of
  // being serialized.
  EXPECT_FALSE(ReadJsonText(json::value(nullptr)).has_value());
  EXPECT_THROW(ReadJsonText(json::parse("{}")), JsonTextError);
  EXPECT_THROW(ReadJsonText(json::parse("[1]")), JsonTextError);
}

// The one integer reading behind record fields and the launch's parameter lookups; each
// caller maps the outcome to its own failure.
TEST(JsonTextTest, IntegersReadAsTheRuntimeConvertsThem) {
  struct Case {
    const char* input;
    JsonIntegerRead expected;
    int32_t value;
  };
  // Fractions are rounded before the range is checked: 2147483647.4 becomes 2147483647 and fits,
  // while 2147483647.5 goes to the even 2147483648 and is out of range.
  const Case cases[] = {
      {"5", JsonIntegerRead::Value, 5},
      {"-2147483648", JsonIntegerRead::Value, INT32_MIN},
      {"2.5", JsonIntegerRead::Value, 2},  // halves to the even neighbour
      {"3.5", JsonIntegerRead::Value, 4},
      {"-2.5", JsonIntegerRead::Value, -2},
      {"2147483647.4", JsonIntegerRead::Value, INT32_MAX},
      {"true", JsonIntegerRead::Value, 1},
      {"false", JsonIntegerRead::Value, 0},
      {R"(" 12\t")", JsonIntegerRead::Value, 12},
      {"null", JsonIntegerRead::Absent, 0},
      {R"("")", JsonIntegerRead::Absent, 0},
      {R"("12a")", JsonIntegerRead::Malformed, 0},
      {R"(" ")", JsonIntegerRead::Malformed, 0},
      {R"("\u00a012")", JsonIntegerRead::Malformed, 0},  // no-break space is no white space here
      {"{}", JsonIntegerRead::Malformed, 0},
      {"[1]", JsonIntegerRead::Malformed, 0},
      {"2147483648", JsonIntegerRead::OutOfRange, 0},
      {"2147483647.5", JsonIntegerRead::OutOfRange, 0},
      {"-1e300", JsonIntegerRead::OutOfRange, 0},
      {"18446744073709551615", JsonIntegerRead::OutOfRange, 0},
      {R"("2147483648")", JsonIntegerRead::OutOfRange, 0},
      {R"("99999999999999999999")", JsonIntegerRead::OutOfRange, 0},
  };
  for (const Case& c : cases) {
    // No case expects -77, so a reader that writes to its output without returning Value is
    // caught.
    int32_t out = -77;
    EXPECT_EQ(ReadJsonInteger(json::parse(c.input), out), c.expected) << c.input;
    EXPECT_EQ(out, c.expected == JsonIntegerRead::Value ? c.value : -77) << c.input;
  }
  // The same reading at 64 bits: the largest value fits exactly, and one more is out of range.
  int64_t wide = 0;
  EXPECT_EQ(ReadJsonInteger(json::parse("9223372036854775807"), wide), JsonIntegerRead::Value);
  EXPECT_EQ(wide, INT64_MAX);
  EXPECT_EQ(ReadJsonInteger(json::parse("9223372036854775808"), wide), JsonIntegerRead::OutOfRange);
  EXPECT_EQ(ReadJsonInteger(json::parse("9223372036854775807.0"), wide),
            JsonIntegerRead::OutOfRange);  // the double is 2^63
}

}  // namespace
}  // namespace Tovana::UnityBridge
