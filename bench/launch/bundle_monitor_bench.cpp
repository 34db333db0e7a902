// The bundle-loading monitor's cost while it watches (the first minute of the app): a
// frame with the monitor watching a host-mode package against the same frame with a bare
// end-of-frame poll in its place (goal: within 1.1x). Both engines hold the same package
// and a first scene of idle components, as the module's first scene has.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "assets/asset_library.h"
#include "assets/crypto.h"
#include "bench/support/ratio_reporter.h"
#include "engine/engine.h"
#include "engine/log.h"
#include "engine/task.h"
#include "launch/asset_bundle_loading_concurrency_monitor.h"

namespace {

using namespace tn::engine;
using TovaCommon::AssetBundleLoadingConcurrencyMonitor;

class Idle final : public Component {};

class NoRemote final : public tn::assets::IRemoteServices {
 public:
  std::string GetRemoteMainURL(const std::string& file) override {
    return "http://127.0.0.1:9/" + file;
  }
  std::string GetRemoteFallbackURL(const std::string& file) override {
    return "http://127.0.0.1:9/" + file;
  }
};

// What takes the monitor's place: one resume at the end of every frame, nothing read.
Task<void> BarePoll(const bool& running) {
  while (running) co_await EndOfFrame();
}

struct Module {
  std::unique_ptr<Engine> engine;
  std::shared_ptr<tn::assets::ResourcePackage> package;
  bool polling = true;
  ~Module() { polling = false; }
};

std::unique_ptr<Module> Boot(bool withMonitor) {
  auto module = std::make_unique<Module>();
  const std::filesystem::path dir = "/tmp/tn_monitor_bench";
  std::filesystem::create_directories(dir / "builtin");
  EngineOptions options;
  options.clock = std::make_shared<ManualClock>();  // the window never ends
  options.dataDir = dir / "data";
  options.builtinDir = dir / "builtin";
  module->engine = std::make_unique<Engine>(std::move(options));
  Console::SetSink(nullptr);
  module->engine->Boot([](Engine& e, tn::engine::Scene&) {
    for (int i = 0; i < 20; ++i) e.CreateObject("Object" + std::to_string(i)).AddComponent<Idle>();
  });
  tn::assets::AssetLibrary::Initialize(tn::assets::AssetLibraryContext::ForEngine(*module->engine));
  module->package = tn::assets::AssetLibrary::CreatePackage("DefaultPackage");
  auto init = module->package->InitializeAsync(tn::assets::InitializeParameters::HostPlayMode(
      tn::assets::FileSystemParameters::CreateDefaultBuildinFileSystemParameters(),
      tn::assets::FileSystemParameters::CreateDefaultCacheFileSystemParameters(
          std::make_shared<NoRemote>()),
      tn::assets::Ed25519PrivateKey::Generate().PublicKeyPem()));
  while (!init->isDone()) module->engine->RunFrame();
  if (withMonitor) {
    AssetBundleLoadingConcurrencyMonitor::Start(module->package);
  } else {
    FireAndForget(BarePoll(module->polling));
  }
  for (int i = 0; i < 4; ++i) module->engine->RunFrame();
  return module;
}

void BM_FrameWithBarePoll(benchmark::State& state) {
  auto module = Boot(false);
  for (auto _ : state) module->engine->RunFrame();
}
BENCHMARK(BM_FrameWithBarePoll);

void BM_FrameWithMonitor(benchmark::State& state) {
  auto module = Boot(true);
  state.counters["started"] = AssetBundleLoadingConcurrencyMonitor::started() ? 1 : 0;
  for (auto _ : state) module->engine->RunFrame();
}
BENCHMARK(BM_FrameWithMonitor);

}  // namespace

int main(int argc, char** argv) {
  return tn::bench::RunWithRatios(argc, argv, 9, [](const tn::bench::RatioReporter& r) {
    r.PrintRatio("BM_FrameWithMonitor", "BM_FrameWithBarePoll", 1.1);
    r.PrintCounter("BM_FrameWithMonitor.started", 1, 1);
  });
}
