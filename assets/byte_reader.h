#pragma once
// Little-endian integers and byte runs, written and read with bounds checks, for the
// binary containers (bundles, patches). A read past the end throws AssetError with the
// reader's own text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "assets/asset_error.h"

namespace tn::assets::detail {

inline void PutUInt(std::string& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

class ByteReader {
 public:
  ByteReader(std::string_view bytes, const char* truncated)
      : m_Bytes(bytes), m_Truncated(truncated) {}
  uint64_t UInt(int bytes) {
    Need(static_cast<size_t>(bytes));
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) {
      v |=
          static_cast<uint64_t>(static_cast<unsigned char>(m_Bytes[m_Pos + static_cast<size_t>(i)]))
          << (8 * i);
    }
    m_Pos += static_cast<size_t>(bytes);
    return v;
  }
  std::string_view Take(uint64_t n) {
    Need(n);
    std::string_view out = m_Bytes.substr(m_Pos, n);
    m_Pos += n;
    return out;
  }
  size_t position() const { return m_Pos; }

 private:
  void Need(uint64_t n) const {
    if (m_Bytes.size() - m_Pos < n) throw AssetError(m_Truncated);
  }
  std::string_view m_Bytes;
  const char* m_Truncated;
  size_t m_Pos = 0;
};

}  // namespace tn::assets::detail
