// The library runs on what its context gives it and nothing else: no engine, its files
// only in memory, scenes created by the loader it was handed.

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "assets/asset_error.h"
#include "engine/engine.h"
#include "tests/assets/test_support.h"
#include "tests/support/memory_file_system.h"

namespace tn::assets {
namespace {

using namespace tn::test;

class RecordingScenes final : public SceneLoader {
 public:
  engine::Scene& LoadScene(const engine::SceneData& data, engine::LoadSceneMode) override {
    m_Loaded.push_back(
        std::make_unique<engine::Scene>(static_cast<int>(m_Loaded.size()) + 1, data.name));
    objects = data.objects.size();
    return *m_Loaded.back();
  }
  bool SetActiveScene(engine::Scene& scene) override {
    active = scene.name();
    return true;
  }
  std::vector<std::unique_ptr<engine::Scene>> m_Loaded;
  size_t objects = 0;
  std::string active;
};

class LibraryContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(engine::Engine::Current(), nullptr);
    m_Fixture.Build("1.0");
    const fs::path builtin = m_Fixture.LayOut("1.0");
    m_Files->ImportTree(builtin);
    // What the package reads can only come from the memory copy now.
    fs::remove_all(builtin);
    m_Context =
        AssetLibraryContext::WithoutEngine(std::make_shared<engine::ManualClock>(), m_Files);
    m_Context.builtinDir = builtin;
    m_Context.appResourceVersion = "1.44.0";
  }
  void TearDown() override { AssetLibrary::Destroy(); }

  // Offline, no folder in the parameters: the package's comes from the context.
  std::shared_ptr<ResourcePackage> OpenPackage(int verifyConcurrency = 0) {
    AssetLibrary::Initialize(m_Context);
    auto package = AssetLibrary::CreatePackage("DefaultPackage");
    FileSystemParameters builtin = FileSystemParameters::CreateDefaultBuildinFileSystemParameters();
    if (verifyConcurrency > 0)
      builtin.AddParameter(FileSystemParametersDefine::FILE_VERIFY_MAX_CONCURRENCY,
                           verifyConcurrency);
    auto init = package->InitializeAsync(
        InitializeParameters::OfflinePlayMode(std::move(builtin), m_Fixture.publicPem));
    EXPECT_TRUE(PumpOp(init)) << "initialization never finished";
    EXPECT_TRUE(init->succeeded()) << init->error();
    auto version = package->RequestPackageVersionAsync(false, 60);
    EXPECT_TRUE(PumpOp(version));
    auto manifest = package->UpdatePackageManifestAsync(version->packageVersion(), 60);
    EXPECT_TRUE(PumpOp(manifest));
    EXPECT_TRUE(manifest->succeeded()) << manifest->error();
    return package;
  }

  PackageFixture m_Fixture;
  std::shared_ptr<test::MemoryFileSystem> m_Files = std::make_shared<test::MemoryFileSystem>();
  AssetLibraryContext m_Context;
};

TEST_F(LibraryContextTest, AContextWithoutAClockOrAFileSystemIsRefused) {
  AssetLibraryContext noClock = m_Context;
  noClock.clock.reset();
  AssetLibraryContext noFiles = m_Context;
  noFiles.files.reset();
  for (const AssetLibraryContext* context : {&noClock, &noFiles}) {
    EXPECT_THROW(AssetLibrary::Initialize(*context), AssetError);
    EXPECT_FALSE(AssetLibrary::initialized());
    EXPECT_THROW(AssetLibrary::context(), AssetError);
  }
  AssetLibrary::Initialize(m_Context);
  EXPECT_EQ(AssetLibrary::context().appResourceVersion, "1.44.0");
}

