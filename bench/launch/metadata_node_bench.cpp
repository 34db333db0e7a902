// AssetLoadMetadataNode on the demo package, frames run back to back on the steady clock
// (each followed by a yield of the CPU, as a host's frame loop gives it up between frames:
// spinning would take one of the two pinned cores from the library's read workers), against
// the work no loader can avoid, measured in the same run:
//
//   BM_MetadataNode        the node from Start to done: nine reads (bundle reads and code
//                          hashes on the library's workers), seven metadata blobs, two
//                          assemblies loaded from bytes, one step per frame, the shader
//                          warm-up (immediate: a desktop device) and the cleanup
//   BM_ReadAndHashBundles  reading the bundles that hold the nine locations and hashing them,
//                          and reading the shader collection's bundle (not hashed, as the
//                          library reads it), each decompressed (the demo's entries are
//                          zstd: a loader decodes them before use), on as many lanes as the
//                          library's four load slots (capped by the files and the pinned
//                          CPUs)
//   BM_DlopenAssemblies    the dynamic loader opening the two assemblies from their files
//   BM_WarmUpCollection    warming the demo's shader variant collection in one call
//   BM_DecodeCollection    reading the collection's JSON into a collection
//
// The goal (<= 1.5x) compares the node with the sum of the four baselines, the same work
// the demo launch benchmark counts. The warm-up belongs there: compiling the variants
// before the first scene is work the launch must do whoever loads the code, and on a
// desktop device it is one call on the main thread inside the node's run. So does the
// decode: the collection ships as that JSON, any loader has to read it into a collection
// before it can warm it, and the node waits for it (on the library's worker) before the
// warm-up. Each node run maps its assemblies afresh (images stay mapped), so its
// iteration count is fixed. Every side runs three repetitions and the ratios take the
// fastest of each (a shared machine only ever adds time).
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "assets/asset_library.h"
#include "assets/crypto.h"
#include "assets/file_util.h"
#include "assets/limits.h"
#include "bench/support/baselines.h"
#include "bench/support/file_lanes.h"
#include "bench/support/ratio_reporter.h"
#include "engine/clock.h"
#include "engine/engine.h"
#include "engine/log.h"
#include "engine/render.h"
#include "launch/nodes/asset_load_metadata_node.h"
#include "launch/policy/launch_assembly_load_policy.h"
#include "tovana/assembly.h"

namespace {

namespace fs = std::filesystem;

// The baseline reads what a loader without the library would: the files on the disk.
tn::engine::FileSystem& Disk() { return *tn::engine::PosixFileSystem::Instance(); }
const fs::path Content = TN_DEMO_CONTENT;
const fs::path Data = fs::temp_directory_path() / ("tn_launch_bench_" + std::to_string(::getpid()));

std::unique_ptr<tn::engine::Engine> NewEngine() {
  tn::engine::EngineOptions options;
  options.clock = std::make_shared<tn::engine::SteadyClock>();
  options.device.platform = "Linux";
  options.device.systemMemoryMb = 16384;
  options.dataDir = Data;
  options.builtinDir = Content / "builtin";
  // A host whose classes answer at once (no host at all would cost a failure per log line).
  options.hostCall = [](const char*, const char*, int, const char* const*, int*) {
    return tn::engine::HostCallStatus::Ok;
  };
  auto engine = std::make_unique<tn::engine::Engine>(std::move(options));
  engine->Boot(nullptr);
  return engine;
}

// "DefaultPackage" offline from the demo's built-in copy, manifest up to date.
std::shared_ptr<tn::assets::ResourcePackage> OpenPackage(tn::engine::Engine& engine) {
  tn::assets::AssetLibrary::Initialize(tn::assets::AssetLibraryContext::ForEngine(engine));
  auto package = tn::assets::AssetLibrary::CreatePackage("DefaultPackage");
  const auto wait = [&](const auto& op) {
    while (!op->isDone()) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
      engine.RunFrame();
    }
    if (!op->succeeded()) throw std::runtime_error(op->error());
  };
  wait(package->InitializeAsync(tn::assets::InitializeParameters::OfflinePlayMode(
      tn::assets::FileSystemParameters::CreateDefaultBuildinFileSystemParameters(),
      tn::assets::ReadWholeFile(Content / "package_public.pem", 1 << 20, Disk()))));
  auto version = package->RequestPackageVersionAsync();
  wait(version);
  wait(package->UpdatePackageManifestAsync(version->packageVersion()));
  return package;
}

struct DemoFiles {
  std::vector<fs::path> bundles;     // holding the nine locations of the load plan
  fs::path shaderBundle;             // holding the shader variant collection
  std::vector<fs::path> assemblies;  // the two shipped assemblies
  std::string shaderJson;
};

