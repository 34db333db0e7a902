/*
 * Converts doubles to text and text to integers, doubles and booleans, independent of the process
 * locale. Formatting takes the shortest digits that read back as the same double and lays them out
 * again in plain or exponent form. The parsers trim the same white space, require the whole
 * remaining text to match, and write their output only on success, so a caller's default survives
 * a failed parse.
 */
#include "bridge/records/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <system_error>

#include "engine/text.h"

namespace Tovana::UnityBridge::NumberText {

namespace {

// The white space the runtime's number parsing allows around a number.
bool IsNumberWhite(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string_view TrimNumberWhite(std::string_view text) {
  while (!text.empty() && IsNumberWhite(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsNumberWhite(text.back())) text.remove_suffix(1);
  return text;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string Format(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  std::string out;
  // The sign bit is tested instead of value < 0 so that negative zero keeps its sign and prints as
  // "-0".
  if (std::signbit(value)) {
    out += '-';
    value = -value;
  }
  // Shortest round-trip digits in scientific form: "d[.ddd]e[+-]xx".
  char buf[40];
  // At most 17 digits, a point and an exponent such as "e-308" come to 23 characters, well within
  // the buffer.
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  const std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  const int exponent = std::atoi(std::string(sci.substr(e + 1)).c_str());

  // Exponent form starts at 1E+15 and below 0.0001: 1e14 prints as "100000000000000", 1e15 as
  // "1E+15", 0.0001 in plain form and 0.00001 as "1E-05".
  if (exponent >= 15 || exponent < -4) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += exponent < 0 ? "E-" : "E+";
    const int magnitude = exponent < 0 ? -exponent : exponent;
    if (magnitude < 10) out += '0';
    out += std::to_string(magnitude);
    return out;
  }
  if (exponent < 0) {
    out += "0.";
    // For 0.0025 the digits are "25" and the exponent -3, so two zeros go between the point and
    // the digits.
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
    return out;
  }
  const auto integerDigits = static_cast<std::size_t>(exponent) + 1;
  // 1200 has digits "12" and four integer places, so two zeros are appended; 12.5 has digits "125"
  // and two places, so the point goes inside.
  if (digits.size() <= integerDigits) {
    out += digits;
    out.append(integerDigits - digits.size(), '0');
  } else {
    out.append(digits, 0, integerDigits);
    out += '.';
    out.append(digits, integerDigits);
  }
  return out;
}

bool ParseInteger(std::string_view text, int64_t& out) {
  text = TrimNumberWhite(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return false;
  uint64_t magnitude = 0;
  for (char c : text) {
    if (!IsDigit(c)) return false;
    const auto digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, because unsigned arithmetic would wrap silently and let a long
    // text pass as a small number.
    if (magnitude > (std::numeric_limits<uint64_t>::max() - digit) / 10) return false;
    magnitude = magnitude * 10 + digit;
  }
  // The negative side reaches one further: -9223372036854775808 is accepted, +9223372036854775808
  // is not.
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  if (magnitude > limit) return false;
  // Negated while still unsigned, since 2^63 has no positive int64 counterpart to negate.
  out = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

bool ParseDouble(std::string_view text, double& out) {
  text = TrimNumberWhite(text);
  // Compared before the sign is removed, so "-NaN" is refused.
  if (tn::text::EqualsIgnoreCaseAscii(text, "NaN")) {
    out = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  bool negative = false;
  std::string_view body = text;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  if (tn::text::EqualsIgnoreCaseAscii(body, "Infinity")) {
    out = negative ? -std::numeric_limits<double>::infinity()
                   : std::numeric_limits<double>::infinity();
    return true;
  }
  // Check the shape ourselves: from_chars would also take "inf", "nan" and hex forms.
  std::size_t i = 0;
  std::size_t mantissaDigits = 0;
  std::size_t leadingIntegerDigits = 0;  // significant digits before the point
  bool significant = false;
  while (i < body.size() && IsDigit(body[i])) {
    if (body[i] != '0') significant = true;
    if (significant) ++leadingIntegerDigits;
    ++i;
    ++mantissaDigits;
  }
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && IsDigit(body[i])) {
      ++i;
      ++mantissaDigits;
    }
  }
  // Refuses "." and "e5", while "5." and ".5" pass. A second sign, as in "+-5", stops here too.
  if (mantissaDigits == 0) return false;
  long exponent = 0;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    bool negativeExponent = false;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) {
      negativeExponent = body[i] == '-';
      ++i;
    }
    const std::size_t start = i;
    while (i < body.size() && IsDigit(body[i])) {
      // Stops growing at six digits, so an endless exponent cannot overflow; the remaining digits
      // are still consumed.
      if (exponent < 100000) exponent = exponent * 10 + (body[i] - '0');
      ++i;
    }
    if (i == start) return false;
    if (negativeExponent) exponent = -exponent;
  }
  if (i != body.size()) return false;

  double value = 0;
  const auto res =
      std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
  // from_chars leaves value unset here, so the text decides: "1e400" has one leading digit and 1 +
  // 400 is positive, giving an infinity, while "1e-400" gives zero.
  if (res.ec == std::errc::result_out_of_range) {
    // Too large reads as an infinity, too small as zero, as the runtime does.
    const bool huge = leadingIntegerDigits > 0
                          ? static_cast<long>(leadingIntegerDigits) + exponent > 0
                          : exponent > 0;
    value = huge ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (res.ec != std::errc() || res.ptr != body.data() + body.size()) {
    return false;
  }
  out = negative ? -value : value;
  return true;
}

bool ParseBool(std::string_view text, bool& out) {
  text = TrimNumberWhite(text);
  if (tn::text::EqualsIgnoreCaseAscii(text, "true")) {
    out = true;
    return true;
  }
  if (tn::text::EqualsIgnoreCaseAscii(text, "false")) {
    out = false;
    return true;
  }
  return false;
}

}  // namespace Tovana::UnityBridge::NumberText
