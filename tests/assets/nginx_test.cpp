// Integration: a package built with the builder, served by nginx on loopback, downloaded
// and loaded in host play mode.

#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "engine/engine.h"
#include "tests/assets/fault_server.h"
#include "tests/assets/process_support.h"

namespace tn::assets {
namespace {

using namespace tn::test;

// Two tests build a package, serve it from a local nginx and take it through initialization,
// manifest update and download in host play mode. Each step returns an operation that only moves
// on while the test pumps, so every call is followed by a wait for isDone before its result is
// read. The first test pumps by running engine frames and goes on to load the downloaded assets.
// The second has no engine, uses TLS, and after stopping the server reads its access log to see
// which connections carried the bundles.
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
  AssetLibrary::Initialize(AssetLibraryContext::ForEngine(engine));
  // The library was initialized for this engine, so running engine frames is what moves its
  // operations on while the test waits.
  auto frames = [&](const std::function<bool()>& done) {
    return PumpUntil(done, [&] { engine.RunFrame(); });
  };

  auto package = AssetLibrary::CreatePackage("DefaultPackage");
  const std::string base = nginx.base() + "/DefaultPackage";
  // Both addresses name the same nginx folder, so whichever one is picked, an error carries the
  // same base, which the 404 check at the end relies on.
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
  // The test never creates the no-builtin folder and the data folder starts empty, so every bundle
  // of the manifest has to be downloaded and counted.
  EXPECT_EQ(download->currentDownloadCount, static_cast<int>(manifest.bundles.size()));

  std::vector<AssetHandle> handles;
  for (const ManifestAsset& a : manifest.assets) {
    // Scenes are left out because they load through LoadSceneAsync and a SceneHandle. The vector
    // keeps the other handles held until their status has been checked.
    if (a.kind != AssetKind::Scene) handles.push_back(package->LoadAssetAsync(a.location));
  }
  ASSERT_TRUE(frames([&] {
    return std::all_of(handles.begin(), handles.end(),
                       [](const AssetHandle& h) { return h.isDone(); });
  }));
  for (const AssetHandle& h : handles)
    EXPECT_EQ(h.status(), OperationStatus::Succeeded) << h.lastError();

  // A missing file is a clear 404 with its address.
  auto missing = package->UpdatePackageManifestAsync("7.2", 5);
  ASSERT_TRUE(frames([&] { return missing->isDone(); }));
  EXPECT_NE(missing->error().find(base + "/DefaultPackage_7.2.manifest: HTTP 404"),
            std::string::npos)
      << missing->error();
}

TEST(NginxIntegrationTest, ParallelBundleFetchesShareOneHttp2Connection) {
  if (!fs::exists(TN_NGINX)) GTEST_SKIP() << "nginx is not installed (scripts/setup installs it)";
  PackageFixture fixture;
  const PackageManifest manifest = fixture.Build("9", ContentSpec{24, 32 * 1024, "h2"});
  const fs::path tls = fixture.temp.path() / "tls";
  fs::create_directories(tls);
  // The certificate is self-signed. The client connects by IP address, so the address must be in
  // subjectAltName as an IP entry, and -nodes leaves the key without a passphrase nobody could
  // type. The paths are quoted for the shell.
  const std::string makeCert =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
      "-addext subjectAltName=IP:127.0.0.1 -keyout '" +
      (tls / "key.pem").string() + "' -out '" + (tls / "cert.pem").string() + "' 2>/dev/null";
  ASSERT_EQ(std::system(makeCert.c_str()), 0);
  const fs::path prefix = fixture.temp.path() / "nginx";
  // Held by pointer so that the server can be stopped before the test ends, while its log folder
  // still exists.
  auto nginx =
      std::make_unique<NginxServer>(fixture.root, prefix, tls / "cert.pem", tls / "key.pem");
  ASSERT_TRUE(nginx->running());

  // No engine: the test updates the library itself.
  AssetLibrary::Initialize(AssetLibraryContext::WithoutEngine(
      std::make_shared<engine::SteadyClock>(), engine::PosixFileSystem::Instance()));
  auto package = AssetLibrary::CreatePackage("DefaultPackage");
  const std::string base = nginx->base() + "/DefaultPackage";
  auto cache = FileSystemParameters::CreateDefaultCacheFileSystemParameters(
      std::make_shared<TestRemoteServices>(base, base), fixture.temp.path() / "cache");
  // A self-signed certificate is its own issuer, so the server's certificate doubles as the CA
  // file. Without it the client would have no reason to accept the connection.
  cache.AddParameter(FileSystemParametersDefine::TLS_CA_FILE, (tls / "cert.pem").string());
  auto init = package->InitializeAsync(InitializeParameters::HostPlayMode(
      FileSystemParameters::CreateDefaultBuildinFileSystemParameters(fixture.temp.path() / "none"),
      cache, fixture.publicPem));
  ASSERT_TRUE(PumpUntil([&] { return init->isDone(); }));
  ASSERT_TRUE(init->succeeded()) << init->error();
  // The version is known from the build, so no version request comes first.
  auto update = package->UpdatePackageManifestAsync("9", 10);
  ASSERT_TRUE(PumpUntil([&] { return update->isDone(); }));
  ASSERT_TRUE(update->succeeded()) << update->error();
  auto download = package->DownloadAllAsync(8);
  ASSERT_TRUE(PumpUntil([&] { return download->isDone(); }));
  ASSERT_TRUE(download->succeeded()) << download->error();
  AssetLibrary::Destroy();
  nginx.reset();  // flushes the access log

  std::ifstream log(prefix / "logs/access.log");
  std::set<std::string> bundleConnections;
  int bundleRequests = 0;
  std::string connection, protocol, uri;
  // Each log entry is read as three fields split by whitespace: connection, protocol and address.
  // A log format with another number of fields would shift all later reads.
  while (log >> connection >> protocol >> uri) {
    // ".bundle" has 7 characters. The length is tested first because size() is unsigned and a
    // shorter address would make the subtraction wrap around. Manifest and signature requests are
    // skipped here.
    if (uri.size() < 7 || uri.substr(uri.size() - 7) != ".bundle") continue;
    ++bundleRequests;
    EXPECT_EQ(protocol, "HTTP/2.0");
    bundleConnections.insert(connection);
  }
  // One request for each bundle: a repeated fetch would raise this count even if it used the same
  // connection.
  EXPECT_EQ(bundleRequests, static_cast<int>(manifest.bundles.size()));
  // The set keeps distinct connection ids, so up to 8 parallel downloads must collapse into a
  // single entry.
  EXPECT_EQ(bundleConnections.size(), 1u);
}

}  // namespace
}  // namespace tn::assets
