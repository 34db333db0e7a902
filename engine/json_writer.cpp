#include "engine/json_writer.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>

#include <boost/json.hpp>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Eight bytes with the high bit of each byte that is a control character, a quote or a
// backslash set, by the bit tricks that find a zero byte. Borrows run upwards only, so the
// lowest bit set is always a true one; bits above it may be false.
uint64_t EscapeBits8(const char* p) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  uint64_t x = 0;
  std::memcpy(&x, p, 8);
  const uint64_t quote = x ^ (kOnes * '"');
  const uint64_t backslash = x ^ (kOnes * '\\');
  const uint64_t control = (x - kOnes * 0x20) & ~x;
  const uint64_t quotes = (quote - kOnes) & ~quote;
  const uint64_t backslashes = (backslash - kOnes) & ~backslash;
  return (control | quotes | backslashes) & kHigh;
}

#if defined(__SSE2__)
// Sixteen bytes, one bit each, exactly.
int EscapeBits16(const char* p) {
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i quote = _mm_cmpeq_epi8(x, _mm_set1_epi8('"'));
  const __m128i backslash = _mm_cmpeq_epi8(x, _mm_set1_epi8('\\'));
  // x <= 0x1F, unsigned: saturating x - 0x1F is zero.
  const __m128i control =
      _mm_cmpeq_epi8(_mm_subs_epu8(x, _mm_set1_epi8(0x1F)), _mm_setzero_si128());
  return _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(quote, backslash), control));
}
#endif

// The index of the first byte from i on that must be escaped, or n. Sixteen or eight bytes
// at a time (most texts have no escapes at all); the last ones overlap those before.
size_t NextEscape(const char* p, size_t i, size_t n) {
  static_assert(std::endian::native == std::endian::little, "the first byte is the lowest");
#if defined(__SSE2__)
  for (; i + 16 <= n; i += 16) {
    if (const int bits = EscapeBits16(p + i); bits != 0)
      return i + std::countr_zero(static_cast<unsigned>(bits));
  }
  if (n >= 16) {
    const size_t base = n - 16;
    const unsigned bits = static_cast<unsigned>(EscapeBits16(p + base)) >> (i - base);
    return bits == 0 ? n : i + std::countr_zero(bits);
  }
#endif
  for (; i + 8 <= n; i += 8) {
    if (const uint64_t bits = EscapeBits8(p + i); bits != 0) return i + std::countr_zero(bits) / 8;
  }
  if (n >= 8 && i < n) {
    // The bytes before i may hold escapes whose borrows reach past i: no bits means
    // none, and anything else is settled one byte at a time below.
    if ((EscapeBits8(p + n - 8) >> ((i - (n - 8)) * 8)) == 0) return n;
  }
  for (; i < n; ++i) {
    if (kEscape.c[static_cast<unsigned char>(p[i])] != 0) return i;
  }
  return n;
}

// The longest double text: sign, 17 digits, point, "E-308".
constexpr size_t kMaxDoubleText = 32;
constexpr size_t kMaxIntegerText = 24;

// Most pieces are short (keys, words, numbers): those are copied with fixed-size moves
// that overlap instead of a call to memcpy, reading and writing only [0, n).
char* Copy(char* w, const char* from, size_t n) {
  if (n >= 8 && n <= 16) {
    std::memcpy(w, from, 8);
    std::memcpy(w + n - 8, from + n - 8, 8);
  } else if (n >= 4 && n < 8) {
    std::memcpy(w, from, 4);
    std::memcpy(w + n - 4, from + n - 4, 4);
  } else if (n < 4) {
    for (size_t i = 0; i < n; ++i) w[i] = from[i];
  } else {
    std::memcpy(w, from, n);
  }
  return w + n;
}

// Plain digits from 1e-5 up to below 1e15, always with a fractional part ("100000.0",
// "0.0001"); outside that, the upper-case exponent form with a fractional mantissa and at
// least two exponent digits ("1.0E+15", "1.5E-07"), as the host's runtime writes doubles.
// Digits are the shortest that read back as the same double. Writes a finite value at w.
char* FormatDouble(char* w, double value) {
  // Shortest round-trip digits in scientific form: [-]d[.ddd]e(+|-)dd[d].
  char sci[kMaxDoubleText];
  const char* const sciEnd =
      std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific).ptr;
  const char* p = sci;
  if (*p == '-') *w++ = *p++;
  const char first = *p++;
  const char* rest = p;  // the digits after the first, after a point when there are any
  if (*p == '.') {
    rest = ++p;
    while (*p != 'e') ++p;
  }
  const auto restLen = static_cast<size_t>(p - rest);
  const bool negativeExponent = p[1] == '-';
  const char* const exponentDigits = p + 2;  // to_chars writes at least two
  int exponent = 0;
  for (const char* e = exponentDigits; e < sciEnd; ++e) exponent = exponent * 10 + (*e - '0');
  if (negativeExponent) exponent = -exponent;

  if (exponent >= 15 || exponent < -5) {
    *w++ = first;
    *w++ = '.';
    if (restLen == 0) *w++ = '0';
    w = Copy(w, rest, restLen);
    *w++ = 'E';
    *w++ = negativeExponent ? '-' : '+';
    return Copy(w, exponentDigits, static_cast<size_t>(sciEnd - exponentDigits));
  }
  if (exponent < 0) {
    *w++ = '0';
    *w++ = '.';
    for (int i = -1; i > exponent; --i) *w++ = '0';
    *w++ = first;
    return Copy(w, rest, restLen);
  }
  const auto integerDigits = static_cast<size_t>(exponent) + 1;
  *w++ = first;
  if (restLen + 1 <= integerDigits) {
    w = Copy(w, rest, restLen);
    for (size_t i = restLen + 1; i < integerDigits; ++i) *w++ = '0';
    *w++ = '.';
    *w++ = '0';
    return w;
  }
  w = Copy(w, rest, integerDigits - 1);
  *w++ = '.';
  return Copy(w, rest + integerDigits - 1, restLen - (integerDigits - 1));
}

}  // namespace

