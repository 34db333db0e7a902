#include "engine/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include <boost/json.hpp>

namespace tn::json {

namespace {
constexpr char kHex[] = "0123456789abcdef";

// 0: copy as is; otherwise the escape letter, or 'u' for \u00XX.
constexpr auto kEscape = [] {
  struct Table {
    char c[256];
  } t{};
  for (int i = 0; i < 0x20; ++i) t.c[i] = 'u';
  t.c[static_cast<unsigned char>('\b')] = 'b';
  t.c[static_cast<unsigned char>('\f')] = 'f';
  t.c[static_cast<unsigned char>('\n')] = 'n';
  t.c[static_cast<unsigned char>('\r')] = 'r';
  t.c[static_cast<unsigned char>('\t')] = 't';
  t.c[static_cast<unsigned char>('"')] = '"';
  t.c[static_cast<unsigned char>('\\')] = '\\';
  return t;
}();
}  // namespace

void AppendString(std::string& out, std::string_view text) {
  out.push_back('"');
  const char* p = text.data();
  const size_t n = text.size();
  size_t start = 0;
  for (size_t i = 0; i < n; ++i) {
    const char e = kEscape.c[static_cast<unsigned char>(p[i])];
    if (e == 0) continue;
    out.append(p + start, i - start);
    out.push_back('\\');
    out.push_back(e);
    if (e == 'u') {
      const auto c = static_cast<unsigned char>(p[i]);
      out.append("00");
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
    start = i + 1;
  }
  out.append(p + start, n - start);
  out.push_back('"');
}

// Plain digits from 1e-5 up to below 1e15, always with a fractional part ("100000.0",
// "0.0001"); outside that, the upper-case exponent form with a fractional mantissa and at
// least two exponent digits ("1.0E+15", "1.5E-07"), as the host's runtime writes doubles.
// Digits are the shortest that read back as the same double.
void AppendDouble(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out.append("null");
    return;
  }
  // Shortest round-trip digits in scientific form: [-]d[.ddd]e(+|-)dd[d].
  char sci[32];
  const char* const sciEnd =
      std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific).ptr;
  const char* p = sci;
  char buf[48];
  char* w = buf;
  if (*p == '-') *w++ = *p++;
  const char first = *p++;
  const char* rest = p;  // the digits after the first, after a point when there are any
  if (*p == '.') {
    rest = ++p;
    while (*p != 'e') ++p;
  }
  const size_t restLen = static_cast<size_t>(p - rest);
  const bool negativeExponent = p[1] == '-';
  int exponent = 0;
  for (const char* e = p + 2; e < sciEnd; ++e) exponent = exponent * 10 + (*e - '0');
  if (negativeExponent) exponent = -exponent;

  if (exponent >= 15 || exponent < -5) {
    *w++ = first;
    *w++ = '.';
    if (restLen == 0) {
      *w++ = '0';
    } else {
      std::memcpy(w, rest, restLen);
      w += restLen;
    }
    *w++ = 'E';
    *w++ = negativeExponent ? '-' : '+';
    // to_chars already writes at least two exponent digits.
    const size_t expLen = static_cast<size_t>(sciEnd - (p + 2));
    std::memcpy(w, p + 2, expLen);
    w += expLen;
  } else if (exponent < 0) {
    *w++ = '0';
    *w++ = '.';
    for (int i = -1; i > exponent; --i) *w++ = '0';
    *w++ = first;
    std::memcpy(w, rest, restLen);
    w += restLen;
  } else {
    const size_t integerDigits = static_cast<size_t>(exponent) + 1;
    *w++ = first;
    if (restLen + 1 <= integerDigits) {
      std::memcpy(w, rest, restLen);
      w += restLen;
      for (size_t i = restLen + 1; i < integerDigits; ++i) *w++ = '0';
      *w++ = '.';
      *w++ = '0';
    } else {
      std::memcpy(w, rest, integerDigits - 1);
      w += integerDigits - 1;
      *w++ = '.';
      std::memcpy(w, rest + integerDigits - 1, restLen - (integerDigits - 1));
      w += restLen - (integerDigits - 1);
    }
  }
  out.append(buf, static_cast<size_t>(w - buf));
}

void AppendInt(std::string& out, int64_t value) {
  char buf[24];
  const auto result = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, static_cast<size_t>(result.ptr - buf));
}

void AppendUInt(std::string& out, uint64_t value) {
  char buf[24];
  const auto result = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, static_cast<size_t>(result.ptr - buf));
}

void AppendValue(std::string& out, const boost::json::value& value) {
  switch (value.kind()) {
    case boost::json::kind::null:
      out.append("null");
      return;
    case boost::json::kind::bool_:
      out.append(value.get_bool() ? "true" : "false");
      return;
    case boost::json::kind::int64:
      AppendInt(out, value.get_int64());
      return;
    case boost::json::kind::uint64:
      AppendUInt(out, value.get_uint64());
      return;
    case boost::json::kind::double_:
      AppendDouble(out, value.get_double());
      return;
    case boost::json::kind::string:
      AppendString(out, value.get_string());
      return;
    case boost::json::kind::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& element : value.get_array()) {
        if (!first) out.push_back(',');
        first = false;
        AppendValue(out, element);
      }
      out.push_back(']');
      return;
    }
    case boost::json::kind::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& member : value.get_object()) {
        if (!first) out.push_back(',');
        first = false;
        AppendString(out, member.key());
        out.push_back(':');
        AppendValue(out, member.value());
      }
      out.push_back('}');
      return;
    }
  }
}

std::string Serialize(const boost::json::value& value) {
  std::string out;
  // Strings and containers dominate; a small head start avoids most early regrowth.
  out.reserve(64);
  AppendValue(out, value);
  return out;
}

}  // namespace tn::json
