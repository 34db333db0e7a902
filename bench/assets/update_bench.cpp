// A package of 10,000 bundles of 4 KiB: its launches and its update check, each against a
// baseline measured in the same run.
//   - The update check at 1% changed: the version request and the preparation of version
//     2 (100 of the 10,000 bundles changed) from nginx on loopback, updated as the tools
//     update a package (waiting up to 1 ms for the network between updates), against the
//     same work done plainly on one thread with libcurl: the version file, the manifest and
//     its signature downloaded, the signature checked and the manifest parsed, the 100
//     changed bundles downloaded 8 at a time into files, and the manifest and its
//     signature written atomically. Fastest of alternating rounds on both sides; goal:
//     within 1.5x. Also the longest call on the updating thread of a check polled once a
//     frame.
//   - The warm and cold launch: the package's initialization (the start-up verification of
//     its built-in files) and its manifest update to the built-in version, polled once a
//     frame with a host loop's sleep between frames: the longest call on the polling
//     thread (goals: warm <= 4 ms, cold <= 8 ms), fastest of the iterations.
// Files live under TMPDIR, in the page cache for both sides.

#include <benchmark/benchmark.h>

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "assets/asset_library.h"
#include "assets/crypto.h"
#include "assets/file_util.h"
#include "assets/names.h"
#include "bench/support/alternating_rounds.h"
#include "tests/assets/process_support.h"

namespace {

using namespace tn::assets;
using namespace tn::test;
using Clock = std::chrono::steady_clock;

constexpr int kBundles = 10000;
constexpr size_t kBundleBytes = 4096;
constexpr int kChanged = kBundles / 100;
constexpr int kParallel = 8;
constexpr int kVerifyConcurrency = 8;

double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

tn::engine::FileSystem& Disk() { return *tn::engine::PosixFileSystem::Instance(); }

// Versions 1 and 2 of the package in a served folder; 2 changes every hundredth file.
struct TwoVersions {
  PackageFixture fixture;
  PackageManifest v1;
  PackageManifest v2;
  std::vector<const ManifestBundle*> changed;  // v2's bundles v1 does not have
  TwoVersions() {
    const fs::path content = fixture.temp.path() / "content";
    std::string assets;
    for (int i = 0; i < kBundles; ++i) {
      WriteText(content / ("f" + std::to_string(i)),
                RandomBytes(kBundleBytes, static_cast<uint32_t>(i + 1)));
      if (i) assets += ",";
      assets += R"({"location":"A)" + std::to_string(i) + R"(","kind":"raw","file":"f)" +
                std::to_string(i) + R"("})";
    }
    WriteText(content / "recipe.json", R"({"package":"DefaultPackage","assets":[)" + assets + "]}");
    PublishOptions plain;
    plain.compression = Compression::None;
    v1 = BuildPackage(Recipe::Load(content / "recipe.json"), "1", fixture.key, fixture.root, plain)
             .manifest;
    for (int i = 0; i < kBundles; i += kBundles / kChanged) {
      WriteText(content / ("f" + std::to_string(i)),
                RandomBytes(kBundleBytes, static_cast<uint32_t>(i + 1 + kBundles)));
    }
    v2 = BuildPackage(Recipe::Load(content / "recipe.json"), "2", fixture.key, fixture.root, plain)
             .manifest;
    for (const ManifestBundle& b : v2.bundles) {
      if (!v1.FindBundleByFile(b.file)) changed.push_back(&b);
    }
  }
  fs::path served() const { return fixture.packageFolder(); }
};

TwoVersions& Versions() {
  static TwoVersions versions;
  return versions;
}

class Services : public IRemoteServices {
 public:
  explicit Services(std::string base) : m_Base(std::move(base)) {}
  std::string GetRemoteMainURL(const std::string& f) override { return m_Base + "/" + f; }
  std::string GetRemoteFallbackURL(const std::string& f) override { return m_Base + "/" + f; }

 private:
  std::string m_Base;
};

