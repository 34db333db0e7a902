/*
 * Writes and reads the bundle container. On the writing side, BundleWriter collects items, and
 * Finish turns them into headers, lets BundleTable lay out the table and appends the payloads in
 * the same order, which the computed offsets depend on. On the reading side, BundleView::Parse
 * walks the table with a bounds-checked Reader and yields entries whose data are views into the
 * caller's bytes.
 */
#include "assets/bundle.h"

#include "assets/asset_error.h"
#include "assets/names.h"

namespace tn::assets {

namespace {
// Little-endian, lowest byte first: 300 written in 2 bytes gives 0x2c, 0x01.
void PutUInt(std::string& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// A forward cursor over the table; each read checks the remaining length first and throws rather
// than run past the end.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : m_Bytes(bytes) {}
  uint64_t UInt(int bytes) {
    Need(static_cast<size_t>(bytes));
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) {
      // The step through unsigned char matters: a plain char of 0xff may be negative, and widening
      // it would set all the higher bits of v.
      v |=
          static_cast<uint64_t>(static_cast<unsigned char>(m_Bytes[m_Pos + static_cast<size_t>(i)]))
          << (8 * i);
    }
    m_Pos += static_cast<size_t>(bytes);
    return v;
  }
  std::string_view Take(size_t n) {
    Need(n);
    std::string_view out = m_Bytes.substr(m_Pos, n);
    m_Pos += n;
    return out;
  }

 private:
  void Need(size_t n) const {
    // m_Pos never passes the end, so the subtraction cannot wrap, whereas m_Pos + n could for a
    // huge n.
    if (m_Bytes.size() - m_Pos < n)
      throw AssetError("invalid bundle: its entry table is truncated");
  }
  std::string_view m_Bytes;
  size_t m_Pos = 0;
};
}  // namespace

void BundleWriter::Add(std::string location, AssetKind kind, std::string data) {
  m_Items.push_back(Item{std::move(location), kind, std::move(data)});
}

namespace {
// Must match what BundleTable writes field by field, because the offsets start from it. One entry
// with a 3-byte location gives 8 + 4 + (2 + 3 + 1 + 8 + 8) = 34.
uint64_t TableSize(const std::vector<BundleEntryHeader>& entries) {
  uint64_t size = kBundleMagic.size() + 4;
  for (const BundleEntryHeader& e : entries) size += 2 + e.location.size() + 1 + 8 + 8;
  return size;
}
}  // namespace

std::string BundleTable(const std::vector<BundleEntryHeader>& entries) {
  std::string out(kBundleMagic);
  PutUInt(out, entries.size(), 4);
  // Offsets count from the start of the file. If the table takes 34 bytes and the first payload
  // 10, that payload is at 34 and the next at 44.
  uint64_t offset = TableSize(entries);
  for (const BundleEntryHeader& e : entries) {
    PutUInt(out, e.location.size(), 2);
    out += e.location;
    out.push_back(static_cast<char>(e.kind));
    PutUInt(out, offset, 8);
    PutUInt(out, e.size, 8);
    offset += e.size;
  }
  return out;
}

uint64_t BundleFileSize(const std::vector<BundleEntryHeader>& entries) {
  uint64_t size = TableSize(entries);
  for (const BundleEntryHeader& e : entries) size += e.size;
  return size;
}

std::string BundleWriter::Finish() const {
  std::vector<BundleEntryHeader> headers;
  headers.reserve(m_Items.size());
  for (const Item& item : m_Items) headers.push_back({item.location, item.kind, item.data.size()});
  std::string out = BundleTable(headers);
  for (const Item& item : m_Items) out += item.data;
  return out;
}

BundleView BundleView::Parse(std::string_view bytes) {
  if (bytes.substr(0, kBundleMagic.size()) != kBundleMagic) {
    throw AssetError("invalid bundle: wrong magic");
  }
  Reader r(bytes.substr(kBundleMagic.size()));
  const uint64_t count = r.UInt(4);
  // Each entry takes at least 20 bytes of table, which bounds the count before any
  // allocation.
  if (count > bytes.size() / 20) throw AssetError("invalid bundle: entry count too large");
  BundleView view;
  view.m_Entries.reserve(count);
  for (uint64_t i = 0; i < count; ++i) {
    BundleEntry e;
    e.location = std::string(r.Take(r.UInt(2)));
    const uint64_t kind = r.UInt(1);
    // Template serves as the highest known kind, so a new enumerator after it needs this bound
    // raised.
    if (kind > static_cast<uint64_t>(AssetKind::Template))
      throw AssetError("invalid bundle: unknown asset kind");
    e.kind = static_cast<AssetKind>(kind);
    const uint64_t offset = r.UInt(8);
    const uint64_t size = r.UInt(8);
    // Testing offset first keeps bytes.size() - offset from wrapping. In a 100-byte file, offset
    // 90 with size 10 passes and size 11 is rejected.
    if (offset > bytes.size() || size > bytes.size() - offset) {
      throw AssetError("invalid bundle: entry \"" + Printable(e.location) +
                       "\" lies outside the file");
    }
    e.data = bytes.substr(offset, size);
    view.m_Entries.push_back(std::move(e));
  }
  return view;
}

// A linear scan; with duplicate locations the first entry wins. The pointer refers into this
// view's own vector.
const BundleEntry* BundleView::Find(std::string_view location) const {
  for (const BundleEntry& e : m_Entries) {
    if (e.location == location) return &e;
  }
  return nullptr;
}

}  // namespace tn::assets
