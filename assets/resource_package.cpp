#include "assets/resource_package.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "assets/asset_error.h"
#include "assets/bundle.h"
#include "assets/file_util.h"
#include "assets/names.h"
#include "engine/engine.h"
#include "engine/log.h"
#include "engine/trace.h"

namespace tn::assets {

namespace fs = std::filesystem;

namespace {
constexpr double kRecordSaveInterval = 2.0;
}  // namespace

namespace detail {

// A download of one bundle into the cache: <file>.part, then size and hash checks on a
// worker thread, then the rename. Shared by loads and the downloader of one file.
struct BundleFetch {
  ManifestBundle bundle;
  std::vector<std::string> urls;
  bool restarted = false;
  std::shared_ptr<HttpTransfer> transfer;
  std::shared_ptr<HashTask> hash;
  bool done = false;
  bool ok = false;
  std::string error;

  uint64_t bytes() const { return transfer ? transfer->bytesReceived : 0; }
};

// What a worker read of a bundle file: its bytes, and whether they match the manifest.
// Decoded objects ready for the first request of their location, by location.
using DecodedAssets = std::vector<std::pair<std::string, std::shared_ptr<Asset>>>;

struct BundleRead {
  std::shared_ptr<const std::string> bytes;
  bool good = false;
  std::optional<BundleView> view;  // when good
  DecodedAssets decoded;
};

struct BundleLoad {
  enum class Phase { Queued, Fetching, Reading, Loaded, Failed };
  ManifestBundle bundle;
  Phase phase = Phase::Queued;
  bool slot = false;
  bool startedThisUpdate = false;  // a load holds its slot for at least one frame
  bool refetched = false;
  std::shared_ptr<BundleFetch> fetch;
  std::shared_ptr<HashTask> read;  // the worker read in progress
  std::shared_ptr<BundleRead> readResult;
  fs::path readPath;
  bool readCached = false;
  std::shared_ptr<const std::string> bytes;
  std::optional<BundleView> view;
  // Shader collections asked for before the read started, decoded on the worker: a large
  // collection's JSON never costs the main thread a frame. Each goes to one request.
  std::vector<std::string> shaderCollections;
  DecodedAssets decoded;
  std::string error;
  int refs = 0;

  std::shared_ptr<Asset> TakeDecoded(const std::string& location) {
    const auto it = std::find_if(decoded.begin(), decoded.end(),
                                 [&](const auto& entry) { return entry.first == location; });
    if (it == decoded.end()) return nullptr;
    std::shared_ptr<Asset> asset = std::move(it->second);
    decoded.erase(it);
    return asset;
  }

  bool terminal() const { return phase == Phase::Loaded || phase == Phase::Failed; }
  float progress() const {
    switch (phase) {
      case Phase::Queued:
        return 0;
      case Phase::Fetching:
        return fetch && fetch->transfer ? 0.9f * fetch->transfer->progress() : 0;
      case Phase::Reading:
        return 0.95f;
      default:
        return 1;
    }
  }
};

struct AssetRequest {
  enum class Phase { Pending, WaitingBundle, SceneReady, Done };
  std::string location;
  bool isScene = false;
  engine::LoadSceneMode mode = engine::LoadSceneMode::Single;
  bool suspended = false;
  Phase phase = Phase::Pending;
  OperationStatus status = OperationStatus::Processing;
  std::string error;
  float progress = 0;
  std::shared_ptr<Asset> asset;
  std::shared_ptr<BundleLoad> bundle;
  bool holdsRef = false;
  bool released = false;
  engine::Scene* scene = nullptr;
  std::shared_ptr<HandleCounts> counts;

