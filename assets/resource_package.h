#pragma once
// ResourcePackage: one versioned asset package in a play mode.
//
// Host play mode reads bundles from the verified cache, then from the built-in files, and
// downloads the rest on demand (main address, then fallback) into the cache; offline mode
// reads the built-in files only; editor simulation reads the loose files a recipe names.
// Manifests are used only after their Ed25519 signature verifies. Formats and the cache
// layout: assets/FORMAT.md. The cache, the built-in files, the records and the downloads
// go through the package's engine::FileSystem; editor simulation reads the recipe's
// loose files from the operating system's (the content folder, its links resolved).
//
//   auto package = AssetLibrary::CreatePackage("DefaultPackage");
//   auto init = package->InitializeAsync(InitializeParameters::OfflinePlayMode(fs, pem));
//   ... poll init, then RequestPackageVersionAsync, UpdatePackageManifestAsync ...
//   SceneHandle scene = package->LoadSceneAsync("HomePage", LoadSceneMode::Single, true);
//
// Thread safety: main thread only; file verification runs on worker threads inside.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "assets/asset_library_context.h"
#include "assets/limits.h"
#include "assets/manifest.h"
#include "assets/operations.h"
#include "assets/package/asset_requests.h"
#include "assets/package/bundle_fetcher.h"
#include "assets/package/bundle_loader.h"
#include "assets/package/file_workers.h"
#include "assets/package/manifest_store.h"
#include "assets/package/package_layout.h"
#include "assets/package/record_writes.h"
#include "assets/package/release_channel.h"
#include "assets/package/release_floor.h"
#include "assets/package/remote_files.h"
#include "assets/package/verified_bundles.h"
#include "assets/package/version_downloads.h"
#include "assets/parameters.h"
#include "assets/recipe.h"
#include "assets/verification.h"
#include "engine/clock.h"
#include "engine/file_system.h"

namespace tn::assets {

// What a package's bundle loading looks like now.
struct BundleLoadCounters {
  int inProgress = 0;     // loads holding a slot
  int maxConcurrent = 0;  // slots
};

class ResourcePackage : public std::enable_shared_from_this<ResourcePackage> {
 public:
  // context: the library's (a clock and a file system required).
  ResourcePackage(std::string name, std::shared_ptr<const AssetLibraryContext> context);
  ~ResourcePackage();
  ResourcePackage(const ResourcePackage&) = delete;
  ResourcePackage& operator=(const ResourcePackage&) = delete;

  const std::string& packageName() const { return m_Name; }
  const AssetLibraryContext& context() const { return *m_Context; }
  PlayMode playMode() const { return m_Mode; }
  // The initialization succeeded (and the package was not destroyed).
  bool initialized() const { return m_State == State::Ready; }

  std::shared_ptr<InitializationOperation> InitializeAsync(const InitializeParameters& parameters);
  // Host mode: the newest version this device may take. The server's signed release
  // document decides when it has one (its rollout share, the release every device has,
  // recalls, expiry; the version in use when the device is outside the rollout); else the
  // remote version file (main, then fallback address). A device that once saw a valid
  // document no longer trusts the plain version file: without a valid document the
  // request fails ("no update"). Offline: the built-in version file; editor: "Simulate".
  std::shared_ptr<RequestPackageVersionOperation> RequestPackageVersionAsync(
      bool appendTimeTicks = true, int timeoutSeconds = kDefaultRequestTimeoutSeconds);
  // From the verified cache, else the built-in files, else downloaded (host mode).
  std::shared_ptr<UpdatePackageManifestOperation> UpdatePackageManifestAsync(
      const std::string& packageVersion, int timeoutSeconds = kDefaultRequestTimeoutSeconds);
  // Downloads every bundle of the active manifest that is neither cached nor built in.
  std::shared_ptr<DownloaderOperation> DownloadAllAsync(
      int maxParallel = kDefaultMaxParallelDownloads);
  // A manifest from the cache or the server whose release is below the release floor is
  // refused by UpdatePackageManifestAsync and PrepareVersionAsync ("... release 3 is older
  // than release 5 already used; refusing a downgrade"); see the release floor below.
  //
  // Host mode: readies a version for a later launch without touching the active one:
  // its signed manifest (from the cache, the built-in files, else the server) and every
  // bundle it names, verified into the cache. The manifest goes into the cache last, so a
  // version whose manifest is cached has all its bundles there too; a failed or partial
  // preparation leaves no manifest behind (verified bundles stay: they are named by hash).
  // It refuses a rejected version, and a version whose manifest lacks a required
  // location, before fetching any bundle.
  std::shared_ptr<DownloaderOperation> PrepareVersionAsync(
      const std::string& packageVersion, int timeoutSeconds = kDefaultRequestTimeoutSeconds,
      int maxParallel = kDefaultMaxParallelDownloads);
  // What the app running the package asks of every version it prepares, whoever calls
  // PrepareVersionAsync: versions never to prepare again (they failed their launches on
  // this device), and locations every version must hold (what the app loads to start).
  // Kept for the package's life; each call replaces the list.
  void SetRejectedVersions(std::vector<std::string> versions) {
    m_RejectedVersions = std::move(versions);
  }
  void SetRequiredLocations(std::vector<std::string> locations) {
    m_RequiredLocations = std::move(locations);
  }
  const std::vector<std::string>& rejectedVersions() const { return m_RejectedVersions; }
  const std::vector<std::string>& requiredLocations() const { return m_RequiredLocations; }
  std::shared_ptr<DestroyOperation> DestroyAsync();

