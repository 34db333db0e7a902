#pragma once
// AssetLoadStartSceneNode: the last node of the launch. It loads the start scene
// "HomePage" from the package "DefaultPackage" suspended, lets it finish once its load
// reaches 0.9, makes it the active scene and, one frame later, tells the host that the
// loading logo is complete. The load progress moves the bar from 0.7 to 0.9; activation
// sets 0.9 and then 0.95. Every stage leaves a crash-context line
// ("op=start_scene_stage ..."), one per 0.5 s.
//
//   root.Append(std::make_unique<AssetLoadStartSceneNode>());
//
// The routine runs on the launch's persistent runner, not on the driver's object: the
// scene's content hides the loading screen as soon as it starts, and the routine must
// still activate the scene and send the logo completion (exactly once, with or without a
// live driver). A scene that fails to load fails the node with "Start scene load failed: "
// and the library's error: no activation and no logo completion over a frozen bar.
//
// Thread safety: main thread only.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engine/task.h"
#include "launch/framework/work_entrance_node.h"

namespace tn::assets {
class ResourcePackage;
}

namespace TovaCommon {

// One start-scene load as the node's routine drives it. The launch uses the package's
// suspended scene handle (see AssetLoadStartSceneNode::RequestFromPackage).
class StartSceneLoad {
 public:
  virtual ~StartSceneLoad() = default;
  virtual bool isDone() const = 0;
  virtual bool succeeded() const = 0;
  // 0..1 while loading; a suspended load stops at 0.9 until UnSuspend.
  virtual float progress() const = 0;
  virtual std::string lastError() const = 0;
  virtual void UnSuspend() = 0;
  // Makes the loaded scene the active one; false when there is none.
  virtual bool ActivateScene() = 0;
};

class AssetLoadStartSceneNode : public WorkEntranceNode {
 public:
  static constexpr std::string_view ClassName = "AssetLoadStartSceneNode";
  static constexpr std::string_view PackageName = "DefaultPackage";
  static constexpr std::string_view StartSceneName = "HomePage";
  static constexpr std::string_view StageThrottleKey = "Scene:start_scene_stage";
  static constexpr float StageMinIntervalSeconds = 0.5f;
  static constexpr std::string_view FailurePrefix = "Start scene load failed: ";

  // Requests the scene from the package: single-scene mode, no local physics,
  // suspended, priority 0.
  using SceneRequest = std::function<std::unique_ptr<StartSceneLoad>(tn::assets::ResourcePackage&,
                                                                     const std::string&)>;
  static std::unique_ptr<StartSceneLoad> RequestFromPackage(tn::assets::ResourcePackage& package,
                                                            const std::string& sceneName);

  explicit AssetLoadStartSceneNode(SceneRequest request = &RequestFromPackage);

  std::string_view className() const override { return ClassName; }
  bool isDone() override { return m_IsAllDone; }

  // Finds (or creates) the package and starts LoadScene on the launch runner.
  void InitAssets();
  // The per-frame routine that loads and activates the scene.
  tn::engine::Task<void> LoadScene(std::string sceneName);
  // One "op=start_scene_stage" crash-context line (throttled with every other stage).
  static void ReportSceneStage(std::string_view stage, std::string_view sceneName, float progress);

 protected:
  void OnStart() override;

 private:
  // To the driver while it lives; once the content has hidden the loading screen the host
  // still hears it, never lower than what it heard before.
  void ChangeProgress(float progress, float animateTime);
  // Exactly once, with or without a live driver.
  void NotifyLogoCompleted();
  // Raises the package's release floor to the release of the version in use.
  void RaiseReleaseFloorToVersionInUse();
  void Fail(std::string_view error);

  SceneRequest m_Request;
  bool m_IsAllDone = false;
  std::shared_ptr<tn::assets::ResourcePackage> m_Package;
  float m_LastProgress = 0.0f;
  bool m_LogoCompletionSent = false;
};

}  // namespace TovaCommon
