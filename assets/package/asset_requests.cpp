/*
 * Drives asset loads from a request to a finished object, one Step at a time. A handle and the
 * queue share each request: Step moves it from Pending through WaitingBundle, and for scenes
 * SceneReady, while the handle reads its status and sets flags such as released and suspended.
 * Assets come from a bundle named by the manifest or, in editor simulation, from the recipe's
 * loose files. Failures are recorded in the request and appear through the handle, which keeps the
 * request alive after the queue has dropped it.
 */
#include "assets/package/asset_requests.h"

#include <algorithm>

#include "assets/asset_error.h"
#include "assets/file_util.h"
#include "assets/limits.h"

namespace tn::assets {

// --- handles

bool AssetHandle::isValid() const { return m_Request && !m_Request->released; }
// A default-constructed handle is never done, so code that waits for isDone must hold a handle
// with a request.
bool AssetHandle::isDone() const {
  return m_Request && m_Request->status != OperationStatus::Processing;
}
OperationStatus AssetHandle::status() const {
  return m_Request ? m_Request->status : OperationStatus::None;
}
float AssetHandle::progress() const { return m_Request ? m_Request->progress : 0.0f; }
// The text is static because a reference is returned and an empty handle has no request to hold
// one.
const std::string& AssetHandle::lastError() const {
  static const std::string kInvalid = "invalid handle";
  return m_Request ? m_Request->error : kInvalid;
}
std::shared_ptr<Asset> AssetHandle::assetObject() const {
  return m_Request && !m_Request->released && m_Request->status == OperationStatus::Succeeded
             ? m_Request->asset
             : nullptr;
}
// Only the first call has an effect, so the released count and the reference are changed once.
// Copies of a handle share the request, so releasing one releases them all. A load still under way
// is failed by the next Step.
void AssetHandle::Release() {
  if (!m_Request || m_Request->released) return;
  m_Request->released = true;
  if (m_Request->counts) ++m_Request->counts->released;
  m_Request->DropRef();
  m_Request->asset.reset();
}

// Only clears the flag; the next Step that finds the scene ready activates it. Called earlier, it
// lets the scene activate without stopping.
void SceneHandle::UnSuspend() {
  if (m_Request) m_Request->suspended = false;
}
bool SceneHandle::ActivateScene() {
  if (!m_Request || !m_Request->scene || !m_Request->scenes) return false;
  return m_Request->scenes->SetActiveScene(*m_Request->scene);
}
engine::Scene* SceneHandle::sceneObject() const { return m_Request ? m_Request->scene : nullptr; }

// --- requests

AssetRequests::AssetRequests(const std::string& package, BundleLoader& loader,
                             std::shared_ptr<detail::HandleCounts> counts,
                             std::shared_ptr<SceneLoader> scenes)
    : m_Package(package),
      m_Loader(loader),
      m_Counts(std::move(counts)),
      m_Scenes(std::move(scenes)) {}

// Only queues the request; loading starts at the next Step. A scene request overrides askedKind
// with Scene, and an empty askedKind accepts an asset of any kind.
std::shared_ptr<detail::AssetRequest> AssetRequests::Add(const std::string& location, bool isScene,
                                                         engine::LoadSceneMode mode, bool suspended,
                                                         std::optional<AssetKind> askedKind) {
  auto request = std::make_shared<detail::AssetRequest>();
  request->location = location;
  request->isScene = isScene;
  request->askedKind = isScene ? AssetKind::Scene : askedKind;
  request->mode = mode;
  request->suspended = suspended;
  request->counts = m_Counts;
  ++m_Counts->created;
  m_Requests.push_back(request);
  return request;
}

// Handles still share the failed requests after the queue is cleared, so their owners can read
// why.
void AssetRequests::FailAll(const std::string& why) {
  for (auto& r : m_Requests) r->Fail(why);
  m_Requests.clear();
}

namespace {

// Fails r when the asset is not of the kind its caller asked for (known from the manifest
// before any bundle is read).
bool FailsKind(detail::AssetRequest& r, AssetKind found) {
  if (!r.askedKind || found == *r.askedKind) return false;
  r.Fail("type mismatch: asset \"" + r.location + "\" is a " + std::string(AssetKindName(found)) +
         " asset, not a " + std::string(AssetKindName(*r.askedKind)) + " asset");
  return true;
}

// A decoded asset completes its request; a scene's waits for its activation.
void FinishAsset(detail::AssetRequest& r, std::shared_ptr<Asset> asset) {
  // Checks the kind of the decoded object itself, which also makes the cast in ActivateScene
  // valid, since a scene request has askedKind Scene.
  if (FailsKind(r, asset->kind())) return;
  r.asset = std::move(asset);
  if (r.isScene) {
    r.phase = detail::AssetRequest::Phase::SceneReady;
    r.progress = 0.9f;
  } else {
    r.Succeed();
  }
}

}  // namespace

void AssetRequests::Step(const Source& source) {
  using Phase = detail::AssetRequest::Phase;
  for (auto& rp : m_Requests) {
    detail::AssetRequest& r = *rp;
    // Looked at before the phases, so a handle released while its request was pending does not
    // start a load.
    if (r.released && r.phase != Phase::Done) r.Fail("released before completion");
    // A request goes as far as it can in one step: started, its bundle taken, activated.
    if (r.phase == Phase::Pending && !StartRequest(r, source)) continue;
    // Separate tests, not else branches: a bundle that is already loaded can take a request from
    // Pending to its end within one Step.
    if (r.phase == Phase::WaitingBundle) TakeFromBundle(r, source.manifest);
    if (r.phase == Phase::SceneReady && !r.suspended) ActivateScene(r);
  }
  // Removed only after the loop, since erasing inside it would invalidate the iteration.
  std::erase_if(m_Requests,
                [](const auto& r) { return r->phase == detail::AssetRequest::Phase::Done; });
}

// Returns true only when the request now waits for a bundle. False covers a failure and also a
// recipe load, which has finished its decoding here; a scene loaded that way is activated in a
// later Step.
bool AssetRequests::StartRequest(detail::AssetRequest& r, const Source& source) {
  if (!source.initialized) {
    r.Fail("cannot load \"" + r.location + "\": package " + m_Package + " is not initialized");
    return false;
  }
  // Simulation uses no manifest, so this comes before the manifest test. source.recipe must be set
  // in this mode.
  if (source.mode == PlayMode::EditorSimulateMode) {
    LoadFromRecipe(r, *source.recipe);
    return false;
  }
  const PackageManifest* manifest = source.manifest;
  if (!manifest) {
    r.Fail("cannot load \"" + r.location + "\": package " + m_Package + " has no manifest yet");
    return false;
  }
  const ManifestAsset* asset = manifest->FindAsset(r.location);
  if (!asset) {
    r.Fail("missing location: \"" + r.location + "\" is not in package " + m_Package + " version " +
           manifest->version);
    return false;
  }
  // Tested before the loader is called, so a request for the wrong kind causes no read.
  if (FailsKind(r, asset->kind)) return false;
  std::shared_ptr<detail::BundleLoad> load = m_Loader.Load(manifest->bundles[asset->bundleIndex]);
  // The load's worker decodes the shader collections asked for, beside its read.
  if (asset->kind == AssetKind::ShaderVariants && !r.isScene &&
      std::find(load->shaderCollections.begin(), load->shaderCollections.end(), r.location) ==
          load->shaderCollections.end()) {
    // Several requests for one collection add its location once, so it is listed for decoding a
    // single time.
    load->shaderCollections.push_back(r.location);
  }
  // Each waiting request takes one reference on the load, and holdsRef records that this one has
  // it. The count goes up before load is moved from.
  ++load->refs;
  r.bundle = std::move(load);
  r.holdsRef = true;
  r.phase = detail::AssetRequest::Phase::WaitingBundle;
  return true;
}

void AssetRequests::LoadFromRecipe(detail::AssetRequest& r, const Recipe& recipe) {
  const RecipeAsset* asset = recipe.Find(r.location);
  if (!asset) {
    r.Fail("missing location: \"" + r.location + "\" is not in package " + m_Package);
    return;
  }
  if (FailsKind(r, asset->kind)) return;
  // A read or decode error ends this request only and does not leave Step, where it would stop the
  // other requests.
  try {
    // The loose files are on the developer's disk, as the recipe's links resolved.
    FinishAsset(r, DecodeAsset(asset->kind, asset->location,
                               ReadWholeFile(asset->file, kMaxBundleBytes,
                                             *engine::PosixFileSystem::Instance())));
  } catch (const AssetError& e) {
    r.Fail(e.what());
  }
}

void AssetRequests::TakeFromBundle(detail::AssetRequest& r, const PackageManifest* manifest) {
  detail::BundleLoad& load = *r.bundle;
  // The bundle accounts for the first 0.9 of the progress, so a half-loaded one shows 0.45. The
  // rest comes with completion or, for a scene, activation.
  r.progress = 0.9f * load.progress();
  if (load.phase == detail::BundleLoad::Phase::Failed) {
    r.Fail("cannot load \"" + r.location + "\": " + load.error);
    return;
  }
  // Still loading: the request stays in WaitingBundle and is looked at again in the next Step.
  if (load.phase != detail::BundleLoad::Phase::Loaded) return;
  const BundleEntry* entry = load.view->Find(r.location);
  // The manifest is the one given to this Step and may be null or lack the location. The
  // comparison of kinds is then skipped and the bundle's own entry decides.
  const ManifestAsset* asset = manifest ? manifest->FindAsset(r.location) : nullptr;
  if (!entry) {
    r.Fail("missing location: \"" + r.location + "\" is not in bundle " + load.bundle.file);
  } else if (asset && entry->kind != asset->kind) {
    r.Fail("asset \"" + r.location + "\" has kind " + std::string(AssetKindName(entry->kind)) +
           " in its bundle, the manifest says " + std::string(AssetKindName(asset->kind)));
  } else {
    try {
      // An object the load's worker has already decoded is used first; null means that the
      // decoding happens here, on the calling thread.
      std::shared_ptr<Asset> object = load.TakeDecoded(r.location);
      if (!object) {
        // A raw asset views its bytes, so it holds what they live in: the file's bytes,
        // or the bundle's decompressed entries.
        object = DecodeAsset(entry->kind, r.location, entry->data,
                             entry->codec == Codec::None ? load.bytes : load.view->decoded());
      }
      FinishAsset(r, std::move(object));
    } catch (const AssetError& e) {
      r.Fail(e.what());
    }
  }
}

void AssetRequests::ActivateScene(detail::AssetRequest& r) {
  if (!m_Scenes) {
    r.Fail("cannot load scene \"" + r.location + "\": no engine is running");
    return;
  }
  // The request keeps the address of the scene that the loader returns, and sceneObject hands it
  // out. The asset is known to be a SceneAsset from the kind check in FinishAsset.
  r.scene =
      &m_Scenes->LoadScene(static_cast<SceneAsset*>(r.asset.get())->data().ToSceneData(), r.mode);
  // Kept with the scene because SceneHandle::ActivateScene needs both, and the shared pointer
  // keeps the loader alive as long as the request.
  r.scenes = m_Scenes;
  r.Succeed();
}

}  // namespace tn::assets