  // --- release floor (no downgrades)
  // The oldest release this device accepts for the package under the app resource version
  // runs under (the library context's appResourceVersion): the release of the
  // newest version that completed a launch here, 0 when none did. Stored atomically in the
  // package's state folder. An update to the built-in version always passes (it ships
  // with the app: the launch's fallback), as does a version the module itself rolls back
  // to (ExemptFromReleaseFloor); preparing the built-in version meets the floor. Kept in
  // host and offline play mode once initialized; without a state folder there is none.
  //
  // The launch drives it, in an order that errs toward the older version when the process
  // is killed between two writes:
  //   version completed a launch: record the completion, then
  //     RaiseReleaseFloor(activeManifest()->release);
  //   rollback or recall to a version T: ExemptFromReleaseFloor(T), then
  //     LowerReleaseFloor(T's release from LocalReleasesAsync) before the version in use
  //     changes to T.
  uint64_t releaseFloor() const { return m_Floor.value(); }
  // Raises the stored floor to release (never lowers it). False when it could not be
  // written (logged): the version in use still runs, and a later completed launch raises it.
  bool RaiseReleaseFloor(uint64_t release);
  // Lowers the stored floor to release (never raises it). False when it could not be
  // written (logged); an exempted target passes anyway.
  bool LowerReleaseFloor(uint64_t release);
  // The version passes the floor for the rest of this package's life (the target of a
  // rollback or recall the module performs).
  void ExemptFromReleaseFloor(const std::string& version);
  // --- staged rollout and recall
  // The random id of this installation the rollout share is drawn from; the launch keeps
  // it in its preferences and registers it before the first version request.
  void SetInstallId(std::string id) { m_Channel.SetInstallId(std::move(id)); }
  // A release document seen here recalled release (kept across launches and app updates).
  // PrepareVersionAsync refuses a recalled release; the launch rolls back from one.
  bool IsRecalled(uint64_t release) const { return m_Channel.recalled().count(release) > 0; }
  const std::set<uint64_t>& recalledReleases() const { return m_Channel.recalled(); }
  // A valid release document was seen here once: the version request follows documents
  // only, never the plain version file.
  bool followsReleaseDocument() const { return m_Channel.documentSeen(); }

  // The release of each version's signed manifest in the verified cache (host play mode)
  // or the built-in files, signature checked; none for a version neither holds one that
  // verifies. Read, checked and parsed on a file worker (a manifest of thousands of bundles
  // is megabytes), so it completes in a later update; at once, with none for each, before
  // initialization, in editor simulation and for invalid version names.
  std::shared_ptr<LocalReleasesOperation> LocalReleasesAsync(
      const std::vector<std::string>& versions);

  AssetHandle LoadAssetAsync(const std::string& location);
  // The same, for a caller that needs one kind: an asset of another kind fails the handle
  // with "type mismatch: asset \"<location>\" is a <found> asset, not a <asked> asset".
  AssetHandle LoadAssetAsync(const std::string& location, AssetKind kind);
  SceneHandle LoadSceneAsync(const std::string& location,
                             engine::LoadSceneMode mode = engine::LoadSceneMode::Single,
                             bool suspendLoad = false, int priority = 0);
  // A hint that the location will be loaded soon: its bundle is read (and a shader
  // collection decoded) on a worker now, and the load, when it comes, takes that read
  // with the same checks, slot and frames as otherwise. Nothing is fetched ahead; nothing
  // happens for a location the active manifest lacks, a bundle loading or loaded already,
  // or before the manifest. Its unclaimed read goes with TryUnloadUnusedAsset.
  void ReadAhead(const std::string& location);
  // Unloads the bundle of the location when no handle references it any more; repeats
  // up to loopCount passes while passes free something.
  void TryUnloadUnusedAsset(const std::string& location, int loopCount = 10);

  // Bundle loads holding one of the slots now, and the number of slots.
  int bundleLoadsInProgress() const { return m_Loader.inProgress(); }
  int maxConcurrentBundleLoads() const { return m_Loader.maxConcurrent(); }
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

  // Background jobs in flight: fileWork() and transfers started or queued. Main thread.
  size_t backgroundWork() const;
  // File work in flight on the package's threads: verification, state and record writes,
  // bundle reads and decodes. Main thread.
  size_t fileWork() const;

