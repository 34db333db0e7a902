// AssetLoadStartSceneNode on the demo package against the library's own suspended load of
// the same scene, in alternating rounds of one run (frames back to back, the manual clock
// moving 1/60 s a frame):
//
//   bare   LoadSceneAsync("HomePage", Single, suspended), UnSuspend once the load reads
//          0.9, ActivateScene once it is done, three more frames (the node's designed
//          waits) and as many "system.unityLifecycle" notifications sent straight through
//          the bridge as the node makes the host hear: the work no start scene avoids
//   node   the node from Start to done: the same load, the bar's progress and the host's
//          notifications (through the driver and the legacy event path), the seven stage
//          lines under their throttle, the frame it waits after the load, after its
//          completion stage and after the activation, and the logo completion
//
// The scene's bundle stays loaded after the first round, so both sides measure the load
// itself, not the file read; the driver's bar is at 0.95 after the first round, so later
// rounds send fewer notifications (both sides the same number). Frames: the node is bound
// to take the bare load's frames plus its three waits (goal: exactly three more). Time:
// with the bundle in memory the bare side is a few microseconds, so a ratio says little;
// the goal is absolute: what the node adds over its whole run (its stage lines, console
// lines, progress through the driver, the routine) stays under 50 us, 0.3% of one frame
// at 60 fps, once per launch. The ratio is printed for comparison.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/json/object.hpp>

#include "assets/asset_library.h"
#include "bench/support/alternating_rounds.h"
#include "bench/support/ratio_reporter.h"
#include "bridge/unity_bridge.h"
#include "engine/clock.h"
#include "engine/engine.h"
#include "engine/log.h"
#include "launch/entrance_launch.h"
#include "launch/nodes/asset_load_start_scene_node.h"

namespace {

namespace fs = std::filesystem;
const fs::path Content = TN_DEMO_CONTENT;
const fs::path Data =
    fs::temp_directory_path() / ("tn_start_scene_bench_" + std::to_string(::getpid()));

struct DemoEngine {
  std::shared_ptr<tn::engine::ManualClock> clock = std::make_shared<tn::engine::ManualClock>();
  std::unique_ptr<tn::engine::Engine> engine;
  std::shared_ptr<tn::assets::ResourcePackage> package;
  int envelopes = 0;

  DemoEngine() {
    tn::engine::EngineOptions options;
    options.clock = clock;
    options.dataDir = Data;
    options.builtinDir = Content / "builtin";
    // A host whose classes answer at once, so every notification takes its whole path.
    options.hostCall = [this](const char*, const char* method, int, const char* const*, int*) {
      if (method != nullptr && std::string_view(method) == "onUnityMessage") ++envelopes;
      return tn::engine::HostCallStatus::Ok;
    };
    engine = std::make_unique<tn::engine::Engine>(std::move(options));
    tn::engine::Console::SetSink(nullptr);
    engine->Boot([](tn::engine::Engine& e, tn::engine::Scene& scene) {
      TovaCommon::BuildEntranceLaunch(e, scene);
    });
    // The driver takes progress and the logo completion; its own launch stays off.
    TovaCommon::EntranceLaunch::Instance()->SetEnabled(false);
    TovaCommon::EntranceLaunch::Instance()->TimeEvent_PlayIconAniFinish();
    tn::assets::AssetLibrary::Initialize(tn::assets::AssetLibraryContext::ForEngine(*engine));
    std::ifstream keyFile(Content / "package_public.pem");
    const std::string key{std::istreambuf_iterator<char>(keyFile), {}};
    package = tn::assets::AssetLibrary::CreatePackage("DefaultPackage");
    auto init = package->InitializeAsync(tn::assets::InitializeParameters::OfflinePlayMode(
        tn::assets::FileSystemParameters::CreateDefaultBuildinFileSystemParameters(), key));
    Until([&] { return init->isDone(); });
    auto version = package->RequestPackageVersionAsync();
    Until([&] { return version->isDone(); });
    auto manifest = package->UpdatePackageManifestAsync(version->packageVersion());
    Until([&] { return manifest->isDone(); });
    if (!manifest->succeeded()) throw std::runtime_error("demo package: " + manifest->error());
  }
  ~DemoEngine() {
    engine.reset();
    fs::remove_all(Data);
  }
  void Frame() {
    clock->Advance(1.0 / 60);
    engine->RunFrame();
  }
  // Frames until done; the library's workers get real time between them.
  template <typename Done>
  int Until(Done done) {
    int frames = 0;
    while (!done()) {
      Frame();
      ++frames;
      if (!done()) std::this_thread::yield();
    }
    return frames;
  }
};

void BM_StartScene(benchmark::State& state) {
  DemoEngine demo;
  int bareFrames = 0;
  int nodeFrames = 0;
  int nodeEnvelopes = 0;
  auto bare = [&] {
    tn::assets::SceneHandle handle =
        demo.package->LoadSceneAsync("HomePage", tn::engine::LoadSceneMode::Single, true, 0);
    bool resumed = false;
    bareFrames = demo.Until([&] {
      if (!resumed && handle.progress() >= 0.9f) {
        handle.UnSuspend();
        resumed = true;
      }
      return handle.isDone();
    });
    handle.ActivateScene();
    for (int i = 0; i < 3; ++i) demo.Frame();
    for (int i = 0; i < nodeEnvelopes; ++i) {
      boost::json::object params{{"phase", "logoProgress"}, {"progress", 0.9}};
      benchmark::DoNotOptimize(
          Tovana::UnityBridge::UnityBridge::TrySendRaw("system.unityLifecycle", params));
    }
  };
  auto node = [&] {
    const int before = demo.envelopes;
    TovaCommon::AssetLoadStartSceneNode n;
    n.Start();
    nodeFrames = demo.Until([&] { return n.isDone() || n.hasFailed(); });
    nodeEnvelopes = demo.envelopes - before;
  };
  node();  // the scene's bundle is read once, before the rounds
  tn::bench::AlternatingRounds rounds;
  for (auto _ : state) rounds.Run(bare, node);
  rounds.Report(state, "bare_min_ns", "node_min_ns");
  state.counters["bare_frames"] = bareFrames;
  state.counters["node_frames"] = nodeFrames;
  state.counters["extra_frames"] = nodeFrames - bareFrames;
  state.counters["envelopes"] = nodeEnvelopes;
  state.counters["node_extra_ns"] = rounds.measuredNs() - rounds.baselineNs();
}
BENCHMARK(BM_StartScene)->Iterations(400);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  tn::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const std::string run = "BM_StartScene/iterations:400";
  reporter.PrintCounter(run + ".node_extra_ns", 0, 50000);
  std::printf("%s: node / bare = %.2f (for comparison)\n", run.c_str(),
              reporter.Counter(run + ".ratio").value_or(0));
  // The bound: the bare load's frames plus the node's three waits.
  reporter.PrintCounter(run + ".extra_frames", 3, 3);
  benchmark::Shutdown();
  return 0;
}