  ~AssetRequest() { DropRef(); }
  void DropRef() {
    if (holdsRef && bundle) --bundle->refs;
    holdsRef = false;
  }
  void Fail(std::string text) {
    error = std::move(text);
    status = OperationStatus::Failed;
    phase = Phase::Done;
    progress = 1;
    DropRef();
  }
  void Succeed() {
    status = OperationStatus::Succeeded;
    phase = Phase::Done;
    progress = 1;
  }
};

}  // namespace detail

// --- handles

bool AssetHandle::isValid() const { return m_Request && !m_Request->released; }
bool AssetHandle::isDone() const {
  return m_Request && m_Request->status != OperationStatus::Processing;
}
OperationStatus AssetHandle::status() const {
  return m_Request ? m_Request->status : OperationStatus::None;
}
float AssetHandle::progress() const { return m_Request ? m_Request->progress : 0.0f; }
const std::string& AssetHandle::lastError() const {
  static const std::string kInvalid = "invalid handle";
  return m_Request ? m_Request->error : kInvalid;
}
std::shared_ptr<Asset> AssetHandle::assetObject() const {
  return m_Request && !m_Request->released && m_Request->status == OperationStatus::Succeeded
             ? m_Request->asset
             : nullptr;
}
void AssetHandle::Release() {
  if (!m_Request || m_Request->released) return;
  m_Request->released = true;
  if (m_Request->counts) ++m_Request->counts->released;
  m_Request->DropRef();
  m_Request->asset.reset();
}

void SceneHandle::UnSuspend() {
  if (m_Request) m_Request->suspended = false;
}
bool SceneHandle::ActivateScene() {
  engine::Engine* engine = engine::Engine::Current();
  if (!m_Request || !m_Request->scene || !engine) return false;
  return engine->SetActiveScene(*m_Request->scene);
}
engine::Scene* SceneHandle::sceneObject() const { return m_Request ? m_Request->scene : nullptr; }

// --- package

struct ResourcePackage::VersionOp {
  std::shared_ptr<RequestPackageVersionOperation> op;
  std::shared_ptr<HttpTransfer> transfer;
};

struct ResourcePackage::ManifestOp {
  std::shared_ptr<UpdatePackageManifestOperation> op;
  std::string version;
  ManifestDownload download;
};

struct ResourcePackage::DownloadOp {
  std::shared_ptr<DownloaderOperation> op;
  std::vector<std::shared_ptr<detail::BundleFetch>> fetches;
};

struct ResourcePackage::PrepareOp {
  std::string version;
  // The manifest's two files while they download; empty when found locally.
  std::optional<ManifestDownload> manifestDownload;
  std::string text;  // verified manifest text and its signature file, to be
  std::string sig;   // written to the cache once every bundle is in place
  bool writeManifest = false;
  bool downloading = false;
  DownloadOp download;
};

ResourcePackage::ResourcePackage(std::string name, std::shared_ptr<engine::Clock> clock)
    : m_Name(std::move(name)), m_Clock(std::move(clock)) {}

ResourcePackage::~ResourcePackage() {
  m_CacheJob.reset();
  m_BuiltinJob.reset();
  try {
    SaveRecordIfDue(true);
  } catch (...) {
  }
}

const std::string& ResourcePackage::activeVersion() const {
  static const std::string kNone;
  return m_Manifest ? m_Manifest->version : kNone;
}

std::optional<BundleLoadCounters> ResourcePackage::bundleLoadCounters() const {
  if (m_State != State::Initializing && m_State != State::Ready) return std::nullopt;
  if (m_Mode == PlayMode::EditorSimulateMode) return std::nullopt;
  return BundleLoadCounters{m_BundleLoadsInProgress, m_MaxBundleLoads};
}

size_t ResourcePackage::loadedBundleCount() const {
  return static_cast<size_t>(std::count_if(
      m_Bundles.begin(), m_Bundles.end(),
      [](const auto& entry) { return entry.second->phase == detail::BundleLoad::Phase::Loaded; }));
}

HashWorkers& ResourcePackage::HashPool() {
  if (!m_HashWorkers)
    m_HashWorkers =
        std::make_unique<HashWorkers>(std::clamp(m_VerifyConcurrency, 2, 8), m_HashEvents);
  return *m_HashWorkers;
}

fs::path ResourcePackage::CachedBundlePath(const std::string& file) const {
  return m_CacheBundles / file;
}
fs::path ResourcePackage::BuiltinBundlePath(const std::string& file) const {
  return m_BuiltinRoot / file;
}

std::vector<std::string> ResourcePackage::RemoteUrls(const std::string& fileName) const {
  std::vector<std::string> urls;
  if (!m_Remote) return urls;
  urls.push_back(m_Remote->GetRemoteMainURL(fileName));
  std::string fallback = m_Remote->GetRemoteFallbackURL(fileName);
  if (fallback != urls.front()) urls.push_back(std::move(fallback));
  return urls;
}

void ResourcePackage::FailInit(const std::string& error) {
  m_State = State::Failed;
  m_InitOp->Fail(error);
}

std::shared_ptr<InitializationOperation> ResourcePackage::InitializeAsync(
    const InitializeParameters& p) {
  m_InitOp = std::make_shared<InitializationOperation>();
  if (m_State != State::Created) {
    m_InitOp->Fail("package " + m_Name + " was already initialized");
    return m_InitOp;
  }
  engine::Engine* engine = engine::Engine::Current();
  try {
    m_Mode = p.playMode;
    m_MaxBundleLoads = std::max(1, p.bundleLoadingMaxConcurrency);
    if (m_Mode == PlayMode::EditorSimulateMode) {
      if (p.editorFileSystem.kind() != FileSystemParameters::Kind::Editor ||
          p.editorFileSystem.root().empty()) {
        throw AssetError("editor simulation needs the editor file system of a simulated build");
      }
      m_Recipe = std::make_unique<Recipe>(Recipe::Load(p.editorFileSystem.root()));
      if (m_Recipe->package != m_Name) {
        throw AssetError("the simulated build is of package " + m_Recipe->package + ", not " +
                         m_Name);
      }
      m_State = State::Ready;
      m_InitOp->Succeed();
      return m_InitOp;
    }
    if (m_Mode != PlayMode::OfflinePlayMode && m_Mode != PlayMode::HostPlayMode) {
      throw AssetError("unknown play mode " + PlayModeName(m_Mode));
    }
    m_PublicKey = Ed25519PublicKey::FromPemTextOrFile(p.manifestPublicKey);
    m_BuiltinRoot = p.buildinFileSystem.root();
    if (m_BuiltinRoot.empty() && engine && !engine->builtinDir().empty())
      m_BuiltinRoot = engine->builtinDir() / m_Name;
    if (m_BuiltinRoot.empty()) throw AssetError("no built-in folder was given");
    const int builtinConcurrency =
        p.buildinFileSystem.GetInt(FileSystemParametersDefine::FILE_VERIFY_MAX_CONCURRENCY, 5);
    int cacheConcurrency = builtinConcurrency;
    m_VerifyConcurrency = builtinConcurrency;
    const bool builtinExists = fs::is_directory(m_BuiltinRoot);

    if (m_Mode == PlayMode::HostPlayMode) {
      const FileSystemParameters& cache = p.cacheFileSystem;
      if (cache.kind() != FileSystemParameters::Kind::Cache || !cache.remoteServices()) {
        throw AssetError("host play mode needs a cache file system with remote services");
      }
      m_Remote = cache.remoteServices();
      m_StateRoot = cache.root();
      if (m_StateRoot.empty() && engine && !engine->dataDir().empty()) {
        m_StateRoot = engine->dataDir() / "tn_assets" / m_Name;
      }
      if (m_StateRoot.empty()) throw AssetError("no cache folder was given");
      cacheConcurrency = cache.GetInt(FileSystemParametersDefine::FILE_VERIFY_MAX_CONCURRENCY, 5);
      m_VerifyConcurrency = cacheConcurrency;
      m_ConnectTimeoutMs =
          cache.GetInt(FileSystemParametersDefine::CONNECT_TIMEOUT_MS, kDefaultConnectTimeoutMs);
      m_LowSpeedLimit = cache.GetInt(FileSystemParametersDefine::LOW_SPEED_LIMIT_BYTES, 1024);
      m_LowSpeedTime = cache.GetInt(FileSystemParametersDefine::LOW_SPEED_TIME_SECONDS, 20);
      m_Http = std::make_unique<HttpClient>(
          m_Clock, cache.GetInt(FileSystemParametersDefine::DOWNLOAD_MAX_CONCURRENCY, 8));
      m_Http->SetCaFile(cache.GetString(FileSystemParametersDefine::TLS_CA_FILE, ""));
    } else {
      m_StateRoot = p.stateRoot;
      if (m_StateRoot.empty() && engine && !engine->dataDir().empty()) {
        m_StateRoot = engine->dataDir() / "tn_assets" / m_Name;
      }
      if (!builtinExists)
        throw AssetError("the built-in package folder is missing: " + m_BuiltinRoot.string());
    }
    if (!m_StateRoot.empty()) {
      m_CacheBundles = m_StateRoot / "bundles";
      m_CacheManifests = m_StateRoot / "manifests";
      EnsureFolder(m_CacheBundles);
      EnsureFolder(m_CacheManifests);
      // Temporary files of writes a crash interrupted; the files they were to replace
      // are intact.
      for (const fs::path& folder : {m_StateRoot, m_CacheManifests}) {
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
          if (it->path().extension() == ".tmp") RemoveFileQuiet(it->path());
        }
      }
    }

    if (m_Mode == PlayMode::HostPlayMode) {
      // An install over the app changes the built-in package: apply the clear mode.
      const auto builtinVersion =
          builtinExists
              ? ReadFileIfExists(m_BuiltinRoot / VersionFileName(m_Name), kMaxVersionFileBytes)
              : std::optional<std::string>{};
      const std::string stamp = std::string(TrimText(builtinVersion.value_or("")));
      const fs::path stampPath = m_StateRoot / "install.stamp";
      const auto previous = ReadFileIfExists(stampPath, kMaxVersionFileBytes);
      if (previous && *previous != stamp) {
        const auto mode = static_cast<InstallClearMode>(
            p.cacheFileSystem.GetInt(FileSystemParametersDefine::INSTALL_CLEAR_MODE, 0));
        const fs::path folder = mode == InstallClearMode::ClearAllBundleFiles     ? m_CacheBundles
                                : mode == InstallClearMode::ClearAllManifestFiles ? m_CacheManifests
                                                                                  : fs::path();
        if (!folder.empty()) {
          std::error_code ec;
          for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            RemoveFileQuiet(it->path());
          }
        }
      }
      if (!previous || *previous != stamp) WriteFileAtomic(stampPath, stamp);

      if (builtinExists && p.buildinFileSystem.GetBool(
                               FileSystemParametersDefine::COPY_BUILDIN_PACKAGE_MANIFEST, false)) {
        std::error_code ec;
        const std::string prefix = m_Name + "_";
        for (fs::directory_iterator it(m_BuiltinRoot, ec), end; !ec && it != end;
             it.increment(ec)) {
          const std::string file = it->path().filename().string();
          const bool manifestFile = file.rfind(prefix, 0) == 0 && (file.ends_with(".manifest") ||
                                                                   file.ends_with(".manifest.sig"));
          if (manifestFile && !fs::exists(m_CacheManifests / file))
            CopyFileAtomic(it->path(), m_CacheManifests / file);
        }
      }
      m_CacheRecord = VerificationRecord::Load(m_StateRoot / "verified.json");
      m_CacheJob = FolderVerification::Start(m_CacheBundles, m_CacheRecord, cacheConcurrency, true);
    }
    if (!m_StateRoot.empty())
      m_BuiltinRecord = VerificationRecord::Load(m_StateRoot / "builtin-verified.json");
    if (builtinExists)
      m_BuiltinJob =
          FolderVerification::Start(m_BuiltinRoot, m_BuiltinRecord, builtinConcurrency, false);
    // Started now rather than at the first read: on a busy device starting and waking its
    // threads costs up to milliseconds, which the launch's first loads would wait for.
    HashPool();
    m_State = State::Initializing;
    m_InitOp->SetProgress(0.1f);
    StepInitialization();
  } catch (const std::exception& e) {
    FailInit(e.what());
  }
  return m_InitOp;
}

