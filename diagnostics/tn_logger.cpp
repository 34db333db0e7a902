/*
 * Turns a tag, a message template and typed arguments into one console line carrying the frame
 * number, the engine time and optional colour markup. The public calls differ just in the log kind
 * they pass to a shared output step, which expands the template, adds the prefix and writes the
 * line. Expansion walks the template once, and each placeholder selects an argument, renders it by
 * its format and pads it. A template that cannot be expanded is printed raw with its arguments
 * appended, so the information still reaches the log. The enable flag is the one piece of mutable
 * state here.
 */
#include "diagnostics/tn_logger.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <fmt/format.h>

#include "engine/engine.h"
#include "engine/number_text.h"
#include "engine/static_reset.h"
#include "engine/text.h"

// Tested before any formatting, so switching it off saves that work, though callers still build
// their argument list.
bool TNLogger::EnableLog = true;

namespace {

// A public flag of the class, so a plain variable that registers its own reset.
const bool s_ResetRegistered = tn::engine::StaticResets::Register(
    tn::engine::ResetRank::Diagnostics, [] { TNLogger::EnableLog = true; });

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Inserts "," between groups of three digits of the integer part of a plain number text.
std::string Grouped(const std::string& number) {
  // The sign is left out of the digit count, otherwise "-123" would come out as "-,123".
  const size_t start = !number.empty() && number[0] == '-' ? 1 : 0;
  size_t end = number.find('.');
  if (end == std::string::npos) end = number.size();
  std::string out = number.substr(0, start);
  const size_t digits = end - start;
  for (size_t i = 0; i < digits; ++i) {
    // A comma goes where the digits still to come are a multiple of three: "-1234567.5" has seven,
    // so commas precede the second and fifth, giving "-1,234,567.5".
    if (i > 0 && (digits - i) % 3 == 0) out.push_back(',');
    out.push_back(number[start + i]);
  }
  out.append(number, end, std::string::npos);
  return out;
}

// "0.##"-style patterns: '0' is a required digit, '#' an optional one, ',' in the
// integer part groups thousands. Anything else is not a pattern we print.
bool FormatCustom(double value, std::string_view pattern, std::string& out) {
  const size_t dot = pattern.find('.');
  const std::string_view integerPart = pattern.substr(0, dot);
  const std::string_view fractionPart =
      dot == std::string_view::npos ? std::string_view{} : pattern.substr(dot + 1);
  size_t minIntegerDigits = 0;
  bool group = false;
  for (char c : integerPart) {
    if (c == '0') {
      ++minIntegerDigits;
    } else if (c == ',') {
      group = true;
    } else if (c != '#') {
      return false;
    }
  }
  size_t required = 0;
  size_t optional = 0;
  for (char c : fractionPart) {
    if (c == '0' && optional == 0) {
      ++required;
    } else if (c == '#' || c == '0') {
      ++optional;
    } else {
      return false;
    }
  }
  // Works on the absolute value, rounded to the most decimals the pattern allows; the sign is put
  // back at the end so padding and grouping need not handle it.
  std::string text = fmt::format("{:.{}f}", std::fabs(value), required + optional);
  // Drops trailing zeros beyond the required decimals: with "0.##", 1.5 goes from "1.50" to "1.5",
  // and 2 from "2.00" through "2." to "2". The guard matters because a text without a point would
  // lose integer zeros, turning "100" into "1".
  if (required + optional > 0) {
    size_t keep = text.size();
    const size_t minKeep = text.find('.') + 1 + required;
    while (keep > minKeep && text[keep - 1] == '0') --keep;
    text.resize(keep);
    if (text.back() == '.') text.pop_back();
  }
  size_t intDigits = text.find('.');
  if (intDigits == std::string::npos) intDigits = text.size();
  if (intDigits == 1 && text[0] == '0' && minIntegerDigits == 0) {
    text.erase(0, 1);  // "#.##" prints 0.5 as ".5"
    intDigits = 0;
  }
  // Padding comes before grouping so that the added zeros are grouped too.
  if (intDigits < minIntegerDigits) text.insert(0, minIntegerDigits - intDigits, '0');
  if (group) text = Grouped(text);
  // A value that rounds to zero gets no minus: -0.001 with "0.##" prints "0".
  const bool negative = value < 0 && text.find_first_not_of("0.,") != std::string::npos;
  out = negative ? "-" + text : text;
  return true;
}

// Formats one argument with a format string; false when the argument cannot take it.
bool FormatArg(const TNLogger::Arg& arg, std::string_view format, std::string& out) {
  const auto& v = arg.value();
  const bool isInt = std::holds_alternative<int64_t>(v) || std::holds_alternative<uint64_t>(v);
  const bool isFloat = std::holds_alternative<float>(v);
  const bool isNumber = isInt || isFloat || std::holds_alternative<double>(v);
  if (format.empty() || !isNumber) {
    // Texts, booleans and absent values ignore their format.
    out = arg.Text();
    return true;
  }
  // Used by the custom, fixed and general formats. The decimal and hexadecimal cases return to the
  // stored integer, because a double represents every integer exactly only up to 2^53.
  const double asDouble = std::holds_alternative<double>(v) ? std::get<double>(v)
                          : isFloat ? static_cast<double>(std::get<float>(v))
                          : std::holds_alternative<int64_t>(v)
                              ? static_cast<double>(std::get<int64_t>(v))
                              : static_cast<double>(std::get<uint64_t>(v));
  const char letter = format[0];
  const std::string_view precisionText = format.substr(1);
  const bool standard = (letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z');
  // The first character decides: a letter names a standard format, anything else is read as a
  // digit pattern.
  if (!standard) return FormatCustom(asDouble, format, out);
  // With at most two digits, all of them checked, the conversion below cannot throw and the
  // precision stays within 99.
  if (!std::all_of(precisionText.begin(), precisionText.end(), IsDigit) ||
      precisionText.size() > 2) {
    return false;
  }
  const int precision = precisionText.empty() ? -1 : std::stoi(std::string(precisionText));
  switch (letter) {
    case 'D':
    case 'd': {
      if (!isInt) return false;
      std::string digits = std::holds_alternative<int64_t>(v)
                               ? std::to_string(std::get<int64_t>(v))
                               : std::to_string(std::get<uint64_t>(v));
      // The sign does not count towards the width, so -5 with "D3" prints "-005".
      const bool negative = digits[0] == '-';
      if (negative) digits.erase(0, 1);
      if (precision > 0 && digits.size() < static_cast<size_t>(precision)) {
        digits.insert(0, static_cast<size_t>(precision) - digits.size(), '0');
      }
      out = negative ? "-" + digits : digits;
      return true;
    }
    case 'X':
    case 'x': {
      if (!isInt) return false;
      // A negative number prints as its 64-bit two's complement, so -1 with "X" gives sixteen F
      // digits.
      const uint64_t bits = std::holds_alternative<int64_t>(v)
                                ? static_cast<uint64_t>(std::get<int64_t>(v))
                                : std::get<uint64_t>(v);
      out = letter == 'X' ? fmt::format("{:X}", bits) : fmt::format("{:x}", bits);
      if (precision > 0 && out.size() < static_cast<size_t>(precision)) {
        out.insert(0, static_cast<size_t>(precision) - out.size(), '0');
      }
      return true;
    }
    case 'F':
    case 'f':
    case 'N':
    case 'n': {
      // NaN and the infinities have no decimals to fix, so they use the argument's default text.
      if (!std::isfinite(asDouble)) {
        out = arg.Text();
        return true;
      }
      // Two decimals when no precision is given: 1234.5 prints as "1234.50" with "F" and
      // "1,234.50" with "N".
      out = fmt::format("{:.{}f}", asDouble, precision < 0 ? 2 : precision);
      if (letter == 'N' || letter == 'n') out = Grouped(out);
      return true;
    }
    case 'G':
    case 'g': {
      // Without a precision, and for integers, the default text is used.
      if (precision <= 0 || isInt) {
        out = arg.Text();
        return true;
      }
      char buf[64];
      std::snprintf(buf, sizeof buf, letter == 'G' ? "%.*G" : "%.*g", precision, asDouble);
      out = buf;
      return true;
    }
    default:
      return false;
  }
}

// Reads digits at i and moves i past them. It clears ok on failure but does not set it, so the
// caller must start with true and may share the flag between calls. No digits at all is a failure,
// which is what rejects "{}".
size_t ParseNumber(std::string_view format, size_t& i, bool& ok) {
  size_t value = 0;
  const size_t start = i;
  while (i < format.size() && IsDigit(format[i])) {
    value = value * 10 + static_cast<size_t>(format[i] - '0');
    // The loop still consumes the remaining digits; should value wrap around, ok is already false
    // and the result is discarded.
    if (value >= 1000000) ok = false;  // no log line needs this many, nor this wide
    ++i;
  }
  if (i == start) ok = false;
  return value;
}

void SkipSpaces(std::string_view format, size_t& i) {
  while (i < format.size() && format[i] == ' ') ++i;
}

}  // namespace

std::string TNLogger::Arg::Text() const {
  struct Visitor {
    std::string operator()(std::monostate) const { return {}; }
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(int64_t v) const { return std::to_string(v); }
    std::string operator()(uint64_t v) const { return std::to_string(v); }
    // Float has its own branch because widening first would expose the conversion: 0.1f as a
    // double is about 0.100000001490116.
    std::string operator()(float v) const { return tn::text::FloatText(v); }
    std::string operator()(double v) const { return tn::text::DoubleText(v); }
    std::string operator()(bool v) const { return v ? "True" : "False"; }
  };
  return std::visit(Visitor{}, m_Value);
}

// Expands placeholders of the form {index,width:format}; doubled braces stand for single ones. For
// example "{0,6:F1}|" with 3.14159 renders "3.1", pads it by three spaces and gives "   3.1|". On
// false, out may hold a partly expanded text, so the caller must replace it.
bool TNLogger::TryFormat(std::string_view format, Args args, std::string& out) {
  out.clear();
  out.reserve(format.size() + 16 * args.size());
  size_t i = 0;
  while (i < format.size()) {
    const char c = format[i];
    if (c == '}') {
      if (i + 1 < format.size() && format[i + 1] == '}') {
        out.push_back('}');
        i += 2;
        continue;
      }
      return false;
    }
    if (c != '{') {
      out.push_back(c);
      ++i;
      continue;
    }
    if (i + 1 < format.size() && format[i + 1] == '{') {
      out.push_back('{');
      i += 2;
      continue;
    }
    ++i;
    bool ok = true;
    const size_t index = ParseNumber(format, i, ok);
    // The index is checked before use; a placeholder without a matching argument fails the whole
    // template.
    if (!ok || index >= args.size()) return false;
    SkipSpaces(format, i);
    long width = 0;
    if (i < format.size() && format[i] == ',') {
      ++i;
      SkipSpaces(format, i);
      const bool left = i < format.size() && format[i] == '-';
      if (left) ++i;
      width = static_cast<long>(ParseNumber(format, i, ok));
      if (!ok) return false;
      // A negative width pads on the right, a positive one on the left.
      if (left) width = -width;
      SkipSpaces(format, i);
    }
    std::string_view formatString;
    if (i < format.size() && format[i] == ':') {
      const size_t start = ++i;
      while (i < format.size() && format[i] != '}') {
        if (format[i] == '{') return false;
        ++i;
      }
      formatString = format.substr(start, i - start);
    }
    // The scan above stops at a closing brace or at the end of the template; the latter means an
    // unclosed placeholder.
    if (i >= format.size() || format[i] != '}') return false;
    ++i;
    std::string text;
    if (!FormatArg(args[index], formatString, text)) return false;
    // Width is counted in UTF-16 units, not bytes, so a two-byte letter such as U+00E9 takes one
    // column. Longer texts are not cut.
    const size_t length = tn::text::Utf16Length(text);
    const size_t pad = static_cast<size_t>(std::labs(width));
    if (width > 0 && length < pad) out.append(pad - length, ' ');
    out += text;
    if (width < 0 && length < pad) out.append(pad - length, ' ');
  }
  return true;
}

std::string TNLogger::ColorHex(const Color& color) {
  auto channel = [](float v) {
    // NaN is replaced first because clamp would let it through, and rounding NaN to an integer has
    // no defined result. A channel of 0.5 becomes 127.5, rounds to 128 and prints as "80".
    const float clamped = std::clamp(std::isnan(v) ? 0.0f : v, 0.0f, 1.0f);
    return static_cast<unsigned>(std::lround(clamped * 255.0f));
  };
  return fmt::format("{:02X}{:02X}{:02X}", channel(color.r), channel(color.g), channel(color.b));
}

// An exception leaving a noexcept function would end the process, hence the catch around
// everything that formats or writes.
void TNLogger::Output(tn::engine::LogType kind, std::string_view tag, std::string_view content,
                      std::optional<Color> color, Args args) noexcept {
  if (!EnableLog) return;
  try {
    std::string text;
    // Without arguments the content is copied untouched, so text with braces, such as JSON, needs
    // no escaping.
    if (!args.empty()) {
      if (!TryFormat(content, args, text)) {
        // Discards the partial expansion: "{0} {2}" with a and b becomes "{0} {2} | args=a,b".
        text.assign(content);
        text += " | args=";
        for (size_t i = 0; i < args.size(); ++i) {
          if (i > 0) text.push_back(',');
          text += args[i].Text();
        }
      }
    } else {
      text.assign(content);
    }
    // Added after expansion, so the markup is not parsed as a template; it encloses the message
    // but not the prefix.
    if (color) text = "<color=#" + ColorHex(*color) + ">" + text + "</color>";
    // Lines written while no engine exists carry frame 0 and time 0.
    const tn::engine::Engine* engine = tn::engine::Engine::Current();
    const int64_t frame = engine != nullptr ? engine->frameCount() : 0;
    const double time = engine != nullptr ? engine->time() : 0.0;
    std::string line = fmt::format("[{}] [{}] <color=white>[{}]</color> ", frame,
                                   tn::text::FixedText(time, 3), tag);
    line += text;
    // Progress lines use their own channel mapping: only warning and error leave the
    // plain channel.
    tn::engine::LogType channel = tn::engine::LogType::Log;
    if (kind == tn::engine::LogType::Warning) channel = tn::engine::LogType::Warning;
    if (kind == tn::engine::LogType::Error) channel = tn::engine::LogType::Error;
    tn::engine::Console::Write(channel, line);
  } catch (...) {
    // Progress logging never fails the launch.
  }
}

// The argument view points into the caller's braced list, which lives until the call returns; that
// suffices because the line is formatted before then.
void TNLogger::Log(std::string_view tag, std::string_view content, std::optional<Color> color,
                   std::initializer_list<Arg> args) {
  Output(tn::engine::LogType::Log, tag, content, color, Args(args.begin(), args.size()));
}

void TNLogger::LogWarning(std::string_view tag, std::string_view content,
                          std::optional<Color> color, std::initializer_list<Arg> args) {
  Output(tn::engine::LogType::Warning, tag, content, color, Args(args.begin(), args.size()));
}

void TNLogger::LogError(std::string_view tag, std::string_view content, std::optional<Color> color,
                        std::initializer_list<Arg> args) {
  Output(tn::engine::LogType::Error, tag, content, color, Args(args.begin(), args.size()));
}
