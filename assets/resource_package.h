#pragma once
// ResourcePackage: one versioned asset package in a play mode.
//
// Host play mode reads bundles from the verified cache, then from the built-in files, and
// downloads the rest on demand (main address, then fallback) into the cache; offline mode
// reads the built-in files only; editor simulation reads the loose files a recipe names.
// Manifests are used only after their Ed25519 signature verifies. Formats and the cache
// layout: assets/FORMAT.md.
//
//   auto package = AssetLibrary::CreatePackage("DefaultPackage");
//   auto init = package->InitializeAsync(InitializeParameters::OfflinePlayMode(fs, pem));
//   ... poll init, then RequestPackageVersionAsync, UpdatePackageManifestAsync ...
//   SceneHandle scene = package->LoadSceneAsync("HomePage", LoadSceneMode::Single, true);
//
// Thread safety: main thread only; file verification runs on worker threads inside.

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "assets/crypto.h"
#include "assets/http_client.h"
#include "assets/limits.h"
#include "assets/manifest.h"
#include "assets/operations.h"
#include "assets/parameters.h"
#include "assets/recipe.h"
#include "assets/verification.h"
#include "engine/clock.h"

namespace tn::assets {

namespace detail {
struct BundleLoad;
struct BundleFetch;
struct PendingOperation;
struct HandleCounts {
  int64_t created = 0;
  int64_t released = 0;
};
}  // namespace detail

// What a package's bundle loading looks like now.
struct BundleLoadCounters {
  int inProgress = 0;     // loads holding a slot
  int maxConcurrent = 0;  // slots
};

class ResourcePackage : public std::enable_shared_from_this<ResourcePackage> {
 public:
  ResourcePackage(std::string name, std::shared_ptr<engine::Clock> clock);
  ~ResourcePackage();
  ResourcePackage(const ResourcePackage&) = delete;
  ResourcePackage& operator=(const ResourcePackage&) = delete;

  const std::string& packageName() const { return m_Name; }
  PlayMode playMode() const { return m_Mode; }
  // The initialization succeeded (and the package was not destroyed).
  bool initialized() const { return m_State == State::Ready; }

  std::shared_ptr<InitializationOperation> InitializeAsync(const InitializeParameters& parameters);
  // Host mode: the remote version file (main, then fallback address); offline: the
  // built-in one; editor: "Simulate".
  std::shared_ptr<RequestPackageVersionOperation> RequestPackageVersionAsync(
      bool appendTimeTicks = true, int timeoutSeconds = kDefaultRequestTimeoutSeconds);
  // From the verified cache, else the built-in files, else downloaded (host mode).
  std::shared_ptr<UpdatePackageManifestOperation> UpdatePackageManifestAsync(
      const std::string& packageVersion, int timeoutSeconds = kDefaultRequestTimeoutSeconds);
  // Downloads every bundle of the active manifest that is neither cached nor built in.
  std::shared_ptr<DownloaderOperation> DownloadAllAsync(
      int maxParallel = kDefaultMaxParallelDownloads);
  // Host mode: readies a version for a later launch without touching the active one:
  // its signed manifest (from the cache, the built-in files, else the server) and every
  // bundle it names, verified into the cache. The manifest goes into the cache last, so a
  // version whose manifest is cached has all its bundles there too; a failed or partial
  // preparation leaves no manifest behind (verified bundles stay: they are named by hash).
  std::shared_ptr<DownloaderOperation> PrepareVersionAsync(
      const std::string& packageVersion, int timeoutSeconds = kDefaultRequestTimeoutSeconds,
      int maxParallel = kDefaultMaxParallelDownloads);
  std::shared_ptr<DestroyOperation> DestroyAsync();

