#include "host/module_startup.h"

#include <exception>
#include <string>

#include <fmt/format.h>

#include "bridge/tn_aot_manager.h"
#include "bridge/wire_names.h"
#include "diagnostics/diagnostics_bridge_observer.h"
#include "diagnostics/tn_aot_crashlytics_bridge.h"
#include "diagnostics/tn_aot_debug_message.h"
#include "engine/log.h"
#include "launch/asset_bundle_loading_concurrency_monitor.h"
#include "launch/entrance_launch.h"
#include "launch/policy/asset_file_verify_concurrency_policy.h"
#include "rendering/tn_mobile_render_resolution_scaler.h"
#include "rendering/tn_vector_built_in_render_pipeline_bootstrap.h"

namespace tn::host {

namespace {

// One line for whoever reads the log of a device: what booted, on what.
void LogModuleStart() {
  const engine::DeviceProfile& d = engine::SystemInfo::Device();
  engine::Debug::Log(fmt::format(
      "Module start: platform={} model={} memoryMb={} processors={} graphics={} screen={}x{}",
      d.platform, d.model, d.systemMemoryMb, d.processorCount, d.graphicsDeviceType, d.screenWidth,
      d.screenHeight));
}

}  // namespace

// Start-up hooks, run phase by phase (earliest, before splash screen, before the first
// scene load, after it) and within a phase in the order listed here.
const std::vector<StartupHookEntry>& StartupHooks() {
  using engine::StartupPhase;
  static const std::vector<StartupHookEntry> kHooks{
      {StartupPhase::Earliest, "engine", &LogModuleStart},
      // The bridge reports its failures and completed requests through this observer.
      {StartupPhase::Earliest, "diagnostics", &TovaCommon::DiagnosticsBridgeObserver::Install},
      {StartupPhase::Earliest, "diagnostics", &TovaCommon::TNAOTCrashlyticsBridge::ResetBootState},
      {StartupPhase::Earliest, "launch",
       &TovaCommon::AssetBundleLoadingConcurrencyMonitor::ResetRuntimeState},
      {StartupPhase::Earliest, "launch",
       &TovaCommon::AssetFileVerifyConcurrencyPolicy::InitializeLowMemoryMonitoring},
      {StartupPhase::BeforeSplashScreen, "rendering",
       &TovaCommon::TNMobileRenderResolutionScaler::Apply},
      {StartupPhase::BeforeSceneLoad, "diagnostics", &TovaCommon::TNAOTCrashlyticsBridge::Boot},
      {StartupPhase::BeforeSceneLoad, "rendering",
       &TovaCommon::TNVectorBuiltInRenderPipelineBootstrap::Install},
  };
  return kHooks;
}

// What the first scene holds, built in the order listed here; its objects are created
// and enabled before the scene-loaded and active-scene events.
const std::vector<FirstSceneEntry>& FirstSceneBuilders() {
  static const std::vector<FirstSceneEntry> kBuilders{
      // The receiver the native host addresses by this object name; it attaches the
      // start-up host, so it comes first.
      {"bridge",
       [](engine::Engine& e, engine::Scene&) {
         e.CreateObject(std::string(Tovana::UnityBridge::Receiver::ObjectName))
             .AddComponent<TNAotManager>();
       }},
      // The launch driver with its loading screen; it refers to the receiver's object.
      {"launch", &TovaCommon::BuildEntranceLaunch},
      {"diagnostics", [](engine::Engine& e,
                         engine::Scene& scene) { TN::AOT::BuildDebugMessageOverlay(e, scene); }},
  };
  return kBuilders;
}

void BootModule(engine::Engine& engine) {
  for (const StartupHookEntry& entry : StartupHooks())
    engine.AddStartupHook(entry.phase, entry.run);
  engine.Boot(
      [](engine::Engine& e, engine::Scene& scene) {
        // One failing builder must not keep the others out of the scene.
        for (const FirstSceneEntry& entry : FirstSceneBuilders()) {
          try {
            entry.build(e, scene);
          } catch (...) {
            engine::Debug::LogException(std::current_exception());
          }
        }
      },
      std::string(FirstSceneName));
}

}  // namespace tn::host
