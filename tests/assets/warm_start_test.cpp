// A warm start of a package too large to read in a frame: its records, listings, manifest
// read, signature check and parse all run on the package's workers, and the main thread,
// which polls once a frame, touches no bundle, record or manifest file.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "assets/asset_library.h"
#include "assets/limits.h"
#include "assets/names.h"
#include "tests/assets/fault_server.h"
#include "tests/assets/test_support.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/memory_file_system.h"
#include "tests/support/watched_file_system.h"

namespace tn::assets {
namespace {

using namespace tn::test;

class WarmStartTest : public tn::test::EngineFixture {
 protected:
  WarmStartTest() : EngineFixture(NoEngineYet{}) {}
  void SetUp() override {
    // Enough bundles for a manifest the package reads on a worker.
    m_Manifest = m_Fixture.Build("1.0", ContentSpec{300, 64, ""});
    const fs::path builtin = m_Fixture.LayOut("1.0");
    m_Memory->ImportTree(builtin);
    fs::remove_all(builtin);
    m_BuiltinDir = builtin;
  }
  void Launch(std::shared_ptr<engine::FileSystem> files) {
    EndEngine();
    tn::test::EngineFixtureOptions options;
    options.dataDir = m_Fixture.temp.path() / "memory-data";
    options.builtinDir = m_BuiltinDir;
    options.fileSystem = std::move(files);
    StartEngine(std::move(options));
    AssetLibrary::Initialize(AssetLibraryContext::ForEngine(*engine));
  }
  bool Frames(const std::function<bool()>& done) {
    return PumpUntil(done, [this] { engine->RunFrame(); });
  }
  // Host play mode as a launch starts it, the built-in manifests copied into the cache.
  std::shared_ptr<ResourcePackage> Initialized(const std::string& expectedVersion = "") {
    auto package = AssetLibrary::CreatePackage("DefaultPackage");
    auto builtin = FileSystemParameters::CreateDefaultBuildinFileSystemParameters();
    builtin.AddParameter(FileSystemParametersDefine::COPY_BUILDIN_PACKAGE_MANIFEST, true);
    auto cache = FileSystemParameters::CreateDefaultCacheFileSystemParameters(
        std::make_shared<TestRemoteServices>("http://127.0.0.1:1", "http://127.0.0.1:1"));
    auto parameters = InitializeParameters::HostPlayMode(builtin, cache, m_Fixture.publicPem);
    parameters.expectedManifestVersion = expectedVersion;
    auto init = package->InitializeAsync(parameters);
    EXPECT_TRUE(Frames([&] { return init->isDone(); }));
    EXPECT_TRUE(init->succeeded()) << init->error();
    return package;
  }

