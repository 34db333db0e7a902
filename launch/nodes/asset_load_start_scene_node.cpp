#include "launch/nodes/asset_load_start_scene_node.h"

#include <exception>
#include <utility>

#include <fmt/format.h>

#include "assets/asset_library.h"
#include "assets/operations.h"
#include "bridge/tn_aot_bridge_adapter.h"
#include "bridge/wire_names.h"
#include "diagnostics/tn_aot_crashlytics_bridge.h"
#include "diagnostics/tn_unity_log.h"
#include "engine/engine.h"
#include "engine/log.h"
#include "engine/number_text.h"
#include "engine/sysinfo.h"
#include "launch/entrance_launch.h"
#include "launch/policy/launch_progress_policy.h"

namespace TovaCommon {

namespace {

using tn::engine::NextFrame;
using Tovana::UnityBridge::TNUnityLog;

constexpr std::string_view kFailureMessage = "Failed to load start scene";
constexpr std::string_view kFailureStage = "start_scene";

// The library's suspended scene handle.
class PackageSceneLoad final : public StartSceneLoad {
 public:
  explicit PackageSceneLoad(tn::assets::SceneHandle handle) : m_Handle(std::move(handle)) {}
  bool isDone() const override { return m_Handle.isDone(); }
  bool succeeded() const override {
    return m_Handle.status() == tn::assets::OperationStatus::Succeeded;
  }
  float progress() const override { return m_Handle.progress(); }
  std::string lastError() const override { return m_Handle.lastError(); }
  void UnSuspend() override { m_Handle.UnSuspend(); }
  bool ActivateScene() override { return m_Handle.ActivateScene(); }

