// An update killed at random points: after a restart no bundle with a wrong hash is kept
// or opened, and the active version is one complete version, old or new. A first start
// killed while it writes its state (the install stamp and the copied built-in manifests,
// written on a worker) leaves no partial copy, and the next start completes.

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "assets/asset_error.h"
#include "assets/names.h"
#include "engine/engine.h"
#include "tests/assets/fault_server.h"
#include "tests/assets/process_support.h"

namespace tn::assets {
namespace {

using namespace tn::test;

const char* Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::shared_ptr<ResourcePackage> InitHost(engine::Engine& engine, const std::string& base,
                                          const std::string& pem) {
  auto package = AssetLibrary::CreatePackage("DefaultPackage");
  auto builtin = FileSystemParameters::CreateDefaultBuildinFileSystemParameters();
  builtin.AddParameter(FileSystemParametersDefine::COPY_BUILDIN_PACKAGE_MANIFEST, true);
  auto cache = FileSystemParameters::CreateDefaultCacheFileSystemParameters(
      std::make_shared<TestRemoteServices>(base + "/main", base + "/fb"));
  auto init = package->InitializeAsync(InitializeParameters::HostPlayMode(builtin, cache, pem));
  PumpUntil([&] { return init->isDone(); }, [&] { engine.RunFrame(); });
  if (!init->succeeded()) throw AssetError(init->error());
  return package;
}

std::unique_ptr<engine::Engine> NewEngine(const fs::path& data, const fs::path& builtin) {
  engine::EngineOptions options;
  options.clock = std::make_shared<engine::SteadyClock>();
  options.dataDir = data;
  options.builtinDir = builtin;
  auto engine = std::make_unique<engine::Engine>(std::move(options));
  engine->Boot([](engine::Engine&, engine::Scene&) {});
  AssetLibrary::Initialize(AssetLibraryContext::ForEngine(*engine));
  return engine;
}

// Run as a child by the test below: updates to the new version and downloads it, until
// killed.
// The environment a crash child reads (its data folder, the built-in folder, the server,
// the key and the version its start goes to) and the command line that runs it.
std::vector<std::string> CrashChildEnv(const fs::path& data, const fs::path& builtin,
                                       const std::string& base, const fs::path& pemFile,
                                       const std::string& version) {
  return {"TN_ASSETS_CRASH_CHILD=1", "TN_DATA=" + data.string(),   "TN_BUILTIN=" + builtin.string(),
          "TN_BASE=" + base,         "TN_PEM=" + pemFile.string(), "TN_VERSION=" + version};
}
std::vector<std::string> CrashChildArgs(const std::string& test) {
  return {"/proc/self/exe", "--gtest_filter=CrashChild." + test};
}

// A child killed (SIGKILL) the given seconds after its start, and waited for.
void KillAfter(const std::vector<std::string>& args, const std::vector<std::string>& env,
               double seconds) {
  const pid_t child = Spawn(args, env);
  ASSERT_GT(child, 0);
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
}

// One child left to finish tells how long a whole run takes on this machine; the kills
// then land inside that span.
void TimeAWholeRun(const std::vector<std::string>& args, const std::vector<std::string>& env,
                   double* seconds) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = Spawn(args, env);
  ASSERT_GT(child, 0);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(CrashChild, UpdateUntilKilled) {
  if (!std::getenv("TN_ASSETS_CRASH_CHILD")) GTEST_SKIP() << "only runs as the crash test's child";
  auto engine = NewEngine(Env("TN_DATA"), Env("TN_BUILTIN"));
  auto package = InitHost(*engine, Env("TN_BASE"), Env("TN_PEM"));
  auto update = package->UpdatePackageManifestAsync(Env("TN_VERSION"), 60);
  PumpUntil([&] { return update->isDone(); }, [&] { engine->RunFrame(); });
  ASSERT_TRUE(update->succeeded()) << update->error();
  auto download = package->DownloadAllAsync(4);
  PumpUntil([&] { return download->isDone(); }, [&] { engine->RunFrame(); });
  ASSERT_TRUE(download->succeeded()) << download->error();
}

// Run as a child by the first-start test below: a first start in host play mode on an
// empty data folder, to the built-in version's manifest.
TEST(CrashChild, FirstStartUntilKilled) {
  if (!std::getenv("TN_ASSETS_CRASH_CHILD")) GTEST_SKIP() << "only runs as the crash test's child";
  auto engine = NewEngine(Env("TN_DATA"), Env("TN_BUILTIN"));
  auto package = InitHost(*engine, Env("TN_BASE"), Env("TN_PEM"));
  auto update = package->UpdatePackageManifestAsync(Env("TN_VERSION"), 60);
  PumpUntil([&] { return update->isDone(); }, [&] { engine->RunFrame(); });
  ASSERT_TRUE(update->succeeded()) << update->error();
}

TEST(CrashTest, AKilledFirstStartLeavesNoPartialCopyAndTheNextStartCompletes) {
  PackageFixture fixture;
  fixture.Build("1.0", ContentSpec{3, 1000, ""});
  const fs::path builtin = fixture.LayOut("1.0");
  // Nothing answers: the built-in version comes from the copies and the built-in files.
  FaultServer server(fixture.packageFolder());
  server.SetFault("main", Fault::ServerError);
  server.SetFault("fb", Fault::ServerError);
  const fs::path pemFile = fixture.temp.path() / "public.pem";
  WriteText(pemFile, fixture.publicPem);
  const std::string base = server.base("x").substr(0, server.base("x").size() - 2);
  const fs::path builtinPackage = builtin / "DefaultPackage";
  const std::vector<std::string> copied = {ManifestFileName("DefaultPackage", "1.0"),
                                           SignatureFileName("DefaultPackage", "1.0")};
  auto childEnv = [&](const fs::path& data) {
    return CrashChildEnv(data, builtin, base, pemFile, "1.0");
  };
  const std::vector<std::string> childArgs = CrashChildArgs("FirstStartUntilKilled");
  double fullSeconds = 0;
  ASSERT_NO_FATAL_FAILURE(
      TimeAWholeRun(childArgs, childEnv(fixture.temp.path() / "data_full"), &fullSeconds));
  std::mt19937 rng(20261230);
  // Most of a child's time is its process start: the kills cluster towards the end.
  std::uniform_real_distribution<double> killAt(0.5 * fullSeconds, 1.02 * fullSeconds);
  int sawCopies = 0;
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const fs::path data = fixture.temp.path() / ("first" + std::to_string(round));
    ASSERT_NO_FATAL_FAILURE(KillAfter(childArgs, childEnv(data), killAt(rng)));

    // A copy under its own name is whole: its bytes were durable before its rename.
    const fs::path manifests = data / "tn_assets/DefaultPackage/manifests";
    bool any = false;
    for (const std::string& file : copied) {
      if (!fs::exists(manifests / file)) continue;
      any = true;
      EXPECT_EQ(ReadText(manifests / file), ReadText(builtinPackage / file)) << file;
    }
    sawCopies += any;

    // The next start copies what is missing and takes the built-in version offline.
    {
      auto engine = NewEngine(data, builtin);
      auto package = InitHost(*engine, base, fixture.publicPem);
      auto update = package->UpdatePackageManifestAsync("1.0", 60);
      PumpUntil([&] { return update->isDone(); }, [&] { engine->RunFrame(); });
      ASSERT_TRUE(update->succeeded()) << update->error();
    }
    for (const std::string& file : copied)
      EXPECT_EQ(ReadText(manifests / file), ReadText(builtinPackage / file)) << file;
    EXPECT_EQ(ReadText(data / "tn_assets/DefaultPackage/install.stamp"),
              InstallStamp("1.0", ReadText(builtinPackage / "DefaultPackage_1.0.manifest.sig")));
    for (const auto& entry : fs::recursive_directory_iterator(data))
      EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
  }
  // Some kills fell after the copies were made.
  EXPECT_GT(sawCopies, 0);
}

TEST(CrashTest, AKilledUpdateLeavesOneCompleteVersionAndNoBadFile) {
  PackageFixture fixture;
  fixture.Build("1.0", ContentSpec{3, 1000, ""});
  const fs::path builtin = fixture.LayOut("1.0");
  const PackageManifest v2 = fixture.Build("2.0", ContentSpec{30, 48 * 1024, "new"});
  FaultServer server(fixture.packageFolder());
  server.SetSlowDelay(std::chrono::milliseconds(15));
  server.SetFault("main", Fault::Slow);
  const fs::path pemFile = fixture.temp.path() / "public.pem";
  WriteText(pemFile, fixture.publicPem);
  const std::string base = server.base("x").substr(0, server.base("x").size() - 2);

  auto childEnv = [&](const fs::path& data) {
    return CrashChildEnv(data, builtin, base, pemFile, "2.0");
  };
  const std::vector<std::string> childArgs = CrashChildArgs("UpdateUntilKilled");
  double fullSeconds = 0;
  ASSERT_NO_FATAL_FAILURE(
      TimeAWholeRun(childArgs, childEnv(fixture.temp.path() / "data_full"), &fullSeconds));
  std::mt19937 rng(20261223);
  // Log-uniform, so the short start (before the new manifest is committed) gets its share.
  std::uniform_real_distribution<double> logKill(std::log(0.002), std::log(0.98 * fullSeconds));
  auto killAt = [&](std::mt19937& r) { return std::exp(logKill(r)); };
  int sawNew = 0;
  int sawOld = 0;
  for (int round = 0; round < 16; ++round) {
    const fs::path data = fixture.temp.path() / ("data" + std::to_string(round));
    {
      // The app ran 1.0 before.
      auto engine = NewEngine(data, builtin);
      auto package = InitHost(*engine, base, fixture.publicPem);
      auto update = package->UpdatePackageManifestAsync("1.0", 60);
      PumpUntil([&] { return update->isDone(); }, [&] { engine->RunFrame(); });
      ASSERT_TRUE(update->succeeded()) << update->error();
    }
    ASSERT_NO_FATAL_FAILURE(KillAfter(childArgs, childEnv(data), killAt(rng)));

    const fs::path state = data / "tn_assets/DefaultPackage";
    const std::string active = std::string(TrimText(ReadText(state / "manifests/active")));
    ASSERT_TRUE(active == "1.0" || active == "2.0") << active;
    (active == "2.0" ? sawNew : sawOld)++;

    auto engine = NewEngine(data, builtin);
    auto package = InitHost(*engine, base, fixture.publicPem);
    // The active version is complete locally: its manifest needs no network.
    server.SetFault("main", Fault::ServerError);
    server.SetFault("fb", Fault::ServerError);
    auto update = package->UpdatePackageManifestAsync(active, 60);
    PumpUntil([&] { return update->isDone(); }, [&] { engine->RunFrame(); });
    ASSERT_TRUE(update->succeeded()) << "round " << round << ": " << update->error();
    // Every bundle the cache kept hashes to its name.
    for (const auto& entry : fs::recursive_directory_iterator(state)) {
      const std::string name = entry.path().filename().string();
      if (IsBundleFileName(name)) {
        EXPECT_EQ(Sha256File(entry.path(), *engine::PosixFileSystem::Instance()) + ".bundle", name)
            << "round " << round;
      }
    }
    // And everything loads (what is missing is fetched again).
    server.SetFault("main", Fault::None);
    server.SetFault("fb", Fault::None);
    std::vector<AssetHandle> handles;
    for (const ManifestAsset& a : package->activeManifest()->assets) {
      if (a.kind != AssetKind::Scene) handles.push_back(package->LoadAssetAsync(a.location));
    }
    ASSERT_TRUE(PumpUntil(
        [&] {
          return std::all_of(handles.begin(), handles.end(),
                             [](const AssetHandle& h) { return h.isDone(); });
        },
        [&] { engine->RunFrame(); }));
    for (const AssetHandle& h : handles)
      EXPECT_EQ(h.status(), OperationStatus::Succeeded) << h.lastError();
    // Once the package is shut down no temporary file is left, the killed run's included.
    engine.reset();
    for (const auto& entry : fs::recursive_directory_iterator(state)) {
      EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
    }
    server.SetFault("main", Fault::Slow);
  }
  // The kill points covered both sides of the commit.
  EXPECT_GT(sawOld, 0);
  EXPECT_GT(sawNew, 0);
  EXPECT_EQ(v2.bundles.size(), 31u + 2u);
}

}  // namespace
}  // namespace tn::assets
