// Integration: a package built with the builder, served by nginx on loopback, downloaded
// and loaded in host play mode.

#include <gtest/gtest.h>

#include "engine/engine.h"
#include "fault_server.h"
#include "process_support.h"

namespace tn::assets {
namespace {

using namespace tn::assets::testing;

TEST(NginxIntegrationTest, DownloadsAndLoadsABuiltPackage) {
  if (!fs::exists(TN_NGINX)) GTEST_SKIP() << "nginx is not installed (scripts/setup installs it)";
  PackageFixture fixture;
  const PackageManifest manifest = fixture.Build("7.1", ContentSpec{40, 100 * 1024, "n"});
  NginxServer nginx(fixture.root, fixture.temp.path() / "nginx");
  ASSERT_TRUE(nginx.running());

  engine::EngineOptions options;
  options.clock = std::make_shared<engine::SteadyClock>();
  options.dataDir = fixture.temp.path() / "data";
  options.builtinDir = fixture.temp.path() / "no-builtin";
  engine::Engine engine(std::move(options));
  engine.Boot([](engine::Engine&, engine::Scene&) {});
  AssetLibrary::Initialize();
  auto frames = [&](const std::function<bool()>& done) { return PumpUntil(done, [&] { engine.RunFrame(); }); };

  auto package = AssetLibrary::CreatePackage("DefaultPackage");
  const std::string base = nginx.base() + "/DefaultPackage";
  auto cache = FileSystemParameters::CreateDefaultCacheFileSystemParameters(
      std::make_shared<TestRemoteServices>(base, base));
  auto init = package->InitializeAsync(InitializeParameters::HostPlayMode(
      FileSystemParameters::CreateDefaultBuildinFileSystemParameters(), cache, fixture.publicPem));
  ASSERT_TRUE(frames([&] { return init->isDone(); }));
  ASSERT_TRUE(init->succeeded()) << init->error();

  auto version = package->RequestPackageVersionAsync(true, 60);
  ASSERT_TRUE(frames([&] { return version->isDone(); }));
  ASSERT_EQ(version->packageVersion(), "7.1") << version->error();
  auto update = package->UpdatePackageManifestAsync("7.1", 5);
  ASSERT_TRUE(frames([&] { return update->isDone(); }));
  ASSERT_TRUE(update->succeeded()) << update->error();

  auto download = package->DownloadAllAsync(8);
  ASSERT_TRUE(frames([&] { return download->isDone(); }));
  ASSERT_TRUE(download->succeeded()) << download->error();
  EXPECT_EQ(download->currentDownloadCount, static_cast<int>(manifest.bundles.size()));

  std::vector<AssetHandle> handles;
  for (const ManifestAsset& a : manifest.assets) {
    if (a.kind != AssetKind::Scene) handles.push_back(package->LoadAssetAsync(a.location));
  }
  ASSERT_TRUE(frames([&] {
    return std::all_of(handles.begin(), handles.end(), [](const AssetHandle& h) { return h.isDone(); });
  }));
  for (const AssetHandle& h : handles) EXPECT_EQ(h.status(), OperationStatus::Succeeded) << h.lastError();

  // A missing file is a clear 404 with its address.
  auto missing = package->UpdatePackageManifestAsync("7.2", 5);
  ASSERT_TRUE(frames([&] { return missing->isDone(); }));
  EXPECT_NE(missing->error().find(base + "/DefaultPackage_7.2.manifest: HTTP 404"), std::string::npos)
      << missing->error();
}

}  // namespace
}  // namespace tn::assets