// Updates as the tools do: each update waits up to 1 ms for the network.
struct ToolPoller {
  template <typename F>
  auto Call(F f) {
    return f();
  }
  void Until(ResourcePackage& package, const std::function<bool()>& done) {
    while (!done()) package.Update(1);
  }
};

// Polled once a frame as a host loop does (the rest of the frame asleep); the longest
// call on this thread (the calls that start steps, and the updates) goes into longest.
struct FramePoller {
  double longest = 0;
  template <typename F>
  auto Call(F f) {
    const auto start = Clock::now();
    auto result = f();
    longest = std::max(longest, Seconds(start, Clock::now()));
    return result;
  }
  void Until(ResourcePackage& package, const std::function<bool()>& done) {
    for (;;) {
      const auto start = Clock::now();
      package.Update();
      const bool finished = done();
      longest = std::max(longest, Seconds(start, Clock::now()));
      if (finished) return;
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  }
};

// A package in host play mode over builtin and data, initialized and updated to version
// through poll; nullptr (and why) when a step failed.
template <typename Poll>
std::shared_ptr<ResourcePackage> Launch(const std::string& base, const fs::path& builtin,
                                        const fs::path& data, const std::string& version,
                                        Poll& poll, std::string& error) {
  AssetLibrary::Destroy();
  AssetLibrary::Initialize(AssetLibraryContext::WithoutEngine(
      std::make_shared<tn::engine::SteadyClock>(), tn::engine::PosixFileSystem::Instance()));
  auto package = poll.Call([] { return AssetLibrary::CreatePackage("DefaultPackage"); });
  auto builtinFs =
      FileSystemParameters::CreateDefaultBuildinFileSystemParameters(builtin / "DefaultPackage");
  builtinFs.AddParameter(FileSystemParametersDefine::COPY_BUILDIN_PACKAGE_MANIFEST, true);
  builtinFs.AddParameter(FileSystemParametersDefine::FILE_VERIFY_MAX_CONCURRENCY,
                         kVerifyConcurrency);
  auto cache = FileSystemParameters::CreateDefaultCacheFileSystemParameters(
      std::make_shared<Services>(base), data);
  cache.AddParameter(FileSystemParametersDefine::FILE_VERIFY_MAX_CONCURRENCY, kVerifyConcurrency);
  const auto parameters =
      InitializeParameters::HostPlayMode(builtinFs, cache, Versions().fixture.publicPem);
  auto init = poll.Call([&] { return package->InitializeAsync(parameters); });
  poll.Until(*package, [&] { return init->isDone(); });
  if (!init->succeeded()) {
    error = init->error();
    return nullptr;
  }
  auto update = poll.Call([&] { return package->UpdatePackageManifestAsync(version, 60); });
  poll.Until(*package, [&] { return update->isDone(); });
  if (!update->succeeded()) {
    error = update->error();
    return nullptr;
  }
  return package;
}

// The update check of a launched package: the newest version asked for, then prepared.
template <typename Poll>
std::string UpdateCheck(ResourcePackage& package, Poll& poll) {
  auto version = poll.Call([&] { return package.RequestPackageVersionAsync(true, 60); });
  poll.Until(package, [&] { return version->isDone(); });
  if (!version->succeeded()) return version->error();
  if (version->packageVersion() != "2") return "the server offers " + version->packageVersion();
  auto prepare = poll.Call([&] { return package.PrepareVersionAsync("2", 60, kParallel); });
  poll.Until(package, [&] { return prepare->isDone(); });
  if (!prepare->succeeded()) return prepare->error();
  if (prepare->currentDownloadCount != kChanged)
    return "downloaded " + std::to_string(prepare->currentDownloadCount) + " bundles";
  return {};
}

// The baseline's transfers: urls into memory (files empty) or into the files, `parallel`
// at a time on one libcurl multi handle. False when any failed.
bool Fetch(const std::vector<std::string>& urls, const std::vector<fs::path>& files,
           std::vector<std::string>& bodies, int parallel) {
  bodies.assign(urls.size(), {});
  struct Slot {
    CURL* easy = nullptr;
    FILE* file = nullptr;
  };
  std::vector<Slot> slots(urls.size());
  CURLM* multi = curl_multi_init();
  curl_multi_setopt(multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, static_cast<long>(parallel));
  const auto toMemory = +[](char* data, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
  };
  for (size_t i = 0; i < urls.size(); ++i) {
    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_URL, urls[i].c_str());
    curl_easy_setopt(easy, CURLOPT_FAILONERROR, 1L);
    if (files.empty()) {
      curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, toMemory);
      curl_easy_setopt(easy, CURLOPT_WRITEDATA, &bodies[i]);
    } else {
      slots[i].file = std::fopen(files[i].c_str(), "wb");
      curl_easy_setopt(easy, CURLOPT_WRITEDATA, slots[i].file);
    }
    slots[i].easy = easy;
    curl_multi_add_handle(multi, easy);
  }
  int running = 0;
  do {
    curl_multi_perform(multi, &running);
    if (running) curl_multi_poll(multi, nullptr, 0, 100, nullptr);
  } while (running);
  bool ok = true;
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
    if (msg->msg == CURLMSG_DONE) ok = ok && msg->data.result == CURLE_OK;
  }
  for (Slot& s : slots) {
    curl_multi_remove_handle(multi, s.easy);
    curl_easy_cleanup(s.easy);
    if (s.file) ok = std::fclose(s.file) == 0 && ok;
  }
  curl_multi_cleanup(multi);
  return ok;
}

