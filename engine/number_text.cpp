#include "engine/number_text.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <system_error>

#include "engine/text.h"

namespace tn::text {

namespace {

// Shortest round-trip digits of a finite value, without sign or point, and the decimal
// exponent of the first digit ("1.25e+03" gives "125" and 3).
struct Decimal {
  bool negative = false;
  std::string digits;
  int exponent = 0;
};

// Prints in scientific form and takes the result apart: 1250.0 prints as "1.25e+03", giving digits
// "125" and exponent 3, and zero gives "0" and 0. T stays float for a float, so the digits are the
// shortest for that type and not for the widened double.
template <typename T>
Decimal ShortestDecimal(T value) {
  Decimal d;
  d.negative = std::signbit(value);
  char buf[48];
  const auto res =
      std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  const std::size_t e = sci.find('e');
  for (char c : sci.substr(0, e)) {
    if (c != '.') d.digits += c;
  }
  int exponent = 0;
  // from_chars accepts a minus but not a plus, so a plus is stepped over.
  const std::size_t expStart = e + 1 + (sci[e + 1] == '+' ? 1 : 0);
  std::from_chars(sci.data() + expStart, sci.data() + sci.size(), exponent);
  d.exponent = exponent;
  return d;
}

// Expects at least one digit. With digits "125", exponent 3 gives "1250", exponent 1 gives "12.5",
// exponent -2 gives "0.0125", and the scientific form with exponent 20 gives "1.25E+20".
std::string Layout(const Decimal& d, bool scientific) {
  std::string out;
  if (d.negative) out += '-';
  const std::string& digits = d.digits;
  if (scientific) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += d.exponent < 0 ? "E-" : "E+";
    const int magnitude = d.exponent < 0 ? -d.exponent : d.exponent;
    if (magnitude < 10) out += '0';
    out += std::to_string(magnitude);
    return out;
  }
  if (d.exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-d.exponent - 1), '0');
    out += digits;
    return out;
  }
  const auto integerDigits = static_cast<std::size_t>(d.exponent) + 1;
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

template <typename T>
const char* NonFiniteText(T value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  return nullptr;
}

// The white space the runtime's number parsing allows around a number.
bool IsNumberWhite(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string_view TrimNumberWhite(std::string_view text) {
  while (!text.empty() && IsNumberWhite(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsNumberWhite(text.back())) text.remove_suffix(1);
  return text;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Removes one leading sign; true when it was '-'.
bool TakeSign(std::string_view& text) {
  if (text.empty() || (text.front() != '+' && text.front() != '-')) return false;
  const bool negative = text.front() == '-';
  text.remove_prefix(1);
  return negative;
}

// True when body is digits[.digits][(e|E)[sign]digits] with a digit in the mantissa. We
// check the shape ourselves: from_chars would also take "inf", "nan" and more.
bool IsRealShape(std::string_view body) {
  std::size_t i = 0;
  std::size_t mantissaDigits = 0;
  while (i < body.size() && IsDigit(body[i])) ++i, ++mantissaDigits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && IsDigit(body[i])) ++i, ++mantissaDigits;
  }
  // Digits on either side of the point count, so "5." and ".5" pass but "." and "e5" do not.
  if (mantissaDigits == 0) return false;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    const std::size_t start = i;
    while (i < body.size() && IsDigit(body[i])) ++i;
    if (i == start) return false;
  }
  return i == body.size();
}