 private:
  tn::assets::SceneHandle m_Handle;
};

std::string FrameTimeText() {
  const tn::engine::Engine* engine = tn::engine::Engine::Current();
  return tn::text::FloatText(engine != nullptr ? static_cast<float>(engine->time()) : 0.0f);
}

}  // namespace

std::unique_ptr<StartSceneLoad> AssetLoadStartSceneNode::RequestFromPackage(
    tn::assets::ResourcePackage& package, const std::string& sceneName) {
  // Our scenes have no physics of their own, so "no local physics" needs no flag.
  return std::make_unique<PackageSceneLoad>(
      package.LoadSceneAsync(sceneName, tn::engine::LoadSceneMode::Single, /*suspendLoad=*/true,
                             /*priority=*/0));
}

AssetLoadStartSceneNode::AssetLoadStartSceneNode(SceneRequest request)
    : WorkEntranceNode(std::string(ClassName)), m_Request(std::move(request)) {}

void AssetLoadStartSceneNode::OnStart() {
  ChangeProgress(0.7f, 0.2f);
  InitAssets();
}

void AssetLoadStartSceneNode::InitAssets() {
  try {
    m_Package = tn::assets::AssetLibrary::TryGetPackage(PackageName);
    // Not initialized: the scene request below reports that through the library.
    if (!m_Package) m_Package = tn::assets::AssetLibrary::CreatePackage(PackageName);
  } catch (const std::exception& e) {
    // The library itself is not up: there is no package to request the scene from.
    Fail(e.what());
    return;
  }
  // The tree, and so this node, lives while the runner's routine runs.
  EntranceLaunch::StartLaunchRoutine([this] { return LoadScene(std::string(StartSceneName)); });
}

tn::engine::Task<void> AssetLoadStartSceneNode::LoadScene(std::string sceneName) {
  // The driver sets the flag on its first frame; a driver already gone had it set (Hide
  // destroys the loading screen only then).
  for (;;) {
    const EntranceLaunch* launch = EntranceLaunch::Instance();
    if (launch == nullptr || launch->waitIconAni()) break;
    co_await NextFrame();
  }

  tn::engine::Debug::Log(fmt::format("{}: start LoadScene :{}", ClassName, FrameTimeText()));
  ReportSceneStage("LoadSceneBegin", sceneName, -1.0f);
  const std::unique_ptr<StartSceneLoad> load = m_Request(*m_Package, sceneName);
  bool hasUnsuspended = false;
  while (!load->isDone()) {
    const float p = load->progress();
    if (LaunchProgressPolicy::ShouldUnsuspendScene(hasUnsuspended, p)) {
      hasUnsuspended = true;
      ReportSceneStage("BeforeUnSuspend", sceneName, load->progress());
      load->UnSuspend();
      ReportSceneStage("AfterUnSuspend", sceneName, load->progress());
    }
    ChangeProgress(LaunchProgressPolicy::MapSceneProgress(p), 0.0f);
    co_await NextFrame();
  }

  if (!load->succeeded()) {
    const std::string error = load->lastError();
    ReportSceneStage("LoadSceneHandleDone", sceneName, load->progress());
    Fail(error);
    co_return;
  }
  ChangeProgress(LaunchProgressPolicy::MapSceneProgress(load->progress()), 0.0f);
  co_await NextFrame();

  tn::engine::Debug::Log("scene loaded but not activated :" + FrameTimeText());
  ReportSceneStage("LoadSceneHandleDone", sceneName, load->progress());
  co_await NextFrame();

  ChangeProgress(0.9f, 0.0f);
  ReportSceneStage("BeforeActivateScene", sceneName, load->progress());
  load->ActivateScene();
  ReportSceneStage("AfterActivateScene", sceneName, load->progress());
  tn::engine::Debug::Log(fmt::format("{}: scene activated :{}", ClassName, FrameTimeText()));
  ChangeProgress(0.95f, 0.0f);
  co_await NextFrame();

  ReportSceneStage("AfterActivateFirstFrame", sceneName, load->progress());
  NotifyLogoCompleted();
  m_IsAllDone = true;
}

void AssetLoadStartSceneNode::ReportSceneStage(std::string_view stage, std::string_view sceneName,
                                               float progress) {
  // Most stages follow the last one within the interval and are dropped: only a line that
  // goes out reads the heap size.
  TNAOTCrashlyticsBridge::LogCrashContextMade(
      "Scene",
      [&] {
        const tn::engine::Engine* engine = tn::engine::Engine::Current();
        const tn::engine::DeviceProfile& device = tn::engine::SystemInfo::Device();
        return fmt::format(
            "op=start_scene_stage stage={} scene={} progress={} frame={} managed={} sysMem={} "
            "gfxMem={}",
            TNAOTCrashlyticsBridge::ShortForCrashContext(stage, 48),
            TNAOTCrashlyticsBridge::ShortForCrashContext(sceneName, 80),
            tn::text::FixedText(progress, 2), engine != nullptr ? engine->frameCount() : 0,
            TNAOTCrashlyticsBridge::ManagedHeapBytes(), device.systemMemoryMb,
            device.graphicsMemoryMb);
      },
      StageThrottleKey, StageMinIntervalSeconds);
}

void AssetLoadStartSceneNode::ChangeProgress(float progress, float animateTime) {
  if (EntranceLaunch* launch = EntranceLaunch::Instance()) {
    launch->ChangeProgress(progress, animateTime);
    m_LastProgress = launch->lastRequestedProgress();
    return;
  }
  const LaunchProgressDecision decision = LaunchProgressPolicy::Resolve(m_LastProgress, progress);
  if (!decision.ShouldApply()) return;
  m_LastProgress = decision.Progress();
  EntranceLaunch::NotifyNativeUnityLogoProgress(m_LastProgress);
}

void AssetLoadStartSceneNode::NotifyLogoCompleted() {
  if (m_LogoCompletionSent) return;
  m_LogoCompletionSent = true;
  EntranceLaunch::RecordLaunchCompleted();
  if (EntranceLaunch* launch = EntranceLaunch::Instance()) {
    launch->NotifyUnityLogoCompletedAfterStartScene(ClassName);
  } else {
    // The loading screen is gone already (the home page hid it): the host still has to
    // hear that the start scene is shown. Only this node sends it, so it goes out once.
    TNAOTNativeBridge::AOTSendMessageToHomeActivity(
        Tovana::UnityBridge::LegacyEvent::OnUnityLogoCompleted, "");
  }
  RaiseReleaseFloorToVersionInUse();
}

void AssetLoadStartSceneNode::RaiseReleaseFloorToVersionInUse() {
  // The version in use completed a launch: from now on the device refuses older releases.
  // A floor that cannot be written is logged by the package; the next completed launch
  // writes it.
  const auto package = m_Package ? m_Package : tn::assets::AssetLibrary::GetDefaultPackage();
  if (!package || !package->initialized()) return;
  if (const auto manifest = package->activeManifest())
    package->RaiseReleaseFloor(manifest->release);
}

void AssetLoadStartSceneNode::Fail(std::string_view error) {
  TNUnityLog::Error(kFailureMessage, Tovana::UnityBridge::LogEvent::StartupFailed,
                    {"stage", kFailureStage, "error", error});
  MarkFailed(std::string(FailurePrefix) + std::string(error));
}

}  // namespace TovaCommon