// What the update check cannot do without, done plainly; empty when it all worked.
std::string PlainUpdate(const std::string& base, const fs::path& into, const TrustedKeys& keys) {
  TwoVersions& v = Versions();
  std::vector<std::string> bodies;
  if (!Fetch({base + "/" + VersionFileName("DefaultPackage"),
              base + "/" + ManifestFileName("DefaultPackage", "2"),
              base + "/" + SignatureFileName("DefaultPackage", "2")},
             {}, bodies, 3))
    return "the plain manifest download failed";
  if (!keys.Verify(bodies[1], ParseSignatureFile(bodies[2]))) return "signature mismatch";
  const PackageManifest manifest = PackageManifest::Parse(bodies[1], "DefaultPackage", "2");
  benchmark::DoNotOptimize(manifest.bundles.data());
  std::vector<std::string> urls;
  std::vector<fs::path> files;
  for (const ManifestBundle* b : v.changed) {
    urls.push_back(base + "/" + b->file);
    files.push_back(into / b->file);
  }
  std::vector<std::string> unused;
  if (!Fetch(urls, files, unused, kParallel)) return "the plain bundle downloads failed";
  WriteFileAtomic(into / SignatureFileName("DefaultPackage", "2"), bodies[2], Disk());
  WriteFileAtomic(into / ManifestFileName("DefaultPackage", "2"), bodies[1], Disk());
  return {};
}

// The device's data folder as the last launch of version 1 left it: nothing of 2.
void ForgetVersion2(const fs::path& data) {
  const TwoVersions& v = Versions();
  for (const ManifestBundle* b : v.changed) fs::remove(data / "bundles" / b->file);
  fs::remove(data / "manifests" / ManifestFileName("DefaultPackage", "2"));
  fs::remove(data / "manifests" / SignatureFileName("DefaultPackage", "2"));
}

