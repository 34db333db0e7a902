#include "launch/entrance_launch.h"

#include <algorithm>
#include <exception>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <boost/json/value.hpp>

#include "assets/asset_library.h"
#include "bridge/raw_messages.h"
#include "bridge/records/record_json.h"
#include "bridge/records/unity_bridge_records.h"
#include "bridge/registry/unity_bridge_methods.h"
#include "bridge/tn_aot_bridge.h"
#include "bridge/tn_aot_bridge_adapter.h"
#include "bridge/tn_aot_unity_bridge_host.h"
#include "bridge/unity_bridge.h"
#include "bridge/unity_bridge_exception.h"
#include "bridge/wire_names.h"
#include "engine/engine.h"
#include "engine/failure.h"
#include "engine/log.h"
#include "engine/number_text.h"
#include "engine/prefs.h"
#include "engine/process_wide.h"
#include "engine/text.h"
#include "engine/trace.h"
#include "engine/tween.h"
#include "launch/entrance_launch_runner.h"
#include "launch/nodes/asset_init_node.h"
#include "launch/nodes/asset_load_metadata_node.h"
#include "launch/nodes/asset_load_start_scene_node.h"
#include "launch/nodes/asset_load_ui_prefabs_node.h"
#include "launch/nodes/asset_prepare_remote_and_version_node.h"
#include "launch/package_trial.h"
#include "launch/package_update_check.h"
#include "launch/policy/launch_assembly_load_policy.h"
#include "launch/policy/launch_progress_policy.h"
#include "launch/string_const.h"
#include "rendering/tn_mobile_render_resolution_scaler.h"

