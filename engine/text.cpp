#include "engine/text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/unicode_letters.h"

namespace tn::text {

namespace {
// Length of the valid UTF-8 sequence at p (1..4), or 0 when the bytes there are invalid.
// Sets units to the UTF-16 units of the character.
size_t SequenceAt(const unsigned char* p, size_t avail, size_t& units) noexcept {
  char32_t cp;
  const size_t len = DecodeUtf8At(p, avail, cp);
  // Only four-byte sequences lie beyond U+FFFF and need a surrogate pair. An invalid byte (length
  // 0) also gets one unit, as a single replacement character would.
  units = len == 4 ? 2 : 1;
  return len;
}

// Bytes of plain ASCII from the start, eight at a time.
size_t AsciiRun(const unsigned char* p, size_t n) noexcept {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t word;
    std::memcpy(&word, p + i, 8);
    // The mask tests the top bit of all eight bytes at once, whatever the byte order. On a hit the
    // byte loop below finds the exact stop: with ten letters before a two-byte character, the
    // first word gives 8 and the loop ends at 10.
    if (word & 0x8080808080808080ULL) break;
  }
  while (i < n && p[i] < 0x80) ++i;
  return i;
}
}  // namespace

size_t Utf16Length(std::string_view utf8) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  const size_t n = utf8.size();
  size_t units = 0;
  size_t i = 0;
  while (i < n) {
    const size_t run = AsciiRun(p + i, n - i);
    units += run;
    i += run;
    if (i >= n) break;
    size_t u = 1;
    const size_t len = SequenceAt(p + i, n - i, u);
    units += u;
    // An invalid byte still advances by one, otherwise the loop would never end. For "a", a
    // two-byte and a four-byte character, the 7 bytes give 1 + 1 + 2 = 4 units.
    i += len == 0 ? 1 : len;
  }
  return units;
}

std::string_view Utf16Prefix(std::string_view utf8, size_t maxUnits) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  const size_t n = utf8.size();
  size_t units = 0;
  size_t i = 0;
  while (i < n && units < maxUnits) {
    size_t run = AsciiRun(p + i, n - i);
    // ASCII is one byte and one unit each, so the run can be cut at the remaining unit budget
    // without splitting a character.
    if (run > maxUnits - units) run = maxUnits - units;
    units += run;
    i += run;
    if (i >= n || units >= maxUnits) break;
    if (p[i] < 0x80) continue;
    size_t u = 1;
    size_t len = SequenceAt(p + i, n - i, u);
    if (len == 0) len = 1;
    // A surrogate pair is never halved, so the result may be one unit short: "a" plus a four-byte
    // character with maxUnits 2 yields just "a".
    if (units + u > maxUnits) break;
    units += u;
    i += len;
  }
  return utf8.substr(0, i);
}

std::string_view Utf8BytePrefix(std::string_view utf8, size_t maxBytes) noexcept {
  if (utf8.size() <= maxBytes) return utf8;
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  size_t i = 0;
  while (i < utf8.size()) {
    size_t u = 1;
    size_t len = SequenceAt(p + i, utf8.size() - i, u);
    if (len == 0) len = 1;
    // Stops before a character that would cross the limit: "a" plus a two-byte character with
    // maxBytes 2 keeps one byte. Invalid bytes count singly and are kept.
    if (i + len > maxBytes) break;
    i += len;
  }
  return utf8.substr(0, i);
}

size_t DecodeUtf8(std::string_view text, size_t at, char32_t& cp) noexcept {
  if (at >= text.size()) {
    cp = 0xFFFD;
    return 0;
  }
  const size_t len =
      DecodeUtf8At(reinterpret_cast<const unsigned char*>(text.data()) + at, text.size() - at, cp);
  // Zero is returned only at the end of the text, so a loop that advances by the result always
  // makes progress, even over invalid bytes.
  return len == 0 ? 1 : len;
}

bool IsValidUtf8(std::string_view text) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    i += AsciiRun(p + i, n - i);
    if (i >= n) break;
    size_t units = 1;
    const size_t len = SequenceAt(p + i, n - i, units);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

namespace {
// The host classifies UTF-16 units: a character beyond the Basic Multilingual Plane is
// two surrogates to it, and a surrogate is neither a letter nor a digit.
constexpr char32_t kFirstSupplementary = 0x10000;

// First code points of the Unicode decimal-digit runs of the Basic Multilingual Plane
// (ten digits each).
constexpr char32_t kDigitRunStarts[] = {
    0x0030, 0x0660, 0x06F0, 0x07C0, 0x0966, 0x09E6, 0x0A66, 0x0AE6, 0x0B66, 0x0BE6,
    0x0C66, 0x0CE6, 0x0D66, 0x0DE6, 0x0E50, 0x0ED0, 0x0F20, 0x1040, 0x1090, 0x17E0,
    0x1810, 0x1946, 0x19D0, 0x1A80, 0x1A90, 0x1B50, 0x1BB0, 0x1C40, 0x1C50, 0xA620,
    0xA8D0, 0xA900, 0xA9D0, 0xA9F0, 0xAA50, 0xABF0, 0xFF10};
}  // namespace

