#pragma once
// The bundle container: a small table of (location, kind, offset, size) followed by the
// payloads. Version 1 stores every payload as it is; version 2 gives each entry a codec
// (none or zstd) and both its stored and original sizes. Format: assets/FORMAT.md.
//
//   BundleWriter w;
//   w.Add("HotUpdate.dll", AssetKind::Raw, bytes);                 // TNBNDL01
//   w.Add("HomePage", AssetKind::Scene, ZstdCompress(json, level), Codec::Zstd, json.size());
//   std::string file = w.Finish();                                // TNBNDL02 when compressed
//   BundleView view = BundleView::Parse(file);     // decompresses; throws AssetError
//   const BundleEntry* e = view.Find("HotUpdate.dll");

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "assets/limits.h"
#include "assets/manifest.h"

namespace tn::assets {

inline constexpr std::string_view kBundleMagic = "TNBNDL01";
inline constexpr std::string_view kBundleMagicV2 = "TNBNDL02";

enum class Codec : uint8_t { None = 0, Zstd = 1 };

// One entry of a bundle's table, before its payload is known byte by byte.
struct BundleEntryHeader {
  std::string location;
  AssetKind kind = AssetKind::Raw;
  uint64_t size = 0;  // stored
  Codec codec = Codec::None;
  uint64_t originalSize = 0;  // version 2 only: what the stored bytes decode to
};
// The bytes before the payloads: magic, count and the entry table for payloads that
// follow in the given order; version 2 when compressed.
std::string BundleTable(const std::vector<BundleEntryHeader>& entries, bool compressed = false);
// The size of the whole bundle file for these entries.
uint64_t BundleFileSize(const std::vector<BundleEntryHeader>& entries, bool compressed = false);

struct BundleEntry {
  std::string location;
  AssetKind kind = AssetKind::Raw;
  std::string_view data;  // the original bytes: into the parsed bytes, or decompressed
  Codec codec = Codec::None;
  uint64_t storedSize = 0;
};

class BundleWriter {
 public:
  void Add(std::string location, AssetKind kind, std::string data);
  // An entry stored with codec (data are the stored bytes) that decodes to originalSize.
  void Add(std::string location, AssetKind kind, std::string data, Codec codec,
           uint64_t originalSize);
  // The container's bytes: version 2 when an entry has a codec, else version 1.
  std::string Finish() const;

 private:
  std::vector<BundleEntryHeader> m_Headers;
  std::vector<std::string> m_Data;
};

class BundleView {
 public:
  // Checks every offset and size against the bytes, which must outlive the view, and
  // decompresses the compressed entries (at most maxOriginalBytes in all: nothing larger
  // is allocated, whatever a table claims).
  static BundleView Parse(std::string_view bytes,
                          uint64_t maxOriginalBytes = kMaxBundleOriginalBytes);
  // Runs body(0) .. body(count - 1), each once, in any order and on any threads, and
  // returns when all have; a body's failure is caught by the parse itself.
  using ForEach = std::function<void(size_t count, const std::function<void(size_t)>& body)>;
  // The same, with the entries decompressed by forEach (several threads for a bundle of
  // several large entries); the failure reported is the first entry's in table order.
  static BundleView Parse(std::string_view bytes, uint64_t maxOriginalBytes,
                          const ForEach& forEach);
  const BundleEntry* Find(std::string_view location) const;
  const std::vector<BundleEntry>& entries() const { return m_Entries; }
  // The container's version (1 or 2).
  int version() const { return m_Version; }
  // What the compressed entries' data live in (null when none is compressed).
  const std::shared_ptr<const std::string>& decoded() const { return m_Decoded; }

 private:
  std::vector<BundleEntry> m_Entries;
  int m_Version = 1;
  // The decompressed entries; shared so that copies and moves keep their views valid.
  std::shared_ptr<const std::string> m_Decoded;
};

}  // namespace tn::assets
