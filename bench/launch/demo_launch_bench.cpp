// The whole demo launch through the C ABI (libtovana_module.so), cold (an empty data
// folder) and warm (the folder a first launch left), frames back to back with the manual
// clock moving 1/60 s a frame, from tn_module_create to the host's "logoCompleted": wall
// milliseconds and frames, against
//
// (a) the frames the launch is bound to take by its per-frame steps, on the mid-range
//     Android phone tn-host plays (Vulkan: shader warm-up in one call after the metadata;
//     pre-JIT in slices of four types). A bundle load holds its slot for at least one frame
//     and is read on a worker, so a load is seen done two frames after its request:
//       1  the driver's first frame: the first node runs, the package's initialization starts
//       2  the initialization (files verified, and the expected version's manifest read,
//          checked and parsed, on workers) is seen done, then the version and that
//          manifest taken in the call; the metadata node starts
//       2  its nine reads, issued at once, are seen done
//       9  one assembly step per frame
//       1  the yield to a later frame before the warm-up
//       2  the shader collection's read
//       2  the warm-up call and the pre-JIT slices (their yields resume at the end of a
//          frame), and the node seen done at the next poll
//       6  the start scene: its bundle's read (2), the resume at 0.9, the handle done, the
//          activation, and the logo completion one frame after it
//     = 25 frames (what tn-host's paced timeline shows). Unpaced frames run on while a
//     worker still hashes or reads, so every such frame is one more; the goal (the bound
//     + 2) is checked on a warm launch paced at 60 frames a second, where that work fits
//     into frames, and the unpaced counts are printed beside it. Unpaced frames give up the
//     CPU between them (a yield, which costs nothing when no other thread is ready), as a
//     host's frame loop does: a host waits for the display between frames and never spins,
//     and a spinning loop would take one of the two pinned cores from the workers, a cost
//     no device has;
// (b) the sum of the work no launch can avoid, measured in the same run, each part with
//     the parallelism the launch gives it and the fastest of three repetitions like the
//     launch: reading and hashing the bundles, each once (cold: every bundle verified, on
//     as many lanes as the launch's verification, capped by the files and the pinned CPUs;
//     warm: the bundles the launch loads read on its four load slots, the code bundles
//     hashed), decompressing the bundles the launch loads on its load slots (their entries
//     are zstd: any loader of these files decodes them before use; cold from the bytes
//     the verification read, warm beside each read), loading the two assemblies from
//     their files, decoding and warming the
//     shader variant collection (the decode, like the warm-up, is work any loader of the
//     collection's file does before the first scene; the metadata benchmark counts it
//     too), and the pre-JIT of the ten types. The launch hashes a code bundle a second
//     time when it loads it (code is checked with SHA-256 before it runs); that is the
//     library's choice, so it is not in (b). Goals: warm launch within 1.5x of its (b),
//     cold within 2x.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/json.hpp>

#include "assets/crypto.h"
#include "assets/file_util.h"
#include "assets/limits.h"
#include "bench/support/baselines.h"
#include "bench/support/demo_module_config.h"
#include "bench/support/file_lanes.h"
#include "bench/support/ratio_reporter.h"
#include "coderuntime/assembly.h"
#include "coderuntime/interpreter.h"
#include "coderuntime/runtime.h"
#include "engine/render.h"
#include "launch/policy/asset_file_verify_concurrency_policy.h"
#include "launch/policy/launch_interpreter_prejit_policy.h"
#include "tovana/assembly.h"
#include "tovana/module.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

// The baseline reads what a loader without the library would: the files on the disk.
std::string ReadFile(const fs::path& path, uint64_t maxBytes) {
  return tn::assets::ReadWholeFile(path, maxBytes, *tn::engine::PosixFileSystem::Instance());
}
const fs::path Content = TN_DEMO_CONTENT;
const fs::path Data =
    fs::temp_directory_path() / ("tn_demo_launch_bench_" + std::to_string(::getpid()));
constexpr int kFrameBound = 25;
constexpr double kFrameSeconds = 1.0 / 60;

struct Host {
  bool logoCompleted = false;
};

int CallStatic(void* user, const char* className, const char* method, int argc,
               const char* const* argv, int*) {
  const bool bridge = std::strcmp(className, "com.tovana.app.unity.bridge.UnityBridge") == 0;
  if (!bridge) return TN_CALL_NO_CLASS;
  if (method != nullptr && argc >= 1 && argv[0] != nullptr &&
      std::strstr(argv[0], "\"logoCompleted\"") != nullptr) {
    static_cast<Host*>(user)->logoCompleted = true;
  }
  return TN_CALL_OK;
}