Writer::~Writer() {
  if (m_OnHeap) {
    m_Out.resize(static_cast<size_t>(m_Pos - m_Out.data()));
  } else {
    m_Out.append(m_Stack, static_cast<size_t>(m_Pos - m_Stack));
  }
}

void Writer::Grow(size_t n) {
  size_t length = 0;
  if (m_OnHeap) {
    length = static_cast<size_t>(m_Pos - m_Out.data());
  } else {
    m_Out.append(m_Stack, static_cast<size_t>(m_Pos - m_Stack));
    length = m_Out.size();
    m_OnHeap = true;
  }
  // Doubling keeps the copies of a long text linear in its length.
  m_Out.resize(std::max({length + n, 2 * length, 2 * sizeof m_Stack}));
  m_Pos = m_Out.data() + length;
  m_End = m_Out.data() + m_Out.size();
}

void Writer::String(std::string_view text) {
  const char* p = text.data();
  const size_t n = text.size();
  // Room for the text and its quotes; an escape asks again for what is left.
  Reserve(n + 2);
  *m_Pos++ = '"';
  size_t start = 0;
  size_t i = 0;
  for (;;) {
    i = NextEscape(p, i, n);
    if (i == n) break;
    const char e = kEscape.c[static_cast<unsigned char>(p[i])];
    m_Pos = Copy(m_Pos, p + start, i - start);
    Reserve(6 + (n - i) + 1);
    *m_Pos++ = '\\';
    *m_Pos++ = e;
    if (e == 'u') {
      const auto c = static_cast<unsigned char>(p[i]);
      *m_Pos++ = '0';
      *m_Pos++ = '0';
      *m_Pos++ = kHex[c >> 4];
      *m_Pos++ = kHex[c & 0xF];
    }
    start = ++i;
  }
  m_Pos = Copy(m_Pos, p + start, n - start);
  *m_Pos++ = '"';
}

void Writer::Double(double value) {
  if (!std::isfinite(value)) {
    Raw("null");
    return;
  }
  Reserve(kMaxDoubleText);
  m_Pos = FormatDouble(m_Pos, value);
}

void Writer::Int(int64_t value) {
  Reserve(kMaxIntegerText);
  m_Pos = std::to_chars(m_Pos, m_End, value).ptr;
}

void Writer::UInt(uint64_t value) {
  Reserve(kMaxIntegerText);
  m_Pos = std::to_chars(m_Pos, m_End, value).ptr;
}

void Writer::Object(const boost::json::object& object) {
  Char('{');
  bool first = true;
  for (const auto& member : object) {
    if (!first) Char(',');
    first = false;
    String(member.key());
    Char(':');
    Value(member.value());
  }
  Char('}');
}

void Writer::Array(const boost::json::array& array) {
  Char('[');
  bool first = true;
  for (const auto& element : array) {
    if (!first) Char(',');
    first = false;
    Value(element);
  }
  Char(']');
}

void Writer::Value(const boost::json::value& value) {
  switch (value.kind()) {
    case boost::json::kind::null:
      Null();
      return;
    case boost::json::kind::bool_:
      Bool(value.get_bool());
      return;
    case boost::json::kind::int64:
      Int(value.get_int64());
      return;
    case boost::json::kind::uint64:
      UInt(value.get_uint64());
      return;
    case boost::json::kind::double_:
      Double(value.get_double());
      return;
    case boost::json::kind::string:
      String(value.get_string());
      return;
    case boost::json::kind::array:
      Array(value.get_array());
      return;
    case boost::json::kind::object:
      Object(value.get_object());
      return;
  }
}

void AppendString(std::string& out, std::string_view text) { Writer(out).String(text); }

void AppendDouble(std::string& out, double value) { Writer(out).Double(value); }

void AppendInt(std::string& out, int64_t value) {
  char buf[kMaxIntegerText];
  out.append(buf, static_cast<size_t>(std::to_chars(buf, buf + sizeof buf, value).ptr - buf));
}

void AppendUInt(std::string& out, uint64_t value) {
  char buf[kMaxIntegerText];
  out.append(buf, static_cast<size_t>(std::to_chars(buf, buf + sizeof buf, value).ptr - buf));
}

void AppendValue(std::string& out, const boost::json::value& value) { Writer(out).Value(value); }

std::string Serialize(const boost::json::value& value) {
  std::string out;
  AppendValue(out, value);
  return out;
}

}  // namespace tn::json
