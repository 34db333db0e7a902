#pragma once
// Text helpers for lengths and cuts given in UTF-16 units, over UTF-8 strings.
//
// The host measures texts in UTF-16 units; we keep UTF-8 in memory and measure the same
// way: a code point below U+10000 is one unit, one above is two (a surrogate pair). A
// byte that is not part of valid UTF-8 counts as one unit, as the replacement character
// it would become. A cut never splits a character or a surrogate pair: it stops before.
//
//   size_t n = Utf16Length("h\xC3\xA9");       // 2
//   std::string_view p = Utf16Prefix(s, 1024);  // at most 1024 units, whole characters

#include <cstddef>
#include <string>
#include <string_view>

namespace tn::text {

// The module's one UTF-8 decoder. Decodes the character at p (avail bytes readable, at
// least one); returns its byte length, or 0 for bytes that are not valid UTF-8 (overlong,
// an encoded surrogate, beyond U+10FFFF, cut short), and then cp is U+FFFD, as the host
// reads them. Inline: the length walks below are hot and most callers ignore cp.
inline size_t DecodeUtf8At(const unsigned char* p, size_t avail, char32_t& cp) noexcept {
  const unsigned char c = p[0];
  cp = 0xFFFD;
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  auto cont = [&](size_t i) { return i < avail && (p[i] & 0xC0) == 0x80; };
  if (c >= 0xC2 && c <= 0xDF) {
    if (!cont(1)) return 0;
    cp = (char32_t{c} & 0x1F) << 6 | (p[1] & 0x3F);
    return 2;
  }
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && p[1] < 0xA0) return 0;   // overlong
    if (c == 0xED && p[1] >= 0xA0) return 0;  // UTF-16 surrogates are not characters
    cp = (char32_t{c} & 0x0F) << 12 | (char32_t{p[1]} & 0x3F) << 6 | (p[2] & 0x3F);
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && p[1] < 0x90) return 0;
    if (c == 0xF4 && p[1] >= 0x90) return 0;
    cp = (char32_t{c} & 0x07) << 18 | (char32_t{p[1]} & 0x3F) << 12 | (char32_t{p[2]} & 0x3F) << 6 |
         (p[3] & 0x3F);
    return 4;
  }
  return 0;
}

// The character starting at byte `at` of text, as the host reads it: returns its byte
// length and sets cp, or returns 1 with cp = U+FFFD for a byte that is not valid UTF-8
// (0 with U+FFFD at or past the end).
size_t DecodeUtf8(std::string_view text, size_t at, char32_t& cp) noexcept;
// Whether text is valid UTF-8 (plain ASCII is checked eight bytes at a time).
bool IsValidUtf8(std::string_view text) noexcept;

// Character classes as the host's runtime has them for one UTF-16 unit: any Unicode
// letter, and the decimal digits of every script, of the Basic Multilingual Plane (a
// character beyond it is a surrogate pair to the host, whose units are neither).
bool IsUtf16UnitLetter(char32_t cp) noexcept;
bool IsUtf16UnitDecimalDigit(char32_t cp) noexcept;
// C0 and C1 control characters.
constexpr bool IsControl(char32_t cp) noexcept { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

size_t Utf16Length(std::string_view utf8) noexcept;
// The longest prefix of at most maxUnits UTF-16 units that ends on a character boundary.
std::string_view Utf16Prefix(std::string_view utf8, size_t maxUnits) noexcept;
// The longest prefix of at most maxBytes bytes that ends on a character boundary.
std::string_view Utf8BytePrefix(std::string_view utf8, size_t maxBytes) noexcept;
// The text with invalid UTF-8 sequences replaced by U+FFFD.
std::string SanitizeUtf8(std::string_view utf8);

// Whitespace as the host's runtime trims it (ASCII space, tab, CR, LF, VT, FF and the
// Unicode spaces).
std::string_view Trim(std::string_view text) noexcept;
bool IsNullOrWhiteSpace(std::string_view text) noexcept;
// Lower-cases ASCII letters only (invariant, for ordinal-ignore-case comparison of keys).
bool EqualsIgnoreCaseAscii(std::string_view a, std::string_view b) noexcept;

// How many single-character edits (insert, delete, replace) turn a into b, ASCII letters
// compared without regard to case; anything over limit reads limit + 1, found without the
// whole table when the lengths alone tell. For "did you mean" hints on member names.
size_t EditDistanceIgnoreCaseAscii(std::string_view a, std::string_view b, size_t limit);

// The name of names nearest to key within maxEdits (the first of equals), or "" if none is.
//   NearestName("builtinDIr", std::array{"builtinDir"sv, "dataDir"sv}, 2) == "builtinDir"
template <typename Names>
std::string_view NearestName(std::string_view key, const Names& names, size_t maxEdits) {
  std::string_view nearest;
  size_t best = maxEdits + 1;
  for (std::string_view name : names) {
    const size_t distance = EditDistanceIgnoreCaseAscii(key, name, maxEdits);
    if (distance < best) {
      best = distance;
      nearest = name;
    }
  }
  return nearest;
}

}  // namespace tn::text
