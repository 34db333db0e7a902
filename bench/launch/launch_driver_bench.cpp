// The launch driver's costs. Once the launch has ended the driver and its runner stay in
// the scene until the content hides the loading screen: a frame then is measured against
// the same frame with the same loading screen whose driver and runner are idle components
// (goal: within 1.1x). A
// progress change (policy, the host notification through the legacy path, the bar) is
// measured against sending the same notification straight through the bridge (goal:
// within 3x; the legacy path parses its content back into an object).

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "bench/support/ratio_reporter.h"
#include "bridge/unity_bridge.h"
#include "engine/engine.h"
#include "engine/log.h"
#include "engine/ui.h"
#include "launch/entrance_launch.h"

namespace {

using namespace tn::engine;
using TovaCommon::EntranceLaunch;

class Idle final : public Component {};

std::unique_ptr<Engine> Boot(bool withDriver) {
  auto clock = std::make_shared<ManualClock>();
  EngineOptions options;
  options.clock = clock;
  options.dataDir = "/tmp/tn_launch_bench";
  options.device.systemMemoryMb = 8192;
  // A host that takes every envelope, so the whole send path runs.
  options.hostCall = [](const char* className, const char*, int, const char* const*, int*) {
    return std::string_view(className) == Tovana::UnityBridge::UnityBridge::AndroidBridgeClass
               ? HostCallStatus::Ok
               : HostCallStatus::NoClass;
  };
  auto engine = std::make_unique<Engine>(std::move(options));
  Console::SetSink(nullptr);
  engine->Boot([withDriver](Engine& e, tn::engine::Scene& scene) {
    if (withDriver) {
      TovaCommon::BuildEntranceLaunch(e, scene);
    } else {
      // The same loading screen as the launch leaves it (logo shown, the bar animated once,
      // which keeps the tween update registered) and the runner object, with idle
      // components in place of the driver and the runner.
      TovaCommon::EntranceLaunchScreen screen = TovaCommon::BuildEntranceLaunchScreen(e);
      screen.object->AddComponent<Idle>();
      screen.settings.logoImage->gameObject().SetActive(true);
      TweenFillAmount(*screen.settings.loadingBar, 0.1f, 0.2f);
      e.CreateObject("EntranceLaunchRunner").AddComponent<Idle>();
    }
  });
  for (int i = 0; i < 4; ++i) engine->RunFrame();  // the launch of this build ends at once
  // The unanswered app-version request waits a frame at a time until its time-out.
  clock->Advance(31.0);
  engine->RunFrame();
  return engine;
}

void BM_FrameWithoutDriver(benchmark::State& state) {
  auto engine = Boot(false);
  for (auto _ : state) engine->RunFrame();
}
BENCHMARK(BM_FrameWithoutDriver);

void BM_FrameWithDriverAfterLaunch(benchmark::State& state) {
  auto engine = Boot(true);
  state.counters["root"] = EntranceLaunch::Instance()->rootNode() == nullptr ? 0 : 1;
  for (auto _ : state) engine->RunFrame();
}
BENCHMARK(BM_FrameWithDriverAfterLaunch);

void BM_ChangeProgress(benchmark::State& state) {
  auto engine = Boot(true);
  EntranceLaunch& launch = *EntranceLaunch::Instance();
  for (auto _ : state) launch.ChangeProgress(0.5f, 0.0f);  // equal requests apply again
}
BENCHMARK(BM_ChangeProgress);

void BM_SendLifecycleNotification(benchmark::State& state) {
  auto engine = Boot(false);
  for (auto _ : state) {
    boost::json::object params{{"phase", "logoProgress"}, {"progress", 0.5}};
    benchmark::DoNotOptimize(
        Tovana::UnityBridge::UnityBridge::TrySendRaw("system.unityLifecycle", params));
  }
}
BENCHMARK(BM_SendLifecycleNotification);

}  // namespace

int main(int argc, char** argv) {
  return tn::bench::RunWithRatios(argc, argv, 9, [](const tn::bench::RatioReporter& r) {
    r.PrintRatio("BM_FrameWithDriverAfterLaunch", "BM_FrameWithoutDriver", 1.1);
    r.PrintCounter("BM_FrameWithDriverAfterLaunch.root", 0, 0);
    r.PrintRatio("BM_ChangeProgress", "BM_SendLifecycleNotification", 3.0);
  });
}