  // Advances network, verification, operations and loads; called once per frame by
  // AssetLibrary::Update. waitMs > 0 first waits that long for network activity (tools).
  void Update(int waitMs = 0);

 private:
  enum class State { Created, Initializing, Ready, Failed, Destroyed };
  struct VersionOp;
  struct ManifestOp;
  struct ReleasesOp;

  // Initialization by play mode: editor simulation reads its recipe; offline and host
  // play find their folders (host play its cache and network too) and start verifying.
  void InitializeEditorSimulation(const InitializeParameters& p);
  void InitializeFromFiles(const InitializeParameters& p);
  // The cache folder; the remote services, network settings and HTTP client.
  std::filesystem::path ConfigureHostCache(const FileSystemParameters& cache);
  // The state folder under the library's data folder, none without one.
  std::filesystem::path DefaultStateRoot() const;
  // The verification of cached (host play) and built-in files, and the file workers.
  void StartVerification(bool builtinExists, int builtinConcurrency, int cacheConcurrency);
  void FailInit(const std::string& error);
  // Folders, install stamp and copied manifests; a state write that fails makes the
  // package read-only (StateReadOnly) instead of failing it.
  // afterWrites (when set) is moved into the state writes' work and runs after them.
  void PrepareState(const InitializeParameters& parameters, bool builtinExists,
                    std::function<void()>& afterWrites);
  void StateReadOnly(const std::string& why);
  // The version the built-in version file names; empty when there is none.
  std::string ReadBuiltinVersion() const;
  void StepInitialization();
  void StepVersion(VersionOp& op);
  void StepManifest(ManifestOp& op);
  // The lookup of the manifest in the cache and the built-in files, or the download when
  // neither holds one.
  void StartLocalLookup(ManifestOp& op);
  // Starts the download of an update found neither in the cache nor among the built-in
  // files; offline, fails it instead.
  void StartManifestDownload(ManifestOp& op);
  // Advances the update as far as it goes without waiting, one step at a time.
  void TakeManifestStep(ManifestOp& op);
  // Makes op's verified manifest the active one (a downloaded one is in the cache by
  // then) and completes op.
  void CommitManifest(ManifestOp& op);
  // Completes a release lookup once its worker is done.
  void StepReleases(ReleasesOp& op);
  AssetRequests::Source RequestSource() const;
  void StepRequests();
  void SaveRecordIfDue(bool force);

  std::string m_Name;
  std::shared_ptr<const AssetLibraryContext> m_Context;
  std::shared_ptr<engine::Clock> m_Clock;
  State m_State = State::Created;
  PlayMode m_Mode = PlayMode::OfflinePlayMode;
  int m_VerifyConcurrency = kDefaultFileVerifyConcurrency;
  std::unique_ptr<Recipe> m_Recipe;  // editor simulation
  std::shared_ptr<InitializationOperation> m_InitOp;
  VerificationStats m_CacheStats;
  VerificationStats m_BuiltinStats;
  std::shared_ptr<const PackageManifest> m_Manifest;
  // Shared with the requests: a handle may be released after the package is gone.
  std::shared_ptr<detail::HandleCounts> m_HandleCounts = std::make_shared<detail::HandleCounts>();
  std::vector<std::unique_ptr<VersionOp>> m_VersionOps;
  std::vector<std::unique_ptr<ManifestOp>> m_ManifestOps;
  // The manifest of the version the initialization was told to expect, looked up on a
  // worker beside it; the first manifest update takes it (or drops it: another version).
  struct ManifestAhead {
    std::string version;
    ManifestStore::Pending work;
  };
  std::optional<ManifestAhead> m_ManifestAhead;
  std::vector<std::unique_ptr<ReleasesOp>> m_ReleasesOps;
  std::shared_ptr<DestroyOperation> m_DestroyOp;
  std::vector<std::string> m_RejectedVersions;
  // The install stamp and copied manifests being written on a worker at initialization.
  std::shared_ptr<HashTask> m_StateWrites;
  // What it dropped: cached manifests of an earlier built-in package (read once it is done).
  std::shared_ptr<std::vector<std::string>> m_StaleCopiesDropped;
  std::vector<std::string> m_RequiredLocations;

  // The package's pieces (assets/package/), each with one job, declared after what they
  // refer to.
  PackageLayout m_Layout;
  RecordWrites m_RecordWrites;
  ReleaseFloor m_Floor;
  ReleaseChannel m_Channel;
  RemoteFiles m_Remote;
  FileWorkers m_Workers;
  VerifiedBundles m_Verified;
  ManifestStore m_Manifests;
  BundleFetcher m_Fetcher;
  BundleLoader m_Loader;
  AssetRequests m_Requests;
  VersionDownloads m_Downloads;
};

}  // namespace tn::assets
