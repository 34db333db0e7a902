// Host play mode on a disk that fails: the package's cache lives on the in-memory file
// system, which fills up or fails renames on cue, while the server is real. Whatever
// fails, the running version keeps loading, the previous manifests and bundles stay as
// they were, and the same update goes through once the disk is well again.

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <string>

#include "assets/crypto.h"
#include "assets/names.h"
#include "engine/engine.h"
#include "fault_server.h"
#include "test_support.h"
#include "tests/support/memory_file_system.h"

namespace tn::assets {
namespace {

using namespace tn::assets::testing;

class DiskFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_Fixture.Build("1.0", ContentSpec{4, 4096, ""});
    const fs::path builtin = m_Fixture.LayOut("1.0");
    m_Fixture.Build("2.0", ContentSpec{6, 64 * 1024, "v2"});
    // The app's built-in files are on the memory disk only, so every read shows it is used.
    m_Files->ImportTree(builtin);
    fs::remove_all(builtin);
    m_BuiltinDir = builtin;
    m_Server = std::make_unique<FaultServer>(m_Fixture.packageFolder());
    engine::EngineOptions options;
    options.clock = std::make_shared<engine::ManualClock>();
    options.dataDir = DataDir();
    options.builtinDir = m_BuiltinDir;
    options.fileSystem = m_Files;
    m_Engine = std::make_unique<engine::Engine>(std::move(options));
    m_Engine->Boot([](engine::Engine&, engine::Scene&) {});
    AssetLibrary::Initialize();  // takes the engine's file system
  }
  void TearDown() override {
    m_Engine.reset();
    m_Server.reset();
    // Nothing of the package reached the real disk.
    EXPECT_FALSE(fs::exists(DataDir()));
  }

  fs::path DataDir() const { return m_Fixture.temp.path() / "memory-data"; }
  fs::path StateRoot() const { return DataDir() / "tn_assets/DefaultPackage"; }

  bool Frames(const std::function<bool()>& done) {
    return PumpUntil(done, [this] { m_Engine->RunFrame(); });
  }
  template <typename Op>
  std::shared_ptr<Op> Wait(std::shared_ptr<Op> op) {
    EXPECT_TRUE(Frames([&] { return op->isDone(); }));
    return op;
  }
  OperationStatus Load(const std::string& location) {
    AssetHandle h = m_Package->LoadAssetAsync(location);
    EXPECT_TRUE(Frames([&] { return h.isDone(); }));
    return h.status();
  }

  // Initialized in host mode and running the built-in version 1.0.
  void RunVersion1() {
    m_Package = AssetLibrary::CreatePackage("DefaultPackage");
    auto builtin = FileSystemParameters::CreateDefaultBuildinFileSystemParameters();
    builtin.AddParameter(FileSystemParametersDefine::COPY_BUILDIN_PACKAGE_MANIFEST, true);
    auto cache = FileSystemParameters::CreateDefaultCacheFileSystemParameters(
        std::make_shared<TestRemoteServices>(m_Server->base("main"), m_Server->base("fb")));
    auto init = Wait(m_Package->InitializeAsync(
        InitializeParameters::HostPlayMode(builtin, cache, m_Fixture.publicPem)));
    ASSERT_TRUE(init->succeeded()) << init->error();
    ASSERT_TRUE(Wait(m_Package->UpdatePackageManifestAsync("1.0", 5))->succeeded());
    ASSERT_EQ(Load("Blob1"), OperationStatus::Succeeded);
  }

  // The manifests folder and every cached bundle, with their bytes.
  std::map<fs::path, std::string> Kept() const {
    std::map<fs::path, std::string> kept;
    for (const fs::path& file : m_Files->Files()) {
      const std::string folder = file.parent_path().filename().string();
      if (folder == "manifests" || folder == "bundles") kept[file] = *m_Files->Contents(file);
    }
    return kept;
  }

  // What must hold after any failed update: the running version still loads, the files
  // of before are there byte for byte, and nothing half written is left under any name.
  void ExpectNothingLost(const std::map<fs::path, std::string>& before) {
    EXPECT_EQ(m_Package->activeVersion(), "1.0");
    EXPECT_EQ(Load("Blob2"), OperationStatus::Succeeded);
    EXPECT_EQ(m_Files->Contents(StateRoot() / "manifests/active"), "1.0");
    const auto after = Kept();
    for (const auto& [file, bytes] : before) {
      const auto it = after.find(file);
      ASSERT_NE(it, after.end()) << file << " was lost";
      EXPECT_EQ(it->second, bytes) << file << " changed";
    }
    for (const auto& [file, bytes] : after) {
      const std::string name = file.filename().string();
      EXPECT_EQ(name.find("_2.0.manifest"), std::string::npos) << file;
      EXPECT_FALSE(name.ends_with(".tmp") || name.ends_with(".part")) << file;
      if (IsBundleFileName(name)) {
        EXPECT_EQ(Sha256Hex(bytes) + ".bundle", name);
      }
    }
  }

