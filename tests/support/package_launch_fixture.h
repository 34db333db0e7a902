#pragma once
// An engine over a folder of built package versions, started the way a launch of the app
// starts it, with a real HTTP server over those versions for the packages that download.
//
//   class UpdateTest : public tn::test::PackageLaunchFixture {
//     void SetUp() override {
//       m_Fixture.Build("1.0");
//       m_Builtin = m_Fixture.LayOut("1.0");
//       m_Fixture.Build("2.0", ContentSpec{2, 4096, "v2"});
//       StartServer();
//       StartEngine();
//     }
//   };
//   TEST_F(UpdateTest, X) {
//     using namespace FileSystemParametersDefine;
//     auto package = AssetLibrary::CreatePackage("DefaultPackage");
//     auto init = InitHostMode(*package, {.builtin = {{COPY_BUILDIN_PACKAGE_MANIFEST, true}}});
//     ASSERT_TRUE(init->succeeded()) << init->error();
//   }
//
// A test whose launches run on another disk (tests/support/memory_file_system.h) sets
// m_FileSystem, and m_DataDir where it wants, before its first StartEngine.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "assets/asset_library.h"
#include "assets/parameters.h"
#include "assets/resource_package.h"
#include "engine/clock.h"
#include "engine/file_system.h"
#include "tests/assets/fault_server.h"
#include "tests/assets/test_support.h"
#include "tests/support/engine_fixture.h"

namespace tn::test {

// What a host-play-mode initialization adds to the default parameters.
struct HostModeOptions {
  using Parameters = std::vector<std::pair<std::string, FileSystemParameters::Value>>;
  Parameters builtin = {};
  Parameters cache = {};
  std::string keys =
      {};  // the package's trusted keys (PEM text or a key file); empty: the fixture's
};

class PackageLaunchFixture : public EngineFixture {
 protected:
  PackageLaunchFixture() : EngineFixture(NoEngineYet{}) {}
  // The engine ends before the server, so no worker still waits on it.
  void TearDown() override {
    EndEngine();
    m_Server.reset();
  }

  // A new launch (of an app build with appResourceVersion) on a new clock, with the data
  // folder, the built-in copy (m_Builtin, when a test laid one out) and m_FileSystem, an
  // empty first scene and the asset library initialized; the launch before ends first.
  void StartEngine(std::string appResourceVersion = {}) {
    EndEngine();
    clock = std::make_shared<engine::ManualClock>();
    EngineFixtureOptions options;
    options.dataDir = m_DataDir;
    options.builtinDir = m_Builtin;
    options.fileSystem = m_FileSystem;
    EngineFixture::StartEngine(std::move(options), [](engine::Engine&, engine::Scene&) {});
    AssetLibraryContext context =
        AssetLibraryContext::ForEngine(*engine, std::move(appResourceVersion));
    context.newestManifestFormat = m_NewestManifestFormat;
    AssetLibrary::Initialize(std::move(context));
  }

  // Serves the built versions (m_Fixture's package folder).
  void StartServer() { m_Server = std::make_unique<FaultServer>(m_Fixture.packageFolder()); }

  // Host play mode: the built-in files and a cache that downloads from m_Server's route
  // "main", with "fb" as its fallback.
  InitializeParameters HostMode(const HostModeOptions& options = {}) const {
    auto builtin = FileSystemParameters::CreateDefaultBuildinFileSystemParameters();
    for (const auto& [name, value] : options.builtin) builtin.AddParameter(name, value);
    auto cache = FileSystemParameters::CreateDefaultCacheFileSystemParameters(
        std::make_shared<TestRemoteServices>(m_Server->base("main"), m_Server->base("fb")));
    for (const auto& [name, value] : options.cache) cache.AddParameter(name, value);
    return InitializeParameters::HostPlayMode(
        std::move(builtin), std::move(cache),
        options.keys.empty() ? m_Fixture.publicPem : options.keys);
  }
  // The package's initialization in host play mode, waited for over frames; the test
  // checks how it ended.
  std::shared_ptr<InitializationOperation> InitHostMode(ResourcePackage& package,
                                                        const HostModeOptions& options = {}) {
    return Wait(package.InitializeAsync(HostMode(options)));
  }

  // Frames until done() (workers and the network are real: see PumpUntil).
  bool Frames(const std::function<bool()>& done) {
    return PumpUntil(done, [this] { engine->RunFrame(); });
  }
  // The operation, once frames have run it to its end.
  template <typename Op>
  std::shared_ptr<Op> Wait(std::shared_ptr<Op> op) {
    EXPECT_TRUE(Frames([&] { return op->isDone(); })) << "the operation did not end";
    return op;
  }

  PackageFixture m_Fixture;
  fs::path m_Builtin;
  fs::path m_DataDir = m_Fixture.temp.path() / "data";
  // The launches' file system (default: the operating system's).
  std::shared_ptr<engine::FileSystem> m_FileSystem;
  // What the next StartEngine's module reads (lower: a module from before a format).
  uint64_t m_NewestManifestFormat = kNewestManifestFormat;
  std::unique_ptr<FaultServer> m_Server;
};

}  // namespace tn::test