void ResourcePackage::StepInitialization() {
  if (m_State != State::Initializing) return;
  if ((m_CacheJob && !m_CacheJob->done()) || (m_BuiltinJob && !m_BuiltinJob->done())) return;
  // A record that verification left as it was is not written again: a warm launch then
  // costs no file-system flush.
  const auto changed = [](const VerificationStats& stats, size_t before, size_t after) {
    return stats.hashed > 0 || stats.removed > 0 || before != after;
  };
  if (m_CacheJob) {
    const size_t before = m_CacheRecord.size();
    for (std::string& name : m_CacheJob->Apply(m_CacheRecord))
      m_CacheVerified.insert(std::move(name));
    m_CacheStats = m_CacheJob->stats();
    for (const std::string& failure : m_CacheJob->failures()) {
      engine::Debug::LogWarning(std::string(m_Name) +
                                ": removed a cached file that failed verification: " + failure);
    }
    m_CacheJob.reset();
    m_RecordDirty |= changed(m_CacheStats, before, m_CacheRecord.size());
  }
  if (m_BuiltinJob) {
    const size_t before = m_BuiltinRecord.size();
    for (std::string& name : m_BuiltinJob->Apply(m_BuiltinRecord))
      m_BuiltinVerified.insert(std::move(name));
    m_BuiltinStats = m_BuiltinJob->stats();
    for (const std::string& failure : m_BuiltinJob->failures()) {
      engine::Debug::LogWarning(std::string(m_Name) +
                                ": a built-in file failed verification: " + failure);
    }
    m_BuiltinJob.reset();
    m_RecordDirty |= changed(m_BuiltinStats, before, m_BuiltinRecord.size());
  }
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

void ResourcePackage::SaveRecordIfDue(bool force) {
  if (force && m_RecordSave) {
    // Shutting down: skip the hashing still queued and let the save in flight finish.
    m_HashWorkers->DropQueuedHashes();
    m_RecordSave->done.wait(false, std::memory_order_acquire);
  }
  if (m_RecordSave && m_RecordSave->done.load(std::memory_order_acquire)) {
    if (!m_RecordSave->error.empty()) {
      engine::Debug::LogWarning(m_Name +
                                ": cannot save the verification record: " + m_RecordSave->error);
    }
    m_RecordSave.reset();
  }
  if (!m_RecordDirty || m_StateRoot.empty()) return;
  // A forced save reads no clock: it also runs from the destructor, when the engine that
  // owns the clock may be gone.
  const double now = force ? m_LastRecordSave : m_Clock->MonotonicSeconds();
  // While downloads run, at most one save per interval; otherwise as soon as it changed.
  if (!force &&
      (m_RecordSave || (!m_Fetches.empty() && now - m_LastRecordSave < kRecordSaveInterval)))
    return;
  m_RecordDirty = false;
  m_LastRecordSave = now;
  // The record only saves hashing: failing to write it costs a re-hash next launch.
  auto save = [cache = m_Mode == PlayMode::HostPlayMode
                           ? std::optional<VerificationRecord>(m_CacheRecord)
                           : std::nullopt,
               builtin = m_BuiltinRecord, root = m_StateRoot] {
    if (cache) cache->Save(root / "verified.json");
    builtin.Save(root / "builtin-verified.json");
  };
  if (force) {
    try {
      save();
    } catch (const AssetError& e) {
      engine::Debug::LogWarning(m_Name + ": cannot save the verification record: " + e.what());
    }
    return;
  }
  // Off the main thread: the save flushes the file system first.
  m_RecordSave = HashPool().SubmitWork(std::move(save));
}

void ResourcePackage::ForgetCachedFile(const std::string& file) {
  m_CacheVerified.erase(file);
  m_CacheRecord.Erase(file);
  m_RecordDirty = true;
  RemoveFileQuiet(CachedBundlePath(file));
}

void ResourcePackage::AddVerifiedCacheFile(const std::string& file) {
  m_CacheVerified.insert(file);
  if (const auto st = StatFile(CachedBundlePath(file))) m_CacheRecord.Set(file, *st);
  m_RecordDirty = true;
}

// --- version

std::shared_ptr<RequestPackageVersionOperation> ResourcePackage::RequestPackageVersionAsync(
    bool appendTimeTicks, int timeoutSeconds) {
  auto op = std::make_shared<RequestPackageVersionOperation>();
  if (!initialized()) {
    op->Fail("package " + m_Name + " is not initialized");
    return op;
  }
  if (m_Mode == PlayMode::EditorSimulateMode) {
    op->SetVersion("Simulate");
    op->Succeed();
    return op;
  }
  if (m_Mode == PlayMode::OfflinePlayMode) {
    const fs::path path = m_BuiltinRoot / VersionFileName(m_Name);
    try {
      op->SetVersion(ParseVersionFile(ReadWholeFile(path, kMaxVersionFileBytes)));
      op->Succeed();
    } catch (const AssetError& e) {
      op->Fail("request package version failed: " + path.string() + ": " + e.what());
    }
    return op;
  }
  HttpRequest r;
  r.urls = RemoteUrls(VersionFileName(m_Name));
  if (appendTimeTicks) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(m_Clock->UtcNow().time_since_epoch())
            .count();
    for (std::string& url : r.urls)
      url += (url.find('?') == std::string::npos ? "?t=" : "&t=") + std::to_string(ms);
  }
  r.noCache = true;
  r.maxMemoryBytes = kMaxVersionFileBytes;
  r.deadline = m_Clock->MonotonicSeconds() + std::max(1, timeoutSeconds);
  auto entry = std::make_unique<VersionOp>();
  entry->op = op;
  entry->transfer = m_Http->Start(std::move(r));
  m_VersionOps.push_back(std::move(entry));
  return op;
}

