#include "assets/package/bundle_loader.h"

#include <atomic>
#include <functional>
#include <iterator>

#include "assets/asset_error.h"
#include "assets/crypto.h"
#include "assets/file_util.h"
#include "engine/log.h"
#include "engine/trace.h"

namespace tn::assets {

namespace fs = std::filesystem;

namespace {
// On a worker: the bundle's bytes, whether they match the manifest, its table, and the
// shader collections in decode. Code is hashed at every load; every other bundle is held
// to the checksum recorded when it was verified, since storage can change bytes under an
// unchanged size and modification time, and the bundle is read whole anyway.
// A bundle this large usually holds several large entries (code: its assemblies), which
// are decompressed on several threads; smaller ones are not worth waking a thread for.
constexpr uint64_t kSplitDecompressionBytes = uint64_t{64} << 10;

// body(0) .. body(count - 1) on this thread and up to count - 1 more of pool's threads.
void OnLanes(WorkerPool& pool, size_t count, const std::function<void(size_t)>& body) {
  std::atomic<size_t> next{0};
  const auto lane = [&] {
    for (size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) body(i);
  };
  WorkerThreads others;
  if (count > 1) others.Start(pool, count - 1, lane);
  lane();
  others.Join();
}

void ReadBundle(engine::FileSystem& files, WorkerPool& pool, const fs::path& path,
                const ManifestBundle& bundle, uint64_t checksum,
                const std::vector<std::string>& decode, detail::BundleRead& result) {
  auto bytes = std::make_shared<std::string>(ReadWholeFile(path, bundle.size + 1, files));
  result.good = bytes->size() == bundle.size;
  if (result.good) {
    result.good = bundle.code ? Sha256Hex(*bytes) == bundle.sha256 : Checksum64(*bytes) == checksum;
  }
  if (result.good) {
    try {
      // Compressed entries are decompressed here, beside the read, off the main thread.
      result.view = bundle.size < kSplitDecompressionBytes
                        ? BundleView::Parse(*bytes)
                        : BundleView::Parse(*bytes, kMaxBundleOriginalBytes,
                                            [&pool](size_t count, const auto& body) {
                                              OnLanes(pool, count, body);
                                            });
    } catch (const AssetError& e) {
      throw AssetError("bundle " + bundle.name + " (" + bundle.file + "): " + e.what());
    }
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

BundleLoader::BundleLoader(const std::string& package, const PackageLayout& layout,
                           VerifiedBundles& verified, BundleFetcher& fetcher, FileWorkers& workers)
    : m_Package(package),
      m_Layout(layout),
      m_Verified(verified),
      m_Fetcher(fetcher),
      m_Workers(workers) {}

void BundleLoader::Configure(PlayMode mode, int maxConcurrent) {
  m_Mode = mode;
  m_MaxConcurrent = maxConcurrent;
}

std::shared_ptr<detail::BundleLoad> BundleLoader::Load(const ManifestBundle& bundle) {
  // A new file gets a null pointer here, which the test below takes as "not requested yet". For a
  // known file the existing load comes back in whatever phase it is. References are not counted
  // here.
  auto& load = m_Bundles[bundle.file];
  if (!load) {
    load = std::make_shared<detail::BundleLoad>();
    load->bundle = bundle;
    m_Queue.push_back(load);
  }
  return load;
}

size_t BundleLoader::loadedCount() const {
  return static_cast<size_t>(std::count_if(
      m_Bundles.begin(), m_Bundles.end(),
      [](const auto& entry) { return entry.second->phase == detail::BundleLoad::Phase::Loaded; }));
}

void BundleLoader::Unload(const std::string& file, int passes) {
  m_ReadsAhead.erase(file);
  // Bundles have no dependencies of their own, so the first pass frees all there is.
  for (int pass = 0; pass < passes; ++pass) {
    const auto it = m_Bundles.find(file);
    if (it == m_Bundles.end() || it->second->refs > 0 || !it->second->terminal()) return;
    m_Bundles.erase(it);
  }
}

void BundleLoader::Clear() {
  m_Queue.clear();
  m_Bundles.clear();
  m_ReadsAhead.clear();
  m_InProgress = 0;
}

BundleLoader::Read BundleLoader::SubmitRead(const ManifestBundle& bundle,
                                            std::vector<std::string> decode) {
  // Read (and for code, hash) on a worker: a large bundle never stalls a frame.
  Read read;
  read.cached = m_Verified.IsCached(bundle.file);
  read.path =
      read.cached ? m_Layout.CachedBundle(bundle.file) : m_Layout.BuiltinBundle(bundle.file);
  read.checksum = read.cached ? m_Verified.CachedChecksum(bundle.file)
                              : m_Verified.BuiltinChecksum(bundle.file);
  read.decode = std::move(decode);
  read.result = std::make_shared<detail::BundleRead>();
  read.task = m_Workers.pool().SubmitWork(
      [files = m_Layout.sharedFiles(), threads = m_Workers.threads(), path = read.path, bundle,
       checksum = read.checksum, result = read.result, decode = read.decode] {
        ReadBundle(*files, *threads, path, bundle, checksum, decode, *result);
      },
      "read bundle " + bundle.name);
  return read;
}

void BundleLoader::ReadAhead(const ManifestBundle& bundle, std::vector<std::string> decode) {
  const std::string& file = bundle.file;
  if (m_Bundles.count(file) > 0 || m_ReadsAhead.count(file) > 0) return;
  if (!m_Verified.IsCached(file) && !m_Verified.IsBuiltin(file)) return;
  m_ReadsAhead.emplace(file, SubmitRead(bundle, std::move(decode)));
}

void BundleLoader::StartRead(detail::BundleLoad& load) {
  std::optional<Read> read;
  if (const auto ahead = m_ReadsAhead.find(load.bundle.file); ahead != m_ReadsAhead.end()) {
    read = std::move(ahead->second);
    m_ReadsAhead.erase(ahead);
    // Taken only when the load would have read the same: where the file comes from, the
    // checksum it is held to, and every collection the load's requests want decoded.
    const bool cached = m_Verified.IsCached(load.bundle.file);
    const uint64_t checksum = cached ? m_Verified.CachedChecksum(load.bundle.file)
                                     : m_Verified.BuiltinChecksum(load.bundle.file);
    const bool same = read->cached == cached && read->checksum == checksum &&
                      std::all_of(load.shaderCollections.begin(), load.shaderCollections.end(),
                                  [&](const std::string& location) {
                                    return std::find(read->decode.begin(), read->decode.end(),
                                                     location) != read->decode.end();
                                  });
    if (!same) read.reset();
  }
  if (!read) read = SubmitRead(load.bundle, load.shaderCollections);
  load.readCached = read->cached;
  load.readPath = std::move(read->path);
  load.read = std::move(read->task);
  load.readResult = std::move(read->result);
}

void BundleLoader::FinishRead(detail::BundleLoad& load) {
  using Phase = detail::BundleLoad::Phase;
  // Moving both pointers out leaves load.read null, and that is what lets Step start a second read
  // after a refetch.
  const std::shared_ptr<HashTask> task = std::move(load.read);
  const std::shared_ptr<detail::BundleRead> result = std::move(load.readResult);
  const std::string& file = load.bundle.file;
  try {
    if (!task->error.empty()) throw AssetError(task->error);
    if (!result->good) {
      const std::string error =
          "hash mismatch: " + load.readPath.string() + " no longer matches the manifest";
      if (load.readCached) {
        m_Verified.ForgetCached(file);
      } else {
        m_Verified.ForgetBuiltin(file);
      }
      if (m_Mode == PlayMode::HostPlayMode && !load.refetched) {
        engine::Debug::LogWarning(m_Package + ": " + error + "; fetching it again");
        // Set once per load, so a second mismatch takes the other branch and fails. The phase is
        // not terminal meanwhile, so the load keeps its slot through the refetch.
        load.refetched = true;
        load.fetch = m_Fetcher.Fetch(load.bundle);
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

// Slots are handed out before loads advance, so one freed below is used at the next Step. With two
// slots and three queued loads, the third starts in the Step after one of the first two ends.
void BundleLoader::Step() {
  using Phase = detail::BundleLoad::Phase;
  // Loads waiting for a slot.
  while (!m_Queue.empty() && m_InProgress < m_MaxConcurrent) {
    auto load = std::move(m_Queue.front());
    m_Queue.pop_front();
    load->slot = true;
    load->startedThisUpdate = true;
    ++m_InProgress;
    const std::string& file = load->bundle.file;
    if (m_Verified.IsCached(file) || m_Verified.IsBuiltin(file)) {
      load->phase = Phase::Reading;
    } else if (m_Mode == PlayMode::HostPlayMode) {
      load->fetch = m_Fetcher.Fetch(load->bundle);
      load->phase = Phase::Fetching;
    } else {
      // The slot is already taken here; the loop below returns it and forgets the load in this
      // same Step.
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
    // The first Step that sees a new load in Reading only clears the flag. A cached bundle thus
    // gets its slot in one Step, starts reading in the next and finishes in a third at the
    // earliest.
    if (load.phase == Phase::Reading && load.startedThisUpdate) {
      load.startedThisUpdate = false;
    } else if (load.phase == Phase::Reading && !load.read) {
      StartRead(load);
    } else if (load.phase == Phase::Reading && load.read->done.load(std::memory_order_acquire)) {
      FinishRead(load);
    }
    // Loaded bundles stay in the map and are visited at every Step; the slot flag makes the count
    // drop once for each.
    if (load.terminal() && load.slot) {
      load.slot = false;
      --m_InProgress;
    }
    // A failed load is forgotten so a later request tries again; its waiters keep it.
    it = load.phase == Phase::Failed ? m_Bundles.erase(it) : std::next(it);
  }
  // The launch timeline shows how many loads held a slot, sampled when it changes.
  if (m_InProgress != m_Traced) {
    if (engine::TraceRecorder* trace = engine::TraceRecorder::Active()) {
      trace->Counter("bundle loads in progress", m_InProgress);
      m_Traced = m_InProgress;
    }
  }
}

}  // namespace tn::assets
