// Asset package benchmarks, each against a baseline measured in the same run:
//   - cold verification of 250 MiB in 2,000 bundles vs min(concurrency, CPUs) parallel
//     `openssl dgst -sha256` processes over the same files, alternating in the same run,
//     medians of the iterations (goal: >= 0.8x openssl's throughput); CPUs are those the
//     process may run on (its affinity mask), not the machine's;
//   - warm verification over the verified record (goal: nothing hashed, <= 50 ms);
//   - download of the package from nginx on loopback vs curl with the same parallelism
//     (goal: within 1.3x of curl);
//   - initialization plus manifest update of a 1,000-bundle package from a warm cache;
//   - the start-up verification of 10,000 bundles of 4 KiB, warm and cold, polled once a
//     frame: its longest call on the polling thread (goals: warm <= 4 ms, cold <= 8 ms),
//     and the warm verification (its record read and parsed, the folder listed and
//     stated, the results built) against a bare listing and stat of the same files with
//     the same stat lanes, fastest of the iterations on both sides (goal: within 1.5x;
//     the figure over one thread is printed beside it);
//   - a bundle load's read with the load-time checksum vs without it (goal: within 1.1x).
// Files live under TMPDIR (page cache warm for both sides of each comparison).

#include <benchmark/benchmark.h>

#include <sched.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "assets/asset_library.h"
#include "assets/bundle.h"
#include "assets/crypto.h"
#include "assets/names.h"
#include "assets/verification.h"
#include "bench/support/alternating_rounds.h"
#include "tests/assets/process_support.h"

namespace {

using namespace tn::assets;
using namespace tn::test;
using Clock = std::chrono::steady_clock;

// No engine: the benchmarks update the library themselves, on the disk.
AssetLibraryContext StandaloneLibrary() {
  return AssetLibraryContext::WithoutEngine(std::make_shared<tn::engine::SteadyClock>(),
                                            tn::engine::PosixFileSystem::Instance());
}

constexpr int kBundles = 2000;
constexpr size_t kBundleBytes = 128 * 1024;  // 2,000 x 128 KiB = 250 MiB of payload
constexpr int kConcurrency = 8;

double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// The CPUs this process may run on: a run pinned with taskset gets what it was given.
int Cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) {
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  }
  return std::max(1, CPU_COUNT(&set));
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n == 0 ? 0 : n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// A real package of kBundles raw bundles, built once per run.
struct BigPackage {
  PackageFixture fixture;
  PackageManifest manifest;
  uint64_t bytes = 0;
  BigPackage() {
    const fs::path content = fixture.temp.path() / "content";
    std::string assets;
    for (int i = 0; i < kBundles; ++i) {
      const std::string file = "b" + std::to_string(i);
      WriteText(content / file, RandomBytes(kBundleBytes, static_cast<uint32_t>(i)));
      if (i) assets += ",";
      assets +=
          R"({"location":"L)" + std::to_string(i) + R"(","kind":"raw","file":")" + file + R"("})";
    }
    WriteText(content / "recipe.json", R"({"package":"DefaultPackage","assets":[)" + assets + "]}");
    manifest = BuildPackage(Recipe::Load(content / "recipe.json"), "1", fixture.key, fixture.root)
                   .manifest;
    for (const auto& b : manifest.bundles) bytes += b.size;
  }
  fs::path folder() const { return fixture.packageFolder(); }
};

BigPackage& Package() {
  static BigPackage package;
  return package;
}

// `lanes` openssl processes at once, each hashing its share of the bundles (dealt in
// turn), their digests discarded; the seconds until the last one ends, or -1.
double OpenSslSeconds(const BigPackage& p, int lanes) {
  std::vector<std::vector<std::string>> args(static_cast<size_t>(lanes));
  for (auto& a : args) a = {"/usr/bin/openssl", "dgst", "-sha256", "-out", "/dev/null"};
  for (size_t i = 0; i < p.manifest.bundles.size(); ++i) {
    args[i % args.size()].push_back((p.folder() / p.manifest.bundles[i].file).string());
  }
  const auto start = Clock::now();
  std::vector<pid_t> pids;
  for (const auto& a : args) pids.push_back(Spawn(a));
  bool ok = true;
  for (const pid_t pid : pids) {
    int status = 0;
    ok = ok && pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
  }
  const auto end = Clock::now();
  return ok ? Seconds(start, end) : -1.0;
}