bool IsUtf16UnitLetter(char32_t cp) noexcept {
  return cp < kFirstSupplementary && IsUnicodeLetter(cp);
}

bool IsUtf16UnitDecimalDigit(char32_t cp) noexcept {
  if (cp < 0x80) return cp >= '0' && cp <= '9';
  if (cp >= kFirstSupplementary) return false;
  for (char32_t start : kDigitRunStarts) {
    // Each run covers ten consecutive code points: 0x0665 matches the run at 0x0660 because it is
    // below 0x066A.
    if (cp >= start && cp < start + 10) return true;
  }
  return false;
}

std::string SanitizeUtf8(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  size_t i = 0;
  while (i < utf8.size()) {
    size_t u = 1;
    const size_t len = SequenceAt(p + i, utf8.size() - i, u);
    if (len == 0) {
      // These three bytes encode U+FFFD. Every invalid byte gets its own, so the output can
      // outgrow the reserved size: two bad bytes become six.
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(utf8.substr(i, len));
      i += len;
    }
  }
  return out;
}

namespace {
// Length of the whitespace character at p, or 0.
size_t WhiteSpaceAt(const unsigned char* p, size_t avail) noexcept {
  const unsigned char c = p[0];
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (c == 0xC2 && avail >= 2 && (p[1] == 0x85 || p[1] == 0xA0)) return 2;
  if (c == 0xE1 && avail >= 3 && p[1] == 0x9A && p[2] == 0x80) return 3;  // U+1680
  if (c == 0xE2 && avail >= 3) {
    if (p[1] == 0x80 &&
        ((p[2] >= 0x80 && p[2] <= 0x8A) || p[2] == 0xA8 || p[2] == 0xA9 || p[2] == 0xAF)) {
      return 3;  // U+2000..U+200A, U+2028, U+2029, U+202F
    }
    if (p[1] == 0x81 && p[2] == 0x9F) return 3;  // U+205F
  }
  if (c == 0xE3 && avail >= 3 && p[1] == 0x80 && p[2] == 0x80) return 3;  // U+3000
  return 0;
}

bool IsAsciiNonSpace(unsigned char c) noexcept {
  return c < 0x80 && c != ' ' && (c < 0x09 || c > 0x0D);
}

// Length of the whitespace character that ends at p + avail, or 0.
size_t WhiteSpaceBefore(const unsigned char* p, size_t avail) noexcept {
  // A character ending in an ASCII byte is that byte: no longer sequence to try.
  if (p[avail - 1] < 0x80) return WhiteSpaceAt(p + avail - 1, 1);
  for (size_t len = 1; len <= 3 && len <= avail; ++len) {
    if (WhiteSpaceAt(p + avail - len, len) == len) return len;
  }
  return 0;
}
}  // namespace

std::string_view Trim(std::string_view text) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  // Most texts start and end with a plain ASCII character: nothing to trim, nothing decoded.
  if (!text.empty() && IsAsciiNonSpace(p[0]) && IsAsciiNonSpace(p[text.size() - 1])) return text;
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end) {
    const size_t w = WhiteSpaceAt(p + begin, end - begin);
    if (w == 0) break;
    begin += w;
  }
  while (end > begin) {
    const size_t w = WhiteSpaceBefore(p + begin, end - begin);
    if (w == 0) break;
    end -= w;
  }
  return text.substr(begin, end - begin);
}

bool IsNullOrWhiteSpace(std::string_view text) noexcept { return Trim(text).empty(); }

bool EqualsIgnoreCaseAscii(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    // Only A to Z are folded; bytes of non-ASCII characters must match exactly, so accented
    // capitals differ from their small forms.
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

size_t EditDistanceIgnoreCaseAscii(std::string_view a, std::string_view b, size_t limit) {
  if (std::max(a.size(), b.size()) - std::min(a.size(), b.size()) > limit) return limit + 1;
  auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min(
          {above + 1, row[j - 1] + 1, diagonal + (fold(a[i - 1]) == fold(b[j - 1]) ? 0 : 1)});
      diagonal = above;
    }
  }
  return std::min(row[b.size()], limit + 1);
}

}  // namespace tn::text
