#pragma once
// The asset library's size limits and time-out defaults, each written once here. A size
// bounds what is read into memory from a file or a download; FORMAT.md describes the
// formats they bound.

#include <cstdint>

namespace tn::assets {

// A version file ("1.0.0", also the install stamp) and a manifest signature (128 hex
// digits) are a few bytes; a larger one is not one.
inline constexpr uint64_t kMaxVersionFileBytes = 4096;
inline constexpr uint64_t kMaxSignatureFileBytes = 4096;
inline constexpr uint64_t kMaxManifestBytes = uint64_t{64} << 20;
// The largest bundle file readers accept (a bundle is read into memory whole).
inline constexpr uint64_t kMaxBundleBytes = uint64_t{4} << 30;

// A version or manifest request gives up after this long unless its caller says otherwise.
inline constexpr int kDefaultRequestTimeoutSeconds = 60;
// Connecting to the package server, unless the file-system parameters say otherwise.
inline constexpr long kDefaultConnectTimeoutMs = 10000;
inline constexpr int kDefaultMaxParallelDownloads = 8;

}  // namespace tn::assets