  AssetHandle LoadAssetAsync(const std::string& location);
  SceneHandle LoadSceneAsync(const std::string& location,
                             engine::LoadSceneMode mode = engine::LoadSceneMode::Single,
                             bool suspendLoad = false, int priority = 0);
  // Unloads the bundle of the location when no handle references it any more; repeats
  // up to loopCount passes while passes free something.
  void TryUnloadUnusedAsset(const std::string& location, int loopCount = 10);

  // Bundle loads holding one of the slots now, and the number of slots.
  int bundleLoadsInProgress() const { return m_BundleLoadsInProgress; }
  int maxConcurrentBundleLoads() const { return m_MaxBundleLoads; }
  // Both counters, for diagnostics that watch bundle loading. None while the package
  // loads no bundles: before initialization, in editor simulation (loose files are read
  // without slots), after a failed initialization and once destroyed.
  std::optional<BundleLoadCounters> bundleLoadCounters() const;
  // Worker threads that verify files at initialization (FILE_VERIFY_MAX_CONCURRENCY of
  // the cache file system in host play mode, of the built-in one otherwise).
  int fileVerifyConcurrency() const { return m_VerifyConcurrency; }
  // Version of the active manifest (empty before an update succeeded).
  const std::string& activeVersion() const;
  std::shared_ptr<const PackageManifest> activeManifest() const { return m_Manifest; }
  const VerificationStats& cacheVerificationStats() const { return m_CacheStats; }
  const VerificationStats& builtinVerificationStats() const { return m_BuiltinStats; }
  // Loaded bundles kept in memory.
  size_t loadedBundleCount() const;
  // Load handles (assets and scenes) handed out, and those of them released: a caller
  // that lets go of everything it loaded leaves the two equal.
  int64_t handlesCreated() const { return m_HandleCounts->created; }
  int64_t handlesReleased() const { return m_HandleCounts->released; }

  // Advances network, verification, operations and loads; called once per frame by
  // AssetLibrary::Update. waitMs > 0 first waits that long for network activity (tools).
  void Update(int waitMs = 0);

 private:
  enum class State { Created, Initializing, Ready, Failed, Destroyed };
  friend struct detail::BundleLoad;
  friend struct detail::BundleFetch;

  struct VersionOp;
  // The two files of a manifest on their way from the server.
  struct ManifestDownload {
    std::shared_ptr<HttpTransfer> manifest;
    std::shared_ptr<HttpTransfer> signature;
    bool done() const { return manifest->done && signature->done; }
  };
  struct ManifestOp;
  struct DownloadOp;
  struct PrepareOp;

  void FailInit(const std::string& error);
  void StepInitialization();
  void StepVersion(VersionOp& op);
  void StepManifest(ManifestOp& op);
  void StepDownload(DownloadOp& op);
  void StepPrepare(PrepareOp& op);
  // Starts fetches for the bundles neither cached nor built in; adds them to op's totals.
  void StartFetches(DownloadOp& op, const std::vector<ManifestBundle>& bundles);
  // Progress of op's fetches; true once all ended, with the first failure in error.
  bool TrackFetches(DownloadOp& op, std::string& error);
  void StepBundleLoads();
  void StepRequests();
  void SaveRecordIfDue(bool force);

  // Sources of a bundle file.
  std::filesystem::path CachedBundlePath(const std::string& file) const;
  std::filesystem::path BuiltinBundlePath(const std::string& file) const;
  bool IsCachedVerified(const std::string& file) const { return m_CacheVerified.count(file) != 0; }
  bool IsBuiltinVerified(const std::string& file) const {
    return m_BuiltinVerified.count(file) != 0;
  }
  void ForgetCachedFile(const std::string& file);
  void AddVerifiedCacheFile(const std::string& file);
  std::shared_ptr<detail::BundleFetch> FetchBundle(const ManifestBundle& bundle);
  HashWorkers& HashPool();
  std::vector<std::string> RemoteUrls(const std::string& fileName) const;

