/*
 * Checks the text forms of numbers and booleans. Format turns a double into text; the Parse
 * functions report success through their return value and hand the value back through the second
 * argument. Surrounding blanks are accepted, while anything left over after the value makes the
 * whole text fail.
 */
#include "bridge/records/number_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace Tovana::UnityBridge::NumberText {
namespace {

// Plain digits reach up to 1e14 and down to 0.0001. At 1e15 and 1e-5 the form changes to an
// exponent with a sign and at least two digits, as in 1E-05. Negative zero keeps its sign.
TEST(NumberText, FormatsLikeTheInvariantCulture) {
  const std::pair<double, const char*> cases[] = {
      {5, "5"},
      {2.5, "2.5"},
      {-0.5, "-0.5"},
      {0.1, "0.1"},
      {100000, "100000"},
      {1e14, "100000000000000"},
      {1e15, "1E+15"},
      {1e20, "1E+20"},
      {1.5e20, "1.5E+20"},
      {0.0001, "0.0001"},
      {1e-5, "1E-05"},
      {1.5e-7, "1.5E-07"},
      {1e-300, "1E-300"},
      {123456.789, "123456.789"},
      {0.0, "0"},
      {-0.0, "-0"},
      {std::numeric_limits<double>::infinity(), "Infinity"},
      {std::nan(""), "NaN"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(Format(value), text) << text;
}

TEST(NumberText, ParsesIntegers) {
  struct Case {
    const char* text;
    bool ok;
    int64_t value;
  };
  // Both 64-bit limits can be read, and 9223372036854775808, one past the upper limit, is refused
  // rather than wrapped.
  const Case cases[] = {
      {"7", true, 7},
      {" \t+7\n", true, 7},
      {"-9223372036854775808", true, INT64_MIN},
      {"9223372036854775807", true, INT64_MAX},
      {"9223372036854775808", false, 0},
      {"99999999999999999999", false, 0},
      {"1.0", false, 0},
      {"", false, 0},
      {"-", false, 0},
      {"- 1", false, 0},
      {"1e3", false, 0},
      {"0x10", false, 0},
      {"\xD9\xA3", false, 0},
  };
  for (const Case& c : cases) {
    int64_t v = 0;
    EXPECT_EQ(ParseInteger(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

TEST(NumberText, ParsesDoubles) {
  struct Case {
    const char* text;
    bool ok;
    double value;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // Unlike integers, doubles out of range are accepted: 1e400 becomes infinity and 1e-400 becomes
  // 0.
  const Case cases[] = {
      {" 1.5 ", true, 1.5},    {"+2", true, 2},           {"-3e2", true, -300},
      {".5", true, 0.5},       {"5.", true, 5},           {"1E-2", true, 0.01},
      {"1e400", true, inf},    {"-1e400", true, -inf},    {"1e-400", true, 0},
      {"Infinity", true, inf}, {"-infinity", true, -inf}, {"abc", false, 0},
      {"0x10", false, 0},      {"inf", false, 0},         {"1,000", false, 0},
      {"", false, 0},          {".", false, 0},           {"1e", false, 0},
      {"e5", false, 0},        {"1.5f", false, 0},
  };
  for (const Case& c : cases) {
    // No row expects -1, so a parse that reports success without storing a value would show.
    double v = -1;
    EXPECT_EQ(ParseDouble(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
  // Kept apart from the table because NaN compares unequal to itself, so EXPECT_EQ could not
  // confirm it.
  double nan = 0;
  EXPECT_TRUE(ParseDouble("NaN", nan));
  EXPECT_TRUE(std::isnan(nan));
}

TEST(NumberText, ParsesBooleansIgnoringCase) {
  bool v = false;
  EXPECT_TRUE(ParseBool(" TRUE ", v));
  EXPECT_TRUE(v);
  EXPECT_TRUE(ParseBool("fAlSe", v));
  EXPECT_FALSE(v);
  EXPECT_FALSE(ParseBool("1", v));
  EXPECT_FALSE(ParseBool("", v));
  EXPECT_FALSE(ParseBool("truex", v));
}

}  // namespace
}  // namespace Tovana::UnityBridge::NumberText
