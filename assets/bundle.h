#pragma once
// The bundle container: a small table of (location, kind, offset, size) followed by the
// payloads. Format: assets/FORMAT.md.
//
//   BundleWriter w;
//   w.Add("HotUpdate.dll", AssetKind::Raw, bytes);
//   std::string file = w.Finish();
//   BundleView view = BundleView::Parse(file);     // throws AssetError
//   const BundleEntry* e = view.Find("HotUpdate.dll");

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "assets/limits.h"
#include "assets/manifest.h"

namespace tn::assets {

inline constexpr std::string_view kBundleMagic = "TNBNDL01";

// One entry of a bundle's table, before its payload is known byte by byte.
struct BundleEntryHeader {
  std::string location;
  AssetKind kind = AssetKind::Raw;
  uint64_t size = 0;
};
// The bytes before the payloads: magic, count and the entry table for payloads that
// follow in the given order.
std::string BundleTable(const std::vector<BundleEntryHeader>& entries);
// The size of the whole bundle file for these entries.
uint64_t BundleFileSize(const std::vector<BundleEntryHeader>& entries);

struct BundleEntry {
  std::string location;
  AssetKind kind = AssetKind::Raw;
  std::string_view data;  // points into the parsed bytes
};

class BundleWriter {
 public:
  void Add(std::string location, AssetKind kind, std::string data);
  // The container's bytes.
  std::string Finish() const;

 private:
  struct Item {
    std::string location;
    AssetKind kind;
    std::string data;
  };
  std::vector<Item> m_Items;
};

class BundleView {
 public:
  // Checks every offset and size against the bytes, which must outlive the view.
  static BundleView Parse(std::string_view bytes);
  const BundleEntry* Find(std::string_view location) const;
  const std::vector<BundleEntry>& entries() const { return m_Entries; }

 private:
  std::vector<BundleEntry> m_Entries;
};

}  // namespace tn::assets