  PackageFixture m_Fixture;
  PackageManifest m_Manifest;
  std::shared_ptr<MemoryFileSystem> m_Memory = std::make_shared<MemoryFileSystem>();
  fs::path m_BuiltinDir;
};

// Per-file work on the main thread: anything on a bundle or a record, a listing of a
// folder of bundles, a read of a manifest or its signature.
std::vector<std::string> PerFileCalls(const std::vector<std::string>& calls,
                                      const fs::path& builtinRoot) {
  std::vector<std::string> found;
  for (const std::string& call : calls) {
    const bool bundle = call.ends_with(".bundle") || call.find(".bundle.") != std::string::npos;
    const bool record = call.ends_with("verified.json");
    const bool listing = call.starts_with("list ") &&
                         (call.ends_with("/bundles") || call == "list " + builtinRoot.string());
    const bool manifestRead =
        call.starts_with("read ") && (call.ends_with(".manifest") || call.ends_with(".sig"));
    if (bundle || record || listing || manifestRead) found.push_back(call);
  }
  return found;
}

TEST_F(WarmStartTest, TheMainThreadTouchesNoFileOfThePackageWhileItsWorkersRead) {
  ASSERT_GT(
      m_Memory
          ->Contents(m_BuiltinDir / "DefaultPackage" / ManifestFileName("DefaultPackage", "1.0"))
          ->size(),
      kInlineManifestBytes);
  // The first launch hashes the built-in files and records them.
  Launch(m_Memory);
  {
    auto package = Initialized();
    auto update = package->UpdatePackageManifestAsync("1.0", 5);
    ASSERT_TRUE(Frames([&] { return update->isDone(); }));
    ASSERT_TRUE(update->succeeded()) << update->error();
  }

  auto watched = std::make_shared<WatchedFileSystem>(m_Memory, std::this_thread::get_id());
  Launch(watched);
  auto package = Initialized();
  EXPECT_EQ(package->builtinVerificationStats().hashed, 0u);
  EXPECT_EQ(package->builtinVerificationStats().trusted, m_Manifest.bundles.size());

  // The manifest's read is held on its worker: frames go on, the update waits.
  watched->HoldReadsOf(".manifest");
  auto update = package->UpdatePackageManifestAsync("1.0", 5);
  const bool held = watched->WaitForHeldRead();
  if (!held) watched->Release();
  ASSERT_TRUE(held) << "the manifest was not read on a worker";
  for (int i = 0; i < 3; ++i) engine->RunFrame();
  EXPECT_FALSE(update->isDone());
  EXPECT_EQ(package->activeVersion(), "");
  watched->Release();
  ASSERT_TRUE(Frames([&] { return update->isDone(); }));
  ASSERT_TRUE(update->succeeded()) << update->error();
  ASSERT_NE(package->activeManifest(), nullptr);
  EXPECT_EQ(package->activeManifest()->bundles.size(), m_Manifest.bundles.size());
  EXPECT_NE(package->activeManifest()->FindAsset(m_Manifest.assets.back().location), nullptr);

  std::string perFile;
  for (const std::string& call : PerFileCalls(watched->calls(), m_BuiltinDir / "DefaultPackage"))
    perFile += "\n  " + call;
  EXPECT_EQ(perFile, "") << "on the main thread";
  // A bundle still loads (read on a worker).
  AssetHandle handle = package->LoadAssetAsync(m_Manifest.assets.back().location);
  ASSERT_TRUE(Frames([&] { return handle.isDone(); }));
  EXPECT_EQ(handle.status(), OperationStatus::Succeeded) << handle.lastError();
}

// The manifest of the version the launch expects is read, checked and parsed beside the
// initialization: the update of that version ends in its call with no manifest read on the
// main thread, however large the manifest.
TEST_F(WarmStartTest, TheExpectedManifestIsReadBesideTheInitializationAndTheUpdateTakesIt) {
  auto watched = std::make_shared<WatchedFileSystem>(m_Memory, std::this_thread::get_id());
  Launch(watched);
  auto package = Initialized("1.0");
  auto update = package->UpdatePackageManifestAsync("1.0", 5);
  ASSERT_TRUE(update->isDone());
  ASSERT_TRUE(update->succeeded()) << update->error();
  EXPECT_EQ(package->activeManifest()->bundles.size(), m_Manifest.bundles.size());
  for (const std::string& call : watched->calls())
    EXPECT_FALSE(call.starts_with("read ") && call.ends_with(".manifest")) << call;
}

// A guess that misses changes nothing: an update of another version looks its own up, and
// one the initialization did not find is looked up again (it may have come since).
TEST_F(WarmStartTest, AnUpdateTheLookupAheadMissedLooksUpItself) {
  m_Fixture.Build("1.1", ContentSpec{300, 64, "newer"});
  const fs::path builtinPackage = m_BuiltinDir / "DefaultPackage";
  for (const auto& [expected, version] :
       std::vector<std::pair<std::string, std::string>>{{"9.9", "1.0"}, {"1.1", "1.1"}}) {
    SCOPED_TRACE("expected " + expected + ", updated to " + version);
    Launch(m_Memory);
    auto package = Initialized(expected);
    if (version == "1.1") {
      // The pair arrives after the initialization looked for it.
      for (const std::string& file : {ManifestFileName("DefaultPackage", "1.1"),
                                      SignatureFileName("DefaultPackage", "1.1")}) {
        m_Memory->AddFile(builtinPackage / file, ReadText(m_Fixture.packageFolder() / file));
      }
    }
    auto update = package->UpdatePackageManifestAsync(version, 5);
    ASSERT_TRUE(Frames([&] { return update->isDone(); }));
    ASSERT_TRUE(update->succeeded()) << update->error();
    EXPECT_EQ(package->activeVersion(), version);
  }
}

// The releases a rollback or a recall looks at: the manifests are read, checked and parsed
// on a worker while frames go on.
TEST_F(WarmStartTest, LocalReleasesAreReadOnAWorkerWhileFramesGoOn) {
  auto watched = std::make_shared<WatchedFileSystem>(m_Memory, std::this_thread::get_id());
  Launch(watched);
  auto package = Initialized();
  watched->HoldReadsOf(".manifest");
  auto read = package->LocalReleasesAsync({"1.0", "9.9"});
  const bool held = watched->WaitForHeldRead();
  if (!held) watched->Release();
  ASSERT_TRUE(held) << "the manifest was not read on a worker";
  for (int i = 0; i < 3; ++i) engine->RunFrame();
  EXPECT_FALSE(read->isDone());
  watched->Release();
  ASSERT_TRUE(Frames([&] { return read->isDone(); }));
  ASSERT_TRUE(read->succeeded()) << read->error();
  EXPECT_EQ(read->releases(),
            (LocalReleasesOperation::Releases{{"1.0", m_Manifest.release}, {"9.9", std::nullopt}}));
  std::string perFile;
  for (const std::string& call : PerFileCalls(watched->calls(), m_BuiltinDir / "DefaultPackage"))
    perFile += "\n  " + call;
  EXPECT_EQ(perFile, "") << "on the main thread";
}

}  // namespace
}  // namespace tn::assets
