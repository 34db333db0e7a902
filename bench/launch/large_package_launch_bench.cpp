// The demo launch through the C ABI (libtovana_module.so) over a package of the demo's
// content and 10,000 more bundles of 4 KiB, made with tn-pack: cold (an empty data
// folder: every built-in file hashed) and warm (the folder the cold launch left), frames
// paced at 60 a second with the manual clock moving 1/60 s a frame, from tn_module_create
// to the host's "logoCompleted". The figure is the longest tn_module_frame call, the
// longest main-thread frame a host sees (goals: warm <= 4 ms, cold <= 8 ms); the module's
// creation, a call of its own before the first frame, is printed beside it. Fastest of
// the iterations: a shared machine only ever adds time.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <boost/json.hpp>

#include "bench/support/demo_module_config.h"
#include "tovana/module.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using Clock = std::chrono::steady_clock;

constexpr int kExtraBundles = 10000;
constexpr size_t kBundleBytes = 4096;
constexpr double kFrameSeconds = 1.0 / 60;
const fs::path Content = TN_DEMO_CONTENT;
const fs::path Work =
    fs::temp_directory_path() / ("tn_large_launch_bench_" + std::to_string(::getpid()));

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
void WriteAll(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// The demo's recipe with 10,000 raw assets more, one bundle each, built and laid out as
// the app's built-in files; false when tn-pack failed.
bool MakePackage() {
  const fs::path stage = Work / "content";
  fs::create_directories(Work);
  fs::copy(Content / "package", stage, fs::copy_options::recursive);
  json::value recipe = json::parse(ReadAll(stage / "recipe.json"));
  json::array& assets = recipe.at("assets").as_array();
  std::mt19937 rng(7);
  std::string bytes(kBundleBytes, '\0');
  for (int i = 0; i < kExtraBundles; ++i) {
    for (char& c : bytes) c = static_cast<char>(rng() & 0xff);
    const std::string file = "extra/e" + std::to_string(i);
    WriteAll(stage / file, bytes);
    assets.push_back(
        json::object{{"location", "Extra" + std::to_string(i)}, {"kind", "raw"}, {"file", file}});
  }
  WriteAll(stage / "recipe.json", json::serialize(recipe));
  const std::string pack = TN_PACK;
  const std::string build = pack + " build '" + (stage / "recipe.json").string() +
                            "' --version 1.0.0 --key '" +
                            (Content / "keys/demo_private.pem").string() + "' --out '" +
                            (Work / "root").string() + "' > /dev/null";
  const std::string builtin = pack + " builtin '" + (Work / "root").string() +
                              "' --package DefaultPackage --version 1.0.0 --out '" +
                              (Work / "builtin").string() + "' > /dev/null";
  const bool made = std::system(build.c_str()) == 0 && std::system(builtin.c_str()) == 0;
  // On disk, as an installed app's files are: the launches' own syncs then wait for
  // nothing the package's making left in the page cache.
  ::sync();
  return made;
}

struct Host {
  bool logoCompleted = false;
};

int CallStatic(void* user, const char* className, const char*, int argc, const char* const* argv,
               int*) {
  if (std::strcmp(className, "com.tovana.app.unity.bridge.UnityBridge") != 0)
    return TN_CALL_NO_CLASS;
  if (argc >= 1 && argv[0] != nullptr && std::strstr(argv[0], "\"logoCompleted\"") != nullptr)
    static_cast<Host*>(user)->logoCompleted = true;
  return TN_CALL_OK;
}

void Console(void*, int, const char*) {}

std::string Config() {
  return tn::bench::DemoModuleConfig(Work / "builtin", Work / "data",
                                     Content / "package_public.pem");
}

struct LaunchRun {
  bool completed = false;
  int frames = 0;
  double createMs = 0;
  double longestFrameMs = 0;
  double seconds = 0;
};

// One launch to the logo completion, each frame taking at least 1/60 s of real time.
LaunchRun Launch() {
  LaunchRun run;
  Host host;
  const std::string config = Config();
  const auto start = Clock::now();
  tn_module* module = tn_module_create(config.c_str(), &CallStatic, &Console, &host);
  run.createMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (module == nullptr) return run;
  auto next = Clock::now();
  while (!host.logoCompleted && run.frames < 100000) {
    const auto frameStart = Clock::now();
    if (tn_module_frame(module, kFrameSeconds) != 0) break;
    run.longestFrameMs =
        std::max(run.longestFrameMs,
                 std::chrono::duration<double, std::milli>(Clock::now() - frameStart).count());
    ++run.frames;
    next +=
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kFrameSeconds));
    std::this_thread::sleep_until(next);
  }
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  tn_module_destroy(module);
  run.completed = host.logoCompleted;
  return run;
}

void BM_LargePackageLaunch(benchmark::State& state) {
  std::error_code ec;
  fs::remove_all(Work, ec);
  if (!MakePackage()) {
    state.SkipWithError("tn-pack could not build the package");
    return;
  }
  LaunchRun cold{false, 0, 1e9, 1e9, 0};
  LaunchRun warm{false, 0, 1e9, 1e9, 0};
  int coldFrames = 0;
  int warmFrames = 0;
  for (auto _ : state) {
    fs::remove_all(Work / "data", ec);
    const LaunchRun c = Launch();
    const LaunchRun w = Launch();
    if (!c.completed || !w.completed) {
      state.SkipWithError("a launch did not complete");
      break;
    }
    cold.longestFrameMs = std::min(cold.longestFrameMs, c.longestFrameMs);
    cold.createMs = std::min(cold.createMs, c.createMs);
    warm.longestFrameMs = std::min(warm.longestFrameMs, w.longestFrameMs);
    warm.createMs = std::min(warm.createMs, w.createMs);
    coldFrames = std::max(coldFrames, c.frames);
    warmFrames = std::max(warmFrames, w.frames);
    state.SetIterationTime(w.seconds);
  }
  fs::remove_all(Work, ec);
  state.counters["warm_longest_frame_ms"] = warm.longestFrameMs;
  state.counters["cold_longest_frame_ms"] = cold.longestFrameMs;
  state.counters["warm_create_ms"] = warm.createMs;
  state.counters["cold_create_ms"] = cold.createMs;
  state.counters["warm_frames"] = warmFrames;
  state.counters["cold_frames"] = coldFrames;
  std::printf(
      "launch with %d more bundles: longest frame warm %.2f ms (goal <= 4), cold %.2f ms "
      "(goal <= 8); module creation warm %.2f ms, cold %.2f ms; frames warm %d, cold %d\n",
      kExtraBundles, warm.longestFrameMs, cold.longestFrameMs, warm.createMs, cold.createMs,
      warmFrames, coldFrames);
}
BENCHMARK(BM_LargePackageLaunch)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
