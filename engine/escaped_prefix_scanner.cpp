#include "engine/escaped_prefix_scanner.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/text.h"

namespace tn::text {

namespace {

// Units of each ASCII byte once escaped.
constexpr auto kEscapedUnits = [] {
  struct Table {
    unsigned char units[128];
  } t{};
  for (int c = 0; c < 128; ++c) t.units[c] = 1;
  for (int c = 0; c < 0x20; ++c) t.units[c] = 6;
  for (char c : {'\b', '\f', '\n', '\r', '\t', '"', '\\'})
    t.units[static_cast<unsigned char>(c)] = 2;
  return t;
}();

// Escaped units of eight ASCII bytes without control characters: eight, plus one for
// each quote and backslash. 0 when the word holds anything else (the caller goes byte by
// byte). Each byte test is exact: it adds within seven bits, so no carry crosses bytes.
size_t AsciiWordEscapedUnits(const unsigned char* p) noexcept {
  constexpr uint64_t ones = 0x0101010101010101ULL;
  constexpr uint64_t low7 = 0x7F7F7F7F7F7F7F7FULL;
  constexpr uint64_t high = 0x8080808080808080ULL;
  uint64_t w;
  std::memcpy(&w, p, 8);
  if (w & high) return 0;
  // High bit set in each byte that is at least 0x20 ...
  const uint64_t printable = ((w & low7) + ones * 0x60) & high;
  if (printable != high) return 0;
  // ... and in each byte equal to the quote or the backslash.
  auto equalTo = [&](unsigned char c) {
    const uint64_t x = w ^ (ones * c);
    return ~(((x & low7) + low7) | x) & high;
  };
  // One bit per byte at bit 7: shifted to bit 0, a multiply sums the bytes into the top.
  const uint64_t marks = (equalTo('"') | equalTo('\\')) >> 7;
  return 8 + static_cast<size_t>((marks * ones) >> 56);
}

}  // namespace

EscapedPrefixScanner::Measure EscapedPrefixScanner::Prefix(size_t maxUnits) noexcept {
  State s{};
  for (size_t k = 0; k < m_Count && m_Checkpoints[k].units <= maxUnits; ++k) s = m_Checkpoints[k];
  const auto* p = reinterpret_cast<const unsigned char*>(m_Text.data());
  const size_t n = m_Text.size();
  while (s.bytes < n && s.units < maxUnits) {
    Remember(s);
    // ASCII, the stuff of log lines, a word at a time where it needs no escapes and a
    // byte at a time where it does, up to the limit or the next checkpoint.
    const size_t nextMark = (s.units / kStride + 1) * kStride;
    const size_t asciiEnd = std::min(n, s.bytes + (std::min(maxUnits, nextMark) - s.units));
    const size_t asciiStart = s.bytes;
    size_t i = s.bytes;
    size_t escaped = s.escaped;
    while (i < asciiEnd) {
      if (i + 8 <= asciiEnd) {
        const size_t wordUnits = AsciiWordEscapedUnits(p + i);
        if (wordUnits != 0) {
          escaped += wordUnits;
          i += 8;
          continue;
        }
      }
      if (p[i] >= 0x80) break;
      escaped += kEscapedUnits.units[p[i++]];
    }
    s.units += i - asciiStart;
    s.bytes = i;
    s.escaped = escaped;
    if (i >= n || s.units >= maxUnits || p[i] < 0x80) continue;
    char32_t cp;
    size_t len = DecodeUtf8At(p + i, n - i, cp);
    const bool invalid = len == 0;
    if (invalid) len = 1;
    const size_t u = cp >= 0x10000 ? 2 : 1;
    if (s.units + u > maxUnits) break;
    s.units += u;
    s.escaped += u;
    s.bytes += len;
    s.invalid = s.invalid || invalid;
  }
  return Measure{m_Text.substr(0, s.bytes), s.units, s.escaped, !s.invalid};
}

void EscapedPrefixScanner::Remember(const State& s) noexcept {
  if (s.units % kStride != 0 || s.units == 0 || m_Count == m_Checkpoints.size()) return;
  if (m_Count > 0 && m_Checkpoints[m_Count - 1].units >= s.units) return;
  m_Checkpoints[m_Count++] = s;
}

}  // namespace tn::text