// Whether a well-formed real text that from_chars found out of range is too large rather
// than too small: its first significant digit stands at a decimal place of 1 or more.
bool IsHuge(std::string_view body) {
  std::size_t i = 0;
  long place = -1;  // decimal place of the first significant digit, counted from the point
  bool seen = false;
  for (; i < body.size() && IsDigit(body[i]); ++i) {
    seen = seen || body[i] != '0';
    if (seen) ++place;
  }
  if (i < body.size() && body[i] == '.') {
    if (!seen) place = 0;
    // Each digit up to and including the first nonzero one moves one place down: "0.001" ends at
    // -3, and with "e400" after it the sum 397 means too large.
    for (++i; !seen && i < body.size() && IsDigit(body[i]); ++i) {
      seen = body[i] != '0';
      --place;
    }
    while (i < body.size() && IsDigit(body[i])) ++i;
  }
  long exponent = 0;
  if (i < body.size()) {  // the shape is checked: this is the exponent
    ++i;
    const bool negative = body[i] == '-';
    if (body[i] == '+' || body[i] == '-') ++i;
    for (; i < body.size(); ++i) {
      // Stops growing at 999999 or below, so an exponent of any length cannot overflow.
      if (exponent < 100000) exponent = exponent * 10 + (body[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  return place + exponent >= 0;
}

template <typename T>
NumberParse ParseReal(std::string_view text, T& out) {
  using Limits = std::numeric_limits<T>;
  text = TrimNumberWhite(text);
  if (EqualsIgnoreCaseAscii(text, "NaN")) {
    out = Limits::quiet_NaN();
    return NumberParse::Ok;
  }
  std::string_view body = text;
  const bool negative = TakeSign(body);
  if (EqualsIgnoreCaseAscii(body, "Infinity")) {
    out = negative ? -Limits::infinity() : Limits::infinity();
    return NumberParse::Ok;
  }
  if (!IsRealShape(body)) return NumberParse::Malformed;
  T value = 0;
  const auto res =
      std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
  NumberParse status = NumberParse::Ok;
  if (res.ec == std::errc::result_out_of_range) {
    // from_chars leaves value unchanged when out of range, so the side is worked out from the
    // text. The sign is applied below: "-1e400" gives -Infinity and "-1e-400" gives -0.0.
    value = IsHuge(body) ? Limits::infinity() : T(0);
    status = NumberParse::OutOfRange;
  } else if (res.ec != std::errc() || res.ptr != body.data() + body.size()) {
    return NumberParse::Malformed;
  }
  out = negative ? -value : value;
  return status;
}

}  // namespace

std::string DoubleText(double value) {
  if (const char* text = NonFiniteText(value)) return text;
  const Decimal d = ShortestDecimal(value);
  // Exponent -4 is still fixed: 0.0001 gives "0.0001", while 0.00001 gives "1E-05".
  return Layout(d, d.exponent >= 15 || d.exponent < -4);
}

std::string FloatText(float value) {
  if (const char* text = NonFiniteText(value)) return text;
  const Decimal d = ShortestDecimal(value);
  const int pointPos = d.exponent + 1;  // digits before the decimal point
  // 1e9f has one digit and pointPos 10, over the limit of 9, so it goes scientific. 123456789.0f
  // has the shortest digits "12345679" and pointPos 9, so it stays fixed and Layout pads it to
  // "123456790".
  const int maxFixed = std::max(static_cast<int>(d.digits.size()), 9);
  return Layout(d, pointPos > maxFixed || pointPos < -3);
}

namespace {

// Whether value lies exactly halfway between two neighbours with `decimals` places, that
// is whether value * 2 * 10^decimals is an odd integer. With value = M * 2^e (M a 53-bit
// integer) that product is M * 5^decimals * 2^(e + 1 + decimals), which is odd exactly when
// the power of two cancels M's trailing zero bits.
bool IsExactTie(double value, int decimals) {
  if (value == 0 || !std::isfinite(value)) return false;
  int exponent = 0;
  const double fraction = std::frexp(std::fabs(value), &exponent);
  const auto mantissa = static_cast<uint64_t>(std::ldexp(fraction, 53));
  return std::countr_zero(mantissa) + (exponent - 53) + 1 + decimals == 0;
}

// Adds one in the last place of a fixed text's magnitude ("-9.95" -> "-9.96", "9.9" ->
// "10.0").
void IncrementLastPlace(std::string& text) {
  const size_t first = text[0] == '-' ? 1 : 0;
  for (size_t i = text.size(); i-- > first;) {
    if (text[i] == '.') continue;
    if (text[i] != '9') {
      ++text[i];
      return;
    }
    text[i] = '0';
  }
  text.insert(first, 1, '1');
}

}  // namespace

std::string FixedText(double value, int decimals) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  decimals = std::clamp(decimals, 0, 99);
  // The largest double has 309 integer digits.
  char buf[320 + 100];
  const bool tie = IsExactTie(value, decimals);
  // to_chars rounds the exact value, ties to even; a tie is written with its one more
  // digit (exactly 5) and rounded away from zero here.
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed,
                                 tie ? decimals + 1 : decimals);
  std::string text(buf, res.ptr);
  if (!tie) return text;
  text.pop_back();
  if (text.back() == '.') text.pop_back();
  IncrementLastPlace(text);
  return text;
}

std::string_view BoolText(bool value) noexcept { return value ? "True" : "False"; }

NumberParse ParseInteger(std::string_view text, int64_t& out) {
  text = TrimNumberWhite(text);
  const bool negative = TakeSign(text);
  if (text.empty()) return NumberParse::Malformed;
  uint64_t magnitude = 0;
  bool overflow = false;
  for (char c : text) {
    if (!IsDigit(c)) return NumberParse::Malformed;
    const auto digit = static_cast<uint64_t>(c - '0');
    // Tests before multiplying so that magnitude cannot wrap. The loop goes on after an overflow,
    // so a later bad character still gives Malformed instead of OutOfRange.
    if (magnitude > (std::numeric_limits<uint64_t>::max() - digit) / 10) overflow = true;
    if (!overflow) magnitude = magnitude * 10 + digit;
  }
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  if (overflow || magnitude > limit) return NumberParse::OutOfRange;
  // Subtracting as unsigned avoids negating a signed value: a magnitude of 2^63 turns into the
  // smallest int64_t, which has no positive counterpart.
  out = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return NumberParse::Ok;
}

NumberParse ParseDouble(std::string_view text, double& out) { return ParseReal(text, out); }

NumberParse ParseFloat(std::string_view text, float& out) { return ParseReal(text, out); }

// When the result is false, out keeps its earlier value, so callers must check the result before
// reading it.
bool ParseBool(std::string_view text, bool& out) {
  text = Trim(text);
  if (EqualsIgnoreCaseAscii(text, "true")) {
    out = true;
    return true;
  }
  if (EqualsIgnoreCaseAscii(text, "false")) {
    out = false;
    return true;
  }
  return false;
}

}  // namespace tn::text