const DemoFiles& Files() {
  static const DemoFiles files = [] {
    DemoFiles f;
    auto engine = NewEngine();
    auto package = OpenPackage(*engine);
    const auto& manifest = *package->activeManifest();
    for (const auto& step : TovaCommon::LaunchAssemblyLoadPolicy::BuildLoadPlan(
             TovaCommon::LaunchAssemblyCatalog::SupplementalMetadataAssemblies(),
             TovaCommon::LaunchAssemblyCatalog::HotUpdateAssemblies())) {
      const fs::path file = Content / "builtin" / "DefaultPackage" /
                            manifest.bundles[manifest.FindAsset(step.Location())->bundleIndex].file;
      if (std::find(f.bundles.begin(), f.bundles.end(), file) == f.bundles.end())
        f.bundles.push_back(file);
    }
    f.shaderBundle =
        Content / "builtin" / "DefaultPackage" /
        manifest
            .bundles[manifest.FindAsset(TovaCommon::AssetLoadMetadataNode::ShaderVariantsLocation)
                         ->bundleIndex]
            .file;
    f.assemblies = {Content / "package" / "GameTemplateAppBridge.so",
                    Content / "package" / "HotUpdate.so"};
    f.shaderJson = tn::assets::ReadWholeFile(
        Content / "package" / "DefaultPackage_ShaderVariants.json", 1 << 26, Disk());
    return f;
  }();
  return files;
}

void BM_MetadataNode(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto engine = NewEngine();
    auto package = OpenPackage(*engine);
    TovaCommon::AssetLoadMetadataNode node;
    state.ResumeTiming();
    node.Start();
    while (!node.isDone() && !node.hasFailed()) {
      engine->RunFrame();
      // Costs nothing when no other thread is ready to run.
      std::this_thread::yield();
    }
    state.PauseTiming();
    if (node.hasFailed()) state.SkipWithError(node.failureReason().c_str());
    package.reset();
    engine.reset();
    state.ResumeTiming();
  }
}

void BM_ReadAndHashBundles(benchmark::State& state) {
  const DemoFiles& f = Files();
  std::vector<fs::path> reads = f.bundles;
  reads.push_back(f.shaderBundle);
  const size_t lanes = tn::bench::Lanes(
      static_cast<size_t>(tn::assets::kDefaultBundleLoadConcurrency), reads.size());
  const auto read = [&](const fs::path& file) {
    std::string bytes = tn::assets::ReadWholeFile(file, 1ull << 32, Disk());
    if (file != f.shaderBundle) benchmark::DoNotOptimize(tn::assets::Sha256Hex(bytes));
    tn::bench::DecompressEntries(bytes);
  };
  for (auto _ : state) tn::bench::OnLanes(reads, lanes, read);
  state.counters["lanes"] = static_cast<double>(lanes);
}

void BM_DlopenAssemblies(benchmark::State& state) {
  tn::bench::DlopenEach(state, Files().assemblies, TN_ASSEMBLY_ENTRY_NAME);
}

void BM_WarmUpCollection(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto collection = tn::engine::ShaderVariantCollection::FromJson(Files().shaderJson);
    state.ResumeTiming();
    collection.WarmUp();
    benchmark::DoNotOptimize(collection.programHash(0));
  }
  state.counters["variants"] =
      tn::engine::ShaderVariantCollection::FromJson(Files().shaderJson).variantCount();
}

void BM_DecodeCollection(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(tn::engine::ShaderVariantCollection::FromJson(Files().shaderJson));
  }
}

BENCHMARK(BM_MetadataNode)->Iterations(30)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadAndHashBundles)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DlopenAssemblies)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WarmUpCollection)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeCollection)->Repetitions(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // The node's console lines are not what is measured.
  tn::engine::Console::SetSink(nullptr);
  tn::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto node = reporter.Nanoseconds("BM_MetadataNode/iterations:30/repeats:3");
  const auto io = reporter.Nanoseconds("BM_ReadAndHashBundles/repeats:3");
  const auto dl = reporter.Nanoseconds("BM_DlopenAssemblies/repeats:3");
  const auto warm = reporter.Nanoseconds("BM_WarmUpCollection/repeats:3");
  const auto decode = reporter.Nanoseconds("BM_DecodeCollection/repeats:3");
  if (node && io && dl && warm && decode) {
    const double parts = *io + *dl + *decode + *warm;
    std::printf(
        "metadata node %.2f ms vs read+hash+decompress %.2f ms + dlopen %.2f ms + shader decode "
        "%.2f ms + "
        "warm-up %.2f ms = %.2fx (goal <= 1.5x: %s)\n",
        *node / 1e6, *io / 1e6, *dl / 1e6, *decode / 1e6, *warm / 1e6, *node / parts,
        *node / parts <= 1.5 ? "met" : "missed");
  }
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(Data, ec);
  return 0;
}
