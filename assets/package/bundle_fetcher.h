#pragma once
// BundleFetcher: downloads of bundles into the cache. A bundle downloads to <file>.part
// (continued when the file is already there: it is named by the hash it must have, so a
// wrong byte anywhere fails the hash), its size is checked, it is hashed on a file worker,
// and it is renamed into bundles/ only when both match. A mismatch drops the part file and
// starts once more from the fallback address. A server that sends more than the manifest
// says is cut off at once (the transfer's bound: the part file, with what it continued,
// never outgrows the declared size) and counts as such a mismatch. One fetch per file,
// shared by the loads and the whole-version downloads that want it.
//
// A bundle the manifest lists a patch for, from a bundle the device holds (cached or built
// in), is made from that patch instead: the patch is downloaded into memory, checked
// against its name, applied on a file worker and written as the part file only when the
// result hashes to the bundle's name. Anything else (no patch on the server, a damaged
// one, a result with other bytes) logs why and downloads the whole bundle once.
//
//   auto fetch = fetcher.Fetch(bundle);
//   ... once a frame: fetcher.Step(); if (fetch->done && fetch->ok) ... in the cache ...
//
// Thread safety: main thread only; hashing runs on the file workers.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "assets/http_client.h"
#include "assets/limits.h"
#include "assets/manifest.h"
#include "assets/package/file_workers.h"
#include "assets/package/package_layout.h"
#include "assets/package/remote_files.h"
#include "assets/package/verified_bundles.h"

namespace tn::assets {

namespace detail {

// A download of one bundle into the cache, until done (ok, or error says why).
struct BundleFetch {
  ManifestBundle bundle;
  std::vector<std::string> urls;
  bool restarted = false;
  std::shared_ptr<HttpTransfer> transfer;
  std::shared_ptr<HashTask> hash;
  // While made from a patch: the patch, and the checksum of the bundle it made.
  std::optional<BundlePatch> patch;
  std::shared_ptr<uint64_t> patchedChecksum;
  bool done = false;
  bool ok = false;
  std::string error;

  uint64_t bytes() const { return transfer ? transfer->bytesReceived : 0; }
};

}  // namespace detail

class BundleFetcher {
 public:
  // The network settings of bundle transfers (the cache file system's parameters).
  struct Settings {
    long connectTimeoutMs = kDefaultConnectTimeoutMs;
    long lowSpeedLimitBytes = kDefaultLowSpeedLimitBytes;
    long lowSpeedTimeSeconds = kDefaultLowSpeedTimeSeconds;
  };

  BundleFetcher(const std::string& package, const PackageLayout& layout, RemoteFiles& remote,
                VerifiedBundles& verified, FileWorkers& workers);
  void Configure(const Settings& settings) { m_Settings = settings; }

  // The fetch of bundle, started when none runs for its file.
  std::shared_ptr<detail::BundleFetch> Fetch(const ManifestBundle& bundle);
  // Ends fetch with error when its caller is its only holder and its transfer still
  // runs: the transfer stops, its part file stays for a ranged resume. A fetch that others
  // wait for too, or whose bytes are all in (being hashed), goes on.
  void Cancel(const std::shared_ptr<detail::BundleFetch>& fetch, const std::string& error);
  // Advances the fetches when a transfer or a hash finished since the last look; a fetch
  // that ends is forgotten (its holders keep it).
  void Step();
  // Whether the last Step had anything to look at.
  bool changed() const { return m_Changed; }
  // Makes the next Step look at every fetch, even when nothing finished.
  void LookAgain() { m_SeenEvents = ~uint64_t{0}; }
  bool running() const { return !m_Fetches.empty(); }
  void Clear() { m_Fetches.clear(); }

 private:
  // A transfer of f into its part file from urls; resume continues a part file there.
  HttpRequest Request(const detail::BundleFetch& f, std::vector<std::string> urls,
                      bool resume) const;
  // The error of a fetch whose server sent more than the manifest says (the transfer was
  // cut off and its part file removed).
  std::string TooLargeError(const detail::BundleFetch& fetch) const;
  // Tries the fallback address once more, else ends the fetch with error.
  void RetryOrFail(detail::BundleFetch& fetch, const std::string& error);
  // The downloaded part file matched: renames it into place.
  void Commit(detail::BundleFetch& fetch, uint64_t checksum);
  // A patch the device can apply: from a bundle it holds, and smaller than the bundle.
  std::optional<BundlePatch> UsablePatch(const ManifestBundle& bundle) const;
  // The patch arrived: applies it on a worker, or falls back.
  void StartPatch(detail::BundleFetch& fetch);
  // Gives the patch up (with why) and downloads the whole bundle.
  void DownloadWhole(detail::BundleFetch& fetch, const std::string& why);

  const std::string& m_Package;
  const PackageLayout& m_Layout;
  RemoteFiles& m_Remote;
  VerifiedBundles& m_Verified;
  FileWorkers& m_Workers;
  Settings m_Settings;
  std::unordered_map<std::string, std::shared_ptr<detail::BundleFetch>> m_Fetches;  // by file
  // Transfers completed and worker tasks finished, as last seen. The fetch list is
  // scanned only when they change (a download of thousands of files updates often).
  uint64_t m_SeenEvents = ~uint64_t{0};
  bool m_Changed = true;
};

}  // namespace tn::assets