void ResourcePackage::StepVersion(VersionOp& v) {
  if (!v.transfer->done) return;
  if (!v.transfer->ok) {
    v.op->Fail("request package version failed: " + v.transfer->error);
    return;
  }
  try {
    v.op->SetVersion(ParseVersionFile(v.transfer->body));
    v.op->Succeed();
  } catch (const AssetError& e) {
    v.op->Fail("request package version failed: " + v.transfer->url + ": " + e.what());
  }
}

// --- manifest

std::optional<PackageManifest> ResourcePackage::TryLocalManifest(const fs::path& folder,
                                                                 const std::string& version,
                                                                 bool removeBad, std::string& text,
                                                                 std::string& sig) {
  if (folder.empty()) return std::nullopt;
  const fs::path manifestPath = folder / ManifestFileName(m_Name, version);
  const fs::path sigPath = folder / SignatureFileName(m_Name, version);
  try {
    auto t = ReadFileIfExists(manifestPath, kMaxManifestBytes);
    auto s = ReadFileIfExists(sigPath, kMaxSignatureFileBytes);
    if (!t || !s) return std::nullopt;
    const std::string raw = ParseSignatureFile(*s);
    if (!m_PublicKey.Verify(*t, raw)) {
      throw AssetError("signature mismatch: " + manifestPath.string() +
                       " is not signed by the package key");
    }
    PackageManifest m = PackageManifest::Parse(*t, m_Name, version);
    text = std::move(*t);
    sig = std::move(*s);
    return m;
  } catch (const AssetError& e) {
    engine::Debug::LogWarning(m_Name + ": " + e.what());
    if (removeBad) {
      RemoveFileQuiet(manifestPath);
      RemoveFileQuiet(sigPath);
    }
    return std::nullopt;
  }
}

void ResourcePackage::CommitManifest(PackageManifest manifest, const std::string& text,
                                     const std::string& sig, bool writeToCache) {
  if (writeToCache) {
    const fs::path manifestPath = m_CacheManifests / ManifestFileName(m_Name, manifest.version);
    const fs::path sigPath = m_CacheManifests / SignatureFileName(m_Name, manifest.version);
    try {
      WriteFileAtomic(sigPath, sig);
      WriteFileAtomic(manifestPath, text);
    } catch (...) {
      RemoveFileQuiet(manifestPath);
      RemoveFileQuiet(sigPath);
      throw;
    }
  }
  if (m_Mode == PlayMode::HostPlayMode)
    WriteFileAtomic(m_CacheManifests / "active", manifest.version);
  m_Manifest = std::make_shared<const PackageManifest>(std::move(manifest));
}

std::shared_ptr<UpdatePackageManifestOperation> ResourcePackage::UpdatePackageManifestAsync(
    const std::string& version, int timeoutSeconds) {
  auto op = std::make_shared<UpdatePackageManifestOperation>();
  if (!initialized()) {
    op->Fail("package " + m_Name + " is not initialized");
    return op;
  }
  if (m_Mode == PlayMode::EditorSimulateMode) {
    PackageManifest m;
    m.package = m_Name;
    m.version = version.empty() ? "Simulate" : version;
    m_Manifest = std::make_shared<const PackageManifest>(std::move(m));
    op->Succeed();
    return op;
  }
  const std::string where = "update package manifest to " + Printable(version) + " failed: ";
  if (!IsValidVersion(version)) {
    op->Fail(where + "invalid package version");
    return op;
  }
  try {
    std::string text;
    std::string sig;
    if (m_Mode == PlayMode::HostPlayMode) {
      if (auto m = TryLocalManifest(m_CacheManifests, version, true, text, sig)) {
        CommitManifest(std::move(*m), text, sig, false);
        op->Succeed();
        return op;
      }
    }
    if (auto m = TryLocalManifest(m_BuiltinRoot, version, false, text, sig)) {
      CommitManifest(std::move(*m), text, sig, false);
      op->Succeed();
      return op;
    }
  } catch (const AssetError& e) {
    op->Fail(where + e.what());
    return op;
  }
  if (m_Mode == PlayMode::OfflinePlayMode) {
    op->Fail(where + ManifestFileName(m_Name, version) + " is not in the built-in files");
    return op;
  }
  auto entry = std::make_unique<ManifestOp>();
  entry->op = op;
  entry->version = version;
  entry->download = StartManifestDownload(version, timeoutSeconds);
  m_ManifestOps.push_back(std::move(entry));
  return op;
}