// Each iteration verifies the package cold and then runs openssl over the same files
// (which side goes first alternates), so both meet the same machine.
void BM_ColdVerification(benchmark::State& state) {
  BigPackage& p = Package();
  const int lanes = std::min(kConcurrency, Cores());
  std::vector<double> ours;
  std::vector<double> openssl;
  bool oursFirst = true;
  for (auto _ : state) {
    double seconds = 0;
    const auto verify = [&] {
      VerificationRecord record;
      const auto start = Clock::now();
      auto job = FolderVerification::Start(p.folder(), record, kConcurrency, false,
                                           tn::engine::PosixFileSystem::Instance());
      job->Wait();
      job->Apply(record);
      seconds = Seconds(start, Clock::now());
      if (job->stats().hashed != p.manifest.bundles.size() || !job->failures().empty())
        state.SkipWithError("bad verify");
    };
    if (!oursFirst) openssl.push_back(OpenSslSeconds(p, lanes));
    verify();
    if (oursFirst) openssl.push_back(OpenSslSeconds(p, lanes));
    oursFirst = !oursFirst;
    ours.push_back(seconds);
    state.SetIterationTime(seconds);
    if (openssl.back() < 0) state.SkipWithError("openssl failed");
  }
  const double mib = static_cast<double>(p.bytes) / (1 << 20);
  const double oursMedian = Median(ours);
  const double opensslMedian = Median(openssl);
  state.counters["MiB"] = mib;
  state.counters["lanes"] = lanes;
  state.counters["ours_MiBps"] = mib / oursMedian;
  state.counters["openssl_MiBps"] = mib / opensslMedian;
  // Goal: >= 0.8.
  state.counters["ratio_vs_openssl"] = opensslMedian / oursMedian;
}
BENCHMARK(BM_ColdVerification)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->Repetitions(1);

void BM_WarmVerification(benchmark::State& state) {
  BigPackage& p = Package();
  VerificationRecord record;
  {
    auto job = FolderVerification::Start(p.folder(), record, kConcurrency, false,
                                         tn::engine::PosixFileSystem::Instance());
    job->Apply(record);
  }
  uint64_t hashed = 0;
  double cold = 0;
  {
    VerificationRecord empty;
    const auto start = Clock::now();
    auto job = FolderVerification::Start(p.folder(), empty, kConcurrency, false,
                                         tn::engine::PosixFileSystem::Instance());
    job->Apply(empty);
    cold = Seconds(start, Clock::now());
  }
  double warm = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto job = FolderVerification::Start(p.folder(), record, kConcurrency, false,
                                         tn::engine::PosixFileSystem::Instance());
    job->Apply(record);
    const double seconds = Seconds(start, Clock::now());
    state.SetIterationTime(seconds);
    warm += seconds;
    hashed += job->stats().bytesHashed;
  }
  // Goals: nothing hashed, at most 50 ms.
  state.counters["bytes_hashed"] = static_cast<double>(hashed);
  state.counters["warm_ms"] = 1000 * warm / static_cast<double>(state.iterations());
  state.counters["cold_over_warm"] = cold / (warm / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_WarmVerification)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// 10,000 bundle files of 4 KiB named by their hashes, written once per run.
struct ManyBundles {
  TempDir temp;
  fs::path folder() const { return temp.path() / "bundles"; }
  ManyBundles() {
    fs::create_directories(folder());
    for (int i = 0; i < 10000; ++i) {
      const std::string bytes = RandomBytes(4096, static_cast<uint32_t>(i + 7));
      WriteText(folder() / (Sha256Hex(bytes) + ".bundle"), bytes);
    }
  }
};

