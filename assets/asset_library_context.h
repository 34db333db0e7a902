#pragma once
// AssetLibraryContext: everything the asset library takes from the app it runs in, handed
// to AssetLibrary::Initialize once and shared by every package, so that no piece of the
// library reaches for a global: the clock, the file system, the built-in and data
// folders, where scenes load, the frame loop that drives it, and the values the launch
// hands it.
//
//   // in an app: the engine's clock, files, folders, scenes and frame hooks
//   AssetLibrary::Initialize(AssetLibraryContext::ForEngine(engine, appResourceVersion));
//   // tools and benchmarks without an engine (they call AssetLibrary::Update themselves)
//   AssetLibrary::Initialize(AssetLibraryContext::WithoutEngine(
//       std::make_shared<engine::SteadyClock>(), engine::PosixFileSystem::Instance()));
//
// Thread safety: written once before the library starts; read-only afterwards.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "assets/manifest.h"
#include "assets/worker_pool.h"
#include "engine/clock.h"
#include "engine/durable_write_lane.h"
#include "engine/file_system.h"
#include "engine/scene.h"

namespace tn::engine {
class Engine;
}

namespace tn::assets {

// Where a loaded scene's objects are created. Main thread only.
class SceneLoader {
 public:
  virtual ~SceneLoader() = default;
  virtual engine::Scene& LoadScene(const engine::SceneData& data, engine::LoadSceneMode mode) = 0;
  // False when the scene is no longer loaded.
  virtual bool SetActiveScene(engine::Scene& scene) = 0;
};

struct AssetLibraryContext {
  std::shared_ptr<engine::Clock> clock;       // required: time-outs and the records' times
  std::shared_ptr<engine::FileSystem> files;  // required: what every package reads and writes
  // A package's built-in folder when its parameters give none: builtinDir / <package>.
  std::filesystem::path builtinDir;
  // A package's cache and records when its parameters give none: dataDir / "tn_assets" /
  // <package>.
  std::filesystem::path dataDir;
  // Where scene loads create their objects; without one a scene load fails.
  std::shared_ptr<SceneLoader> scenes;
  // Runs AssetLibrary::Update once a frame (update phase) while the library lives; without
  // one the caller updates the library.
  engine::Engine* frameLoop = nullptr;
  // The resource version of the app build that runs the library ("1.44.0").
  std::string appResourceVersion;
  // The threads every package's file work runs on (verification, bundle reads, download
  // hashes, record saves): started once for the module, as work needs them. Initialize
  // makes them when none are given.
  std::shared_ptr<WorkerPool> workers;
  // Where the packages' small records (the active version, the release floor) are written,
  // in order with the preference saves; none: at once on the calling thread. The engine's
  // in an app.
  std::shared_ptr<engine::DurableWriteLane> durableWrites;
  // The newest manifest format the packages read (FORMAT.md, Manifest). Lowered only to
  // act as an older module does, which refuses newer versions and stays on its own.
  uint64_t newestManifestFormat = kNewestManifestFormat;

  // The engine's clock, file system, folders, scenes and frame loop. The engine outlives
  // the library, which resets with it.
  static AssetLibraryContext ForEngine(engine::Engine& engine, std::string appResourceVersion = {});
  // A clock and a file system alone: no default folders, no scenes, no frame loop.
  static AssetLibraryContext WithoutEngine(std::shared_ptr<engine::Clock> clock,
                                           std::shared_ptr<engine::FileSystem> files);
};

}  // namespace tn::assets
