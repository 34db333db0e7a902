// The launch driver's costs. Once the launch has ended the driver and its runner stay in
// the scene until the content hides the loading screen (for good after a stopped launch):
// a frame then is measured against the same frame after the same launch, with the driver
// and the runner put out of the frame and idle components in their place (goal: within
// 1.1x). Both sides run the whole launch on the demo package, cold, with the remote
// unreachable: the package is initialized from its built-in files in host play mode, its
// manifest loaded and its shader collection warmed up; the lessons' assembly cannot load
// in this program (it does not export the module's API to loaded code, as a device whose
// assembly was built for another module cannot load it), so the launch stops at the
// metadata node and the loading screen stays. The package, its remote, the bundle monitor
// and the update check after the stop are then in the same state on both sides, so the
// ratio shows what the driver costs, not what the package costs. Heap allocations per
// frame are counters (goal: none on either side).
//
// A progress change (policy, the host notification through the legacy path, the bar) is
// measured against sending the same notification straight through the bridge (goal:
// within 3x; the legacy path parses its content back into an object).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "assets/asset_library.h"
#include "bench/support/alloc_counter.h"
#include "bench/support/ratio_reporter.h"
#include "bridge/unity_bridge.h"
#include "engine/engine.h"
#include "engine/log.h"
#include "launch/entrance_launch.h"
#include "launch/entrance_launch_runner.h"
#include "launch/launch_settings.h"

namespace {

namespace fs = std::filesystem;
using namespace tn::engine;
using TovaCommon::EntranceLaunch;
using TovaCommon::EntranceLaunchRunner;

const fs::path Content = TN_DEMO_CONTENT;
const fs::path Data = fs::temp_directory_path() / ("tn_launch_bench_" + std::to_string(::getpid()));
// Port 1 on the loopback refuses at once: the remote is unreachable without waiting.
constexpr std::string_view Unreachable = "http://127.0.0.1:1";
constexpr std::string_view ExpectedStop = "launch flow stopped: AssetLoadMetadataNode";

class Idle final : public Component {};

struct Module {
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::unique_ptr<Engine> engine;
  bool stoppedWhereExpected = false;

