#include "launch/nodes/asset_load_ui_prefabs_node.h"

#include <exception>
#include <string>

#include "assets/asset_library.h"
#include "assets/asset_objects.h"
#include "assets/operations.h"
#include "bridge/wire_names.h"
#include "diagnostics/tn_unity_log.h"
#include "engine/engine.h"
#include "engine/log.h"
#include "engine/number_text.h"
#include "engine/render.h"
#include "launch/entrance_launch.h"

namespace TovaCommon {

namespace {

using Tovana::UnityBridge::TNUnityLog;

void LogLoadFailure(std::string_view error) {
  TNUnityLog::Error("Failed to load UIPrefabsManager", Tovana::UnityBridge::LogEvent::StartupFailed,
                    {"stage", "ui_prefabs", "error", error});
}

// The template's objects, or (when the loaded object is no template) one empty object, as
// the engine instantiates anything that is not an object template.
tn::engine::GameObject& InstantiateLoaded(tn::engine::Engine& engine,
                                          const tn::assets::AssetHandle& handle) {
  if (const auto* objectTemplate = handle.GetAsset<tn::assets::ObjectTemplate>()) {
    return objectTemplate->Instantiate(engine);
  }
  tn::engine::GameObject& empty =
      engine.CreateObject(std::string(AssetLoadUIPrefabsNode::InstanceName));
  empty.AddComponent<tn::engine::Transform>();
  return empty;
}

}  // namespace

AssetLoadUIPrefabsNode::AssetLoadUIPrefabsNode() : WorkEntranceNode(std::string(ClassName)) {}

void AssetLoadUIPrefabsNode::OnStart() {
  if (EntranceLaunch* launch = EntranceLaunch::Instance()) launch->ChangeProgress(0.5f, 0.2f);
  // The tree, and so this node, lives while the runner's routine runs.
  EntranceLaunch::StartLaunchRoutine([this] { return LoadUIPrefabsManager(); });
}

tn::engine::Task<void> AssetLoadUIPrefabsNode::LoadUIPrefabsManager() {
  try {
    m_Package = tn::assets::AssetLibrary::TryGetPackage(PackageName);
    if (!m_Package) m_Package = tn::assets::AssetLibrary::CreatePackage(PackageName);
  } catch (const std::exception& e) {
    // The library itself is not up; nothing can be requested.
    LogLoadFailure(e.what());
    co_return;
  }
  tn::assets::AssetHandle handle = m_Package->LoadAssetAsync(std::string(TemplateLocation));
  while (!handle.isDone()) co_await tn::engine::NextFrame();

  tn::engine::Engine& engine = tn::engine::Engine::Instance();
  tn::engine::Debug::Log("start LoadUIPrefabsManager :" +
                         tn::text::FloatText(static_cast<float>(engine.time())));
  if (handle.status() != tn::assets::OperationStatus::Succeeded) {
    LogLoadFailure(handle.lastError());
    co_return;
  }
  tn::engine::GameObject& instance = InstantiateLoaded(engine, handle);
  // The objects are made; the template's bundle may go.
  handle.Release();
  instance.SetName(std::string(InstanceName));
  tn::engine::Transform* transform = instance.GetComponent<tn::engine::Transform>();
  if (transform == nullptr) transform = &instance.AddComponent<tn::engine::Transform>();
  transform->SetPosition(HiddenCoordinate, HiddenCoordinate, HiddenCoordinate);
  m_IsAllDone = true;
}

}  // namespace TovaCommon
