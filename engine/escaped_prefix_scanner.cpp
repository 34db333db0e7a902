#include "engine/escaped_prefix_scanner.h"

#include <algorithm>
#include <bit>
#include <cstdint>

#include "engine/json_writer_escapes.h"
#include "engine/text.h"

namespace tn::text {

namespace {

// Walks ASCII from s while s.units stays below stop: sixteen bytes at a time, counting
// what each escape adds, and byte by byte for the last ones. Stops at the first byte that
// is not ASCII (ASCII is one unit a byte, so units and bytes advance together).
void AdvanceAscii(const char* p, size_t n, size_t stop, size_t& bytes, size_t& units,
                  size_t& escaped) noexcept {
  size_t i = bytes;
  size_t e = escaped;
  const size_t end = std::min(n, i + (stop - units));
  while (i + 16 <= end) {
    const json::ByteClasses c = json::Classify16(p + i);
    if ((c.escapes | c.nonAscii) == 0) {  // most blocks: plain ASCII, one unit a byte
      i += 16;
      e += 16;
      continue;
    }
    // The ASCII bytes before the first that is not, and what their escapes add.
    const size_t ascii = c.nonAscii == 0 ? 16 : static_cast<size_t>(std::countr_zero(c.nonAscii));
    e += ascii;
    for (uint32_t escapes = c.escapes & ((uint32_t{1} << ascii) - 1); escapes != 0;
         escapes &= escapes - 1) {
      const auto at = static_cast<size_t>(std::countr_zero(escapes));
      e += json::EscapedSize(static_cast<unsigned char>(p[i + at])) - 1;
    }
    i += ascii;
    if (ascii < 16) break;  // not ASCII next
  }
  for (; i < end && static_cast<unsigned char>(p[i]) < 0x80; ++i) {
    e += json::EscapedSize(static_cast<unsigned char>(p[i]));
  }
  units += i - bytes;
  bytes = i;
  escaped = e;
}

}  // namespace

EscapedPrefixScanner::Measure EscapedPrefixScanner::Prefix(size_t maxUnits) noexcept {
  State s{};
  for (size_t k = 0; k < m_Count && m_Checkpoints[k].units <= maxUnits; ++k) s = m_Checkpoints[k];
  const char* p = m_Text.data();
  const size_t n = m_Text.size();
  while (s.bytes < n && s.units < maxUnits) {
    Remember(s);
    // ASCII, the stuff of log lines, up to the limit or the next checkpoint.
    const size_t nextMark = (s.units / kStride + 1) * kStride;
    AdvanceAscii(p, n, std::min(maxUnits, nextMark), s.bytes, s.units, s.escaped);
    if (s.bytes >= n || s.units >= maxUnits || static_cast<unsigned char>(p[s.bytes]) < 0x80)
      continue;
    char32_t cp;
    size_t len = DecodeUtf8At(reinterpret_cast<const unsigned char*>(p) + s.bytes, n - s.bytes, cp);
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
