#pragma once
// BundleLoader: bundles read into memory for the package's loads. Loads wait in one queue
// for one of maxConcurrent slots (each held for at least one frame); a load fetches what
// is neither cached nor built in (host play mode), then reads the file on a file worker,
// hashing code bundles again and decoding the shader collections its requests asked for.
// A cached or built-in file that no longer matches its manifest is forgotten and, in host
// play mode, fetched again once. A loaded bundle stays until Unload finds it unused.
//
//   auto load = loader.Load(bundle);   ... once a frame: loader.Step();
//   if (load->phase == detail::BundleLoad::Phase::Loaded) load->view->Find(location);
//
// A caller that knows a load will follow can have the file read ahead (ReadAhead): the
// same work on a worker, taken by the load when its read starts, so only its wait shortens.
//
// Thread safety: main thread only; reads run on the file workers.

#include <algorithm>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "assets/asset_objects.h"
#include "assets/bundle.h"
#include "assets/manifest.h"
#include "assets/package/bundle_fetcher.h"
#include "assets/package/file_workers.h"
#include "assets/package/package_layout.h"
#include "assets/package/verified_bundles.h"
#include "assets/parameters.h"

namespace tn::assets {

namespace detail {

// Decoded objects ready for the first request of their location, by location.
using DecodedAssets = std::vector<std::pair<std::string, std::shared_ptr<Asset>>>;

// What a worker read of a bundle file: its bytes, and whether they match the manifest.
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
  std::filesystem::path readPath;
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

}  // namespace detail

class BundleLoader {
 public:
  BundleLoader(const std::string& package, const PackageLayout& layout, VerifiedBundles& verified,
               BundleFetcher& fetcher, FileWorkers& workers);
  // Host play mode fetches missing bundles; the others fail their loads.
  void Configure(PlayMode mode, int maxConcurrent);

  // The load of bundle, queued when none is loaded or under way.
  std::shared_ptr<detail::BundleLoad> Load(const ManifestBundle& bundle);
  // Reads the local file of bundle on a worker ahead of its load, decoding the shader
  // collections of decode beside it, without a slot and without fetching. The load's read
  // takes it when it is of the same file and checksum and decoded what the load asks for
  // (else it is dropped and the load reads again), so the load's checks, slot and frames
  // stay as they are. Nothing when the bundle is loading or loaded, has a read ahead, or
  // is neither cached nor built in. A read no load took goes with Unload or Clear.
  void ReadAhead(const ManifestBundle& bundle, std::vector<std::string> decode);
  // Gives waiting loads their slots and advances the loads; a failed load is forgotten so
  // a later request tries again (its waiters keep it).
  void Step();
  // Drops the bundle of file when nothing references it any more, up to passes times.
  void Unload(const std::string& file, int passes);
  void Clear();

  int inProgress() const { return m_InProgress; }
  int maxConcurrent() const { return m_MaxConcurrent; }
  size_t loadedCount() const;

 private:
  // A worker's read of a bundle file, started by a load or ahead of one.
  struct Read {
    std::filesystem::path path;
    bool cached = false;
    uint64_t checksum = 0;
    std::vector<std::string> decode;
    std::shared_ptr<HashTask> task;
    std::shared_ptr<detail::BundleRead> result;
  };
  Read SubmitRead(const ManifestBundle& bundle, std::vector<std::string> decode);
  void StartRead(detail::BundleLoad& load);
  void FinishRead(detail::BundleLoad& load);

  const std::string& m_Package;
  const PackageLayout& m_Layout;
  VerifiedBundles& m_Verified;
  BundleFetcher& m_Fetcher;
  FileWorkers& m_Workers;
  PlayMode m_Mode = PlayMode::OfflinePlayMode;
  int m_MaxConcurrent = kDefaultBundleLoadConcurrency;
  int m_InProgress = 0;
  int m_Traced = 0;  // last value on the trace timeline
  std::unordered_map<std::string, std::shared_ptr<detail::BundleLoad>> m_Bundles;  // by file
  std::deque<std::shared_ptr<detail::BundleLoad>> m_Queue;
  std::unordered_map<std::string, Read> m_ReadsAhead;  // by file, until a load takes one
};

}  // namespace tn::assets