// One verification as a package's start runs it: started, polled between frames, its
// results taken; the longest of those calls on this thread, and the whole time. The
// verified files are kept past the clock, as a package keeps them.
struct PolledRun {
  double longestCall = 0;
  double total = 0;
  VerifiedFiles verified;
};
PolledRun PolledVerification(const fs::path& folder, const fs::path& recordFile,
                             VerificationRecord& record) {
  PolledRun run;
  const auto start = Clock::now();
  auto note = [&](Clock::time_point from) {
    run.longestCall = std::max(run.longestCall, Seconds(from, Clock::now()));
  };
  const auto disk = tn::engine::PosixFileSystem::Instance();
  auto job =
      recordFile.empty()
          ? FolderVerification::Start(folder, std::move(record), kConcurrency, false, disk)
          : FolderVerification::StartWithRecordFile(folder, recordFile, kConcurrency, false, disk);
  note(start);
  for (;;) {
    const auto poll = Clock::now();
    const bool done = job->done();
    note(poll);
    if (done) break;
    // The rest of a frame: a host's loop sleeps there, leaving the cores to the workers.
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  const auto take = Clock::now();
  run.verified = job->Apply(record);
  note(take);
  run.total = Seconds(start, Clock::now());
  return run;
}

// The bare work of any warm check: list the folder, then stat every file once, on
// `lanes` threads (this one and lanes - 1 started for it) taking runs of 128 files as
// the verification's lanes do. Returns the seconds; files found go to found.
double BareListAndStat(const fs::path& folder, size_t lanes, size_t& found) {
  tn::engine::FileSystem& disk = *tn::engine::PosixFileSystem::Instance();
  const auto start = Clock::now();
  std::vector<std::string> names;
  disk.ListFolder(folder, names);
  constexpr size_t kRun = 128;
  std::atomic<size_t> next{0};
  std::atomic<size_t> stated{0};
  auto statRuns = [&] {
    size_t mine = 0;
    for (size_t begin; (begin = next.fetch_add(kRun)) < names.size();) {
      for (size_t i = begin; i < std::min(begin + kRun, names.size()); ++i)
        mine += disk.Stat(folder / names[i]) ? 1 : 0;
    }
    stated += mine;
  };
  std::vector<std::thread> more;
  for (size_t i = 1; i < lanes; ++i) more.emplace_back(statRuns);
  statRuns();
  for (std::thread& t : more) t.join();
  found = stated.load();
  return Seconds(start, Clock::now());
}

void BM_StartupVerification10000(benchmark::State& state) {
  static ManyBundles bundles;
  tn::engine::FileSystem& disk = *tn::engine::PosixFileSystem::Instance();
  const fs::path recordFile = bundles.temp.path() / "verified.json";
  // As many lanes as the verification gives its stats (kConcurrency for 10,000 files).
  const size_t lanes = kConcurrency;
  double coldLongest = 1e9;
  double warmLongest = 1e9;
  double warmFastest = 1e9;
  double statFastest = 1e9;
  double lanesStatFastest = 1e9;
  size_t round = 0;
  for (auto _ : state) {
    VerificationRecord empty;
    coldLongest =
        std::min(coldLongest, PolledVerification(bundles.folder(), {}, empty).longestCall);
    empty.Save(recordFile, false, disk);
    // The three runs take turns going first, so none always meets the record's fresh write.
    double warmTotal = 0;
    const auto warmRun = [&] {
      // Warm as a launch runs it: the record read and parsed by the job, into an empty
      // record, as a launch's is (the one before is not freed in the take).
      VerificationRecord record;
      const PolledRun warm = PolledVerification(bundles.folder(), recordFile, record);
      warmTotal = warm.total;
      warmLongest = std::min(warmLongest, warm.longestCall);
      warmFastest = std::min(warmFastest, warm.total);
      return record.size() == 10000 && warm.verified.size() == 10000;
    };
    const auto bareRun = [&](size_t onLanes, double& fastest) {
      size_t found = 0;
      fastest = std::min(fastest, BareListAndStat(bundles.folder(), onLanes, found));
      return found == 10000;
    };
    const std::function<bool()> runs[] = {warmRun, [&] { return bareRun(1, statFastest); },
                                          [&] { return bareRun(lanes, lanesStatFastest); }};
    for (size_t i = 0; i < 3; ++i) {
      if (!runs[(round + i) % 3]()) {
        state.SkipWithError("a run missed files");
        return;
      }
    }
    ++round;
    state.SetIterationTime(warmTotal);
  }
  // Fastest iteration of each figure: a shared machine only ever adds time.
  state.counters["warm_longest_call_ms"] = 1000 * warmLongest;
  state.counters["cold_longest_call_ms"] = 1000 * coldLongest;
  state.counters["warm_ms"] = 1000 * warmFastest;
  state.counters["bare_stat_ms"] = 1000 * statFastest;
  state.counters["bare_stat_lanes_ms"] = 1000 * lanesStatFastest;
  state.counters["warm_over_stat"] = warmFastest / statFastest;
  state.counters["warm_over_lanes_stat"] = warmFastest / lanesStatFastest;
  std::printf(
      "startup verification of 10,000 bundles: longest call warm %.2f ms (goal <= 4), "
      "cold %.2f ms (goal <= 8); warm %.2f ms over a bare list and stat on the same %zu "
      "lanes %.2f ms = %.2fx (goal <= 1.5), over one thread %.2f ms = %.2fx\n",
      1000 * warmLongest, 1000 * coldLongest, 1000 * warmFastest, lanes, 1000 * lanesStatFastest,
      warmFastest / lanesStatFastest, 1000 * statFastest, warmFastest / statFastest);
}
BENCHMARK(BM_StartupVerification10000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(9);

class Services : public IRemoteServices {
 public:
  explicit Services(std::string base) : m_Base(std::move(base)) {}
  std::string GetRemoteMainURL(const std::string& f) override { return m_Base + "/" + f; }
  std::string GetRemoteFallbackURL(const std::string& f) override { return m_Base + "/" + f; }

 private:
  std::string m_Base;
};

// Host package over `data`, initialized and updated to version 1 (no engine: the bench
// drives Update itself).
std::shared_ptr<ResourcePackage> HostPackage(const std::string& base, const fs::path& data,
                                             double* verifySeconds, double* totalSeconds) {
  AssetLibrary::Destroy();
  AssetLibrary::Initialize(StandaloneLibrary());
  const auto start = Clock::now();
  auto package = AssetLibrary::CreatePackage("DefaultPackage");
  auto builtin =
      FileSystemParameters::CreateDefaultBuildinFileSystemParameters(data / "no-builtin");
  auto cache = FileSystemParameters::CreateDefaultCacheFileSystemParameters(
      std::make_shared<Services>(base), data / "cache");
  cache.AddParameter(FileSystemParametersDefine::FILE_VERIFY_MAX_CONCURRENCY, kConcurrency);
  auto init = package->InitializeAsync(
      InitializeParameters::HostPlayMode(builtin, cache, Package().fixture.publicPem));
  while (!init->isDone()) package->Update(1);
  const auto verified = Clock::now();
  auto update = package->UpdatePackageManifestAsync("1", 60);
  while (!update->isDone()) package->Update(1);
  if (verifySeconds) *verifySeconds = Seconds(start, verified);
  if (totalSeconds) *totalSeconds = Seconds(start, Clock::now());
  return update->succeeded() ? package : nullptr;
}

void BM_DownloadFromNginx(benchmark::State& state) {
  BigPackage& p = Package();
  TempDir work;
  NginxServer nginx(p.fixture.root, work.path() / "nginx");
  if (!nginx.running()) {
    state.SkipWithError("nginx did not start");
    return;
  }
  const std::string base = nginx.base() + "/DefaultPackage";
  // curl with the same parallelism over the same files.
  std::string config;
  fs::create_directories(work.path() / "curl");
  for (const auto& b : p.manifest.bundles) {
    config += "url = \"" + base + "/" + b.file + "\"\noutput = \"" +
              (work.path() / "curl" / b.file).string() + "\"\n";
  }
  WriteText(work.path() / "curl.cfg", config);
  const std::string curl = "curl -s --fail --parallel --parallel-max " +
                           std::to_string(kConcurrency) + " -K '" +
                           (work.path() / "curl.cfg").string() + "'";
  double curlSeconds = 0;
  double oursSeconds = 0;
  int round = 0;
  for (auto _ : state) {
    const fs::path data = work.path() / ("ours" + std::to_string(round++));
    auto package = HostPackage(base, data, nullptr, nullptr);
    if (!package) {
      state.SkipWithError("manifest update failed");
      return;
    }
    const auto start = Clock::now();
    auto download = package->DownloadAllAsync(kConcurrency);
    while (!download->isDone()) package->Update(1);
    const double ours = Seconds(start, Clock::now());
    if (!download->succeeded()) {
      state.SkipWithError(download->error().c_str());
      return;
    }
    state.SetIterationTime(ours);
    oursSeconds += ours;
    fs::remove_all(data);

    const auto curlStart = Clock::now();
    if (std::system(curl.c_str()) != 0) {
      state.SkipWithError("curl failed");
      return;
    }
    curlSeconds += Seconds(curlStart, Clock::now());
    fs::remove_all(work.path() / "curl");
    fs::create_directories(work.path() / "curl");
  }
  state.counters["ours_MiBps"] = static_cast<double>(p.bytes) / (1 << 20) * round / oursSeconds;
  state.counters["curl_MiBps"] = static_cast<double>(p.bytes) / (1 << 20) * round / curlSeconds;
  // Goal: <= 1.3.
  state.counters["ratio_ours_over_curl"] = oursSeconds / curlSeconds;
  AssetLibrary::Destroy();
}
BENCHMARK(BM_DownloadFromNginx)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_WarmInitAndManifestUpdate1000(benchmark::State& state) {
  // A 1,000-bundle version, downloaded once; then warm launches over its cache.
  static PackageFixture fixture;
  static const PackageManifest manifest = [] {
    const fs::path content = fixture.temp.path() / "content";
    std::string assets;
    for (int i = 0; i < 1000; ++i) {
      WriteText(content / ("f" + std::to_string(i)),
                RandomBytes(4096, static_cast<uint32_t>(i + 99)));
      if (i) assets += ",";
      assets += R"({"location":"A)" + std::to_string(i) + R"(","kind":"raw","file":"f)" +
                std::to_string(i) + R"("})";
    }
    WriteText(content / "recipe.json", R"({"package":"DefaultPackage","assets":[)" + assets + "]}");
    return BuildPackage(Recipe::Load(content / "recipe.json"), "1", fixture.key, fixture.root)
        .manifest;
  }();
  TempDir work;
  NginxServer nginx(fixture.root, work.path() / "nginx");
  const std::string base = nginx.base() + "/DefaultPackage";
  // Seed the cache as an earlier run would have left it.
  const fs::path data = work.path() / "data";
  fs::create_directories(data / "cache/bundles");
  for (const auto& b : manifest.bundles)
    fs::copy_file(fixture.packageFolder() / b.file, data / "cache/bundles" / b.file);
  double verifyTotal = 0;
  double total = 0;
  int n = 0;
  AssetLibrary::Destroy();
  AssetLibrary::Initialize(StandaloneLibrary());
  for (auto _ : state) {
    AssetLibrary::Destroy();
    AssetLibrary::Initialize(StandaloneLibrary());
    const auto start = Clock::now();
    auto package = AssetLibrary::CreatePackage("DefaultPackage");
    auto builtin =
        FileSystemParameters::CreateDefaultBuildinFileSystemParameters(data / "no-builtin");
    auto cache = FileSystemParameters::CreateDefaultCacheFileSystemParameters(
        std::make_shared<Services>(base), data / "cache");
    cache.AddParameter(FileSystemParametersDefine::FILE_VERIFY_MAX_CONCURRENCY, kConcurrency);
    auto init = package->InitializeAsync(
        InitializeParameters::HostPlayMode(builtin, cache, fixture.publicPem));
    while (!init->isDone()) package->Update(1);
    const auto verified = Clock::now();
    auto update = package->UpdatePackageManifestAsync("1", 60);
    while (!update->isDone()) package->Update(1);
    const auto end = Clock::now();
    if (!update->succeeded()) {
      state.SkipWithError(update->error().c_str());
      return;
    }
    state.SetIterationTime(Seconds(start, end));
    if (n++ > 0) {  // the first launch hashes the seeded files once
      verifyTotal += Seconds(start, verified);
      total += Seconds(start, end);
    }
  }
  state.counters["verify_share"] = n > 1 ? verifyTotal / total : 0;
  state.counters["verify_ms"] = n > 1 ? 1000 * verifyTotal / (n - 1) : 0;
  state.counters["warm_total_ms"] = n > 1 ? 1000 * total / (n - 1) : 0;
  AssetLibrary::Destroy();
}
BENCHMARK(BM_WarmInitAndManifestUpdate1000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(6);

// A bundle load's read on the file worker: the file read whole and its table parsed (its
// entries decompressed), with the load-time checksum against the same read and parse
// without it, in alternating rounds, page cache warm. Goal: within 1.1x. Two contents:
// 32 bundles of 1 MiB random bytes (stored as they are: the checksum's worst case, next to
// a plain copy from the page cache) and 8 bundles of 1 MiB of text-like bytes (stored
// compressed, as tn-pack builds by default).
struct ChecksumPackage {
  PackageFixture fixture;
  PackageManifest manifest;
  std::vector<uint64_t> checksums;  // what verification recorded for each file
  explicit ChecksumPackage(bool compressible) {
    const fs::path content = fixture.temp.path() / "content";
    std::string assets;
    const int count = compressible ? 8 : 32;
    for (int i = 0; i < count; ++i) {
      std::string bytes = RandomBytes(1 << 20, static_cast<uint32_t>(i + 7));
      // Text-like: a small alphabet and runs, which zstd shrinks several times.
      if (compressible) {
        for (size_t k = 0; k < bytes.size(); ++k)
          bytes[k] = "etaoin shrdlu\n"[(bytes[k] & 0xff) % 14];
      }
      WriteText(content / ("m" + std::to_string(i)), bytes);
      if (i) assets += ",";
      assets += R"({"location":"M)" + std::to_string(i) + R"(","kind":"raw","file":"m)" +
                std::to_string(i) + R"("})";
    }
    WriteText(content / "recipe.json", R"({"package":"DefaultPackage","assets":[)" + assets + "]}");
    manifest = BuildPackage(Recipe::Load(content / "recipe.json"), "1", fixture.key, fixture.root)
                   .manifest;
    for (const auto& b : manifest.bundles)
      checksums.push_back(
          DigestFile(fixture.packageFolder() / b.file, *tn::engine::PosixFileSystem::Instance())
              .checksum);
  }
};