void Console(void*, int, const char*) {}

const std::string& Config() {
  static const std::string text =
      tn::bench::DemoModuleConfig(Content / "builtin", Data, Content / "package_public.pem");
  return text;
}

// A launch still short of the logo completion after this much real time has hung. Not a
// frame count: unpaced frames take microseconds, so even 100,000 of them pass while a
// worker's fsync waits on a busy disk, and such a launch is slow, not broken.
constexpr auto kLaunchLimit = std::chrono::seconds(60);

// Ends the program: a launch that fails has no figure to give, and the benchmark library
// (1.7) computing statistics over repetitions reads fields it never set in a failed first
// repetition, a crash rather than a report.
[[noreturn]] void LaunchFailed(const std::string& what) {
  std::fprintf(stderr, "tn_launch_demo_bench: %s\n", what.c_str());
  std::error_code ec;
  fs::remove_all(Data, ec);
  std::exit(EXIT_FAILURE);
}

// One launch to the logo completion: its frames; wall time from creation to then.
// paced: each frame takes at least 1/60 s of real time, as on a device, so the workers'
// reads and hashes fit into frames and only the launch's own steps count; unpaced frames
// yield the CPU between them.
int Launch(double& seconds, bool paced = false) {
  Host host;
  const auto start = std::chrono::steady_clock::now();
  tn_module* module = tn_module_create(Config().c_str(), &CallStatic, &Console, &host);
  if (module == nullptr) LaunchFailed(std::string("the module did not start: ") + tn_last_error());
  int frames = 0;
  auto next = start;
  auto now = start;
  while (!host.logoCompleted && now - start < kLaunchLimit) {
    if (tn_module_frame(module, kFrameSeconds) != 0) {
      const std::string error = tn_last_error();
      tn_module_destroy(module);
      LaunchFailed("a frame of the launch failed: " + error);
    }
    ++frames;
    if (paced) {
      next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
          std::chrono::duration<double>(kFrameSeconds));
      std::this_thread::sleep_until(next);
    } else {
      std::this_thread::yield();
    }
    now = std::chrono::steady_clock::now();
  }
  seconds = std::chrono::duration<double>(now - start).count();
  tn_module_destroy(module);
  if (!host.logoCompleted) {
    LaunchFailed("the launch did not reach the logo completion in " + std::to_string(frames) +
                 " frames (" + std::to_string(seconds) + " s)");
  }
  return frames;
}

void RunLaunches(benchmark::State& state, bool cold) {
  double seconds = 0;
  std::error_code ec;
  if (!cold) {
    fs::remove_all(Data, ec);
    Launch(seconds);  // leaves the warm folder
  }
  int frames = 0;
  int maxFrames = 0;
  for (auto _ : state) {
    if (cold) fs::remove_all(Data, ec);
    frames = Launch(seconds);
    maxFrames = std::max(maxFrames, frames);
    state.SetIterationTime(seconds);
  }
  state.counters["frames"] = frames;
  state.counters["maxFrames"] = maxFrames;
}

// For comparison: creating the module (engine, first scene, settings, preferences) on a
// warm folder, without a frame.
void BM_CreateModule(benchmark::State& state) {
  double seconds = 0;
  Launch(seconds);  // a warm folder
  for (auto _ : state) {
    Host host;
    const auto start = std::chrono::steady_clock::now();
    tn_module* module = tn_module_create(Config().c_str(), &CallStatic, &Console, &host);
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (module == nullptr)
      LaunchFailed(std::string("the module did not start: ") + tn_last_error());
    tn_module_destroy(module);
  }
}

// The frames of a warm launch paced as on a device: what the frame bound is about.
void BM_PacedWarmLaunch(benchmark::State& state) {
  double seconds = 0;
  Launch(seconds);  // a warm folder
  int maxFrames = 0;
  for (auto _ : state) {
    const int frames = Launch(seconds, true);
    maxFrames = std::max(maxFrames, frames);
  }
  state.counters["maxFrames"] = maxFrames;
}

void BM_ColdLaunch(benchmark::State& state) { RunLaunches(state, true); }
void BM_WarmLaunch(benchmark::State& state) { RunLaunches(state, false); }

