/*
 * Making walks the newer bundle's entries once, writing table rows to the output while the frames
 * wait in a list, then appends those frames in row order. Applying reads and checks the whole
 * table first, then takes the frames one after another from the same reader and hands each rebuilt
 * entry to a writer. Both directions choose the reference through ReferenceFor, so a patch has to
 * be applied to the bundle contents it was made from.
 */
#include "assets/bundle_patch.h"

#include <vector>

#include "assets/asset_error.h"
#include "assets/bundle.h"
#include "assets/byte_reader.h"
#include "assets/limits.h"
#include "assets/names.h"
#include "assets/zstd_codec.h"

namespace tn::assets {

namespace {
// An entry with no bytes gives the same empty view as a missing one. Both callers test only for
// empty, so making and applying switch to plain zstd in the same cases.
std::string_view ReferenceFor(const BundleView& older, std::string_view location) {
  const BundleEntry* e = older.Find(location);
  return e ? e->data : std::string_view();
}
}  // namespace

std::string MakeBundlePatch(std::string_view older, std::string_view newer, int level) {
  const BundleView from = BundleView::Parse(older);
  const BundleView to = BundleView::Parse(newer);
  std::string out(kPatchMagic);
  detail::PutUInt(out, to.entries().size(), 4);
  // Held back because the table comes first and each row records its frame's size, known only
  // after compression.
  std::vector<std::string> frames;
  frames.reserve(to.entries().size());
  for (const BundleEntry& e : to.entries()) {
    const std::string_view reference = ReferenceFor(from, e.location);
    frames.push_back(reference.empty() ? ZstdCompress(e.data, level)
                                       : ZstdMakePatch(e.data, reference, level));
    detail::PutUInt(out, e.location.size(), 2);
    out += e.location;
    out.push_back(static_cast<char>(e.kind));
    out.push_back(static_cast<char>(e.codec));
    detail::PutUInt(out, e.data.size(), 8);
    detail::PutUInt(out, frames.back().size(), 8);
  }
  for (const std::string& frame : frames) out += frame;
  return out;
}

std::string ApplyBundlePatch(std::string_view older, std::string_view patch, int level) {
  // substr clips to what is there, so a patch shorter than the magic fails here and the substr
  // after this check stays in range.
  if (patch.substr(0, kPatchMagic.size()) != kPatchMagic)
    throw AssetError("invalid patch: wrong magic");
  detail::ByteReader r(patch.substr(kPatchMagic.size()), "invalid patch: its table is truncated");
  const uint64_t count = r.UInt(4);
  // A row takes at least 2 + 1 + 1 + 8 + 8 = 20 bytes, with an empty location. A 100-byte patch
  // can thus claim at most 5 entries, which bounds the reserve below.
  if (count > patch.size() / 20) throw AssetError("invalid patch: entry count too large");
  struct Item {
    std::string location;
    AssetKind kind;
    Codec codec;
    uint64_t original;
    uint64_t frame;
  };
  std::vector<Item> items;
  items.reserve(count);
  uint64_t total = 0;
  for (uint64_t i = 0; i < count; ++i) {
    Item item;
    item.location = std::string(r.Take(r.UInt(2)));
    const uint64_t kind = r.UInt(1);
    const uint64_t codec = r.UInt(1);
    if (kind > static_cast<uint64_t>(AssetKind::Template) ||
        codec > static_cast<uint64_t>(Codec::Zstd))
      throw AssetError("invalid patch: entry \"" + Printable(item.location) +
                       "\" has no known kind or codec");
    item.kind = static_cast<AssetKind>(kind);
    item.codec = static_cast<Codec>(codec);
    item.original = r.UInt(8);
    // Subtracting avoids overflow: total never passes the limit, whereas total plus a huge 64-bit
    // size could wrap round to a small number.
    item.frame = r.UInt(8);
    // Bounded before anything is made: a patch only ever makes a bundle of patchable size.
    if (item.original > kMaxPatchedBundleBytes - total)
      throw AssetError("invalid patch: its entries add up to more than " +
                       std::to_string(kMaxPatchedBundleBytes) + " bytes");
    total += item.original;
    items.push_back(std::move(item));
  }
  const BundleView from = BundleView::Parse(older);
  BundleWriter writer;
  for (const Item& item : items) {
    // Frames carry no offsets of their own; the position left by the table and the earlier frames
    // is what finds this one.
    const std::string_view frame = r.Take(item.frame);
    const std::string_view reference = ReferenceFor(from, item.location);
    std::string original;
    try {
      original = reference.empty() ? ZstdDecompress(frame, item.original)
                                   : ZstdApplyPatch(frame, reference, item.original);
    } catch (const AssetError& e) {
      throw AssetError("invalid patch: entry \"" + Printable(item.location) + "\": " + e.what());
    }
    if (item.codec == Codec::Zstd) {
      // The original size goes along because the data handed over here is already compressed.
      writer.Add(item.location, item.kind, ZstdCompress(original, level), Codec::Zstd,
                 item.original);
    } else {
      writer.Add(item.location, item.kind, std::move(original));
    }
  }
  // The reader's positions count from just after the magic, hence the subtraction.
  if (r.position() != patch.size() - kPatchMagic.size())
    throw AssetError("invalid patch: bytes after its last frame");
  return writer.Finish();
}

}  // namespace tn::assets