void BM_BundleLoadChecksum(benchmark::State& state) {
  static ChecksumPackage stored(false);
  static ChecksumPackage compressed(true);
  const ChecksumPackage& p = state.range(0) ? compressed : stored;
  const auto read = [&](bool check) {
    size_t good = 0;
    for (size_t i = 0; i < p.manifest.bundles.size(); ++i) {
      const ManifestBundle& b = p.manifest.bundles[i];
      const std::string bytes = ReadWholeFile(p.fixture.packageFolder() / b.file, b.size + 1,
                                              *tn::engine::PosixFileSystem::Instance());
      bool ok = bytes.size() == b.size;
      if (check) ok = ok && Checksum64(bytes) == p.checksums[i];
      if (ok) good += BundleView::Parse(bytes).entries().size();
    }
    benchmark::DoNotOptimize(good);
    return good;
  };
  tn::bench::AlternatingRounds rounds;
  for (auto _ : state) rounds.Run([&] { read(false); }, [&] { read(true); });
  if (read(true) != p.manifest.bundles.size()) state.SkipWithError("a bundle failed its checksum");
  rounds.Report(state, "read_min_ns", "read_checked_min_ns");
  state.counters["goal_ratio"] = 1.1;
}
BENCHMARK(BM_BundleLoadChecksum)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace

BENCHMARK_MAIN();