struct DemoFiles {
  std::vector<fs::path> allBundles;
  std::vector<fs::path> loadedBundles;  // what the launch loads before the logo completes
  std::vector<fs::path> codeBundles;
  std::vector<fs::path> assemblies;
  std::string shaderJson;
  std::string hotUpdate;
};

const DemoFiles& Files() {
  static const DemoFiles files = [] {
    DemoFiles f;
    const fs::path root = Content / "builtin" / "DefaultPackage";
    const std::string version =
        std::string(ReadFile(Content / "builtin" / "InnerResourceVersion", 4096));
    const json::value manifest = json::parse(ReadFile(
        root / ("DefaultPackage_" + std::string(version.substr(0, version.find_first_of(" \r\n"))) +
                ".manifest"),
        1 << 26));
    std::vector<std::string> loaded;
    for (const json::value& a : manifest.at("assets").as_array()) {
      const std::string location(a.at("location").as_string());
      // Everything but the template and the greeting: blobs, assemblies, shaders, scene.
      if (location != "UIPrefabsManager" && location != "HomeGreeting")
        loaded.emplace_back(a.at("bundle").as_string());
    }
    for (const json::value& b : manifest.at("bundles").as_array()) {
      const fs::path file = root / std::string(b.at("file").as_string());
      f.allBundles.push_back(file);
      const std::string name(b.at("name").as_string());
      if (std::find(loaded.begin(), loaded.end(), name) != loaded.end())
        f.loadedBundles.push_back(file);
      if (const json::value* code = b.as_object().if_contains("code"); code && code->as_bool())
        f.codeBundles.push_back(file);
    }
    f.assemblies = {Content / "package" / "GameTemplateAppBridge.so",
                    Content / "package" / "HotUpdate.so"};
    f.shaderJson = ReadFile(Content / "package" / "DefaultPackage_ShaderVariants.json", 1 << 26);
    f.hotUpdate = ReadFile(Content / "package" / "HotUpdate.so", 1 << 28);
    return f;
  }();
  return files;
}

// The lanes the launch gives each part on the device tn-host plays: the verification's
// concurrency (Android, 6 GB, 8 processors) and the library's bundle-load slots.
size_t VerifyLanes(size_t files) {
  return tn::bench::Lanes(
      static_cast<size_t>(TovaCommon::AssetFileVerifyConcurrencyPolicy::ResolveForPlatform(
          "Android", 6144, 8, false)),
      files);
}
size_t LoadLanes(size_t files) {
  return tn::bench::Lanes(static_cast<size_t>(tn::assets::kDefaultBundleLoadConcurrency), files);
}

void HashFile(const fs::path& file) {
  benchmark::DoNotOptimize(tn::assets::Sha256Hex(ReadFile(file, 1ull << 32)));
}

// Every bundle read and hashed once, on the verification's lanes.
void BM_VerifyColdBundles(benchmark::State& state) {
  const auto& bundles = Files().allBundles;
  const size_t lanes = VerifyLanes(bundles.size());
  for (auto _ : state) tn::bench::OnLanes(bundles, lanes, HashFile);
  state.counters["lanes"] = static_cast<double>(lanes);
}

// The bundles the launch loads decompressed on its load slots, from bytes read before.
void BM_DecompressLoadedBundles(benchmark::State& state) {
  const auto& f = Files();
  std::vector<std::string> bytes;
  for (const fs::path& file : f.loadedBundles) bytes.push_back(ReadFile(file, 1ull << 32));
  const size_t lanes = LoadLanes(bytes.size());
  for (auto _ : state) {
    tn::bench::OnLanes(bytes.size(), lanes,
                       [&](size_t i) { tn::bench::DecompressEntries(bytes[i]); });
  }
  state.counters["lanes"] = static_cast<double>(lanes);
}

// The bundles the launch loads read on its load slots, the code bundles hashed, each
// decompressed.
void BM_ReadWarmBundles(benchmark::State& state) {
  const auto& f = Files();
  const size_t lanes = LoadLanes(f.loadedBundles.size());
  const auto read = [&](const fs::path& file) {
    const std::string bytes = ReadFile(file, 1ull << 32);
    if (std::find(f.codeBundles.begin(), f.codeBundles.end(), file) != f.codeBundles.end())
      benchmark::DoNotOptimize(tn::assets::Sha256Hex(bytes));
    tn::bench::DecompressEntries(bytes);
  };
  for (auto _ : state) tn::bench::OnLanes(f.loadedBundles, lanes, read);
  state.counters["lanes"] = static_cast<double>(lanes);
}

