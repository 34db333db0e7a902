#pragma once
// The asset library's size limits, time-out defaults and concurrency defaults, each
// written once here. A size bounds what is read into memory from a file or a download;
// FORMAT.md describes the formats they bound.

#include <cstddef>
#include <cstdint>

namespace tn::assets {

// A version file ("1.0.0", also the install stamp) and a manifest signature (128 hex
// digits) are a few bytes; a larger one is not one.
inline constexpr uint64_t kMaxVersionFileBytes = 4096;
inline constexpr uint64_t kMaxSignatureFileBytes = 4096;
inline constexpr uint64_t kMaxManifestBytes = uint64_t{64} << 20;
// A manifest up to this size (a few hundred bundles) is read, checked and parsed in the
// call that needs it, in a fraction of a millisecond; a larger one on a file worker, so
// that the frame waiting for it is not stalled by the package's size.
inline constexpr uint64_t kInlineManifestBytes = uint64_t{64} << 10;
// A download of a manifest's missing bundles walks up to this many bundles in the call;
// a larger manifest is walked on a file worker (10,000 bundles cost milliseconds).
inline constexpr size_t kInlineBundleWalk = 256;
// A key file holds a few PEM keys (the trusted public keys, or one private key).
inline constexpr uint64_t kMaxKeyFileBytes = uint64_t{64} << 10;
// The release floor record: one small number per app resource version.
inline constexpr uint64_t kMaxReleaseFloorFileBytes = uint64_t{64} << 10;
// The signed release document, and the device's record of the documents it saw.
inline constexpr uint64_t kMaxReleaseDocumentBytes = 4096;
inline constexpr uint64_t kMaxReleaseChannelFileBytes = uint64_t{64} << 10;
// The largest bundle file readers accept (a bundle is read into memory whole); a loose
// file of editor simulation becomes one asset of a bundle, so it has the same bound.
inline constexpr uint64_t kMaxBundleBytes = uint64_t{4} << 30;
// A recipe lists a package's assets; it stays within what its manifest may hold.
inline constexpr uint64_t kMaxRecipeBytes = uint64_t{64} << 20;
// The verification record holds a line per verified file: far more than any cache has.
inline constexpr uint64_t kMaxVerificationRecordBytes = uint64_t{256} << 20;
// A transfer whose caller sets no bound of its own (HttpRequest::maxBytes).
inline constexpr uint64_t kDefaultMaxTransferBytes = uint64_t{64} << 20;
// What a bundle's entries decompress to, all together: the same bound as the file, since
// a loaded bundle is held whole decompressed, so no small file can claim more memory.
inline constexpr uint64_t kMaxBundleOriginalBytes = uint64_t{4} << 30;
// The largest bundle (stored, and decompressed) a patch is made for: applying one holds
// the older bundle as its reference, and the result, in memory.
inline constexpr uint64_t kMaxPatchedBundleBytes = uint64_t{256} << 20;

// A version or manifest request gives up after this long unless its caller says otherwise.
inline constexpr int kDefaultRequestTimeoutSeconds = 60;
// Connecting to the package server, unless the file-system parameters say otherwise.
inline constexpr long kDefaultConnectTimeoutMs = 10000;
// A bundle download slower than this many bytes a second for this many seconds is given
// up (LOW_SPEED_LIMIT_BYTES, LOW_SPEED_TIME_SECONDS).
inline constexpr long kDefaultLowSpeedLimitBytes = 1024;
inline constexpr long kDefaultLowSpeedTimeSeconds = 20;
// While downloads run, the verification record is saved at most this often.
inline constexpr double kRecordSaveIntervalSeconds = 2.0;

// Bundle downloads in flight at once (DOWNLOAD_MAX_CONCURRENCY, and DownloadAllAsync's).
inline constexpr int kDefaultMaxParallelDownloads = 8;
// Files verified at once at initialization (FILE_VERIFY_MAX_CONCURRENCY).
inline constexpr int kDefaultFileVerifyConcurrency = 5;
// Bundle loads holding a slot at once (bundleLoadingMaxConcurrency).
inline constexpr int kDefaultBundleLoadConcurrency = 4;

}  // namespace tn::assets