  ~Module() {
    engine.reset();
    std::error_code ec;
    fs::remove_all(Data, ec);
  }
  void Frame(double seconds = 1.0 / 60) {
    clock->Advance(seconds);
    engine->RunFrame();
  }
};

// The launch, cold, to its stop and past every wait it leaves behind.
std::unique_ptr<Module> Boot(bool withDriver) {
  auto module = std::make_unique<Module>();
  std::error_code ec;
  fs::remove_all(Data, ec);
  TovaCommon::LaunchSettings settings;
  settings.creatorBaseUrlProduction = Unreachable;
  settings.creatorBaseUrlNonProduction = Unreachable;
  settings.packagePublicKeyFile = Content / "package_public.pem";
  TovaCommon::LaunchSettings::Set(std::move(settings));

  EngineOptions options;
  options.clock = module->clock;
  options.dataDir = Data;
  options.builtinDir = Content / "builtin";
  options.device.systemMemoryMb = 8192;
  // A host that takes every envelope, so the whole send path runs.
  options.hostCall = [](const char* className, const char*, int, const char* const*, int*) {
    return std::string_view(className) == Tovana::UnityBridge::UnityBridge::AndroidBridgeClass
               ? HostCallStatus::Ok
               : HostCallStatus::NoClass;
  };
  module->engine = std::make_unique<Engine>(std::move(options));
  Module* m = module.get();
  Console::SetSink([m](int, std::string_view text) {
    if (text.find(ExpectedStop) != std::string_view::npos) m->stoppedWhereExpected = true;
  });
  module->engine->Boot([](Engine& e, Scene& scene) { TovaCommon::BuildEntranceLaunch(e, scene); });
  // Frames until the launch is over and the library's workers are idle; they get real time
  // between frames, as a host's frame loop gives them.
  for (int i = 0; i < 10000; ++i) {
    module->Frame();
    const EntranceLaunch* launch = EntranceLaunch::Instance();
    if (launch != nullptr && launch->rootNode() == nullptr &&
        tn::assets::AssetLibrary::BackgroundWork() == 0)
      break;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  // The app-version and resource-version requests time out, the bundle monitor's minute
  // ends and the update check after the stop finishes.
  for (int i = 0; i < 4; ++i) module->Frame(31.0);
  for (int i = 0; i < 10; ++i) module->Frame();
  Console::SetSink(nullptr);
  if (!withDriver) {
    // The same objects: the driver and the runner leave the frame, an idle component each
    // takes their place.
    EntranceLaunch& launch = *EntranceLaunch::Instance();
    launch.SetEnabled(false);
    launch.gameObject().AddComponent<Idle>();
    EntranceLaunchRunner& runner = EntranceLaunchRunner::Get();
    runner.SetEnabled(false);
    runner.gameObject().AddComponent<Idle>();
    for (int i = 0; i < 4; ++i) module->Frame();
  }
  return module;
}

// The launch reached the state both sides are meant to share.
bool Checked(benchmark::State& state, const Module& module) {
  const std::shared_ptr<tn::assets::ResourcePackage> package =
      tn::assets::AssetLibrary::TryGetPackage("DefaultPackage");
  const EntranceLaunch* launch = EntranceLaunch::Instance();
  if (!module.stoppedWhereExpected || package == nullptr || !package->initialized() ||
      launch == nullptr || launch->rootNode() != nullptr) {
    state.SkipWithError("the launch did not stop at the metadata node with the package ready");
    return false;
  }
  return true;
}

void MeasureFrames(benchmark::State& state, Module& module) {
  if (!Checked(state, module)) return;
  for (auto _ : state) module.engine->RunFrame();
  constexpr int kFrames = 1000;
  tn::bench::AllocScope scope;
  for (int i = 0; i < kFrames; ++i) module.engine->RunFrame();
  state.counters["allocs_per_frame"] = static_cast<double>(scope.allocations()) / kFrames;
}

void BM_FrameWithoutDriver(benchmark::State& state) {
  auto module = Boot(false);
  MeasureFrames(state, *module);
}
BENCHMARK(BM_FrameWithoutDriver);

void BM_FrameWithDriverAfterLaunch(benchmark::State& state) {
  auto module = Boot(true);
  MeasureFrames(state, *module);
}
BENCHMARK(BM_FrameWithDriverAfterLaunch);

void BM_ChangeProgress(benchmark::State& state) {
  auto module = Boot(true);
  EntranceLaunch& launch = *EntranceLaunch::Instance();
  for (auto _ : state) launch.ChangeProgress(0.5f, 0.0f);  // equal requests apply again
}
BENCHMARK(BM_ChangeProgress);

void BM_SendLifecycleNotification(benchmark::State& state) {
  auto module = Boot(false);
  for (auto _ : state) {
    boost::json::object params{{"phase", "logoProgress"}, {"progress", 0.5}};
    benchmark::DoNotOptimize(
        Tovana::UnityBridge::UnityBridge::TrySendRaw("system.unityLifecycle", params));
  }
}
BENCHMARK(BM_SendLifecycleNotification);

}  // namespace

int main(int argc, char** argv) {
  // The two frames cannot run in alternating rounds (one module to a process at a time),
  // so their repetitions interleave, each on a module of its own: both sides meet the
  // same moments of a shared machine.
  std::vector<char*> args(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  bool given = false;
  for (char* a : args)
    given = given || std::string_view(a).starts_with("--benchmark_enable_random");
  if (!given) args.insert(args.begin() + 1, interleave.data());
  return tn::bench::RunWithRatios(
      static_cast<int>(args.size()), args.data(), 9, [](const tn::bench::RatioReporter& r) {
        r.PrintRatio("BM_FrameWithDriverAfterLaunch", "BM_FrameWithoutDriver", 1.1);
        r.PrintCounter("BM_FrameWithDriverAfterLaunch.allocs_per_frame", 0, 0);
        r.PrintCounter("BM_FrameWithoutDriver.allocs_per_frame", 0, 0);
        r.PrintRatio("BM_ChangeProgress", "BM_SendLifecycleNotification", 3.0);
      });
}
