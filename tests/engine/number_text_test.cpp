/*
 * Pins how numbers and booleans are written as text and read back. Each test walks a table of
 * values and expected results. The number parsers return a status and store the value through a
 * reference, which the tests preset to -1, a value no table expects, to see whether it was
 * written. Malformed text leaves it alone in all three; out-of-range text leaves an integer alone
 * too, but stores a signed infinity or zero for a double or float.
 */
#include "engine/number_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tn::text {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr float kInfF = std::numeric_limits<float>::infinity();

// Plain digits run from 0.0001 up to below 1e15; outside that range the text takes an exponent
// with a sign and at least two digits. So 123456789012345 stays plain, 1e15 becomes "1E+15" and
// 1e-5 becomes "1E-05". Negative zero keeps its sign.
TEST(NumberText, DoublesWriteLikeTheInvariantCulture) {
  const std::pair<double, const char*> cases[] = {
      {5, "5"},
      {2.5, "2.5"},
      {-0.5, "-0.5"},
      {0.1, "0.1"},
      {100000, "100000"},
      {1e14, "100000000000000"},
      {123456789012345, "123456789012345"},
      {1e15, "1E+15"},
      {1234567890123456, "1.234567890123456E+15"},
      {1e20, "1E+20"},
      {1.5e20, "1.5E+20"},
      {1.2345678901234568e20, "1.2345678901234568E+20"},
      {0.0001, "0.0001"},
      {1e-5, "1E-05"},
      {1.5e-7, "1.5E-07"},
      {1e-300, "1E-300"},
      {123456.789, "123456.789"},
      {0.0, "0"},
      {-0.0, "-0"},
      {kInf, "Infinity"},
      {-kInf, "-Infinity"},
      {std::nan(""), "NaN"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(DoubleText(value), text) << text;
}

// The exact binary value is rounded; only exact ties go away from zero.
TEST(NumberText, FixedDecimalsRoundTheExactValueAndTiesAwayFromZero) {
  // A tie needs a value that binary holds exactly: 0.125 is 2^-3, halfway between 0.12 and 0.13,
  // and goes to 0.13. The double nearest 9.95 lies slightly below it, so one decimal gives 9.9. A
  // negative value that rounds to zero keeps its minus sign, as -0.001 does in "-0.00".
  const struct {
    double value;
    int decimals;
    const char* text;
  } cases[] = {
      {12.25, 1, "12.3"},  // a tie: away from zero, not to even
      {-12.25, 1, "-12.3"},
      {0.125, 2, "0.13"},
      {2.5, 0, "3"},
      {0.5, 0, "1"},
      {-0.5, 0, "-1"},
      {9.5, 0, "10"},  // the carry adds a digit
      {-99.5, 0, "-100"},
      {99.875, 2, "99.88"},
      {1.005, 2, "1.00"},  // below its tie in binary
      {0.045, 2, "0.04"},
      {2.675, 2, "2.67"},
      {9.95, 1, "9.9"},
      {0.05, 1, "0.1"},  // above its tie in binary
      {0.3, 2, "0.30"},
      {123.4567, 3, "123.457"},
      {16.6667, 1, "16.7"},
      {7, 0, "7"},
      {4503599627370495.5, 0, "4503599627370496"},
      {1e20, 2, "100000000000000000000.00"},
      {0.00048828125, 3, "0.000"},  // 2^-11: exact, below the tie 0.0005
      {-0.001, 2, "-0.00"},
      {0.0, 2, "0.00"},
      {kInf, 1, "Infinity"},
      {-kInf, 1, "-Infinity"},
      {std::nan(""), 2, "NaN"},
  };
  for (const auto& c : cases) EXPECT_EQ(FixedText(c.value, c.decimals), c.text) << c.text;
  // A float's progress keeps its own binary value: 0.125f is a tie, 0.876f is not.
  EXPECT_EQ(FixedText(0.125f, 2), "0.13");
  EXPECT_EQ(FixedText(0.876f, 2), "0.88");
}

// Floats go over to an exponent at 1e9, far earlier than doubles. 123456789.0f is stored as
// 123456792, but its shortest distinguishing digits are 12345679, so the text is filled up with a
// zero to "123456790".
TEST(NumberText, FloatsWriteWithFloatDigitsAndTheirOwnSwitchPoints) {
  const std::pair<float, const char*> cases[] = {
      {0.0f, "0"},
      {-0.0f, "-0"},
      {1.5f, "1.5"},
      {0.1f, "0.1"},  // float's shortest digits, not the double's 0.10000000149011612
      {100.0f, "100"},
      {123456789.0f, "123456790"},
      {1e9f, "1E+09"},
      {1.5e9f, "1.5E+09"},
      {0.0001f, "0.0001"},
      {0.00001f, "1E-05"},
      {1e20f, "1E+20"},
      {1e15f, "1E+15"},
      {-2.25f, "-2.25"},
      {16.016666f, "16.016666"},
      {kInfF, "Infinity"},
      {-kInfF, "-Infinity"},
      {std::nanf(""), "NaN"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(FloatText(value), text) << text;
}

TEST(NumberText, BooleansWriteCapitalised) {
  EXPECT_EQ(BoolText(true), "True");
  EXPECT_EQ(BoolText(false), "False");
}

TEST(NumberText, ParsesIntegersTellingOverflowFromBadShape) {
  struct Case {
    const char* text;
    NumberParse status;
    int64_t value;
  };
  // Shape is judged over the whole text before range: twenty nines are OutOfRange, but the same
  // digits followed by x are Malformed. The negative limit reaches one further than the positive,
  // so its digits cannot first be read as a positive int64_t and then negated.
  const Case cases[] = {
      {"7", NumberParse::Ok, 7},
      {" \t+7\n", NumberParse::Ok, 7},
      {"-9223372036854775808", NumberParse::Ok, INT64_MIN},
      {"9223372036854775807", NumberParse::Ok, INT64_MAX},
      {"9223372036854775808", NumberParse::OutOfRange, 0},
      {"-9223372036854775809", NumberParse::OutOfRange, 0},
      {"99999999999999999999", NumberParse::OutOfRange, 0},
      {"99999999999999999999x", NumberParse::Malformed, 0},
      {"1.0", NumberParse::Malformed, 0},
      {"", NumberParse::Malformed, 0},
      {" ", NumberParse::Malformed, 0},
      {"-", NumberParse::Malformed, 0},
      {"+-3", NumberParse::Malformed, 0},
      {"- 1", NumberParse::Malformed, 0},
      {"3 4", NumberParse::Malformed, 0},
      {"1e3", NumberParse::Malformed, 0},
      {"0x10", NumberParse::Malformed, 0},
      {"\xD9\xA3", NumberParse::Malformed, 0},  // an Arabic-Indic digit
      {"\xC2\xA0"
       "5",
       NumberParse::Malformed, 0},  // no-break space is not number space
  };
  for (const Case& c : cases) {
    int64_t v = -1;
    EXPECT_EQ(ParseInteger(c.text, v), c.status) << c.text;
    // Anything but Ok must leave the preset -1, overflow included.
    EXPECT_EQ(v, c.status == NumberParse::Ok ? c.value : -1) << c.text;
  }
}

TEST(NumberText, ParsesDoublesAndSaturatesOutOfRange) {
  struct Case {
    const char* text;
    NumberParse status;
    double value;
  };
  // Range depends on digits and exponent together: "0.001e312" is 1e309, above the largest double,
  // although its digits alone are below one, and "1000e-403" is 1e-400, which falls to zero
  // although its digits are large.
  const Case cases[] = {
      {" 1.5 ", NumberParse::Ok, 1.5},
      {"+2", NumberParse::Ok, 2},
      {"-3e2", NumberParse::Ok, -300},
      {".5", NumberParse::Ok, 0.5},
      {"5.", NumberParse::Ok, 5},
      {"1E-2", NumberParse::Ok, 0.01},
      {"Infinity", NumberParse::Ok, kInf},
      {"-infinity", NumberParse::Ok, -kInf},
      {"1e400", NumberParse::OutOfRange, kInf},
      {"-1e400", NumberParse::OutOfRange, -kInf},
      {"0.001e312", NumberParse::OutOfRange, kInf},
      {"1e-400", NumberParse::OutOfRange, 0},
      {"1000e-403", NumberParse::OutOfRange, 0},
      {"abc", NumberParse::Malformed, 0},
      {"0x10", NumberParse::Malformed, 0},
      {"inf", NumberParse::Malformed, 0},
      {"nan", NumberParse::Ok, 0},  // checked as NaN below
      {"1,000", NumberParse::Malformed, 0},
      {"", NumberParse::Malformed, 0},
      {".", NumberParse::Malformed, 0},
      {"1e", NumberParse::Malformed, 0},
      {"e5", NumberParse::Malformed, 0},
      {"1.5f", NumberParse::Malformed, 0},
  };
  for (const Case& c : cases) {
    double v = -1;
    EXPECT_EQ(ParseDouble(c.text, v), c.status) << c.text;
    // NaN is unequal even to itself, so it needs its own check.
    if (std::string_view(c.text) == "nan") {
      EXPECT_TRUE(std::isnan(v));
    } else {
      EXPECT_EQ(v, c.status == NumberParse::Malformed ? -1 : c.value) << c.text;
    }
  }
  // Zero and negative zero compare equal, so the table could not show a lost sign; signbit can.
  double negativeZero = 1;
  EXPECT_EQ(ParseDouble("-1e-400", negativeZero), NumberParse::OutOfRange);
  EXPECT_TRUE(negativeZero == 0 && std::signbit(negativeZero));
}

TEST(NumberText, ParsesFloatsInFloatRangeAndRounding) {
  struct Case {
    const char* text;
    NumberParse status;
    float value;
  };
  // The long case lies just above halfway between 1 and the next float, 1 + 2^-23. Its nearest
  // double is exactly the halfway point, which would then round to even and give 1, so the
  // expected upper neighbour shows that no double came between. 1e39 fits a double but not a
  // float, and 1e-50 is below the smallest float above zero.
  const Case cases[] = {
      {"2.5", NumberParse::Ok, 2.5f},
      {" -0.1 ", NumberParse::Ok, -0.1f},
      // Rounded once, straight to float: through a double it would round up twice.
      {"1.00000005960464477550", NumberParse::Ok, 1.00000011920928955078125f},
      {"3.4e38", NumberParse::Ok, 3.4e38f},
      {"1e39", NumberParse::OutOfRange, kInfF},
      {"-1e39", NumberParse::OutOfRange, -kInfF},
      {"1e-50", NumberParse::OutOfRange, 0.0f},
      {"x1", NumberParse::Malformed, 0},
  };
  for (const Case& c : cases) {
    float v = -1;
    EXPECT_EQ(ParseFloat(c.text, v), c.status) << c.text;
    EXPECT_EQ(v, c.status == NumberParse::Malformed ? -1.0f : c.value) << c.text;
  }
}

TEST(NumberText, ParsesBooleansIgnoringCaseAndWhiteSpace) {
  struct Case {
    const char* text;
    bool ok;
    bool value;
  };
  // A no-break space around a boolean is skipped, whereas ParseInteger rejects one before a
  // number. Space inside the word still fails.
  const Case cases[] = {
      {" TRUE ", true, true},  {"fAlSe", true, false}, {"\xC2\xA0true\t", true, true},
      {"1", false, false},     {"", false, false},     {"truex", false, false},
      {"tru e", false, false},
  };
  for (const Case& c : cases) {
    // Starting from the opposite value catches a parse that reports success without storing its
    // result; after a failure the value is not checked.
    bool v = !c.value;
    EXPECT_EQ(ParseBool(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

}  // namespace
}  // namespace tn::text
