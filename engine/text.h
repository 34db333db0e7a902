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

}  // namespace tn::text
