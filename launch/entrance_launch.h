#pragma once
// EntranceLaunch: the first scene's component that boots everything else. It owns the
// loading screen (a fill bar and a logo), builds the launch sequence and polls it once
// per frame, keeps the bar's progress monotonic and mirrors every change to the host
// ("system.unityLifecycle"), asks the host early for the app version, and removes the
// loading screen when the content calls Hide.
//
//   // a launch node:
//   if (EntranceLaunch* launch = EntranceLaunch::Instance()) launch->ChangeProgress(0.2f, 0.2f);
//   // the hot-update content, once its home page shows:
//   TovaCommon::EntranceLaunch::Hide();
//
// For the engineers of launch nodes:
// - Instance() is null whenever no live driver exists (before the first scene, after Hide,
//   after any destruction of the driver's object). Test it before every use; never keep it.
// - The launch tree lives on after the sequence ends and after the driver is destroyed,
//   for as long as work a node handed over still runs: start background work of a node
//   (a completion report that waits for the host, an overlapped warm-up) with
//   EntranceLaunch::RunNodeTask(task), and its `this` stays valid until the task ends.
//   Work that is not handed over must not touch the node once the node is ended.
// - Routines that must outlive the loading screen's object (the start scene's loading,
//   which runs while the content calls Hide) run on the persistent launch runner with
//   EntranceLaunch::StartLaunchRoutine(body); the tree is kept while they run, too.
// - When the module itself is destroyed mid-launch, the tree is destroyed before the
//   engine abandons the suspended frames: destructors of coroutine locals must not touch
//   the node.
//
// Thread safety: main thread only.

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "assets/resource_package.h"
#include "engine/object.h"
#include "engine/task.h"
#include "engine/ui.h"
#include "launch/framework/sequence_entrance_node.h"
#include "launch/framework/work_entrance_node.h"

namespace TovaCommon {

// What CreateNode builds.
enum class EntranceLaunchNodeType : int32_t {
  None = 0,
  AssetPrepareRemoteAndVersion = 1,
  AssetInit = 2,
  AssetLoadMetadata = 3,
  AssetLoadUIPrefabs = 4,
  AssetLoadStartScene = 5,
};

// The scene's settings of the driver (what the first scene configures).
struct EntranceLaunchSettings {
  int32_t playMode = 2;  // replaced by host play mode on the first frame anyway
  bool enableLocalTestHostServer = false;
  std::string localTestHostServer;
  tn::engine::Image* loadingBar = nullptr;  // a filled image; required
  tn::engine::Image* logoImage = nullptr;   // activated on the first frame; required
  tn::engine::GameObject* tnAotManager = nullptr;
};

class EntranceLaunch : public tn::engine::Component {
 public:
  // Play modes of the asset-package library the launch uses.
  static constexpr int32_t OfflinePlayMode = 1;
  static constexpr int32_t HostPlayMode = 2;
  static constexpr int32_t AppVersionTimeoutMs = 30000;

  explicit EntranceLaunch(EntranceLaunchSettings settings);
  ~EntranceLaunch() override;

  // The live driver, or null.
  static EntranceLaunch* Instance();
  // False while a driver created in this module lives; true once one was destroyed.
  static bool LaunchedDestory();

  int32_t PlayMode() const { return m_PlayMode; }
  // Also the shared play mode of TNAOTBridge, so later code reads the same value.
  void SetPlayMode(int32_t mode);

  // Requests a bar progress (nominally 0..1) animated over animateTime seconds (<= 0: at
  // once). Lower requests and NaN are ignored; what applies is reported to the host.
  void ChangeProgress(float progress, float animateTime);
  // Reports progress (clamped to 0..0.99) to the host.
  static void NotifyNativeUnityLogoProgress(float progress);
  // Tells the host, once per driver, that the loading logo is complete; reason is not sent.
  void NotifyUnityLogoCompletedAfterStartScene(std::string_view reason);
  // "system.nativeAnimationCompleted": the logo animation counts as finished.
  void TimeEvent_PlayIconAniFinish();
  bool waitIconAni() const { return m_WaitIconAni; }

  // Removes the loading screen: at once when the logo animation counts as finished, else
  // once it does (one pending wait at a time). Nothing happens without a live driver.
  static void Hide();
  // Kept for the content; has no effect.
  void EndGame(bool isCompleted);
  // Renames the receiver's object to "TNAOTManager" (nothing in the module calls it).
  void ChangeAotManagerName();