void BM_UpdateCheckAt1PercentChanged10000(benchmark::State& state) {
  TwoVersions& v = Versions();
  TempDir work;
  NginxServer nginx(v.fixture.root, work.path() / "nginx");
  if (!nginx.running()) {
    state.SkipWithError("nginx did not start");
    return;
  }
  const std::string base = nginx.base() + "/DefaultPackage";
  // The server offers 2; the device runs 1, built in, its files verified by an earlier run.
  LayOutBuiltin(v.fixture.root, "DefaultPackage", "1", work.path() / "builtin");
  const fs::path data = work.path() / "data";
  const fs::path plain = work.path() / "plain";
  const TrustedKeys keys = TrustedKeys::FromPemText(v.fixture.publicPem);
  std::string error;
  ToolPoller tool;
  if (!Launch(base, work.path() / "builtin", data, "1", tool, error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  tn::bench::AlternatingRounds rounds;
  for (auto _ : state) {
    ForgetVersion2(data);
    fs::remove_all(plain);
    fs::create_directories(plain);
    auto package = Launch(base, work.path() / "builtin", data, "1", tool, error);
    if (!package) break;
    // The launch's own background work (a record save) is not the check's.
    tool.Until(*package, [&] { return package->backgroundWork() == 0; });
    rounds.Run([&] { error = PlainUpdate(base, plain, keys); },
               [&] {
                 if (error.empty()) error = UpdateCheck(*package, tool);
               });
    if (!error.empty()) break;
  }
  if (!error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  // One more, polled once a frame: the longest call on the updating thread.
  ForgetVersion2(data);
  auto package = Launch(base, work.path() / "builtin", data, "1", tool, error);
  FramePoller paced;
  if (package) {
    tool.Until(*package, [&] { return package->backgroundWork() == 0; });
    error = UpdateCheck(*package, paced);
  }
  if (!package || !error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  rounds.Report(state, "plain_min_ns", "check_min_ns");
  state.counters["goal_ratio"] = 1.5;
  state.counters["paced_longest_call_ms"] = 1000 * paced.longest;
  std::printf(
      "update check, %d of %d bundles changed: %.2f ms against plain %.2f ms = %.2fx "
      "(goal <= 1.5); longest call polled once a frame %.2f ms\n",
      kChanged, kBundles, rounds.measuredNs() / 1e6, rounds.baselineNs() / 1e6,
      rounds.measuredNs() / rounds.baselineNs(), 1000 * paced.longest);
  AssetLibrary::Destroy();
}
BENCHMARK(BM_UpdateCheckAt1PercentChanged10000)->Unit(benchmark::kMillisecond)->Iterations(5);

// Cold: the first launch after an install (nothing in the data folder, every built-in
// file hashed); warm: the next one (the record vouches for them).
void BM_Launch10000(benchmark::State& state) {
  TwoVersions& v = Versions();
  TempDir work;
  const fs::path builtin = work.path() / "builtin";
  LayOutBuiltin(v.fixture.root, "DefaultPackage", "1", builtin);
  double coldLongest = 1e9;
  double warmLongest = 1e9;
  double warmFastest = 1e9;
  std::string error;
  // No server: a launch of the built-in version needs none.
  const std::string base = "http://127.0.0.1:1/DefaultPackage";
  for (auto _ : state) {
    const fs::path data = work.path() / "data";
    fs::remove_all(data);
    FramePoller cold;
    if (!Launch(base, builtin, data, "1", cold, error)) break;
    AssetLibrary::Destroy();  // the record saved as the package goes
    FramePoller warm;
    const auto start = Clock::now();
    if (!Launch(base, builtin, data, "1", warm, error)) break;
    warmFastest = std::min(warmFastest, Seconds(start, Clock::now()));
    coldLongest = std::min(coldLongest, cold.longest);
    warmLongest = std::min(warmLongest, warm.longest);
    AssetLibrary::Destroy();
  }
  if (!error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  state.counters["warm_longest_call_ms"] = 1000 * warmLongest;
  state.counters["cold_longest_call_ms"] = 1000 * coldLongest;
  state.counters["warm_ms"] = 1000 * warmFastest;
  std::printf(
      "launch of %d bundles: longest call warm %.2f ms (goal <= 4), cold %.2f ms (goal <= 8); "
      "warm launch %.2f ms\n",
      kBundles, 1000 * warmLongest, 1000 * coldLongest, 1000 * warmFastest);
}
BENCHMARK(BM_Launch10000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