void BM_DlopenAssemblies(benchmark::State& state) {
  tn::bench::DlopenEach(state, Files().assemblies, TN_ASSEMBLY_ENTRY_NAME);
}

void BM_DecodeAndWarmUpShaders(benchmark::State& state) {
  for (auto _ : state) {
    auto collection = tn::engine::ShaderVariantCollection::FromJson(Files().shaderJson);
    collection.WarmUp();
    benchmark::DoNotOptimize(collection.programHash(0));
  }
}

// A fresh image each time (images stay mapped, their tables start empty), so the
// iteration count is fixed; only the pre-JIT calls are timed.
void BM_PreJitTypes(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    const tn::code::Assembly& assembly = tn::code::Runtime::LoadAssembly(Files().hotUpdate);
    state.ResumeTiming();
    for (std::string_view name : TovaCommon::LaunchInterpreterPreJitPolicy::WarmupTypeNames()) {
      if (const tn::code::Type* type = assembly.GetType(name))
        benchmark::DoNotOptimize(tn::code::Interpreter::PreJit(*type));
    }
  }
}

BENCHMARK(BM_ColdLaunch)
    ->UseManualTime()
    ->Iterations(10)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WarmLaunch)
    ->UseManualTime()
    ->Iterations(10)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PacedWarmLaunch)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CreateModule)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VerifyColdBundles)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecompressLoadedBundles)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadWarmBundles)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DlopenAssemblies)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeAndWarmUpShaders)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreJitTypes)->Iterations(10)->Repetitions(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  tn::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto ns = [&](const char* name) { return reporter.Nanoseconds(name).value_or(0); };
  const double cold = ns("BM_ColdLaunch/iterations:10/repeats:3/manual_time");
  const double warm = ns("BM_WarmLaunch/iterations:10/repeats:3/manual_time");
  const double common = ns("BM_DlopenAssemblies/repeats:3") +
                        ns("BM_DecodeAndWarmUpShaders/repeats:3") +
                        ns("BM_PreJitTypes/iterations:10/repeats:3");
  const double coldWork =
      ns("BM_VerifyColdBundles/repeats:3") + ns("BM_DecompressLoadedBundles/repeats:3") + common;
  const double warmWork = ns("BM_ReadWarmBundles/repeats:3") + common;
  std::printf("frame bound of the launch: %d frames (goal: within %d)\n", kFrameBound,
              kFrameBound + 2);
  for (const char* kind : {"Cold", "Warm"}) {
    const std::string key =
        std::string("BM_") + kind + "Launch/iterations:10/repeats:3/manual_time";
    const auto frames = reporter.Counter(key + ".maxFrames");
    if (frames) {
      std::printf("%s launch: at most %.0f frames to the logo completion (bound %d + 2: %s)\n",
                  kind, *frames, kFrameBound, *frames <= kFrameBound + 2 ? "met" : "missed");
    }
  }
  if (const auto paced = reporter.Counter("BM_PacedWarmLaunch/iterations:3.maxFrames")) {
    std::printf("Warm launch paced at 60 frames a second: at most %.0f frames (bound %d + 2: %s)\n",
                *paced, kFrameBound, *paced <= kFrameBound + 2 ? "met" : "missed");
  }
  if (cold > 0 && coldWork > 0) {
    std::printf("cold launch %.2f ms vs unavoidable work %.2f ms = %.2fx (goal <= 2.0: %s)\n",
                cold / 1e6, coldWork / 1e6, cold / coldWork,
                cold / coldWork <= 2.0 ? "met" : "missed");
  }
  if (warm > 0 && warmWork > 0) {
    std::printf("warm launch %.2f ms vs unavoidable work %.2f ms = %.2fx (goal <= 1.5: %s)\n",
                warm / 1e6, warmWork / 1e6, warm / warmWork,
                warm / warmWork <= 1.5 ? "met" : "missed");
  }
  if (const double create = ns("BM_CreateModule/iterations:10/manual_time"); create > 0)
    std::printf("of which creating the module: %.2f ms (for comparison)\n", create / 1e6);
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(Data, ec);
  return 0;
}
