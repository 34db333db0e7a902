#pragma once
// What the module's JSON writer does to each byte of a string, shared by the writer and by
// the scanner that measures its output (engine/escaped_prefix_scanner.h), so the two can
// never disagree: a quote, a backslash and a control character are escaped (\" \\ \b \f
// \n \r \t, else \u00XX); every other byte, UTF-8 included, is copied as it is.
//
// Texts are classified sixteen bytes at a time: one bit per byte that needs an escape and
// one per byte that is not ASCII. SSE2 where the target has it, else two 64-bit words with
// exact per-byte tests (no carry crosses a byte, so every bit is a true one).
//
//   const tn::json::ByteClasses c = tn::json::Classify16(p);   // p: 16 readable bytes
//   if (c.escapes == 0) ...                                     // copy all sixteen
//
// Header-only and inline: these run on every byte of every string written.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) && !defined(TN_JSON_PORTABLE_SCAN)
#include <emmintrin.h>
#define TN_JSON_SSE2 1
#endif

namespace tn::json {

// The text a byte is written as: length 0 when it is copied unchanged. Eight bytes of
// text, so that a writer with room can store it whole and advance by the length.
struct EscapeSequence {
  char text[8];
  uint8_t length;
};

struct EscapeTable {
  EscapeSequence of[256];
};

inline constexpr EscapeTable kEscapeSequences = [] {
  EscapeTable t{};
  constexpr char hex[] = "0123456789abcdef";
  for (int c = 0; c < 0x20; ++c) {
    t.of[c] = {{'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF], 0, 0}, 6};
  }
  const auto two = [&](char c, char letter) {
    t.of[static_cast<unsigned char>(c)] = {{'\\', letter, 0, 0, 0, 0, 0, 0}, 2};
  };
  two('\b', 'b');
  two('\f', 'f');
  two('\n', 'n');
  two('\r', 'r');
  two('\t', 't');
  two('"', '"');
  two('\\', '\\');
  return t;
}();

// The same bytes escaped twice, as a string inside a JSON text that is itself written as
// a string: each escape's text escaped again (" gives \\\", a control byte \\u00XX, seven
// bytes at most). The bytes that need it are the same, so one classification serves both.
inline constexpr EscapeTable kEscapeSequencesTwice = [] {
  EscapeTable t{};
  for (int c = 0; c < 256; ++c) {
    const EscapeSequence& once = kEscapeSequences.of[c];
    EscapeSequence& twice = t.of[c];
    for (int i = 0; i < once.length; ++i) {
      const EscapeSequence& again = kEscapeSequences.of[static_cast<unsigned char>(once.text[i])];
      if (again.length == 0) {
        twice.text[twice.length++] = once.text[i];
      } else {
        for (int k = 0; k < again.length; ++k) twice.text[twice.length++] = again.text[k];
      }
    }
  }
  return t;
}();

// The length of byte c once written inside a JSON string.
constexpr size_t EscapedSize(unsigned char c) noexcept {
  return kEscapeSequences.of[c].length == 0 ? 1 : kEscapeSequences.of[c].length;
}

// Bit k describes byte k of sixteen.
struct ByteClasses {
  uint32_t escapes = 0;   // needs an escape
  uint32_t nonAscii = 0;  // 0x80 or above
};

// Byte k of a word read from memory is its k-th lowest byte.
static_assert(std::endian::native == std::endian::little, "the first byte is the lowest");

namespace detail {
// Eight bytes: the high bit of each byte that needs an escape, and of each that is not
// ASCII. Each test adds within seven bits, so it is exact for every byte.
inline void Classify8(const char* p, uint64_t& escapes, uint64_t& nonAscii) noexcept {
  constexpr uint64_t ones = 0x0101010101010101ULL;
  constexpr uint64_t low7 = 0x7F7F7F7F7F7F7F7FULL;
  constexpr uint64_t high = 0x8080808080808080ULL;
  uint64_t x;
  std::memcpy(&x, p, 8);
  const auto zeroBytes = [&](uint64_t y) { return ~(((y & low7) + low7) | y) & high; };
  const uint64_t control = ~(((x & low7) + ones * 0x60) | x) & high;  // below 0x20
  escapes = control | zeroBytes(x ^ (ones * '"')) | zeroBytes(x ^ (ones * '\\'));
  nonAscii = x & high;
}

// The high bits of eight bytes gathered into eight bits, byte 0 lowest.
constexpr uint32_t GatherHighBits(uint64_t bits) noexcept {
  return static_cast<uint32_t>(((bits >> 7) * 0x0102040810204080ULL) >> 56);
}
}  // namespace detail

inline ByteClasses Classify16(const char* p) noexcept {
#if defined(TN_JSON_SSE2)
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i quote = _mm_cmpeq_epi8(x, _mm_set1_epi8('"'));
  const __m128i backslash = _mm_cmpeq_epi8(x, _mm_set1_epi8('\\'));
  // x <= 0x1F, unsigned: saturating x - 0x1F is zero.
  const __m128i control =
      _mm_cmpeq_epi8(_mm_subs_epu8(x, _mm_set1_epi8(0x1F)), _mm_setzero_si128());
  return {static_cast<uint32_t>(
              _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(quote, backslash), control))),
          static_cast<uint32_t>(_mm_movemask_epi8(x))};
#else
  uint64_t escapesLow, nonAsciiLow, escapesHigh, nonAsciiHigh;
  detail::Classify8(p, escapesLow, nonAsciiLow);
  detail::Classify8(p + 8, escapesHigh, nonAsciiHigh);
  return {detail::GatherHighBits(escapesLow) | detail::GatherHighBits(escapesHigh) << 8,
          detail::GatherHighBits(nonAsciiLow) | detail::GatherHighBits(nonAsciiHigh) << 8};
#endif
}

}  // namespace tn::json