ResourcePackage::ManifestDownload ResourcePackage::StartManifestDownload(const std::string& version,
                                                                         int timeoutSeconds) {
  const double deadline = m_Clock->MonotonicSeconds() + std::max(1, timeoutSeconds);
  auto start = [&](const std::string& file, uint64_t maxBytes) {
    HttpRequest r;
    r.urls = RemoteUrls(file);
    r.deadline = deadline;
    r.maxMemoryBytes = maxBytes;
    return m_Http->Start(std::move(r));
  };
  return {start(ManifestFileName(m_Name, version), kMaxManifestBytes),
          start(SignatureFileName(m_Name, version), kMaxSignatureFileBytes)};
}

PackageManifest ResourcePackage::VerifyManifestDownload(const ManifestDownload& d,
                                                        const std::string& version) const {
  const HttpTransfer& m = *d.manifest;
  const HttpTransfer& s = *d.signature;
  if (!m.ok || !s.ok) throw AssetError(m.ok ? s.error : s.ok ? m.error : m.error + "; " + s.error);
  if (!m_PublicKey.Verify(m.body, ParseSignatureFile(s.body))) {
    throw AssetError("signature mismatch: " + m.url + " is not signed by the package key");
  }
  return PackageManifest::Parse(m.body, m_Name, version);
}

void ResourcePackage::StepManifest(ManifestOp& m) {
  if (!m.download.done()) return;
  try {
    PackageManifest manifest = VerifyManifestDownload(m.download, m.version);
    CommitManifest(std::move(manifest), m.download.manifest->body, m.download.signature->body,
                   true);
    m.op->Succeed();
  } catch (const AssetError& e) {
    m.op->Fail("update package manifest to " + m.version + " failed: " + e.what());
  }
}

// --- bundle files

std::shared_ptr<detail::BundleFetch> ResourcePackage::FetchBundle(const ManifestBundle& bundle) {
  if (auto it = m_Fetches.find(bundle.file); it != m_Fetches.end()) return it->second;
  auto fetch = std::make_shared<detail::BundleFetch>();
  fetch->bundle = bundle;
  fetch->urls = RemoteUrls(bundle.file);
  HttpRequest r;
  r.urls = fetch->urls;
  // The part file is named by the hash it must have, so continuing it is safe: a wrong
  // byte anywhere fails the hash and the file is dropped.
  r.file = CachedBundlePath(bundle.file + ".part");
  r.resume = true;
  r.bulk = true;
  r.connectTimeoutMs = m_ConnectTimeoutMs;
  r.lowSpeedLimitBytes = m_LowSpeedLimit;
  r.lowSpeedTimeSeconds = m_LowSpeedTime;
  r.expectedSize = bundle.size;
  fetch->transfer = m_Http->Start(std::move(r));
  m_Fetches.emplace(bundle.file, fetch);
  m_SeenFetchEvents = ~uint64_t{0};  // look at it at the next update
  return fetch;
}

namespace {
void RestartFromFallback(detail::BundleFetch& f, HttpClient& http, const fs::path& part,
                         long connectMs, long lowSpeed, long lowTime) {
  f.restarted = true;
  HttpRequest r;
  r.urls = {f.urls.back()};
  r.file = part;
  r.resume = false;
  r.bulk = true;
  r.connectTimeoutMs = connectMs;
  r.lowSpeedLimitBytes = lowSpeed;
  r.lowSpeedTimeSeconds = lowTime;
  r.expectedSize = f.bundle.size;
  f.transfer = http.Start(std::move(r));
}
}  // namespace

namespace {
// On a worker: the bundle's bytes, whether they match the manifest (code is hashed at every
// load, whatever the record says), its table, and the shader collections in decode.
void ReadBundle(const fs::path& path, const ManifestBundle& bundle,
                const std::vector<std::string>& decode, detail::BundleRead& result) {
  auto bytes = std::make_shared<std::string>(ReadWholeFile(path, bundle.size + 1));
  result.good = bytes->size() == bundle.size;
  if (result.good && bundle.code) result.good = Sha256Hex(*bytes) == bundle.sha256;
  if (result.good) {
    result.view = BundleView::Parse(*bytes);
    for (const std::string& location : decode) {
      const BundleEntry* entry = result.view->Find(location);
      if (entry == nullptr || entry->kind != AssetKind::ShaderVariants) continue;
      try {
        result.decoded.emplace_back(location, DecodeAsset(entry->kind, location, entry->data));
      } catch (const AssetError&) {
        // The request decodes it again on the main thread and fails with the reason.
      }
    }
  }
  result.bytes = std::move(bytes);
}
}  // namespace

