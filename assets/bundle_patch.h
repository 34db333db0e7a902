#pragma once
// Binary patches between two versions of a bundle. A patch holds, for every entry of the
// newer bundle in its order, the entry's location, kind, codec and original size, and one
// zstd frame that makes its original bytes with the older bundle's entry of the same
// location as the reference (no reference for a location the older one lacks). Applying
// one decodes every entry, compresses again those the newer bundle stores compressed, at
// the manifest's level, and rebuilds the container; the caller keeps the result only when
// it hashes to the newer bundle's name. Format: assets/FORMAT.md.
//
//   std::string patch = MakeBundlePatch(olderBytes, newerBytes, level);
//   std::string newer = ApplyBundlePatch(olderBytes, patch, level);   // throws AssetError

#include <string>
#include <string_view>

namespace tn::assets {

inline constexpr std::string_view kPatchMagic = "TNPTCH01";

// Both bundles are parsed (and decompressed) whole; throws AssetError for a bad one.
std::string MakeBundlePatch(std::string_view older, std::string_view newer, int level);
// At most kMaxPatchedBundleBytes of entries are made; throws AssetError saying what is
// wrong with the patch.
std::string ApplyBundlePatch(std::string_view older, std::string_view patch, int level);

}  // namespace tn::assets
