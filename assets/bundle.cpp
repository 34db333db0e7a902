/*
 * Writes and reads the bundle container. On the way out, headers collected by the writer become a
 * table with absolute offsets, and the payloads follow in the same order. On the way in, Parse
 * validates the whole table before it decompresses anything, then decodes all compressed entries
 * into one shared buffer. Uncompressed entries stay views into the caller's bytes.
 */
#include "assets/bundle.h"

#include "assets/asset_error.h"
#include "assets/byte_reader.h"
#include "assets/names.h"
#include "assets/zstd_codec.h"

namespace tn::assets {

namespace {
using detail::PutUInt;

// Bytes of one table record besides its location.
constexpr uint64_t kRecordBytes = 2 + 1 + 8 + 8;
// Version 2 adds a codec byte and an eight-byte original size: 19 + 9 = 28.
constexpr uint64_t kRecordBytesV2 = kRecordBytes + 1 + 8;

// Also the offset of the first payload. One entry named "HomePage" gives 12 bytes of magic and
// count, 8 of location and 19 of record, so 39 in version 1 and 48 in version 2.
uint64_t TableSize(const std::vector<BundleEntryHeader>& entries, bool compressed) {
  uint64_t size = kBundleMagic.size() + 4;
  for (const BundleEntryHeader& e : entries)
    size += e.location.size() + (compressed ? kRecordBytesV2 : kRecordBytes);
  return size;
}
}  // namespace

void BundleWriter::Add(std::string location, AssetKind kind, std::string data) {
  // Taken before the call, because data is moved from in the same argument list.
  const uint64_t size = data.size();
  Add(std::move(location), kind, std::move(data), Codec::None, size);
}

void BundleWriter::Add(std::string location, AssetKind kind, std::string data, Codec codec,
                       uint64_t originalSize) {
  // The header must be pushed first: it reads data.size(), and the next line moves data away. Both
  // vectors keep the same order, which Finish relies on.
  m_Headers.push_back({std::move(location), kind, data.size(), codec, originalSize});
  m_Data.push_back(std::move(data));
}

std::string BundleTable(const std::vector<BundleEntryHeader>& entries, bool compressed) {
  std::string out(compressed ? kBundleMagicV2 : kBundleMagic);
  PutUInt(out, entries.size(), 4);
  // Offsets count from the start of the file. With a 60-byte table and payloads of 10 and 5 bytes,
  // the entries get offsets 60 and 70.
  uint64_t offset = TableSize(entries, compressed);
  for (const BundleEntryHeader& e : entries) {
    PutUInt(out, e.location.size(), 2);
    out += e.location;
    out.push_back(static_cast<char>(e.kind));
    if (compressed) out.push_back(static_cast<char>(e.codec));
    PutUInt(out, offset, 8);
    PutUInt(out, e.size, 8);
    if (compressed) PutUInt(out, e.originalSize, 8);
    offset += e.size;
  }
  return out;
}

uint64_t BundleFileSize(const std::vector<BundleEntryHeader>& entries, bool compressed) {
  uint64_t size = TableSize(entries, compressed);
  for (const BundleEntryHeader& e : entries) size += e.size;
  return size;
}

std::string BundleWriter::Finish() const {
  bool compressed = false;
  // One compressed entry switches the whole table to version 2. Plain entries then carry an
  // original size equal to their stored size, as Parse demands.
  for (const BundleEntryHeader& h : m_Headers) compressed = compressed || h.codec != Codec::None;
  std::string out = BundleTable(m_Headers, compressed);
  for (const std::string& data : m_Data) out += data;
  return out;
}

BundleView BundleView::Parse(std::string_view bytes, uint64_t maxOriginalBytes) {
  return Parse(bytes, maxOriginalBytes, [](size_t count, const std::function<void(size_t)>& body) {
    for (size_t i = 0; i < count; ++i) body(i);
  });
}

BundleView BundleView::Parse(std::string_view bytes, uint64_t maxOriginalBytes,
                             const ForEach& forEach) {
  // Input shorter than the magic yields a shorter view that matches neither value, so the substr
  // past the magic below is never out of range.
  const std::string_view magic = bytes.substr(0, kBundleMagic.size());
  if (magic != kBundleMagic && magic != kBundleMagicV2)
    throw AssetError("invalid bundle: wrong magic");
  const bool v2 = magic == kBundleMagicV2;
  detail::ByteReader r(bytes.substr(kBundleMagic.size()),
                       "invalid bundle: its entry table is truncated");
  const uint64_t count = r.UInt(4);
  // Each entry takes at least 20 bytes of table, which bounds the count before any
  // allocation.
  if (count > bytes.size() / kRecordBytes)
    throw AssetError("invalid bundle: entry count too large");
  BundleView view;
  view.m_Version = v2 ? 2 : 1;
  view.m_Entries.reserve(count);
  std::vector<uint64_t> originalSizes;
  uint64_t originalTotal = 0;
  uint64_t decodedTotal = 0;
  for (uint64_t i = 0; i < count; ++i) {
    BundleEntry e;
    e.location = std::string(r.Take(r.UInt(2)));
    const uint64_t kind = r.UInt(1);
    if (kind > static_cast<uint64_t>(AssetKind::Template))
      throw AssetError("invalid bundle: unknown asset kind");
    e.kind = static_cast<AssetKind>(kind);
    if (v2) {
      const uint64_t codec = r.UInt(1);
      if (codec > static_cast<uint64_t>(Codec::Zstd)) {
        throw AssetError("invalid bundle: entry \"" + Printable(e.location) +
                         "\" has an unknown codec " + std::to_string(codec));
      }
      e.codec = static_cast<Codec>(codec);
    }
    const uint64_t offset = r.UInt(8);
    const uint64_t size = r.UInt(8);
    // Version 1 has no such field; using the stored size lets both versions share the checks
    // below.
    const uint64_t original = v2 ? r.UInt(8) : size;
    // Compared by subtraction because offset + size could wrap around. In a 100-byte file, offset
    // 90 with size 10 passes and size 11 fails.
    if (offset > bytes.size() || size > bytes.size() - offset) {
      throw AssetError("invalid bundle: entry \"" + Printable(e.location) +
                       "\" lies outside the file");
    }
    if (e.codec == Codec::None && original != size) {
      throw AssetError("invalid bundle: entry \"" + Printable(e.location) +
                       "\" is stored as it is but gives two sizes");
    }
    // Checked before any decompression allocates: a few stored bytes may claim gigabytes.
    if (original > maxOriginalBytes - originalTotal) {
      throw AssetError("invalid bundle: entry \"" + Printable(e.location) + "\" would make its " +
                       "bundle decompress to more than " + std::to_string(maxOriginalBytes) +
                       " bytes");
    }
    // The check above keeps this total within the limit, so its subtraction cannot underflow.
    // Plain entries count towards the limit but not towards the buffer: 10 plain bytes and 30
    // decoded ones give totals of 40 and 30.
    originalTotal += original;
    if (e.codec != Codec::None) decodedTotal += original;
    e.storedSize = size;
    e.data = bytes.substr(offset, size);
    originalSizes.push_back(original);
    view.m_Entries.push_back(std::move(e));
  }
  if (decodedTotal == 0) return view;
  // One buffer for every decompressed entry, each decoded in place into its own part.
  auto decoded = std::make_shared<std::string>(decodedTotal, '\0');
  // Keeps the entry's index, since plain entries have no frame, and its stored bytes, since e.data
  // is redirected before decoding starts.
  struct Frame {
    size_t entry;
    std::string_view stored;
    char* out;
  };
  std::vector<Frame> frames;
  uint64_t at = 0;
  // Original sizes of 30 (zstd), 10 (plain) and 20 (zstd) make a 50-byte buffer with parts at 0
  // and 30. The parts do not overlap, so they can be decoded at the same time.
  for (size_t i = 0; i < view.m_Entries.size(); ++i) {
    BundleEntry& e = view.m_Entries[i];
    if (e.codec == Codec::None) continue;
    frames.push_back({i, e.data, decoded->data() + at});
    e.data = std::string_view(decoded->data() + at, originalSizes[i]);
    at += originalSizes[i];
  }
  // One slot per frame, sized up front, so bodies on different threads write without a lock. An
  // empty string means success.
  std::vector<std::string> errors(frames.size());
  forEach(frames.size(), [&](size_t k) {
    const Frame& f = frames[k];
    try {
      ZstdDecompressInto(f.stored, f.out, originalSizes[f.entry]);
    } catch (const std::exception& error) {
      errors[k] = error.what();
    }
  });
  // Scanned in table order once all bodies are done, so the reported entry does not depend on
  // thread timing.
  for (size_t k = 0; k < frames.size(); ++k) {
    if (errors[k].empty()) continue;
    throw AssetError("invalid bundle: entry \"" +
                     Printable(view.m_Entries[frames[k].entry].location) + "\": " + errors[k]);
  }
  // Moves only the pointer; the string stays where it is, and the entries' views into it remain
  // valid.
  view.m_Decoded = std::move(decoded);
  return view;
}

// A linear scan: the first of several equal locations wins. The pointer refers into m_Entries and
// is valid only as long as they are.
const BundleEntry* BundleView::Find(std::string_view location) const {
  for (const BundleEntry& e : m_Entries) {
    if (e.location == location) return &e;
  }
  return nullptr;
}

}  // namespace tn::assets
