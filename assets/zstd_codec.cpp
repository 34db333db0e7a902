#include "assets/zstd_codec.h"

#include <memory>

#include <zstd.h>

#include "assets/asset_error.h"

namespace tn::assets {

namespace {
struct CCtxFree {
  void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};
struct DCtxFree {
  void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};
using CCtx = std::unique_ptr<ZSTD_CCtx, CCtxFree>;
using DCtx = std::unique_ptr<ZSTD_DCtx, DCtxFree>;

void Check(size_t code, const char* what) {
  if (ZSTD_isError(code)) throw AssetError(std::string(what) + ": " + ZSTD_getErrorName(code));
}

CCtx NewCompressor(int level) {
  CCtx c(ZSTD_createCCtx());
  if (!c) throw AssetError("zstd: out of memory");
  Check(ZSTD_CCtx_setParameter(c.get(), ZSTD_c_compressionLevel, level), "zstd level");
  Check(ZSTD_CCtx_setParameter(c.get(), ZSTD_c_checksumFlag, 1), "zstd checksum");
  Check(ZSTD_CCtx_setParameter(c.get(), ZSTD_c_contentSizeFlag, 1), "zstd content size");
  return c;
}

std::string Compress(ZSTD_CCtx* c, std::string_view bytes) {
  std::string out(ZSTD_compressBound(bytes.size()), '\0');
  const size_t n = ZSTD_compress2(c, out.data(), out.size(), bytes.data(), bytes.size());
  Check(n, "zstd compression failed");
  out.resize(n);
  return out;
}

// The frame's declared size against the table's, before anything is allocated for it.
void RequireDeclaredSize(std::string_view frame, uint64_t originalSize) {
  const unsigned long long declared = ZSTD_getFrameContentSize(frame.data(), frame.size());
  if (declared == ZSTD_CONTENTSIZE_ERROR) throw AssetError("not a zstd frame");
  if (declared == ZSTD_CONTENTSIZE_UNKNOWN || declared != originalSize) {
    throw AssetError("the zstd frame declares " +
                     (declared == ZSTD_CONTENTSIZE_UNKNOWN ? std::string("no size")
                                                           : std::to_string(declared) + " bytes") +
                     ", its entry " + std::to_string(originalSize));
  }
}

// Decodes one frame into out, which holds exactly originalSize bytes: the library never
// writes past it, and a frame that would, or that ends early, fails. In one call, so no
// window buffer is allocated beside out.
void Decompress(ZSTD_DCtx* d, std::string_view frame, char* out, uint64_t originalSize) {
  RequireDeclaredSize(frame, originalSize);
  const size_t n = ZSTD_decompressDCtx(d, out, originalSize, frame.data(), frame.size());
  if (ZSTD_isError(n))
    throw AssetError(std::string("damaged zstd data (") + ZSTD_getErrorName(n) + ")");
  if (n != originalSize) {
    throw AssetError("damaged zstd data (" + std::to_string(n) + " bytes instead of " +
                     std::to_string(originalSize) + ")");
  }
}

DCtx NewDecompressor() {
  DCtx d(ZSTD_createDCtx());
  if (!d) throw AssetError("zstd: out of memory");
  return d;
}
}  // namespace

std::string ZstdCompress(std::string_view bytes, int level) {
  return Compress(NewCompressor(level).get(), bytes);
}

void ZstdDecompressInto(std::string_view frame, char* out, uint64_t originalSize) {
  Decompress(NewDecompressor().get(), frame, out, originalSize);
}

std::string ZstdDecompress(std::string_view frame, uint64_t originalSize) {
  RequireDeclaredSize(frame, originalSize);
  std::string out(originalSize, '\0');
  Decompress(NewDecompressor().get(), frame, out.data(), originalSize);
  return out;
}

std::string ZstdMakePatch(std::string_view bytes, std::string_view reference, int level) {
  CCtx c = NewCompressor(level);
  // The window must reach back over the whole reference, or matches against its start
  // are lost on large entries.
  // (2^30 covers two entries of the largest patched bundle.)
  int windowLog = 10;
  while (windowLog < 30 && (uint64_t{1} << windowLog) < reference.size() + bytes.size())
    ++windowLog;
  Check(ZSTD_CCtx_setParameter(c.get(), ZSTD_c_windowLog, windowLog), "zstd window");
  Check(ZSTD_CCtx_refPrefix(c.get(), reference.data(), reference.size()), "zstd reference");
  return Compress(c.get(), bytes);
}

std::string ZstdApplyPatch(std::string_view patch, std::string_view reference,
                           uint64_t originalSize) {
  RequireDeclaredSize(patch, originalSize);
  DCtx d = NewDecompressor();
  Check(ZSTD_DCtx_refPrefix(d.get(), reference.data(), reference.size()), "zstd reference");
  std::string out(originalSize, '\0');
  Decompress(d.get(), patch, out.data(), originalSize);
  return out;
}

}  // namespace tn::assets