  // Manifests.
  std::optional<PackageManifest> TryLocalManifest(const std::filesystem::path& folder,
                                                  const std::string& version, bool removeBad,
                                                  std::string& text, std::string& sig);
  ManifestDownload StartManifestDownload(const std::string& version, int timeoutSeconds);
  // Once both files are in: the manifest, its signature checked; throws AssetError with
  // what failed (the transfers' errors, a signature mismatch, a malformed manifest).
  PackageManifest VerifyManifestDownload(const ManifestDownload& download,
                                         const std::string& version) const;
  void CommitManifest(PackageManifest manifest, const std::string& text, const std::string& sig,
                      bool writeToCache);

  std::string m_Name;
  std::shared_ptr<engine::Clock> m_Clock;
  State m_State = State::Created;
  PlayMode m_Mode = PlayMode::OfflinePlayMode;
  int m_MaxBundleLoads = 4;
  int m_BundleLoadsInProgress = 0;
  int m_TracedBundleLoads = 0;  // last value on the trace timeline
  int m_VerifyConcurrency = 5;
  Ed25519PublicKey m_PublicKey;
  std::shared_ptr<IRemoteServices> m_Remote;
  std::unique_ptr<HttpClient> m_Http;
  long m_ConnectTimeoutMs = kDefaultConnectTimeoutMs;
  long m_LowSpeedLimit = 1024;
  long m_LowSpeedTime = 20;

  std::filesystem::path m_BuiltinRoot;  // <builtin>/<package>
  std::filesystem::path m_StateRoot;    // cache root (host) or state root (offline); may be empty
  std::filesystem::path m_CacheBundles;
  std::filesystem::path m_CacheManifests;
  std::unique_ptr<Recipe> m_Recipe;  // editor simulation

  std::shared_ptr<InitializationOperation> m_InitOp;
  std::unique_ptr<FolderVerification> m_CacheJob;
  std::unique_ptr<FolderVerification> m_BuiltinJob;
  VerificationRecord m_CacheRecord;
  VerificationRecord m_BuiltinRecord;
  VerificationStats m_CacheStats;
  VerificationStats m_BuiltinStats;
  bool m_RecordDirty = false;
  double m_LastRecordSave = 0;
  std::unordered_set<std::string> m_CacheVerified;
  std::unordered_set<std::string> m_BuiltinVerified;

  std::shared_ptr<const PackageManifest> m_Manifest;
  std::unordered_map<std::string, std::shared_ptr<detail::BundleLoad>> m_Bundles;  // by file
  std::deque<std::shared_ptr<detail::BundleLoad>> m_BundleQueue;
  std::unordered_map<std::string, std::shared_ptr<detail::BundleFetch>> m_Fetches;  // by file
  std::vector<std::shared_ptr<detail::AssetRequest>> m_Requests;
  // Shared with the requests: a handle may be released after the package is gone.
  std::shared_ptr<detail::HandleCounts> m_HandleCounts = std::make_shared<detail::HandleCounts>();
  std::vector<std::unique_ptr<VersionOp>> m_VersionOps;
  std::vector<std::unique_ptr<ManifestOp>> m_ManifestOps;
  std::vector<std::unique_ptr<DownloadOp>> m_DownloadOps;
  std::vector<std::unique_ptr<PrepareOp>> m_PrepareOps;
  std::shared_ptr<DestroyOperation> m_DestroyOp;
  // Fetch events seen so far: transfers completed and hashes finished. The fetch list is
  // scanned only when they change (a download of thousands of files updates often).
  std::shared_ptr<std::atomic<uint64_t>> m_HashEvents = std::make_shared<std::atomic<uint64_t>>(0);
  uint64_t m_SeenFetchEvents = ~uint64_t{0};
  bool m_FetchesChanged = true;
  std::unique_ptr<HashWorkers> m_HashWorkers;  // after m_HashEvents: it uses it
  std::shared_ptr<HashTask> m_RecordSave;      // a record save running on a worker
};

}  // namespace tn::assets
