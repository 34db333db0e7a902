#pragma once
// AssetRequests: the loads handed out as AssetHandle and SceneHandle. A request looks its
// location up in the active manifest (in editor simulation, in the recipe, reading the
// loose file at once), waits for its bundle's load, decodes the asset and, for a scene,
// loads it through the library's scene loader once it is not suspended. The handles' own methods
// (operations.h) read the request they share.
//
//   AssetHandle h(requests.Add(location, false, mode, false));
//   ... once a frame: requests.Step(view);
//
// Thread safety: main thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "assets/asset_library_context.h"
#include "assets/manifest.h"
#include "assets/operations.h"
#include "assets/package/bundle_loader.h"
#include "assets/parameters.h"
#include "assets/recipe.h"
#include "engine/scene.h"

namespace tn::assets {

namespace detail {

// Load handles handed out and released; shared with the requests, because a handle may
// be released after its package is gone.
struct HandleCounts {
  int64_t created = 0;
  int64_t released = 0;
};

struct AssetRequest {
  enum class Phase { Pending, WaitingBundle, SceneReady, Done };
  std::string location;
  bool isScene = false;
  std::optional<AssetKind> askedKind;  // a scene for scene loads; none: any kind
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
  std::shared_ptr<SceneLoader> scenes;  // what loaded scene, for its activation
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

class AssetRequests {
 public:
  // What the package offers its requests now.
  struct Source {
    bool initialized = false;
    PlayMode mode = PlayMode::OfflinePlayMode;
    const Recipe* recipe = nullptr;             // editor simulation
    const PackageManifest* manifest = nullptr;  // the active one, if any
  };

  // scenes: where scene loads create their objects (none: they fail).
  AssetRequests(const std::string& package, BundleLoader& loader,
                std::shared_ptr<detail::HandleCounts> counts, std::shared_ptr<SceneLoader> scenes);

  // askedKind: the kind the caller needs (scene loads always ask for a scene); an asset of
  // another kind fails the request with a type mismatch.
  std::shared_ptr<detail::AssetRequest> Add(const std::string& location, bool isScene,
                                            engine::LoadSceneMode mode, bool suspended,
                                            std::optional<AssetKind> askedKind = std::nullopt);
  // Advances every request; completed ones are dropped (their handles keep them).
  void Step(const Source& source);
  // Fails every request still running with why, and drops them.
  void FailAll(const std::string& why);

 private:
  // The steps of one request. StartRequest: false when the request goes no further in
  // this step (it failed, or editor simulation decoded it at once).
  bool StartRequest(detail::AssetRequest& r, const Source& source);
  void LoadFromRecipe(detail::AssetRequest& r, const Recipe& recipe);
  void TakeFromBundle(detail::AssetRequest& r, const PackageManifest* manifest);
  void ActivateScene(detail::AssetRequest& r);

  const std::string& m_Package;
  BundleLoader& m_Loader;
  std::shared_ptr<detail::HandleCounts> m_Counts;
  std::shared_ptr<SceneLoader> m_Scenes;
  std::vector<std::shared_ptr<detail::AssetRequest>> m_Requests;
};

}  // namespace tn::assets
