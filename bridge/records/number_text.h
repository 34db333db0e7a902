#pragma once
// Numbers and booleans as the host's runtime writes and parses them in the invariant
// culture: the shortest text that reads back as the same double ("5", "2.5", "1E+20",
// "1E-05"), integers with optional surrounding white space and sign, booleans as
// "true"/"false" in any case.

#include <cstdint>
#include <string>
#include <string_view>

namespace Tovana::UnityBridge::NumberText {

std::string Format(double value);
// Optional white space, an optional sign, ASCII digits, optional white space. False for
// anything else, and for values outside the 64-bit range.
bool ParseInteger(std::string_view text, int64_t& out);
// Optional white space and sign, digits with an optional fraction and exponent, or
// "NaN", "Infinity", "-Infinity" (any case). A value beyond the double range reads as an
// infinity, one too small as zero.
bool ParseDouble(std::string_view text, double& out);
// "true" or "false" in any case, surrounded by optional white space.
bool ParseBool(std::string_view text, bool& out);

}  // namespace Tovana::UnityBridge::NumberText