  // With the disk well again, version 2.0 is readied and then run.
  void ExpectVersion2Succeeds() {
    m_Files->ClearFaults();
    m_Files->ShortWrites(4000);  // a slow disk that takes a little at a time is no fault
    auto prepare = Wait(m_Package->PrepareVersionAsync("2.0", 5));
    EXPECT_TRUE(prepare->succeeded()) << prepare->error();
    auto update = Wait(m_Package->UpdatePackageManifestAsync("2.0", 5));
    ASSERT_TRUE(update->succeeded()) << update->error();
    EXPECT_EQ(Load("Blob5"), OperationStatus::Succeeded);
    EXPECT_EQ(m_Files->Contents(StateRoot() / "manifests/active"), "2.0");
  }

  PackageFixture m_Fixture;
  fs::path m_BuiltinDir;
  std::shared_ptr<test::MemoryFileSystem> m_Files = std::make_shared<test::MemoryFileSystem>();
  std::unique_ptr<FaultServer> m_Server;
  std::unique_ptr<engine::Engine> m_Engine;
  std::shared_ptr<ResourcePackage> m_Package;
};

TEST_F(DiskFaultTest, AFullDiskFailsTheManifestUpdateWithTheSystemsReason) {
  RunVersion1();
  const auto before = Kept();
  m_Files->FillDiskAfter(16);
  auto update = Wait(m_Package->UpdatePackageManifestAsync("2.0", 5));
  ASSERT_EQ(update->status(), OperationStatus::Failed);
  EXPECT_EQ(update->error(),
            "update package manifest to 2.0 failed: cannot write " +
                (StateRoot() / "manifests/DefaultPackage_2.0.manifest.sig").string() +
                ": No space left on device");
  ExpectNothingLost(before);
  ExpectVersion2Succeeds();
}

TEST_F(DiskFaultTest, AFullDiskFailsABundleDownloadAndRemovesItsPart) {
  RunVersion1();
  const auto before = Kept();
  m_Files->FillDiskAfter(100 * 1024);  // one 64 KiB bundle fits, the next does not
  auto prepare = Wait(m_Package->PrepareVersionAsync("2.0", 5));
  ASSERT_EQ(prepare->status(), OperationStatus::Failed);
  EXPECT_NE(prepare->error().find(".bundle.part: No space left on device"), std::string::npos)
      << prepare->error();
  EXPECT_GT(m_Files->faultsHit(), 0);
  ExpectNothingLost(before);
  ExpectVersion2Succeeds();
}

TEST_F(DiskFaultTest, AFailedRenameOfTheManifestTakesItsSignatureAlong) {
  RunVersion1();
  const auto before = Kept();
  // The signature goes in first and renames fine; the manifest's rename then fails.
  m_Files->FailRenames(EXDEV, ".manifest");
  auto update = Wait(m_Package->UpdatePackageManifestAsync("2.0", 5));
  ASSERT_EQ(update->status(), OperationStatus::Failed);
  EXPECT_EQ(update->error(), "update package manifest to 2.0 failed: cannot rename to " +
                                 (StateRoot() / "manifests/DefaultPackage_2.0.manifest").string() +
                                 ": Invalid cross-device link");
  ExpectNothingLost(before);
  ExpectVersion2Succeeds();
}

TEST_F(DiskFaultTest, AFailedRenameOfADownloadedBundleLeavesNoPart) {
  RunVersion1();
  const auto before = Kept();
  m_Files->FailRenames(EIO, ".bundle");
  auto prepare = Wait(m_Package->PrepareVersionAsync("2.0", 5));
  ASSERT_EQ(prepare->status(), OperationStatus::Failed);
  EXPECT_NE(prepare->error().find(".bundle: Input/output error"), std::string::npos)
      << prepare->error();
  EXPECT_NE(prepare->error().find("cannot rename to " + (StateRoot() / "bundles").string()),
            std::string::npos)
      << prepare->error();
  ExpectNothingLost(before);
  ExpectVersion2Succeeds();
}

}  // namespace
}  // namespace tn::assets
