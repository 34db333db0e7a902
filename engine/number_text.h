#pragma once
// Numbers and booleans as the host's runtime writes and parses them in the invariant
// culture.
//
// Writing: the shortest digits that read back as the same value, fixed or "1E+20" /
// "1E-05" form; "NaN", "Infinity", "-Infinity"; booleans "True" / "False".
//   DoubleText(2.5)   -> "2.5"      DoubleText(1e15) -> "1E+15"
//   FloatText(1e9f)   -> "1E+09"    FloatText(123456789.0f) -> "123456790"
//   FixedText(2.5, 0) -> "3"        FixedText(0.125, 2) -> "0.13"
//
// Reading: optional ASCII white space (space, tab, CR, LF, VT, FF) around an optional
// sign and ASCII digits; any other shape is Malformed.

#include <cstdint>
#include <string>
#include <string_view>

namespace tn::text {

// A double: scientific form when the decimal exponent is 15 or more, or below -4.
std::string DoubleText(double value);
// A float, with float's own shortest digits: scientific form when the point sits more
// than max(digits, 9) places right, or more than 3 places left, of the first digit.
std::string FloatText(float value);
// A fixed count of decimals, as the runtime's F0..F3 specifiers write a number: the
// value's exact binary value rounded to that many places, and only an exact tie away from
// zero. FixedText(12.25, 1) -> "12.3"; FixedText(1.005, 2) -> "1.00" (1.005 lies a little
// below its tie in binary); "NaN", "Infinity", "-Infinity". decimals is taken in 0..99.
std::string FixedText(double value, int decimals);
// "True" or "False".
std::string_view BoolText(bool value) noexcept;

enum class NumberParse { Ok, Malformed, OutOfRange };

// [white][sign]digits[white]. OutOfRange outside the 64-bit range (out is untouched).
NumberParse ParseInteger(std::string_view text, int64_t& out);
// [white][sign]digits[.digits][(e|E)[sign]digits][white], with digits on at least one side
// of the point, or "NaN", "Infinity", "-Infinity" (any case). A value beyond the type's
// range gives OutOfRange and sets out to what the runtime reads: an infinity when too
// large, a (signed) zero when too small.
NumberParse ParseDouble(std::string_view text, double& out);
NumberParse ParseFloat(std::string_view text, float& out);
// "true" or "false" in any case, with the runtime's white space (Unicode too) around it.
bool ParseBool(std::string_view text, bool& out);

}  // namespace tn::text