  // One node of the launch; null for None and for values outside the enumeration. args
  // is not used. Virtual so that a test can launch nodes of its own.
  virtual std::unique_ptr<WorkEntranceNode> CreateNode(EntranceLaunchNodeType type,
                                                       std::span<const std::any> args = {});
  // Builds the launch sequence, resets the bar to 0 (reported) and starts the sequence.
  void StartLoadNode();
  // The per-frame poll of a launch: once the sequence is done, its stop line when it
  // failed, then End. False while it runs. The runner polls a launch whose driver is gone.
  // After a stop line the host hears "launchFailed" (and, when the module looks for a
  // newer version in the background, "updateCheckEnded" once it knows): the one
  // exception to the driver sending nothing after it.
  static bool EndLaunchIfDone(SequenceEntranceNode& root);
  // The launch reached its logo completion (the start scene node, before the host hears
  // it): the version in use has started on this device, and a trial of it ends well.
  static void RecordLaunchCompleted();
  // Every package location the launch loads (metadata, assemblies, the start scene, the
  // UI template when the launch has its node): a version lacking one is never prepared.
  static const std::vector<std::string>& RequiredPackageLocations();
  // The early "config.getAppVersion" request; runs beside the launch, never fails.
  static tn::engine::Task<void> RequestAppVersionFromNativeEarly();

  // Hands a node's background work over: the launch tree stays alive until it ends. A
  // failure of the task is logged. Works with or without a live driver.
  static void RunNodeTask(tn::engine::Task<void> task);
  // Starts a routine on the persistent launch runner (it outlives Hide); the launch tree
  // stays alive while it runs. Stop it with StopLaunchRoutine.
  static tn::engine::RoutineHandle StartLaunchRoutine(
      const std::function<tn::engine::Task<void>()>& body);
  static void StopLaunchRoutine(tn::engine::RoutineHandle& routine);

  // --- observation (tests and diagnostics)
  float lastRequestedProgress() const { return m_LastRequestedProgress; }
  tn::engine::Image* loadingBar() const;
  const SequenceEntranceNode* rootNode() const { return m_RootNode.get(); }
  const tn::engine::RoutineHandle& waitThenHideRoutine() const { return m_WaitThenHideRoutine; }
  bool hasNotifiedUnityLogoCompleted() const { return m_HasNotifiedUnityLogoCompleted; }

 protected:
  void Awake() override;
  void Start() override;
  void Update() override;
  void OnDestroy() override;

 private:
  static void ReportLaunchStopped(const std::string& reason);
  static tn::engine::Task<void> CheckForFixAfterStop(
      std::shared_ptr<tn::assets::ResourcePackage> package);
  // "DefaultPackage" when the library has it, else null.
  static std::shared_ptr<tn::assets::ResourcePackage> LaunchPackage();
  tn::engine::Task<void> WaitIconAniThenHide();
  static void DestroyLoadingScreen(EntranceLaunch& launch);
  void WriteFreshLaunchMarker();

  std::unique_ptr<SequenceEntranceNode> m_RootNode;
  int32_t m_PlayMode;
  bool m_EnableLocalTestHostServer;
  std::string m_LocalTestHostServer;
  tn::engine::Image* m_LoadingBar;  // the scene's `loadingBar`; valid while its lifetime holds
  std::weak_ptr<const void> m_LoadingBarLifetime;
  tn::engine::GameObject* m_TNAotManager;
  std::string m_TNAotManagerName;
  tn::engine::Image* m_LogoImage;
  std::weak_ptr<const void> m_LogoLifetime;
  bool m_WaitIconAni = false;
  tn::engine::RoutineHandle m_WaitThenHideRoutine;
  bool m_HasNotifiedUnityLogoCompleted = false;
  float m_LastRequestedProgress = 0.0f;
};

// The loading screen: an "EntranceLaunch" object holding a filled bar that starts empty
// and a logo that the first frame shows, and the settings that name them.
struct EntranceLaunchScreen {
  tn::engine::GameObject* object = nullptr;  // where the driver goes
  EntranceLaunchSettings settings;
};
EntranceLaunchScreen BuildEntranceLaunchScreen(tn::engine::Engine& engine);
// Builds the loading screen with the driver on it in the first scene. The first-scene
// table calls it.
void BuildEntranceLaunch(tn::engine::Engine& engine, tn::engine::Scene& scene);

}  // namespace TovaCommon