namespace TovaCommon {

namespace {

namespace json = boost::json;
using Tovana::UnityBridge::UnityBridge;
using Tovana::UnityBridge::UnityBridgeConfigAppVersionResult;
using Tovana::UnityBridge::UnityBridgeException;
using Tovana::UnityBridge::UnityBridgeMethods;
namespace ErrorCode = Tovana::UnityBridge::ErrorCode;
namespace LegacyEvent = Tovana::UnityBridge::LegacyEvent;
namespace Receiver = Tovana::UnityBridge::Receiver;

constexpr std::string_view kRootNodeName = "EntranceLaunchNode";
constexpr std::string_view kHaveShownLogoKey = "haveShownLogo";
constexpr std::string_view kFreshFirstLaunchKey = "AOT_IS_FRESH_FIRST_LAUNCH";
constexpr std::string_view kAppVersionKey = "AOT_APP_VERSION";
constexpr int32_t EditorSimulateMode = 0;
constexpr int kLowEndFrameRate = 30;
// The launch, in order. The UI template node is not part of it.
constexpr EntranceLaunchNodeType kLaunchNodes[] = {
    EntranceLaunchNodeType::AssetPrepareRemoteAndVersion, EntranceLaunchNodeType::AssetInit,
    EntranceLaunchNodeType::AssetLoadMetadata, EntranceLaunchNodeType::AssetLoadStartScene};
constexpr int kFrameRate = 60;

// Process-wide like the rest of the module's statics: a new module starts with none.
struct DriverStatics {
  // Not owned. Awake sets it; the destructor, OnDestroy and DestroyLoadingScreen clear it, each
  // only if it still points to their own driver.
  EntranceLaunch* instance = nullptr;
  // True from a driver's OnDestroy until the next Awake.
  bool launchedDestory = false;
};

// Main thread only, hence unguarded.
DriverStatics& Statics() {
  static tn::engine::ProcessWide<DriverStatics> statics(tn::engine::ResetRank::Launch);
  return statics.Unguarded();
}

std::string AppVersionFailureText(const std::exception_ptr& failure) {
  return tn::engine::FailureMessage(failure, "unknown failure");
}

}  // namespace

// The image and manager pointers are borrowed, and their objects may go before this driver does.
// The lifetimes taken here let later code test the images before use; for the manager the name is
// kept instead, and ChangeAotManagerName looks it up again.
EntranceLaunch::EntranceLaunch(EntranceLaunchSettings settings)
    : m_PlayMode(settings.playMode),
      m_EnableLocalTestHostServer(settings.enableLocalTestHostServer),
      m_LocalTestHostServer(std::move(settings.localTestHostServer)),
      m_LoadingBar(settings.loadingBar),
      m_TNAotManager(settings.tnAotManager),
      m_LogoImage(settings.logoImage) {
  if (m_LoadingBar != nullptr) m_LoadingBarLifetime = m_LoadingBar->lifetime();
  if (m_LogoImage != nullptr) m_LogoLifetime = m_LogoImage->lifetime();
  if (m_TNAotManager != nullptr) m_TNAotManagerName = m_TNAotManager->name();
}

EntranceLaunch::~EntranceLaunch() {
  // A driver freed without OnDestroy (never awoken) must not stay registered.
  if (Statics().instance == this) Statics().instance = nullptr;
}

EntranceLaunch* EntranceLaunch::Instance() { return Statics().instance; }

bool EntranceLaunch::LaunchedDestory() { return Statics().launchedDestory; }

// The latest driver to wake takes over the registration, and OnDestroy of an earlier one then
// leaves it alone.
void EntranceLaunch::Awake() {
  Statics().instance = this;
  Statics().launchedDestory = false;
  tn::engine::DontDestroyOnLoadHierarchy(gameObject());
  tn::engine::Engine& engine = gameObject().engine();
  engine.SetTargetFrameRate(TNMobileRenderResolutionScaler::IsLowEndDevice() ? kLowEndFrameRate
                                                                             : kFrameRate);
  // The runner exists before any node can need it, and is destroyed after this object.
  (void)EntranceLaunchRunner::Get();
  // The listener captures no driver and asks Instance() when it is called, so an animation that
  // ends after the screen is gone does nothing.
  TNAOTUnityBridgeHost::SetNativeAnimationCompletedListener([] {
    if (EntranceLaunch* launch = Instance()) launch->TimeEvent_PlayIconAniFinish();
  });
}

void EntranceLaunch::Start() {
  TNAOTBridge::SetPlayMode(m_PlayMode);
  // From here m_PlayMode and the bridge both hold HostPlayMode. This has to precede StartLoadNode,
  // whose nodes are created and started with the mode in force.
  SetPlayMode(HostPlayMode);
  // Runs beside the launch: no node is made to wait for the answer, and the coroutine turns its
  // own failures into warnings.
  tn::engine::FireAndForget(RequestAppVersionFromNativeEarly());
  StartLoadNode();
  if (m_LogoImage != nullptr && !m_LogoLifetime.expired())
    m_LogoImage->gameObject().SetActive(true);
  // Comes after StartLoadNode, so whatever the nodes do synchronously in their start runs before
  // the fresh-launch value is published.
  WriteFreshLaunchMarker();
}

void EntranceLaunch::WriteFreshLaunchMarker() {
  const std::string shownKey(kHaveShownLogoKey);
  const int haveShownLogo = tn::engine::PlayerPrefs::GetInt(shownKey, 0);
  TNAOTBridge::SetData(kFreshFirstLaunchKey, haveShownLogo == 0 ? "1" : "0");
  m_WaitIconAni = true;
  tn::engine::PlayerPrefs::SetInt(shownKey, 1);
  // A launch killed before it is durable shows as a fresh first launch again, as it was.
  tn::engine::PlayerPrefs::SaveInBackground();
}

void EntranceLaunch::Update() {
  // An empty m_RootNode means there is nothing to poll, as before Start.
  if (!m_RootNode || !EndLaunchIfDone(*m_RootNode)) return;
  // Dropped by the runner once no node work runs any more.
  EntranceLaunchRunner::Get().Retire(std::move(m_RootNode));
}

bool EntranceLaunch::EndLaunchIfDone(SequenceEntranceNode& root) {
  if (!root.isDone()) return false;
  if (root.hasFailed()) {
    tn::engine::Debug::LogError("[EntranceLaunch] launch flow stopped: " + root.failureReason());
    ReportLaunchStopped(root.failureReason());
  }
  root.End();
  return true;
}

void EntranceLaunch::ReportLaunchStopped(const std::string& reason) {
  const bool rollbackNext = PackageTrial::RecordStop(reason);
  std::shared_ptr<tn::assets::ResourcePackage> package = LaunchPackage();
  const bool check =
      package != nullptr && package->initialized() && TNAOTBridge::PlayMode() == HostPlayMode;
  // The host stops waiting for the logo completion; the check comes after it, so it
  // never delays what the host sees.
  const Tovana::UnityBridge::RawMessages::UnityBridgeLifecycleLaunchFailed failed{
      reason, package != nullptr ? package->activeVersion() : std::string(), rollbackNext,
      check ? "running" : "none"};
  UnityBridge::TrySendRaw(UnityBridgeMethods::SYSTEM_UNITY_LIFECYCLE.Name,
                          Tovana::UnityBridge::RawMessages::ParamsOf(failed));
  if (check) tn::engine::FireAndForget(CheckForFixAfterStop(std::move(package)));
}

tn::engine::Task<void> EntranceLaunch::CheckForFixAfterStop(
    std::shared_ptr<tn::assets::ResourcePackage> package) {
  std::string next;
  try {
    next = co_await CheckForNewerPackageVersion(std::move(package));
  } catch (...) {
    tn::engine::Debug::LogWarning("[PackageUpdate] the check after the failed launch failed: " +
                                  tn::engine::FailureMessage(std::current_exception(), "unknown"));
  }
  UnityBridge::TrySendRaw(
      UnityBridgeMethods::SYSTEM_UNITY_LIFECYCLE.Name,
      Tovana::UnityBridge::RawMessages::ParamsOf(
          Tovana::UnityBridge::RawMessages::UnityBridgeLifecycleUpdateCheckEnded{next}));
}

void EntranceLaunch::RecordLaunchCompleted() {
  if (TNAOTBridge::PlayMode() == EditorSimulateMode) return;
  const std::shared_ptr<tn::assets::ResourcePackage> package = LaunchPackage();
  PackageTrial::RecordCompletion(package != nullptr ? package->activeVersion() : std::string());
}

std::shared_ptr<tn::assets::ResourcePackage> EntranceLaunch::LaunchPackage() {
  if (!tn::assets::AssetLibrary::initialized()) return nullptr;
  return tn::assets::AssetLibrary::TryGetPackage(TN::AOT::StringConst::DefaultPackage);
}

void EntranceLaunch::OnDestroy() {
  DriverStatics& statics = Statics();
  statics.launchedDestory = true;
  // Skipped when a newer driver has registered, whose listener must stay, or when
  // DestroyLoadingScreen has already cleared both.
  if (statics.instance == this) {
    statics.instance = nullptr;
    TNAOTUnityBridgeHost::SetNativeAnimationCompletedListener(nullptr);
  }
  // Stops a fill animation that would otherwise go on writing to the bar. The lifetime test comes
  // first because the bar may have been destroyed before the driver.
  if (m_LoadingBar != nullptr && !m_LoadingBarLifetime.expired()) {
    tn::engine::Tweens::Kill(m_LoadingBar);
  }
  // A launch still running goes on with the runner, which polls and ends it as this
  // poll would have: the content hides the loading screen before the start scene is done.
  if (m_RootNode) {
    // Existing() is used rather than Get(), so that tearing down does not ask for a new runner.
    if (EntranceLaunchRunner* runner = EntranceLaunchRunner::Existing()) {
      runner->Continue(std::move(m_RootNode));
    } else {
      // With no runner there is nobody left to poll the sequence, so it is freed here without
      // End().
      m_RootNode.reset();
    }
  }
}

// Changes the member and the bridge together, so that the nodes and the bridge's readers see the
// same mode.
void EntranceLaunch::SetPlayMode(int32_t mode) {
  m_PlayMode = mode;
  TNAOTBridge::SetPlayMode(mode);
}

// Ask again before each use instead of keeping the pointer, since the image can be destroyed
// between calls.
tn::engine::Image* EntranceLaunch::loadingBar() const {
  return m_LoadingBarLifetime.expired() ? nullptr : m_LoadingBar;
}

// The policy compares the request with the last applied one and may drop it, in which case neither
// the host nor the bar changes. An applied value reaches the host at once and in full, even when
// the bar is gone or still animating towards it.
void EntranceLaunch::ChangeProgress(float progress, float animateTime) {
  const LaunchProgressDecision decision =
      LaunchProgressPolicy::Resolve(m_LastRequestedProgress, progress);
  if (!decision.ShouldApply()) return;
  const float p = decision.Progress();
  m_LastRequestedProgress = p;
  NotifyNativeUnityLogoProgress(p);
  tn::engine::Image* bar = loadingBar();
  if (bar == nullptr) return;
  // A running tween would otherwise keep writing its older end value over this one.
  tn::engine::Tweens::Kill(bar);
  // A zero or negative time means no animation: the bar jumps to the value.
  if (animateTime <= 0.0f) {
    bar->SetFillAmount(p);
  } else {
    tn::engine::TweenFillAmount(*bar, std::clamp(p, 0.0f, 1.0f), animateTime);
  }
}

void EntranceLaunch::NotifyNativeUnityLogoProgress(float progress) {
  const float x = LaunchProgressPolicy::ClampAotProgress(progress);
  if (tn::engine::TraceRecorder* trace = tn::engine::TraceRecorder::Active())
    trace->Counter("launch progress", x);
  // The float's own shortest digits: the host sees 0.99, not the widened 0.9900000095367432.
  const std::string content = "{\"progress\":" + tn::text::FloatText(x) + "}";
  TNAOTNativeBridge::AOTSendMessageToHomeActivity(LegacyEvent::OnUnityLogoProgress, content);
}

void EntranceLaunch::NotifyUnityLogoCompletedAfterStartScene(std::string_view /*reason*/) {
  if (!LaunchProgressPolicy::ShouldNotifyCompletion(m_HasNotifiedUnityLogoCompleted)) return;
  m_HasNotifiedUnityLogoCompleted = true;
  TNAOTNativeBridge::AOTSendMessageToHomeActivity(LegacyEvent::OnUnityLogoCompleted, "");
}

void EntranceLaunch::TimeEvent_PlayIconAniFinish() { m_WaitIconAni = true; }

// Static, so content can call it without holding a driver. With no driver registered, or one whose
// object is already destroyed, it does nothing, and a repeated call is therefore harmless.
void EntranceLaunch::Hide() {
  EntranceLaunch* launch = Instance();
  if (launch == nullptr || launch->gameObject().destroyed()) return;
  if (!launch->m_WaitIconAni) {
    // Stops an earlier wait first, so repeated calls leave one waiting routine and not several.
    launch->StopRoutine(launch->m_WaitThenHideRoutine);
    launch->m_WaitThenHideRoutine =
        launch->StartRoutine([launch] { return launch->WaitIconAniThenHide(); });
    return;
  }
  DestroyLoadingScreen(*launch);
}

tn::engine::Task<void> EntranceLaunch::WaitIconAniThenHide() {
  while (!m_WaitIconAni) co_await tn::engine::NextFrame();
  // The wait is over, so the handle is dropped before the screen goes; a later Hide then has no
  // finished routine to stop.
  m_WaitThenHideRoutine = tn::engine::RoutineHandle();
  // Frames may have passed during the wait, so the driver is looked up again: it may be gone or
  // replaced by now.
  EntranceLaunch* launch = Instance();
  if (launch != nullptr && !launch->gameObject().destroyed()) DestroyLoadingScreen(*launch);
}

void EntranceLaunch::DestroyLoadingScreen(EntranceLaunch& launch) {
  // Instance goes now, not at the end of the frame: nodes test it before every use.
  if (Statics().instance == &launch) {
    // With the registration cleared here, OnDestroy finds that it is no longer the registered
    // driver and does not touch the listener again.
    Statics().instance = nullptr;
    TNAOTUnityBridgeHost::SetNativeAnimationCompletedListener(nullptr);
  }
  tn::engine::DestroyWithChildren(launch.gameObject());
}

void EntranceLaunch::EndGame(bool /*isCompleted*/) {}

void EntranceLaunch::ChangeAotManagerName() {
  if (m_TNAotManager == nullptr) return;
  // Only while that object still lives: it is looked up by the name it had, never
  // dereferenced on trust.
  tn::engine::GameObject* live = gameObject().engine().Find(m_TNAotManagerName);
  if (live != m_TNAotManager) return;
  live->SetName(std::string(Receiver::ObjectName));
  m_TNAotManagerName = Receiver::ObjectName;
}

// A null result means no node for this type, and StartLoadNode passes over it. The extra arguments
// are not used by any case.
std::unique_ptr<WorkEntranceNode> EntranceLaunch::CreateNode(EntranceLaunchNodeType type,
                                                             std::span<const std::any> /*args*/) {
  switch (type) {
    case EntranceLaunchNodeType::AssetPrepareRemoteAndVersion:
      return std::make_unique<AssetPrepareRemoteAndVersionNode>();
    case EntranceLaunchNodeType::AssetInit:
      return std::make_unique<AssetInitNode>(PlayMode());
    case EntranceLaunchNodeType::AssetLoadMetadata:
      return std::make_unique<AssetLoadMetadataNode>();
    case EntranceLaunchNodeType::AssetLoadUIPrefabs:
      return std::make_unique<AssetLoadUIPrefabsNode>();
    case EntranceLaunchNodeType::AssetLoadStartScene:
      return std::make_unique<AssetLoadStartSceneNode>();
    case EntranceLaunchNodeType::None:
      return nullptr;
  }
  return nullptr;
}

void EntranceLaunch::StartLoadNode() {
  m_RootNode = std::make_unique<SequenceEntranceNode>(std::string(kRootNodeName));
  for (EntranceLaunchNodeType type : kLaunchNodes) {
    // A node CreateNode does not build (a test's script may leave one out) is skipped.
    if (std::unique_ptr<WorkEntranceNode> node = CreateNode(type))
      m_RootNode->Append(std::move(node));
  }
  if (tn::engine::Image* bar = loadingBar()) {
    tn::engine::Tweens::Kill(bar);
    bar->SetFillAmount(0.0f);
  }
  m_LastRequestedProgress = 0.0f;
  NotifyNativeUnityLogoProgress(0.0f);
  m_RootNode->Start();
}

const std::vector<std::string>& EntranceLaunch::RequiredPackageLocations() {
  static const std::vector<std::string> locations = [] {
    std::vector<std::string> list;
    const auto uses = [](EntranceLaunchNodeType type) {
      return std::find(std::begin(kLaunchNodes), std::end(kLaunchNodes), type) !=
             std::end(kLaunchNodes);
    };
    if (uses(EntranceLaunchNodeType::AssetLoadMetadata)) {
      for (const auto& plan : {LaunchAssemblyCatalog::SupplementalMetadataAssemblies(),
                               LaunchAssemblyCatalog::HotUpdateAssemblies()}) {
        list.insert(list.end(), plan.begin(), plan.end());
      }
    }
    if (uses(EntranceLaunchNodeType::AssetLoadUIPrefabs))
      list.emplace_back(AssetLoadUIPrefabsNode::TemplateLocation);
    if (uses(EntranceLaunchNodeType::AssetLoadStartScene))
      list.emplace_back(AssetLoadStartSceneNode::StartSceneName);
    return list;
  }();
  return locations;
}

tn::engine::Task<void> EntranceLaunch::RequestAppVersionFromNativeEarly() {
  const std::string_view method = UnityBridgeMethods::CONFIG_GET_APP_VERSION.Name;
  try {
    // The raw result: a typed request would hide a null result behind a default record.
    json::value result =
        co_await UnityBridge::RequestRaw(std::string(method), json::object(), AppVersionTimeoutMs);
    if (result.is_null()) {
      tn::engine::Debug::LogWarning(
          "[EntranceLaunch] config.getAppVersion returned empty. appVersionCode=, buildType=");
      co_return;
    }
    UnityBridgeConfigAppVersionResult version;
    try {
      version = Tovana::UnityBridge::RecordFromJson<UnityBridgeConfigAppVersionResult>(result);
    } catch (const std::exception& e) {
      // As the typed request reports it.
      throw UnityBridgeException(ErrorCode::InvalidResponse,
                                 "Cannot decode " + std::string(method) + " result: " + e.what());
    }
    const std::string appVersion = version.AppVersion.value_or(std::string());
    const std::string buildType = version.BuildType.value_or(std::string());
    if (!tn::text::IsNullOrWhiteSpace(appVersion)) {
      TNAOTBridge::SetData(kAppVersionKey, appVersion);
      tn::engine::Debug::Log(fmt::format(
          "[EntranceLaunch] Native app version received version: {} app code:{} build type:{}",
          appVersion, version.AppVersionCode, buildType));
    } else {
      tn::engine::Debug::LogWarning(
          fmt::format("[EntranceLaunch] config.getAppVersion returned empty. appVersionCode={}, "
                      "buildType={}",
                      version.AppVersionCode, buildType));
    }
  } catch (...) {
    tn::engine::Debug::LogWarning("[EntranceLaunch] config.getAppVersion failed: " +
                                  AppVersionFailureText(std::current_exception()));
  }
}

// The runner keeps the task, not this driver, so node work goes on after the loading screen is
// destroyed.
void EntranceLaunch::RunNodeTask(tn::engine::Task<void> task) {
  EntranceLaunchRunner::Get().Keep(std::move(task));
}

// Started on the runner for the same reason as RunNodeTask. Such a routine must be stopped through
// StopLaunchRoutine, not through the driver's own StopRoutine.
tn::engine::RoutineHandle EntranceLaunch::StartLaunchRoutine(
    const std::function<tn::engine::Task<void>()>& body) {
  return EntranceLaunchRunner::Get().StartLaunchRoutine(body);
}

// Does not create a runner just to stop something: without one the handle is left as it is.
void EntranceLaunch::StopLaunchRoutine(tn::engine::RoutineHandle& routine) {
  if (EntranceLaunchRunner* runner = EntranceLaunchRunner::Existing()) {
    runner->StopLaunchRoutine(routine);
  }
}

// ---- the first scene's loading screen

EntranceLaunchScreen BuildEntranceLaunchScreen(tn::engine::Engine& engine) {
  using tn::engine::GameObject;
  using tn::engine::Image;
  using tn::engine::RectTransform;
  GameObject& root = engine.CreateObject("EntranceLaunch");
  auto& rootRect = root.AddComponent<RectTransform>();
  rootRect.anchorMin = {0.0f, 0.0f};
  rootRect.anchorMax = {1.0f, 1.0f};
  rootRect.sizeDelta = {0.0f, 0.0f};

  GameObject& barObject = engine.CreateObject("LoadingBar");
  auto& barRect = barObject.AddComponent<RectTransform>();
  barRect.SetParent(&rootRect);
  barRect.anchorMin = {0.1f, 0.1f};
  barRect.anchorMax = {0.9f, 0.1f};
  barRect.sizeDelta = {0.0f, 24.0f};
  Image& bar = barObject.AddComponent<Image>();
  bar.type = Image::Type::Filled;
  bar.SetFillAmount(0.0f);

  GameObject& logoObject = engine.CreateObject("Logo");
  auto& logoRect = logoObject.AddComponent<RectTransform>();
  logoRect.SetParent(&rootRect);
  logoRect.sizeDelta = {256.0f, 256.0f};
  Image& logo = logoObject.AddComponent<Image>();
  logoObject.SetActive(false);  // shown on the driver's first frame

  EntranceLaunchScreen screen;
  screen.object = &root;
  screen.settings.loadingBar = &bar;
  screen.settings.logoImage = &logo;
  screen.settings.tnAotManager = engine.Find(Receiver::ObjectName);
  return screen;
}

void BuildEntranceLaunch(tn::engine::Engine& engine, tn::engine::Scene& /*scene*/) {
  EntranceLaunchScreen screen = BuildEntranceLaunchScreen(engine);
  // Added last, when the settings are complete, because the constructor reads the lifetimes and
  // the manager's name from them.
  screen.object->AddComponent<EntranceLaunch>(std::move(screen.settings));
}

}  // namespace TovaCommon
