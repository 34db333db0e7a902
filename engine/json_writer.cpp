#include "engine/json_writer.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>

#include <boost/json.hpp>

#include "engine/json_writer_escapes.h"

namespace tn::json {

namespace {

// Strings are escaped sixteen bytes at a time. A block's bytes are stored sixteen at a
// time from each position after an escape, before it is known how many of them stay: the
// next escape or block overwrites the rest. So the writer keeps room for a block growing
// to its worst (every byte \\u00XX, seven bytes) and for one more block stored past it.
constexpr size_t kBlock = 16;
constexpr size_t kWorstGrowth = 7;
constexpr size_t kBlockRoom = kWorstGrowth * kBlock + kBlock + sizeof(EscapeSequence::text);
static_assert(2 * kBlockRoom <= Writer::kSpareRoom);

// Escapes the sixteen bytes at p to w and returns the end of what it wrote; 32 bytes at p
// must be readable, for the stores that start inside the block.
inline char* EscapeBlock(char* w, const char* p, const EscapeTable& table) noexcept {
  uint32_t escapes = Classify16(p).escapes;
  std::memcpy(w, p, kBlock);
  if (escapes == 0) return w + kBlock;  // the common case: nothing to escape
  size_t start = 0;
  for (; escapes != 0; escapes &= escapes - 1) {
    const auto at = static_cast<size_t>(std::countr_zero(escapes));
    std::memcpy(w, p + start, kBlock);
    w += at - start;
    const EscapeSequence& escape = table.of[static_cast<unsigned char>(p[at])];
    std::memcpy(w, escape.text, sizeof escape.text);
    w += escape.length;
    start = at + 1;
  }
  std::memcpy(w, p + start, kBlock);
  return w + (kBlock - start);
}

// Escapes the n bytes at p to w and returns the end of what it wrote: eight at a time
// while eight are left (stored whole, as the blocks are), then one at a time.
inline char* EscapeTail(char* w, const char* p, size_t n, const EscapeTable& table) noexcept {
  size_t i = 0;
  while (i + 8 <= n) {
    uint64_t escapes = 0;
    uint64_t nonAscii = 0;
    detail::Classify8(p + i, escapes, nonAscii);
    std::memcpy(w, p + i, 8);
    const size_t plain = escapes == 0 ? 8 : static_cast<size_t>(std::countr_zero(escapes)) / 8;
    w += plain;
    i += plain;
    if (plain == 8) continue;
    const EscapeSequence& escape = table.of[static_cast<unsigned char>(p[i++])];
    std::memcpy(w, escape.text, sizeof escape.text);
    w += escape.length;
  }
  for (; i < n; ++i) {
    const EscapeSequence& escape = table.of[static_cast<unsigned char>(p[i])];
    if (escape.length == 0) {
      *w++ = p[i];
    } else {
      std::memcpy(w, escape.text, sizeof escape.text);
      w += escape.length;
    }
  }
  return w;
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
  // Doubling keeps the copies of a long text linear in its length; room the caller
  // reserved is used before anything is moved.
  m_Out.resize(std::max({length + n, 2 * length, 2 * sizeof m_Stack, m_Out.capacity()}));
  m_Pos = m_Out.data() + length;
  m_End = m_Out.data() + m_Out.size();
}

// Most strings are short (keys, words, numbers): they are written here, inline in the
// calls below; longer ones go through the blocks.
inline void Writer::EscapedWith(std::string_view text, const EscapeTable& table) {
  if (text.size() >= 2 * kBlock) {
    EscapedLong(text, table);
    return;
  }
  Reserve(kWorstGrowth * text.size() + sizeof(EscapeSequence::text) + 1);
  m_Pos = EscapeTail(m_Pos, text.data(), text.size(), table);
}

void Writer::String(std::string_view text) {
  Char('"');
  EscapedWith(text, kEscapeSequences);
  Char('"');
}

void Writer::Escaped(std::string_view text) { EscapedWith(text, kEscapeSequences); }

void Writer::EscapedTwice(std::string_view text) { EscapedWith(text, kEscapeSequencesTwice); }

void Writer::EscapedLong(std::string_view text, const EscapeTable& table) {
  const char* p = text.data();
  const size_t n = text.size();
  // Room for the text as it is; escapes ask for more as they use it up.
  Reserve(n + kBlockRoom);
  char* w = m_Pos;
  size_t i = 0;
  // Whole blocks while a block can still be read from anywhere inside them, as many at a
  // time as the room left holds even at the worst growth.
  while (i + 2 * kBlock <= n) {
    const auto room = static_cast<size_t>(m_End - w);
    if (room < kBlockRoom) {
      m_Pos = w;
      Grow(n - i + kBlockRoom);
      w = m_Pos;
      continue;
    }
    const size_t blocks =
        std::min((room - kBlockRoom) / (kWorstGrowth * kBlock) + 1, (n - i) / kBlock - 1);
    const char* b = p + i;
    const char* const stop = b + blocks * kBlock;
    // Two blocks a test while there are no escapes, the stuff of most texts.
    for (; stop - b >= static_cast<ptrdiff_t>(2 * kBlock); b += 2 * kBlock) {
      if ((Classify16(b).escapes | Classify16(b + kBlock).escapes) == 0) {
        std::memcpy(w, b, 2 * kBlock);
        w += 2 * kBlock;
      } else {
        w = EscapeBlock(EscapeBlock(w, b, table), b + kBlock, table);
      }
    }
    if (b != stop) w = EscapeBlock(w, b, table);
    i += blocks * kBlock;
  }
  // The last bytes, and all of a short text (keys, words, numbers).
  m_Pos = w;
  const size_t rest = n - i;
  if (rest == 0) return;
  Reserve(kWorstGrowth * rest + sizeof(EscapeSequence::text));
  m_Pos = EscapeTail(m_Pos, p + i, rest, table);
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

namespace {

void NewLine(Writer& w, size_t depth) {
  w.Char('\n');
  for (size_t i = 0; i < depth; ++i) w.Raw("  ");
}

// Recursion is bounded by the parsers' depth limits, as for the compact form.
void WriteIndented(Writer& w, const boost::json::value& value, size_t depth) {
  if (const boost::json::object* object = value.if_object(); object && !object->empty()) {
    w.Char('{');
    bool first = true;
    for (const auto& member : *object) {
      if (!first) w.Char(',');
      first = false;
      NewLine(w, depth + 1);
      w.String(member.key());
      w.Raw(": ");
      WriteIndented(w, member.value(), depth + 1);
    }
    NewLine(w, depth);
    w.Char('}');
  } else if (const boost::json::array* array = value.if_array(); array && !array->empty()) {
    w.Char('[');
    bool first = true;
    for (const auto& element : *array) {
      if (!first) w.Char(',');
      first = false;
      NewLine(w, depth + 1);
      WriteIndented(w, element, depth + 1);
    }
    NewLine(w, depth);
    w.Char(']');
  } else {
    w.Value(value);  // a scalar, or an empty object or array
  }
}

}  // namespace

std::string SerializeIndented(const boost::json::value& value) {
  std::string out;
  {
    Writer w(out);
    WriteIndented(w, value, 0);
  }
  return out;
}

std::string Serialize(const boost::json::value& value) {
  std::string out;
  AppendValue(out, value);
  return out;
}

}  // namespace tn::json
