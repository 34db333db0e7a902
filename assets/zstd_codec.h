#pragma once
// zstd as the bundles use it: whole entries compressed in one call with the level the
// manifest records, so the same library gives the same bytes on a build machine and on a
// device (patched bundles are compressed again there and must hash to their names), and
// patches between two versions of an entry made with the older one as the reference.
//
//   std::string frame = ZstdCompress(original, kZstdLevel);
//   std::string back = ZstdDecompress(frame, original.size());   // throws AssetError
//   std::string patch = ZstdMakePatch(newer, older, kZstdLevel);
//   std::string newer2 = ZstdApplyPatch(patch, older, newer.size());
//
// Every call is thread safe (each uses its own context).

#include <cstdint>
#include <string>
#include <string_view>

namespace tn::assets {

// Packages compress for size: decompression speed hardly depends on the level, and a
// package is built once and read on every launch.
inline constexpr int kZstdLevel = 19;

// One frame holding bytes, with its content size and a checksum of the content.
std::string ZstdCompress(std::string_view bytes, int level);
// The content of frame, which must declare exactly originalSize bytes and decode to them
// with a good checksum; throws AssetError saying what is wrong otherwise. Nothing larger
// than originalSize is ever allocated, whatever the frame claims.
std::string ZstdDecompress(std::string_view frame, uint64_t originalSize);
// The same, into out[0, originalSize).
void ZstdDecompressInto(std::string_view frame, char* out, uint64_t originalSize);

// A frame that turns reference into bytes (the reference is the compressor's prefix).
std::string ZstdMakePatch(std::string_view bytes, std::string_view reference, int level);
// Applies a patch made against reference; the result must be exactly originalSize bytes.
std::string ZstdApplyPatch(std::string_view patch, std::string_view reference,
                           uint64_t originalSize);

}  // namespace tn::assets