void ResourcePackage::StepBundleLoads() {
  using Phase = detail::BundleLoad::Phase;
  // Fetches, when a transfer or a hash finished since the last look.
  const uint64_t events =
      (m_Http ? m_Http->completions() : 0) + m_HashEvents->load(std::memory_order_acquire);
  m_FetchesChanged = events != m_SeenFetchEvents;
  m_SeenFetchEvents = events;
  for (auto it = m_FetchesChanged ? m_Fetches.begin() : m_Fetches.end(); it != m_Fetches.end();) {
    detail::BundleFetch& f = *it->second;
    // Most fetches wait on the network or in the queue: skip them cheaply.
    if (!f.done && (f.hash ? !f.hash->done.load(std::memory_order_acquire) : !f.transfer->done)) {
      ++it;
      continue;
    }
    const fs::path part = CachedBundlePath(f.bundle.file + ".part");
    auto retryOrFail = [&](const std::string& error) {
      RemoveFileQuiet(part);
      f.hash.reset();
      if (!f.restarted && f.urls.size() > 1) {
        engine::Debug::LogWarning(m_Name + ": " + error + "; trying the fallback address");
        RestartFromFallback(f, *m_Http, part, m_ConnectTimeoutMs, m_LowSpeedLimit, m_LowSpeedTime);
        return;
      }
      f.done = true;
      f.error = error;
    };
    if (!f.done && !f.hash && f.transfer->done) {
      if (!f.transfer->ok) {
        f.done = true;
        f.error = f.transfer->error;
      } else {
        const auto st = StatFile(part);
        const uint64_t size = st ? st->size : 0;
        if (size != f.bundle.size) {
          retryOrFail("size mismatch: " + f.bundle.file + " from " + f.transfer->url + " has " +
                      std::to_string(size) + " bytes, the manifest says " +
                      std::to_string(f.bundle.size));
        } else {
          f.hash = HashPool().Submit(part);
        }
      }
    }
    if (!f.done && f.hash && f.hash->done.load(std::memory_order_acquire)) {
      if (!f.hash->error.empty()) {
        f.done = true;
        f.error = f.hash->error;
      } else if (f.hash->hash != f.bundle.sha256) {
        retryOrFail("hash mismatch: " + f.bundle.file + " from " + f.transfer->url + " hashes to " +
                    f.hash->hash);
      } else {
        try {
          // No flush per file: the record is saved only after a flush of the whole file
          // system (on a worker), and a file the record does not list is hashed again.
          if (::rename(part.c_str(), CachedBundlePath(f.bundle.file).c_str()) != 0) {
            throw AssetError(
                SystemErrorText("cannot rename to", CachedBundlePath(f.bundle.file), errno));
          }
          AddVerifiedCacheFile(f.bundle.file);
          f.ok = true;
          f.done = true;
        } catch (const AssetError& e) {
          RemoveFileQuiet(part);
          f.done = true;
          f.error = e.what();
        }
        f.hash.reset();
      }
    }
    it = f.done ? m_Fetches.erase(it) : std::next(it);
  }

  // Loads waiting for a slot.
  while (!m_BundleQueue.empty() && m_BundleLoadsInProgress < m_MaxBundleLoads) {
    auto load = std::move(m_BundleQueue.front());
    m_BundleQueue.pop_front();
    load->slot = true;
    load->startedThisUpdate = true;
    ++m_BundleLoadsInProgress;
    const std::string& file = load->bundle.file;
    if (IsCachedVerified(file) || IsBuiltinVerified(file)) {
      load->phase = Phase::Reading;
    } else if (m_Mode == PlayMode::HostPlayMode) {
      load->fetch = FetchBundle(load->bundle);
      load->phase = Phase::Fetching;
    } else {
      load->phase = Phase::Failed;
      load->error = "bundle " + load->bundle.name + " (" + file + ") is not in the built-in files";
    }
  }

  for (auto it = m_Bundles.begin(); it != m_Bundles.end();) {
    detail::BundleLoad& load = *it->second;
    if (load.phase == Phase::Fetching && load.fetch->done) {
      if (load.fetch->ok) {
        load.phase = Phase::Reading;
      } else {
        load.phase = Phase::Failed;
        load.error = load.fetch->error;
      }
      load.fetch.reset();
    }
    if (load.phase == Phase::Reading && load.startedThisUpdate) {
      load.startedThisUpdate = false;
    } else if (load.phase == Phase::Reading && !load.read) {
      // Read (and for code, hash) on a worker: a large bundle never stalls a frame.
      const std::string& file = load.bundle.file;
      load.readCached = IsCachedVerified(file);
      load.readPath = load.readCached ? CachedBundlePath(file) : BuiltinBundlePath(file);
      auto result = std::make_shared<detail::BundleRead>();
      load.readResult = result;
      load.read = HashPool().SubmitWork(
          [path = load.readPath, bundle = load.bundle, result, decode = load.shaderCollections] {
            ReadBundle(path, bundle, decode, *result);
          });
    } else if (load.phase == Phase::Reading && load.read->done.load(std::memory_order_acquire)) {
      const std::shared_ptr<HashTask> task = std::move(load.read);
      const std::shared_ptr<detail::BundleRead> result = std::move(load.readResult);
      const std::string& file = load.bundle.file;
      try {
        if (!task->error.empty()) throw AssetError(task->error);
        if (!result->good) {
          const std::string error =
              "hash mismatch: " + load.readPath.string() + " no longer matches the manifest";
          if (load.readCached) {
            ForgetCachedFile(file);
          } else {
            m_BuiltinVerified.erase(file);
          }
          if (m_Mode == PlayMode::HostPlayMode && !load.refetched) {
            engine::Debug::LogWarning(m_Name + ": " + error + "; fetching it again");
            load.refetched = true;
            load.fetch = FetchBundle(load.bundle);
            load.phase = Phase::Fetching;
          } else {
            throw AssetError(error);
          }
        } else {
          load.bytes = result->bytes;
          load.view = std::move(result->view);
          load.decoded = std::move(result->decoded);
          load.phase = Phase::Loaded;
        }
      } catch (const AssetError& e) {
        load.phase = Phase::Failed;
        load.error = e.what();
        load.bytes.reset();
        load.decoded.clear();
      }
    }
    if (load.terminal() && load.slot) {
      load.slot = false;
      --m_BundleLoadsInProgress;
    }
    // A failed load is forgotten so a later request tries again; its waiters keep it.
    it = load.phase == Phase::Failed ? m_Bundles.erase(it) : std::next(it);
  }
  // The launch timeline shows how many loads held a slot, sampled when it changes.
  if (m_BundleLoadsInProgress != m_TracedBundleLoads) {
    if (engine::TraceRecorder* trace = engine::TraceRecorder::Active()) {
      trace->Counter("bundle loads in progress", m_BundleLoadsInProgress);
      m_TracedBundleLoads = m_BundleLoadsInProgress;
    }
  }
}

// --- asset requests

AssetHandle ResourcePackage::LoadAssetAsync(const std::string& location) {
  auto request = std::make_shared<detail::AssetRequest>();
  request->location = location;
  request->counts = m_HandleCounts;
  ++m_HandleCounts->created;
  m_Requests.push_back(request);
  StepRequests();
  return AssetHandle(std::move(request));
}

