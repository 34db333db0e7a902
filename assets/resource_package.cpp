/*
 * Runs one package from initialization to destruction on a polling model: calls return operation
 * objects, and Update moves the unfinished ones on as transfers and file work end. Initialization
 * must succeed before versions, manifests or downloads are served. In host play the usual path is
 * version request, manifest update, then asset requests or downloads, all reading the shared
 * m_Manifest, which is replaced whole. Editor simulation skips files and network and serves from
 * the recipe. Slow reads, checks and writes go to workers, whose results are taken up in the Step
 * methods. DestroyAsync ends it all, and Update does nothing afterwards.
 */
#include "assets/resource_package.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

#include <fmt/format.h>

#include "assets/asset_error.h"
#include "assets/file_util.h"
#include "assets/names.h"
#include "engine/log.h"

namespace tn::assets {

namespace fs = std::filesystem;

// The package runs its own operations (initialization, version request, manifest
// update, destroy) and hands the rest to its pieces in assets/package/.

struct ResourcePackage::VersionOp {
  // Settled by StepVersion once all three transfers are done.
  std::shared_ptr<RequestPackageVersionOperation> op;
  std::shared_ptr<HttpTransfer> transfer;  // the plain version file
  std::shared_ptr<HttpTransfer> document;  // the signed release document and its signature
  std::shared_ptr<HttpTransfer> signature;
};

// A manifest update: the lookup in the cache and the built-in files, else the download
// and its check, then (downloaded) the cache write; each on a file worker, one at a time.
struct ResourcePackage::ManifestOp {
  std::shared_ptr<UpdatePackageManifestOperation> op;
  std::string version;
  // Counted from the call, so time spent on the local lookup is taken from the download's share.
  double deadline = 0;  // of the download, from the call
  // Work now on a worker, empty while the download runs. The step below tells what its result
  // means.
  std::optional<ManifestStore::Pending> work;
  enum class Step { Lookup, Download, Check, Write } step = Step::Lookup;
  bool lookedUpAhead = false;  // the lookup is the initialization's
  std::optional<ManifestStore::Download> download;
  // Held here while the cache write runs, so that m_Manifest changes only after the write
  // succeeded.
  std::optional<ManifestStore::Found> checked;  // verified, to be put in use
};

// A lookup of local manifests' releases on a file worker.
struct ResourcePackage::ReleasesOp {
  std::shared_ptr<LocalReleasesOperation> op;
  ManifestStore::Pending work;
};

ResourcePackage::ResourcePackage(std::string name,
                                 std::shared_ptr<const AssetLibraryContext> context)
    : m_Name(std::move(name)),
      m_Context(std::move(context)),
      m_Clock(m_Context->clock),
      m_Layout(m_Name, m_Context->files),
      m_RecordWrites(m_Layout.sharedFiles(), m_Context->durableWrites),
      m_Floor(m_Name, m_Layout, m_RecordWrites),
      m_Channel(m_Name, m_Layout),
      m_Workers(m_Layout.sharedFiles(),
                m_Context->workers
                    ? m_Context->workers
                    : std::make_shared<WorkerPool>(size_t{kDefaultFileVerifyConcurrency})),
      m_Verified(m_Name, m_Layout, m_Clock, m_Workers),
      m_Manifests(m_Name, m_Layout, m_Remote, m_Clock),
      m_Fetcher(m_Name, m_Layout, m_Remote, m_Verified, m_Workers),
      m_Loader(m_Name, m_Layout, m_Verified, m_Fetcher, m_Workers),
      m_Requests(m_Name, m_Loader, m_HandleCounts, m_Context->scenes),
      m_Downloads(m_Manifests, m_Fetcher, m_Verified, m_Workers, m_Clock, m_Floor) {
  // The context is read throughout the initializer list, so it must not be null. Several pieces
  // are built on earlier ones (layout, workers, verified files, fetcher, loader, requests), so the
  // order in which the members are declared must keep to that chain.
  m_Manifests.SetNewestFormat(m_Context->newestManifestFormat);
  m_Floor.WatchRecalls(m_Channel.recalled());
}

// Verification stops before the record is saved, as in DestroyAsync. An exception leaving a
// destructor would end the process, so a save that fails here is dropped.
ResourcePackage::~ResourcePackage() {
  m_Verified.StopVerification();
  try {
    SaveRecordIfDue(true);
  } catch (...) {
  }
}

// The static empty string gives a reference something to point to when no manifest is in use.
// Otherwise the reference leads into the manifest, so copy it before an update or destroy.
const std::string& ResourcePackage::activeVersion() const {
  static const std::string kNone;
  return m_Manifest ? m_Manifest->version : kNone;
}

std::optional<BundleLoadCounters> ResourcePackage::bundleLoadCounters() const {
  if (m_State != State::Initializing && m_State != State::Ready) return std::nullopt;
  if (m_Mode == PlayMode::EditorSimulateMode) return std::nullopt;
  return BundleLoadCounters{m_Loader.inProgress(), m_Loader.maxConcurrent()};
}

size_t ResourcePackage::loadedBundleCount() const { return m_Loader.loadedCount(); }

// Forced only at the end of the package's life, from the destructor and DestroyAsync; the other
// callers leave it to SaveIfDue to decide.
void ResourcePackage::SaveRecordIfDue(bool force) {
  m_Verified.SaveIfDue(force, m_Fetcher.running());
}

// Failed is final: InitializeAsync accepts only a package in the Created state, so another attempt
// needs a new package object.
void ResourcePackage::FailInit(const std::string& error) {
  m_State = State::Failed;
  m_InitOp->Fail(error);
}

// Standard exceptions from the setup below become a failed operation instead of reaching the
// caller. The operation may be finished on return: editor simulation ends in the call, while the
// other modes usually need Update to carry them on.
std::shared_ptr<InitializationOperation> ResourcePackage::InitializeAsync(
    const InitializeParameters& p) {
  m_InitOp = std::make_shared<InitializationOperation>();
  if (m_State != State::Created) {
    m_InitOp->Fail("package " + m_Name + " was already initialized");
    return m_InitOp;
  }
  try {
    m_Mode = p.playMode;
    // Zero or a negative limit becomes 1, as no bundle could load with a limit of 0.
    m_Loader.Configure(m_Mode, std::max(1, p.bundleLoadingMaxConcurrency));
    if (m_Mode == PlayMode::EditorSimulateMode) {
      InitializeEditorSimulation(p);
    } else if (m_Mode == PlayMode::OfflinePlayMode || m_Mode == PlayMode::HostPlayMode) {
      InitializeFromFiles(p);
    } else {
      throw AssetError("unknown play mode " + PlayModeName(m_Mode));
    }
  } catch (const std::exception& e) {
    FailInit(e.what());
  }
  return m_InitOp;
}

// The file system's root is here the recipe file itself, not a folder. With the recipe loaded and
// its package name matched, the package is ready at once: nothing is verified, and no state
// folder, key or network client is set up.
void ResourcePackage::InitializeEditorSimulation(const InitializeParameters& p) {
  if (p.editorFileSystem.kind() != FileSystemParameters::Kind::Editor ||
      p.editorFileSystem.root().empty()) {
    throw AssetError("editor simulation needs the editor file system of a simulated build");
  }
  m_Recipe = std::make_unique<Recipe>(Recipe::Load(p.editorFileSystem.root()));
  if (m_Recipe->package != m_Name) {
    throw AssetError("the simulated build is of package " + m_Recipe->package + ", not " + m_Name);
  }
  m_State = State::Ready;
  m_InitOp->Succeed();
}

void ResourcePackage::InitializeFromFiles(const InitializeParameters& p) {
  // A key file is the host's configuration, on the disk, not a file of the package.
  m_Manifests.SetPublicKeys(
      TrustedKeys::FromPemTextOrFile(p.manifestPublicKey, *engine::PosixFileSystem::Instance()));
  // The channel takes the keys just parsed for the manifests, so both check signatures against the
  // same set.
  m_Channel.SetPublicKeys(m_Manifests.publicKeys());
  fs::path builtinRoot = p.buildinFileSystem.root();
  if (builtinRoot.empty() && !m_Context->builtinDir.empty())
    builtinRoot = m_Context->builtinDir / m_Name;
  if (builtinRoot.empty()) throw AssetError("no built-in folder was given");
  m_Layout.SetBuiltinRoot(builtinRoot);
  const int builtinConcurrency = p.buildinFileSystem.GetInt(
      FileSystemParametersDefine::FILE_VERIFY_MAX_CONCURRENCY, kDefaultFileVerifyConcurrency);
  // Offline play has no cache setting, so it repeats the built-in one and leaves the maximum taken
  // in StartVerification unchanged.
  int cacheConcurrency = builtinConcurrency;
  m_VerifyConcurrency = builtinConcurrency;
  // A missing folder is no error in host play, which can live on the cache and downloads; offline
  // play has nothing else and refuses below.
  const bool builtinExists = m_Layout.IsFolder(builtinRoot);

  fs::path stateRoot;
  if (m_Mode == PlayMode::HostPlayMode) {
    stateRoot = ConfigureHostCache(p.cacheFileSystem);
    cacheConcurrency = p.cacheFileSystem.GetInt(
        FileSystemParametersDefine::FILE_VERIFY_MAX_CONCURRENCY, kDefaultFileVerifyConcurrency);
    m_VerifyConcurrency = cacheConcurrency;
  } else {
    stateRoot = p.stateRoot.empty() ? DefaultStateRoot() : p.stateRoot;
    if (!builtinExists)
      throw AssetError("the built-in package folder is missing: " + builtinRoot.string());
  }
  m_Layout.SetStateRoot(stateRoot);
  // The expected manifest is looked up after the state writes (they may drop or copy
  // manifests in the cache), beside the verification.
  std::function<void()> lookup;
  // An ill-formed guess is passed over without an error, since the expected version is only a
  // hint.
  if (!p.expectedManifestVersion.empty() && IsValidVersion(p.expectedManifestVersion)) {
    ManifestStore::DeferredLookup deferred = m_Manifests.DeferLookup(
        p.expectedManifestVersion, m_Mode == PlayMode::HostPlayMode, ManifestStore::Keep::Parsed);
    // Stored before the lookup is submitted anywhere, because StepInitialization waits on this
    // entry. One of the two places that run it, the state-writing worker or the submission below,
    // must therefore do so.
    m_ManifestAhead = ManifestAhead{p.expectedManifestVersion, std::move(deferred.pending)};
    lookup = std::move(deferred.run);
  }
  if (m_Layout.keepsState()) PrepareState(p, builtinExists, lookup);
  // The built-in version is passed along to be exempt from the release floor; without a built-in
  // folder the floor gets an empty one.
  m_Floor.Load(m_Context->appResourceVersion, builtinExists ? ReadBuiltinVersion() : std::string());
  m_Channel.Load();
  StartVerification(builtinExists, builtinConcurrency, cacheConcurrency);
  // Still set when PrepareState did not take it: in offline play, without a state root, or when
  // preparing the folders failed. If the state worker took it, it is null here and does not run
  // twice.
  if (lookup)
    m_Workers.pool().SubmitWork(std::move(lookup), "read manifest " + p.expectedManifestVersion);
  // StepInitialization returns in any other state, so this comes before the call. That first step
  // lets an initialization with nothing left to wait for end without an Update.
  m_State = State::Initializing;
  m_InitOp->SetProgress(0.1f);
  StepInitialization();
}

// An empty path means no data directory: offline play then keeps no state, while host play refuses
// to start.
fs::path ResourcePackage::DefaultStateRoot() const {
  if (m_Context->dataDir.empty()) return {};
  return m_Context->dataDir / "tn_assets" / m_Name;
}

// Sets up what only host play has, the remote services and the HTTP client, and returns the state
// root, which is also the cache. In the other modes the client stays null, so code that uses it
// must check the mode or the pointer first.
fs::path ResourcePackage::ConfigureHostCache(const FileSystemParameters& cache) {
  if (cache.kind() != FileSystemParameters::Kind::Cache || !cache.remoteServices()) {
    throw AssetError("host play mode needs a cache file system with remote services");
  }
  m_Remote.services = cache.remoteServices();
  fs::path stateRoot = cache.root().empty() ? DefaultStateRoot() : cache.root();
  if (stateRoot.empty()) throw AssetError("no cache folder was given");
  BundleFetcher::Settings network;
  network.connectTimeoutMs =
      cache.GetInt(FileSystemParametersDefine::CONNECT_TIMEOUT_MS, kDefaultConnectTimeoutMs);
  network.lowSpeedLimitBytes =
      cache.GetInt(FileSystemParametersDefine::LOW_SPEED_LIMIT_BYTES, kDefaultLowSpeedLimitBytes);
  network.lowSpeedTimeSeconds =
      cache.GetInt(FileSystemParametersDefine::LOW_SPEED_TIME_SECONDS, kDefaultLowSpeedTimeSeconds);
  m_Fetcher.Configure(network);
  m_Remote.http = std::make_unique<HttpClient>(
      m_Clock,
      cache.GetInt(FileSystemParametersDefine::DOWNLOAD_MAX_CONCURRENCY,
                   kDefaultMaxParallelDownloads),
      m_Layout.sharedFiles());
  m_Remote.http->SetCaFile(cache.GetString(FileSystemParametersDefine::TLS_CA_FILE, ""));
  return stateRoot;
}

void ResourcePackage::StartVerification(bool builtinExists, int builtinConcurrency,
                                        int cacheConcurrency) {
  // The verification's lanes and the later file work share the module's threads, which
  // start as the verification needs them; the first loads find them started.
  m_Workers.SetVerifyConcurrency(
      std::max({m_VerifyConcurrency, builtinConcurrency, cacheConcurrency}));
  // Only host play has a cache to verify. The thread limit set above is the largest of the
  // settings, not their sum: 32 for built-in files and 8 for the cache give 32.
  if (m_Mode == PlayMode::HostPlayMode) m_Verified.StartCache(cacheConcurrency);
  m_Verified.StartBuiltin(builtinExists, builtinConcurrency);
}

// May take afterWrites over; it is null on return when it did, and otherwise the caller must still
// run it. A StateWriteError only turns the state read-only, whereas other exceptions pass through
// and fail the initialization.
void ResourcePackage::PrepareState(const InitializeParameters& p, bool builtinExists,
                                   std::function<void()>& afterWrites) {
  try {
    m_Layout.PrepareStateFolders();
    if (m_Mode != PlayMode::HostPlayMode) return;
    // An install over the app changes the built-in package: the clear mode applies here,
    // before the cache is verified. The install stamp and the copied manifests are brought
    // up to date on a worker beside the verification (the stamp reads the built-in
    // manifest's signature; a write flushes the file and its folder, most of a millisecond
    // each on the main thread); the initialization ends when both did.
    PackageLayout::InstallCheck install =
        m_Layout.ApplyInstallClearMode(builtinExists, p.cacheFileSystem);
    const bool copyManifests =
        builtinExists && p.buildinFileSystem.GetBool(
                             FileSystemParametersDefine::COPY_BUILDIN_PACKAGE_MANIFEST, false);
    // Written by the worker and read by StepInitialization once the work is done; shared, so it
    // lives as long as either needs it.
    m_StaleCopiesDropped = std::make_shared<std::vector<std::string>>();
    m_StateWrites = m_Workers.pool().SubmitWork(
        [layout = &m_Layout, install = std::move(install), copyManifests,
         dropped = m_StaleCopiesDropped, after = std::move(afterWrites)] {
          std::exception_ptr failure;
          try {
            *dropped = layout->RefreshInstallStamp(install);
            if (copyManifests) layout->CopyBuiltinManifests();
          } catch (...) {
            // Kept rather than thrown at once, because the lookup must run even after a failed
            // write: StepInitialization waits for it and would otherwise never finish. Rethrown
            // afterwards so that the failure is reported as the work's error.
            failure = std::current_exception();
          }
          if (after) after();  // whatever the writes came to
          if (failure) std::rethrow_exception(failure);
        },
        "write the package's state");
    // A moved-from std::function need not be empty, so it is cleared explicitly; the caller tests
    // it to decide whether to submit the lookup itself.
    afterWrites = nullptr;
  } catch (const StateWriteError& e) {
    StateReadOnly(e.what());
  }
}

// Several places can report a failed write; the first one marks the layout and warns, later ones
// return without a second warning.
void ResourcePackage::StateReadOnly(const std::string& why) {
  if (!m_Layout.stateWritable()) return;
  m_Layout.MarkStateReadOnly();
  // A phone with full storage must still start: on what is built in and what is cached.
  engine::Debug::LogWarning(
      m_Name + ": cannot write the package's state (" + why +
      "); going on with the built-in files and the cache as they are, writing no state until "
      "the next launch");
}

std::string ResourcePackage::ReadBuiltinVersion() const {
  try {
    return ParseVersionFile(
        ReadWholeFile(m_Layout.BuiltinVersionFile(), kMaxVersionFileBytes, m_Layout.files()));
  } catch (const AssetError&) {
    return {};  // no built-in version: none is exempt from the release floor
  }
}

// Polled until three things are done: the state writes, the lookup ahead and the verification.
// Each early return means "not yet", and the next Update tries again from the top.
void ResourcePackage::StepInitialization() {
  if (m_State != State::Initializing) return;
  if (m_StateWrites) {
    // The list and the error read below were written by another thread; the acquire load keeps
    // those reads from moving ahead of the check.
    if (!m_StateWrites->done.load(std::memory_order_acquire)) return;
    for (const std::string& manifest : *m_StaleCopiesDropped) {
      engine::Debug::Log(m_Name + ": the built-in package changed; dropped the cached " + manifest +
                         ", which is not the built-in one of that version");
    }
    // A failed write does not fail the initialization; the package goes on with read-only state.
    if (!m_StateWrites->error.empty()) StateReadOnly(m_StateWrites->error);
    // Cleared so that later passes skip this block and neither log nor warn again while the
    // verification still runs.
    m_StateWrites.reset();
    m_StaleCopiesDropped.reset();
  }
  // Only waited for, not taken: the result stays until the first manifest update claims or
  // discards it.
  if (m_ManifestAhead && !m_ManifestAhead->work.done()) return;
  if (!m_Verified.FinishVerification()) return;
  m_CacheStats = m_Verified.cacheStats();
  m_BuiltinStats = m_Verified.builtinStats();
  SaveRecordIfDue(false);
  m_State = State::Ready;
  m_InitOp->Succeed();
  // One line for whoever reads a device's log: a warm launch hashes nothing.
  engine::Debug::Log(fmt::format(
      "{}: initialized in {}: cache {} files ({} hashed, {} bytes), built-in {} files ({} "
      "hashed, {} bytes), verifying {} files at once",
      m_Name, PlayModeName(m_Mode), m_CacheStats.files, m_CacheStats.hashed,
      m_CacheStats.bytesHashed, m_BuiltinStats.files, m_BuiltinStats.hashed,
      m_BuiltinStats.bytesHashed, m_VerifyConcurrency));
}

// --- version

std::shared_ptr<RequestPackageVersionOperation> ResourcePackage::RequestPackageVersionAsync(
    bool appendTimeTicks, int timeoutSeconds) {
  auto op = std::make_shared<RequestPackageVersionOperation>();
  if (!initialized()) {
    op->Fail("package " + m_Name + " is not initialized");
    return op;
  }
  // No network exists in editor simulation or offline play, so both answer within the call: with a
  // fixed name here, from the built-in version file below.
  if (m_Mode == PlayMode::EditorSimulateMode) {
    op->SetVersion("Simulate");
    op->Succeed();
    return op;
  }
  if (m_Mode == PlayMode::OfflinePlayMode) {
    const fs::path path = m_Layout.BuiltinVersionFile();
    try {
      op->SetVersion(ParseVersionFile(ReadWholeFile(path, kMaxVersionFileBytes, m_Layout.files())));
      op->Succeed();
    } catch (const AssetError& e) {
      op->Fail("request package version failed: " + path.string() + ": " + e.what());
    }
    return op;
  }
  // The release document and the version file are asked for at once: a server without
  // the document costs no extra round trip.
  std::string ticks;
  // A changing query value keeps caches between device and server from answering with an old copy.
  // It is the wall clock in milliseconds, taken once so all three files carry the same value.
  if (appendTimeTicks) {
    ticks = std::to_string(
        std::chrono::duration_cast<std::chrono::milliseconds>(m_Clock->UtcNow().time_since_epoch())
            .count());
  }
  // One deadline covers all three transfers, so the request as a whole keeps to the timeout. Zero
  // or negative seconds become 1.
  const double deadline = m_Clock->MonotonicSeconds() + std::max(1, timeoutSeconds);
  const auto start = [&](const std::string& file, uint64_t maxBytes) {
    HttpRequest r;
    r.urls = m_Remote.Urls(file);
    if (!ticks.empty()) {
      // An address that already has a query gets "&": with ticks 1700, "v.txt" becomes
      // "v.txt?t=1700" and "v.txt?k=1" becomes "v.txt?k=1&t=1700".
      for (std::string& url : r.urls)
        url += (url.find('?') == std::string::npos ? "?t=" : "&t=") + ticks;
    }
    r.noCache = true;
    r.maxBytes = maxBytes;
    r.deadline = deadline;
    return m_Remote.http->Start(std::move(r));
  };
  auto entry = std::make_unique<VersionOp>();
  entry->op = op;
  entry->transfer = start(VersionFileName(m_Name), kMaxVersionFileBytes);
  entry->document = start(ReleaseDocumentFileName(m_Name), kMaxReleaseDocumentBytes);
  entry->signature = start(ReleaseSignatureFileName(m_Name), kMaxSignatureFileBytes);
  m_VersionOps.push_back(std::move(entry));
  return op;
}

// Waits for all three to be done, not to succeed: Resolve weighs the document, its signature and
// the plain version file together, so it must see how each one ended.
void ResourcePackage::StepVersion(VersionOp& v) {
  if (!v.transfer->done || !v.document->done || !v.signature->done) return;
  VersionInUse inUse;
  // Without a manifest, Resolve gets a default-made value in place of the version and release in
  // use.
  if (m_Manifest) inUse = {m_Manifest->version, m_Manifest->release};
  const ReleaseChannel::Outcome out =
      m_Channel.Resolve(*v.document, *v.signature, *v.transfer, inUse, m_Clock->UtcNow());
  if (!out.ok) {
    v.op->Fail(out.error);
    return;
  }
  v.op->SetVersion(out.version);
  v.op->Succeed();
}

// --- manifest

void ResourcePackage::CommitManifest(ManifestOp& m) {
  // Needs m.checked to be set, which both callers see to: the local lookup just before the call,
  // the download path before its cache write. Offline play and read-only state skip the record of
  // the active version.
  if (m_Mode == PlayMode::HostPlayMode && m_Layout.stateWritable()) {
    // Bookkeeping only: the update holds without it.
    m_Manifests.WriteActive(m.version, m_RecordWrites,
                            [this](const std::string& why) { StateReadOnly(why); });
  }
  // A new object replaces the old one instead of changing it, so whoever still shares the previous
  // manifest keeps it whole.
  m_Manifest = std::make_shared<const PackageManifest>(std::move(m.checked->manifest));
  m.checked.reset();
  m.op->Succeed();
}

std::shared_ptr<UpdatePackageManifestOperation> ResourcePackage::UpdatePackageManifestAsync(
    const std::string& version, int timeoutSeconds) {
  auto op = std::make_shared<UpdatePackageManifestOperation>();
  if (!initialized()) {
    op->Fail("package " + m_Name + " is not initialized");
    return op;
  }
  // The manifest made here carries only names, no assets or bundles; in this mode the requests are
  // served from the recipe. An empty version becomes "Simulate".
  if (m_Mode == PlayMode::EditorSimulateMode) {
    PackageManifest m;
    m.package = m_Name;
    m.version = version.empty() ? "Simulate" : version;
    m_Manifest = std::make_shared<const PackageManifest>(std::move(m));
    op->Succeed();
    return op;
  }
  // The version is not validated yet, so it goes through Printable before it enters a message.
  const std::string where = "update package manifest to " + Printable(version) + " failed: ";
  if (!IsValidVersion(version)) {
    op->Fail(where + "invalid package version");
    return op;
  }
  auto entry = std::make_unique<ManifestOp>();
  entry->op = op;
  entry->version = version;
  entry->deadline = m_Manifests.DeadlineIn(timeoutSeconds);
  // The exchange empties the member whichever version is asked for, so only the first update to
  // get this far can use the lookup made ahead. Had the guess been "1.2" and the call asks for
  // "1.3", the result is dropped and a fresh lookup starts.
  if (std::optional<ManifestAhead> ahead = std::exchange(m_ManifestAhead, std::nullopt);
      ahead && ahead->version == version) {
    entry->work = std::move(ahead->work);  // done: the initialization waited for it
    entry->lookedUpAhead = true;
  } else {
    if (ahead) m_Manifests.Take(ahead->work);  // its warnings, as a lookup of its own logs them
    StartLocalLookup(*entry);
  }
  // A manifest found ahead or small enough to be read here, or a version offline play does
  // not have, ends now.
  StepManifest(*entry);
  if (!op->isDone()) m_ManifestOps.push_back(std::move(entry));
  return op;
}

// Called only in the Lookup step, and leaves the step there when a local manifest exists. When
// there is none it goes straight to the download, which in offline play fails the operation, so
// callers must be ready for a finished one.
void ResourcePackage::StartLocalLookup(ManifestOp& m) {
  const bool host = m_Mode == PlayMode::HostPlayMode;
  if (const std::optional<uint64_t> bytes = m_Manifests.LocalManifestBytes(m.version, host)) {
    // A large one is read, checked and parsed on a worker: a manifest of thousands of
    // bundles would otherwise stall this frame for tens of milliseconds.
    m.work = m_Manifests.StartLookup(m.version, host, *bytes, m_Workers.pool(),
                                     ManifestStore::Keep::Parsed);
  } else {
    StartManifestDownload(m);
  }
}

void ResourcePackage::StartManifestDownload(ManifestOp& m) {
  if (m_Mode == PlayMode::OfflinePlayMode) {
    m.op->Fail("update package manifest to " + m.version +
               " failed: " + ManifestFileName(m_Name, m.version) + " is not in the built-in files");
    return;
  }
  m.step = ManifestOp::Step::Download;
  m.download = m_Manifests.StartDownload(m.version, m.deadline);
}

// Missing work or a missing download counts as ready, so each step must either leave something to
// wait for or finish the operation; otherwise this loop would run on without pause.
void ResourcePackage::StepManifest(ManifestOp& m) {
  // Each pass takes one finished step and starts the next, until one must wait.
  while (!m.op->isDone() && (!m.work || m.work->done()) && (!m.download || m.download->done()))
    TakeManifestStep(m);
}

// Takes one finished result and chooses what follows. A manifest found locally passes the floor
// and is committed; a downloaded one goes through Download, Check, the floor and Write before the
// same commit. The switch returns where a step is settled and breaks only with a verified manifest
// in out.found.
void ResourcePackage::TakeManifestStep(ManifestOp& m) {
  using Step = ManifestOp::Step;
  const std::string where = "update package manifest to " + m.version + " failed: ";
  ManifestStore::Outcome out;
  if (m.work) {
    // Taken and cleared before the switch, because the cases may put the next piece of work in the
    // same field.
    out = m_Manifests.Take(*m.work);
    m.work.reset();
  }
  switch (m.step) {
    case Step::Lookup:
      // A lookup without a result does not fail the update; it falls back to a second look or the
      // download.
      if (!out.found) {
        // Not there at initialization: it may have come since (a preparation), so look again.
        if (std::exchange(m.lookedUpAhead, false)) {
          // The flag was cleared by the exchange, so this second look happens at most once per
          // update.
          StartLocalLookup(m);
        } else {
          StartManifestDownload(m);
        }
        return;
      }
      break;
    // Whether the transfer succeeded is not judged here: the check receives it as it ended, and an
    // error surfaces in the next step.
    case Step::Download:
      m.step = Step::Check;
      m.work = m_Manifests.StartCheck(*m.download, m.version, m_Workers.pool());
      m.download.reset();
      return;
    case Step::Check:
      if (!out.error.empty()) {
        m.op->Fail(where + out.error);
        return;
      }
      break;
    // Unlike the record of the active version, this write must succeed: a downloaded manifest that
    // could not be cached fails the update, and the one in use stays.
    case Step::Write:
      if (!out.error.empty()) {
        m.op->Fail(where + out.error);
        return;
      }
      CommitManifest(m);
      return;
  }
  // Found or downloaded: the floor decides before anything is written or used.
  if (std::string refusal = m_Floor.Refusal(out.found->manifest, ReleaseFloor::Use::Update);
      !refusal.empty()) {
    m.op->Fail(where + refusal);
    return;
  }
  // Came from local files, so there is nothing to write.
  if (m.step == Step::Lookup) {
    m.checked = std::move(out.found);
    CommitManifest(m);
    return;
  }
  // Downloaded: into the cache first (signature first, on a worker), then in use.
  m.step = Step::Write;
  // Text and signature are moved out before out.found itself goes to m.checked; the other way
  // round they would already be gone. The parsed manifest stays intact for the commit.
  m.work = m_Manifests.StartCacheWrite(m.version, std::move(out.found->text),
                                       std::move(out.found->signature), m_Workers.pool());
  m.checked = std::move(out.found);
}

// --- asset requests

AssetRequests::Source ResourcePackage::RequestSource() const {
  // The pointers are borrowed and either may be null. The source is built anew for each step, so
  // requests work with the manifest of that moment and must not keep it.
  return {initialized(), m_Mode, m_Recipe.get(), m_Manifest.get()};
}

void ResourcePackage::StepRequests() { m_Requests.Step(RequestSource()); }

AssetHandle ResourcePackage::LoadAssetAsync(const std::string& location) {
  // Stepping right after adding lets a request that can be served now move on without waiting for
  // the next Update. Failures are not handled here; they belong to the request behind the handle.
  auto request = m_Requests.Add(location, false, engine::LoadSceneMode::Single, false);
  StepRequests();
  return AssetHandle(std::move(request));
}

AssetHandle ResourcePackage::LoadAssetAsync(const std::string& location, AssetKind kind) {
  auto request = m_Requests.Add(location, false, engine::LoadSceneMode::Single, false, kind);
  StepRequests();
  return AssetHandle(std::move(request));
}

SceneHandle ResourcePackage::LoadSceneAsync(const std::string& location, engine::LoadSceneMode mode,
                                            bool suspendLoad,
                                            int /*priority: one queue, in order*/) {
  auto request = m_Requests.Add(location, true, mode, suspendLoad);
  StepRequests();
  return SceneHandle(std::move(request));
}

// A hint only: with nothing to read ahead it returns without an error, and the later load works
// regardless. For shader variants the location is passed along so that they can be decoded early
// as well as read.
void ResourcePackage::ReadAhead(const std::string& location) {
  if (!initialized() || m_Mode == PlayMode::EditorSimulateMode || !m_Manifest) return;
  const ManifestAsset* asset = m_Manifest->FindAsset(location);
  if (!asset) return;
  std::vector<std::string> decode;
  if (asset->kind == AssetKind::ShaderVariants) decode.push_back(location);
  m_Loader.ReadAhead(m_Manifest->bundles[asset->bundleIndex], std::move(decode));
}

void ResourcePackage::TryUnloadUnusedAsset(const std::string& location, int loopCount) {
  if (!m_Manifest) return;
  const ManifestAsset* asset = m_Manifest->FindAsset(location);
  if (!asset) return;
  // The bundle is what gets unloaded, not the single asset, so other assets packed in the same
  // bundle are concerned too.
  m_Loader.Unload(m_Manifest->bundles[asset->bundleIndex].file, loopCount);
}

// --- downloads of a whole version

std::shared_ptr<DownloaderOperation> ResourcePackage::DownloadAllAsync(int maxParallel) {
  auto op = std::make_shared<DownloaderOperation>();
  // The mode check also guards the client used below, which exists only in host play.
  if (!initialized() || m_Mode != PlayMode::HostPlayMode || !m_Manifest) {
    op->Fail("package " + m_Name +
             " cannot download: it needs host play mode and an updated manifest");
    return op;
  }
  m_Remote.http->SetMaxBulkInFlight(maxParallel);
  m_Downloads.Download(op, m_Manifest);
  return op;
}

// Fetches a version without putting it in use: m_Manifest is not touched, and a later
// UpdatePackageManifestAsync makes the switch.
std::shared_ptr<DownloaderOperation> ResourcePackage::PrepareVersionAsync(
    const std::string& version, int timeoutSeconds, int maxParallel) {
  auto op = std::make_shared<DownloaderOperation>();
  const std::string where = "prepare package version " + Printable(version) + " failed: ";
  if (!initialized() || m_Mode != PlayMode::HostPlayMode) {
    op->Fail(where + "package " + m_Name + " needs host play mode and a finished initialization");
    return op;
  }
  if (!IsValidVersion(version)) {
    op->Fail(where + "invalid package version");
    return op;
  }
  // Checked before any transfer starts, so a version rejected on this device costs no traffic.
  // Versions are compared as exact text.
  if (std::find(m_RejectedVersions.begin(), m_RejectedVersions.end(), version) !=
      m_RejectedVersions.end()) {
    op->Fail(where + "version " + version +
             " was rejected on this device after its launches failed; publish a newer version");
    return op;
  }
  m_Remote.http->SetMaxBulkInFlight(maxParallel);
  m_Downloads.Prepare(op, version, timeoutSeconds, m_RequiredLocations);
  return op;
}

// --- release floor

bool ResourcePackage::RaiseReleaseFloor(uint64_t release) {
  // Before initialization, or after a failed one, this returns false and leaves the floor as it
  // was.
  return initialized() && m_Floor.Raise(release);
}

bool ResourcePackage::LowerReleaseFloor(uint64_t release) {
  return initialized() && m_Floor.Lower(release);
}

void ResourcePackage::ExemptFromReleaseFloor(const std::string& version) {
  // No check of the state here, unlike raising or lowering the floor.
  m_Floor.Exempt(version);
}

std::shared_ptr<LocalReleasesOperation> ResourcePackage::LocalReleasesAsync(
    const std::vector<std::string>& versions) {
  auto op = std::make_shared<LocalReleasesOperation>();
  LocalReleasesOperation::Releases none;
  std::vector<std::string> readable;
  const bool reads = initialized() && m_Mode != PlayMode::EditorSimulateMode;
  for (const std::string& version : versions) {
    // Each version asked for gets an empty answer first, so invalid names and manifests not found
    // still appear in the result.
    none.emplace(version, std::nullopt);
    // Only a valid name ever becomes a path.
    if (reads && IsValidVersion(version)) readable.push_back(version);
  }
  op->SetReleases(std::move(none));
  // With no version to read, the empty answers are already complete and no worker is needed.
  if (readable.empty()) {
    op->Succeed();
    return op;
  }
  m_ReleasesOps.push_back(std::make_unique<ReleasesOp>(ReleasesOp{
      op, m_Manifests.StartReleaseLookup(std::move(readable), m_Mode == PlayMode::HostPlayMode,
                                         m_Workers.pool())}));
  return op;
}

void ResourcePackage::StepReleases(ReleasesOp& r) {
  if (!r.work.done()) return;
  ManifestStore::Outcome out = m_Manifests.Take(r.work);
  if (!out.error.empty()) {
    r.op->Fail("reading the releases of local manifests failed: " + out.error);
    return;
  }
  // Starts from the empty answers and overwrites those that were read: asked for 1.0 and 2.0 with
  // only 1.0 found as release 7, the result is 7 for 1.0 and nothing for 2.0.
  LocalReleasesOperation::Releases releases = r.op->releases();
  for (auto& [version, release] : out.releases) releases[version] = release;
  r.op->SetReleases(std::move(releases));
  r.op->Succeed();
}

// --- destroy and update

std::shared_ptr<DestroyOperation> ResourcePackage::DestroyAsync() {
  // A second call returns the first call's operation. The order below matters: operations are
  // failed before their lists are cleared, so callers who hold them see an end instead of waiting
  // forever.
  if (m_DestroyOp) return m_DestroyOp;
  m_DestroyOp = std::make_shared<DestroyOperation>();
  const std::string why = "package " + m_Name + " was destroyed";
  if (m_InitOp) m_InitOp->Fail(why);
  for (auto& v : m_VersionOps) v->op->Fail(why);
  for (auto& m : m_ManifestOps) m->op->Fail(why);
  for (auto& r : m_ReleasesOps) r->op->Fail(why);
  m_Downloads.FailAll(why);
  m_Requests.FailAll(why);
  m_VersionOps.clear();
  m_ManifestOps.clear();
  m_ManifestAhead.reset();
  m_ReleasesOps.clear();
  // The fetcher was built on the remote side, so it and the loader drop their work before the
  // client is released.
  m_Fetcher.Clear();
  m_Loader.Clear();
  m_Remote.http.reset();
  m_Verified.StopVerification();
  // Saved after the verification stopped, and before the record writes are flushed below, so that
  // a write queued by this save is still carried out.
  SaveRecordIfDue(true);
  m_Workers.Stop();
  m_RecordWrites.FlushAndReport();
  m_Manifest.reset();
  m_State = State::Destroyed;
  // Everything is released by now, so the operation is complete even if the package is
  // removed from the library before anyone polls it.
  m_DestroyOp->Succeed();
  return m_DestroyOp;
}

size_t ResourcePackage::backgroundWork() const {
  const HttpClient* http = m_Remote.http.get();
  // Network work counts both running and queued transfers. The client is null outside host play
  // and after a destroy, and then adds 0.
  return fileWork() + (http ? http->inFlight() + http->queued() : 0);
}

size_t ResourcePackage::fileWork() const { return m_Verified.verifying() + m_Workers.inFlight(); }

// Transfers are advanced first, so the steps below see what arrived in this same pass. Fetcher,
// loader and downloads then run before the requests, which lets a bundle that became ready reach
// its request without another Update.
void ResourcePackage::Update(int waitMs) {
  if (m_DestroyOp) return;
  if (m_Remote.http) {
    // A positive wait may block in the client for up to that time; zero or less only polls.
    // Without a client, waitMs has no effect.
    if (waitMs > 0) {
      m_Remote.http->Wait(waitMs);
    } else {
      m_Remote.http->Update();
    }
  }
  StepInitialization();
  for (auto& v : m_VersionOps) StepVersion(*v);
  // Finished entries are removed only after the loop, since erasing inside it would invalidate its
  // iterators.
  std::erase_if(m_VersionOps, [](const auto& v) { return v->op->isDone(); });
  for (auto& m : m_ManifestOps) StepManifest(*m);
  std::erase_if(m_ManifestOps, [](const auto& m) { return m->op->isDone(); });
  for (auto& r : m_ReleasesOps) StepReleases(*r);
  std::erase_if(m_ReleasesOps, [](const auto& r) { return r->op->isDone(); });
  m_Fetcher.Step();
  m_Loader.Step();
  m_Downloads.Step();
  StepRequests();
  SaveRecordIfDue(false);
  // Runs on each pass so that record writes which failed in the background get reported.
  m_RecordWrites.ReportFailures();
}

}  // namespace tn::assets