TEST_F(LibraryContextTest, PackagesReadTheContextsFilesAndLoadScenesThroughItsLoader) {
  auto scenes = std::make_shared<RecordingScenes>();
  m_Context.scenes = scenes;
  auto package = OpenPackage();
  EXPECT_EQ(package->context().appResourceVersion, "1.44.0");

  AssetHandle code = package->LoadAssetAsync("HotUpdate.dll");
  ASSERT_TRUE(PumpUntil([&] { return code.isDone(); }));
  EXPECT_EQ(code.status(), OperationStatus::Succeeded) << code.lastError();

  SceneHandle scene = package->LoadSceneAsync("HomePage");
  ASSERT_TRUE(PumpUntil([&] { return scene.isDone(); }));
  ASSERT_EQ(scene.status(), OperationStatus::Succeeded) << scene.lastError();
  ASSERT_NE(scene.sceneObject(), nullptr);
  EXPECT_EQ(scene.sceneObject()->name(), "HomePage");
  EXPECT_EQ(scenes->objects, 2u);
  EXPECT_TRUE(scene.ActivateScene());
  EXPECT_EQ(scenes->active, "HomePage");
}

TEST_F(LibraryContextTest, WithoutASceneLoaderASceneLoadFailsAndOtherLoadsWork) {
  auto package = OpenPackage();
  SceneHandle scene = package->LoadSceneAsync("HomePage");
  ASSERT_TRUE(PumpUntil([&] { return scene.isDone(); }));
  EXPECT_EQ(scene.status(), OperationStatus::Failed);
  EXPECT_EQ(scene.lastError(), "cannot load scene \"HomePage\": no engine is running");
  EXPECT_FALSE(scene.ActivateScene());

  AssetHandle code = package->LoadAssetAsync("HotUpdate.dll");
  ASSERT_TRUE(PumpUntil([&] { return code.isDone(); }));
  EXPECT_EQ(code.status(), OperationStatus::Succeeded) << code.lastError();
}

// The process's threads by their kernel ids.
std::set<std::string> LiveThreads() {
  std::set<std::string> ids;
  for (const auto& entry : fs::directory_iterator("/proc/self/task"))
    ids.insert(entry.path().filename().string());
  return ids;
}

// The module's file work runs on the threads its context hands the library, started once:
// three rounds of a package's initialization (its files verified on two lanes) and loads,
// the package destroyed and made again between them as the offline switch does, leave the
// same threads alive, as many as the verification's lanes and no more.
TEST_F(LibraryContextTest, EveryLaunchStepWorksOnTheModulesThreadsStartedOnce) {
  m_Context.workers = std::make_shared<WorkerPool>(2);
  std::set<std::string> afterFirst;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    auto package = OpenPackage(2);
    EXPECT_GT(package->builtinVerificationStats().hashed, 1u);
    AssetHandle code = package->LoadAssetAsync("HotUpdate.dll");
    SceneHandle scene = package->LoadSceneAsync("HomePage");
    ASSERT_TRUE(PumpUntil([&] { return code.isDone() && scene.isDone(); }));
    EXPECT_EQ(code.status(), OperationStatus::Succeeded) << code.lastError();
    code.Release();
    package->DestroyAsync();
    EXPECT_TRUE(AssetLibrary::RemovePackage("DefaultPackage"));
    package.reset();
    EXPECT_EQ(m_Context.workers->threadsStarted(), 2u);
    if (round == 0) {
      afterFirst = LiveThreads();
    } else {
      EXPECT_EQ(LiveThreads(), afterFirst);
    }
  }
}

// The library's update walks the packages as they are now: one removed is no longer
// updated, and one made the default again is, though the update had walked it before.
TEST_F(LibraryContextTest, TheUpdateFollowsRemovedAndDefaultPackages) {
  auto package = OpenPackage();
  ASSERT_TRUE(AssetLibrary::RemovePackage("DefaultPackage"));
  AssetHandle code = package->LoadAssetAsync("HotUpdate.dll");
  for (int i = 0; i < 50; ++i) AssetLibrary::Update();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  for (int i = 0; i < 50; ++i) AssetLibrary::Update();
  EXPECT_FALSE(code.isDone()) << "a removed package was updated";

  AssetLibrary::SetDefaultPackage(package);
  ASSERT_TRUE(PumpUntil([&] { return code.isDone(); }));
  EXPECT_EQ(code.status(), OperationStatus::Succeeded) << code.lastError();
}

}  // namespace
}  // namespace tn::assets