SceneHandle ResourcePackage::LoadSceneAsync(const std::string& location, engine::LoadSceneMode mode,
                                            bool suspendLoad,
                                            int /*priority: one queue, in order*/) {
  auto request = std::make_shared<detail::AssetRequest>();
  request->location = location;
  request->isScene = true;
  request->mode = mode;
  request->suspended = suspendLoad;
  request->counts = m_HandleCounts;
  ++m_HandleCounts->created;
  m_Requests.push_back(request);
  StepRequests();
  return SceneHandle(std::move(request));
}

void ResourcePackage::StepRequests() {
  using RPhase = detail::AssetRequest::Phase;
  using BPhase = detail::BundleLoad::Phase;
  auto finishAsset = [](detail::AssetRequest& r, std::shared_ptr<Asset> asset) {
    if (r.isScene && asset->kind() != AssetKind::Scene) {
      r.Fail("asset \"" + r.location + "\" is a " + std::string(AssetKindName(asset->kind())) +
             " asset, not a scene");
      return;
    }
    r.asset = std::move(asset);
    if (r.isScene) {
      r.phase = RPhase::SceneReady;
      r.progress = 0.9f;
    } else {
      r.Succeed();
    }
  };
  for (auto& rp : m_Requests) {
    detail::AssetRequest& r = *rp;
    if (r.released && r.phase != RPhase::Done) r.Fail("released before completion");
    if (r.phase == RPhase::Pending) {
      if (!initialized()) {
        r.Fail("cannot load \"" + r.location + "\": package " + m_Name + " is not initialized");
        continue;
      }
      if (m_Mode == PlayMode::EditorSimulateMode) {
        const RecipeAsset* asset = m_Recipe->Find(r.location);
        if (!asset) {
          r.Fail("missing location: \"" + r.location + "\" is not in package " + m_Name);
          continue;
        }
        try {
          finishAsset(
              r, DecodeAsset(asset->kind, asset->location, ReadWholeFile(asset->file, 4ull << 30)));
        } catch (const AssetError& e) {
          r.Fail(e.what());
        }
        continue;
      }
      if (!m_Manifest) {
        r.Fail("cannot load \"" + r.location + "\": package " + m_Name + " has no manifest yet");
        continue;
      }
      const ManifestAsset* asset = m_Manifest->FindAsset(r.location);
      if (!asset) {
        r.Fail("missing location: \"" + r.location + "\" is not in package " + m_Name +
               " version " + m_Manifest->version);
        continue;
      }
      const ManifestBundle& bundle = m_Manifest->bundles[asset->bundleIndex];
      auto& load = m_Bundles[bundle.file];
      if (!load) {
        load = std::make_shared<detail::BundleLoad>();
        load->bundle = bundle;
        m_BundleQueue.push_back(load);
      }
      r.bundle = load;
      if (asset->kind == AssetKind::ShaderVariants && !r.isScene &&
          std::find(load->shaderCollections.begin(), load->shaderCollections.end(), r.location) ==
              load->shaderCollections.end()) {
        load->shaderCollections.push_back(r.location);
      }
      ++load->refs;
      r.holdsRef = true;
      r.phase = RPhase::WaitingBundle;
    }
    if (r.phase == RPhase::WaitingBundle) {
      detail::BundleLoad& load = *r.bundle;
      r.progress = 0.9f * load.progress();
      if (load.phase == BPhase::Failed) {
        r.Fail("cannot load \"" + r.location + "\": " + load.error);
      } else if (load.phase == BPhase::Loaded) {
        const BundleEntry* entry = load.view->Find(r.location);
        const ManifestAsset* asset = m_Manifest ? m_Manifest->FindAsset(r.location) : nullptr;
        if (!entry) {
          r.Fail("missing location: \"" + r.location + "\" is not in bundle " + load.bundle.file);
        } else if (asset && entry->kind != asset->kind) {
          r.Fail("asset \"" + r.location + "\" has kind " +
                 std::string(AssetKindName(entry->kind)) + " in its bundle, the manifest says " +
                 std::string(AssetKindName(asset->kind)));
        } else {
          try {
            std::shared_ptr<Asset> object = load.TakeDecoded(r.location);
            if (!object) object = DecodeAsset(entry->kind, r.location, entry->data, load.bytes);
            finishAsset(r, std::move(object));
          } catch (const AssetError& e) {
            r.Fail(e.what());
          }
        }
      }
    }
    if (r.phase == RPhase::SceneReady && !r.suspended) {
      engine::Engine* engine = engine::Engine::Current();
      if (!engine) {
        r.Fail("cannot load scene \"" + r.location + "\": no engine is running");
      } else {
        r.scene = &engine->LoadScene(static_cast<SceneAsset*>(r.asset.get())->data().ToSceneData(),
                                     r.mode);
        r.Succeed();
      }
    }
  }
  std::erase_if(m_Requests,
                [](const auto& r) { return r->phase == detail::AssetRequest::Phase::Done; });
}

void ResourcePackage::TryUnloadUnusedAsset(const std::string& location, int loopCount) {
  if (!m_Manifest) return;
  const ManifestAsset* asset = m_Manifest->FindAsset(location);
  if (!asset) return;
  const std::string& file = m_Manifest->bundles[asset->bundleIndex].file;
  // Bundles have no dependencies of their own, so the first pass frees all there is.
  for (int pass = 0; pass < loopCount; ++pass) {
    const auto it = m_Bundles.find(file);
    if (it == m_Bundles.end() || it->second->refs > 0 || !it->second->terminal()) return;
    m_Bundles.erase(it);
  }
}

// --- downloads of a whole version

std::shared_ptr<DownloaderOperation> ResourcePackage::DownloadAllAsync(int maxParallel) {
  auto op = std::make_shared<DownloaderOperation>();
  if (!initialized() || m_Mode != PlayMode::HostPlayMode || !m_Manifest) {
    op->Fail("package " + m_Name +
             " cannot download: it needs host play mode and an updated manifest");
    return op;
  }
  m_Http->SetMaxBulkInFlight(maxParallel);
  auto entry = std::make_unique<DownloadOp>();
  entry->op = op;
  StartFetches(*entry, m_Manifest->bundles);
  m_DownloadOps.push_back(std::move(entry));
  return op;
}

void ResourcePackage::StartFetches(DownloadOp& d, const std::vector<ManifestBundle>& bundles) {
  for (const ManifestBundle& b : bundles) {
    if (IsCachedVerified(b.file) || IsBuiltinVerified(b.file)) continue;
    d.fetches.push_back(FetchBundle(b));
    d.op->totalDownloadBytes += b.size;
  }
  d.op->totalDownloadCount = static_cast<int>(d.fetches.size());
  m_SeenFetchEvents = ~uint64_t{0};  // look at them at the next update, even with none
}

bool ResourcePackage::TrackFetches(DownloadOp& d, std::string& error) {
  if (!m_FetchesChanged) return false;
  int done = 0;
  uint64_t bytes = 0;
  int failed = 0;
  std::string firstError;
  for (const auto& f : d.fetches) {
    bytes += f->done && f->ok ? f->bundle.size : f->bytes();
    if (!f->done) continue;
    ++done;
    if (!f->ok) {
      if (!failed) firstError = f->error;
      ++failed;
    }
  }
  d.op->currentDownloadCount = done - failed;
  d.op->currentDownloadBytes = bytes;
  d.op->SetProgress(d.op->totalDownloadBytes
                        ? static_cast<float>(bytes) / static_cast<float>(d.op->totalDownloadBytes)
                        : 0);
  if (done < static_cast<int>(d.fetches.size())) return false;
  if (failed) {
    error = "download failed for " + std::to_string(failed) + " of " +
            std::to_string(d.fetches.size()) + " bundles: " + firstError;
  }
  return true;
}

void ResourcePackage::StepDownload(DownloadOp& d) {
  std::string error;
  if (!TrackFetches(d, error)) return;
  if (error.empty()) {
    d.op->Succeed();
  } else {
    d.op->Fail(error);
  }
}

// --- preparing a version for a later launch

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
  m_Http->SetMaxBulkInFlight(maxParallel);
  auto entry = std::make_unique<PrepareOp>();
  entry->version = version;
  entry->download.op = op;
  std::string text;
  std::string sig;
  std::optional<PackageManifest> local =
      TryLocalManifest(m_CacheManifests, version, true, text, sig);
  if (!local) {
    local = TryLocalManifest(m_BuiltinRoot, version, false, text, sig);
    entry->writeManifest = local.has_value();  // a built-in manifest joins the cache too
  }
  if (local) {
    entry->text = std::move(text);
    entry->sig = std::move(sig);
    entry->downloading = true;
    StartFetches(entry->download, local->bundles);
  } else {
    entry->manifestDownload = StartManifestDownload(version, timeoutSeconds);
    entry->writeManifest = true;
  }
  m_PrepareOps.push_back(std::move(entry));
  return op;
}

void ResourcePackage::StepPrepare(PrepareOp& p) {
  DownloaderOperation& op = *p.download.op;
  const std::string where = "prepare package version " + p.version + " failed: ";
  if (!p.downloading) {
    if (!p.manifestDownload->done()) return;
    try {
      const PackageManifest manifest = VerifyManifestDownload(*p.manifestDownload, p.version);
      p.text = std::move(p.manifestDownload->manifest->body);
      p.sig = std::move(p.manifestDownload->signature->body);
      p.downloading = true;
      p.manifestDownload.reset();
      StartFetches(p.download, manifest.bundles);
    } catch (const AssetError& e) {
      op.Fail(where + e.what());
    }
    return;
  }
  std::string error;
  if (!TrackFetches(p.download, error)) return;
  if (!error.empty()) {
    op.Fail(where + error);
    return;
  }
  if (p.writeManifest) {
    const fs::path manifestPath = m_CacheManifests / ManifestFileName(m_Name, p.version);
    const fs::path sigPath = m_CacheManifests / SignatureFileName(m_Name, p.version);
    try {
      WriteFileAtomic(sigPath, p.sig);
      WriteFileAtomic(manifestPath, p.text);
    } catch (const AssetError& e) {
      RemoveFileQuiet(manifestPath);
      RemoveFileQuiet(sigPath);
      op.Fail(where + e.what());
      return;
    }
  }
  op.Succeed();
}

// --- destroy and update

std::shared_ptr<DestroyOperation> ResourcePackage::DestroyAsync() {
  if (m_DestroyOp) return m_DestroyOp;
  m_DestroyOp = std::make_shared<DestroyOperation>();
  const std::string why = "package " + m_Name + " was destroyed";
  if (m_InitOp) m_InitOp->Fail(why);
  for (auto& v : m_VersionOps) v->op->Fail(why);
  for (auto& m : m_ManifestOps) m->op->Fail(why);
  for (auto& d : m_DownloadOps) d->op->Fail(why);
  for (auto& p : m_PrepareOps) p->download.op->Fail(why);
  for (auto& r : m_Requests) r->Fail(why);
  m_VersionOps.clear();
  m_ManifestOps.clear();
  m_DownloadOps.clear();
  m_PrepareOps.clear();
  m_Requests.clear();
  m_Fetches.clear();
  m_BundleQueue.clear();
  m_Bundles.clear();
  m_BundleLoadsInProgress = 0;
  m_Http.reset();
  m_CacheJob.reset();
  m_BuiltinJob.reset();
  SaveRecordIfDue(true);
  m_HashWorkers.reset();
  m_Manifest.reset();
  m_State = State::Destroyed;
  // Everything is released by now, so the operation is complete even if the package is
  // removed from the library before anyone polls it.
  m_DestroyOp->Succeed();
  return m_DestroyOp;
}

void ResourcePackage::Update(int waitMs) {
  if (m_DestroyOp) return;
  if (m_Http) {
    if (waitMs > 0) {
      m_Http->Wait(waitMs);
    } else {
      m_Http->Update();
    }
  }
  StepInitialization();
  for (auto& v : m_VersionOps) StepVersion(*v);
  std::erase_if(m_VersionOps, [](const auto& v) { return v->op->isDone(); });
  for (auto& m : m_ManifestOps) StepManifest(*m);
  std::erase_if(m_ManifestOps, [](const auto& m) { return m->op->isDone(); });
  StepBundleLoads();
  for (auto& d : m_DownloadOps) StepDownload(*d);
  std::erase_if(m_DownloadOps, [](const auto& d) { return d->op->isDone(); });
  for (auto& p : m_PrepareOps) StepPrepare(*p);
  std::erase_if(m_PrepareOps, [](const auto& p) { return p->download.op->isDone(); });
  StepRequests();
  SaveRecordIfDue(false);
}

}  // namespace tn::assets
