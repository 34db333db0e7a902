// The built demo package, read back through the asset library in offline play mode: every
// asset the launch asks for is there, and the code and metadata in it load.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "assets/asset_library.h"
#include "assets/asset_objects.h"
#include "assets/parameters.h"
#include "coderuntime/interpreter.h"
#include "coderuntime/own_assemblies.h"
#include "coderuntime/runtime.h"
#include "engine/engine.h"
#include "engine/log.h"
#include "engine/static_reset.h"
#include "tests/support/engine_fixture.h"

namespace tn::code {
namespace {

// Root of the built demo content: the built-in copy, the package as a server would offer it, the
// loose assemblies and the public key.
const std::filesystem::path ContentDir = TN_DEMO_CONTENT;

// Unlike a checked read, a missing file simply gives an empty string here, and the load that uses
// it has to fail.
std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Fixture that gives each test a scratch directory of its own and an engine whose built-in content
// the test chooses. The engine is started by the test, not by the constructor, because that choice
// differs.
class DemoPackageTest : public tn::test::EngineFixture {
 protected:
  DemoPackageTest() : EngineFixture(NoEngineYet{}) {
    engine::StaticResets::RunAll();
    // The process number keeps test processes running side by side out of each other's caches.
    // Removing the directory first clears what an aborted run with the same number may have left,
    // so no bundle is cached at the start.
    m_DataDir =
        std::filesystem::temp_directory_path() / ("tn_demo_package_" + std::to_string(::getpid()));
    std::filesystem::remove_all(m_DataDir);
    std::filesystem::create_directories(m_DataDir / "cache");
    std::ifstream keyFile(ContentDir / "package_public.pem");
    // A missing key file leaves this empty without an error; the first test asserts that it is
    // not.
    m_PublicKey.assign(std::istreambuf_iterator<char>(keyFile), {});
  }

  void StartEngine(const std::filesystem::path& builtinDir) {
    tn::test::EngineFixtureOptions options;
    options.dataDir = m_DataDir / "cache";
    // Decides where bundles can come from: the real built-in folder for offline play, an empty one
    // to force downloads.
    options.builtinDir = builtinDir;
    EngineFixture::StartEngine(std::move(options), [](engine::Engine&, engine::Scene&) {});
    host.ClearRecords();  // the lines from the end of the boot on
  }
  // The texts of the console lines, oldest first.
  std::vector<std::string> ConsoleTexts() const {
    std::vector<std::string> out;
    for (const tn::test::HostConsoleLine& line : host.ConsoleLines()) out.push_back(line.text);
    return out;
  }

  // Initialises "DefaultPackage" and brings its manifest to the newest version.
  std::shared_ptr<assets::ResourcePackage> OpenPackage(
      const assets::InitializeParameters& parameters) {
    // The steps build on each other: the library needs the running engine, the version request
    // needs an initialised package, and the manifest is fetched for the version just reported.
    // Failures are recorded with EXPECT because ASSERT cannot be used in a function that returns a
    // value.
    assets::AssetLibrary::Initialize(assets::AssetLibraryContext::ForEngine(*engine));
    auto package = assets::AssetLibrary::CreatePackage("DefaultPackage");
    auto init = package->InitializeAsync(parameters);
    RunUntil([&] { return init->isDone(); });
    EXPECT_TRUE(init->succeeded()) << init->error();
    auto version = package->RequestPackageVersionAsync();
    RunUntil([&] { return version->isDone(); });
    EXPECT_EQ(version->packageVersion(), "1.0.0") << version->error();
    auto manifest = package->UpdatePackageManifestAsync(version->packageVersion());
    RunUntil([&] { return manifest->isDone(); });
    EXPECT_TRUE(manifest->succeeded()) << manifest->error();
    return package;
  }

  // Finds the entry in whichever loaded assembly has it. It throws instead of returning null, so a
  // test that forgot to load HotUpdate stops with a clear message.
  static const Method& PrefetchStart() {
    for (const Assembly* a : Runtime::GetAssemblies()) {
      if (const Type* t = a->GetType("TovaCommon.NewGameHomeOfflineBundlePrefetch")) {
        if (const Method* start = t->GetMethod("Start")) return *start;
      }
    }
    throw std::runtime_error("no prefetch entry loaded");
  }

  // True if at least one console line recorded since the last ClearRecords matches the text.
  bool Logged(std::string_view text) const { return host.ConsoleCount(text) > 0; }
  ~DemoPackageTest() override {
    // The engine must end first, as its cache lies in the directory removed next.
    EndEngine();
    std::filesystem::remove_all(m_DataDir);
  }

  // File verification runs on worker threads: frames are polled with a short real pause,
  // for at most about ten seconds.
  template <typename Done>
  void RunUntil(Done done) {
    // 50000 rounds of 200 microseconds make the ten seconds of real time, while the engine sees up
    // to 50000 frames of 0.02 s, or 1000 s of its own time. Engine-side timeouts can therefore
    // expire long before the loop gives up.
    for (int i = 0; i < 50000 && !done(); ++i) {
      Frame(0.02);
      if (!done()) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // A failed ASSERT leaves only this function; the caller carries on with an unfinished
    // operation, so the checks after it may fail as well.
    ASSERT_TRUE(done());
  }

  // Loads one raw asset and returns its bytes, or an empty string plus a recorded failure if it is
  // missing or of another kind.
  std::string Load(assets::ResourcePackage& package, const std::string& location) {
    assets::AssetHandle handle = package.LoadAssetAsync(location);
    RunUntil([&] { return handle.isDone(); });
    const auto* raw = handle.GetAsset<assets::RawDataAsset>();
    EXPECT_NE(raw, nullptr) << location << ": " << handle.lastError();
    // Copied before the handle is released, because the asset hands out only a view of its bytes.
    std::string bytes(raw ? raw->bytes() : std::string_view());
    handle.Release();
    return bytes;
  }

  std::string m_PublicKey;
  std::filesystem::path m_DataDir;
};

TEST_F(DemoPackageTest, BuiltinPackageServesMetadataAssembliesSceneTemplateAndShaders) {
  StartEngine(ContentDir / "builtin");
  ASSERT_FALSE(m_PublicKey.empty());
  auto package = OpenPackage(assets::InitializeParameters::OfflinePlayMode(
      assets::FileSystemParameters::CreateDefaultBuildinFileSystemParameters(), m_PublicKey));

  for (const OwnAssembly& own : OwnAssemblies::All()) {
    const std::string blob = Load(*package, own.location);
    // Superset is the looser mode; the exact match against the running module is tested on the
    // staged blobs in the demo content test.
    EXPECT_EQ(Interpreter::LoadSupplementaryMetadata(
                  {reinterpret_cast<const std::uint8_t*>(blob.data()), blob.size()},
                  MetadataMatchMode::Superset),
              MetadataLoadResult::OK)
        << own.location;
  }
  for (const char* location : {"GameTemplateAppBridge.dll", "HotUpdate.dll"}) {
    const Assembly& assembly = Runtime::LoadAssembly(Load(*package, location));
    // The location must be the assembly's simple name plus ".dll", for example "HotUpdate" and
    // "HotUpdate.dll".
    EXPECT_EQ(assembly.simpleName() + ".dll", location);
  }

  // With the package ready the prefetch starts; offline, everything is built in.
  host.ClearRecords();
  PrefetchStart().Invoke();
  // The second call must only report that the prefetch was started; together the two calls log
  // exactly two lines.
  PrefetchStart().Invoke();
  ASSERT_EQ(ConsoleTexts().size(), 2u);
  EXPECT_EQ(ConsoleTexts()[0],
            "NewGameHomeOfflineBundlePrefetch: nothing to fetch, package DefaultPackage plays "
            "OfflinePlayMode");
  EXPECT_EQ(ConsoleTexts()[1], "NewGameHomeOfflineBundlePrefetch: already started");

  for (const auto& [location, kind] :
       {std::pair{"DefaultPackage_ShaderVariants", assets::AssetKind::ShaderVariants},
        std::pair{"UIPrefabsManager", assets::AssetKind::Template}}) {
    assets::AssetHandle handle = package->LoadAssetAsync(location);
    RunUntil([&] { return handle.isDone(); });
    // Asserted because the next line goes through the pointer; the kind then shows that the asset
    // was read as what it is, not as raw data.
    ASSERT_NE(handle.assetObject(), nullptr) << location << ": " << handle.lastError();
    EXPECT_EQ(handle.assetObject()->kind(), kind) << location;
    handle.Release();
  }
}

// The package served over HTTP on loopback, no built-in copy: the prefetch downloads
// every bundle.
TEST_F(DemoPackageTest, PrefetchDownloadsEveryBundleNotYetOnTheDevice) {
  httplib::Server server;
  server.set_keep_alive_max_count(1);  // stop() need not wait for idle connections
  ASSERT_TRUE(server.set_mount_point("/pkg", (ContentDir / "root" / "DefaultPackage").string()));
  // Binding happens before the thread starts, so the port the system picked is known here and can
  // go into the URL.
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  // Main and fallback address lead to the same server, so a file that is missing there cannot be
  // found by falling back.
  struct Remote final : assets::IRemoteServices {
    std::string base;
    std::string GetRemoteMainURL(const std::string& file) override { return base + file; }
    std::string GetRemoteFallbackURL(const std::string& file) override { return base + file; }
  };
  auto remote = std::make_shared<Remote>();
  remote->base = "http://127.0.0.1:" + std::to_string(port) + "/pkg/";

  // An existing but empty folder: the built-in file system finds no bundles in it and everything
  // has to come from the server.
  std::filesystem::create_directories(m_DataDir / "no_builtin");
  StartEngine(m_DataDir / "no_builtin");
  auto package = OpenPackage(assets::InitializeParameters::HostPlayMode(
      assets::FileSystemParameters::CreateDefaultBuildinFileSystemParameters(),
      assets::FileSystemParameters::CreateDefaultCacheFileSystemParameters(remote), m_PublicKey));
  // Only HotUpdate is needed, as it holds the prefetch entry; it is read from disk, not from the
  // package.
  Runtime::LoadAssembly(ReadText(ContentDir / "package" / "HotUpdate.so"));

  size_t bundleBytes = 0;
  size_t bundles = 0;
  for (const auto& entry :
       std::filesystem::directory_iterator(ContentDir / "root" / "DefaultPackage")) {
    // Counts bundles only, since the same folder also serves the version and manifest files, which
    // are not part of the prefetch's totals.
    if (entry.path().extension() != ".bundle") continue;
    bundleBytes += entry.file_size();
    ++bundles;
  }
  // Drops the lines logged while the package was opened, so the lines found below come from the
  // prefetch.
  host.ClearRecords();
  PrefetchStart().Invoke();
  // Also waits for the failure line, so a broken download ends the wait at once instead of after
  // ten seconds; the checks below then fail with the last line logged.
  RunUntil([&] { return Logged("Prefetch: finished") || Logged("Prefetch: failed"); });
  // Stopping makes listen_after_bind return in the serving thread; without it the join would wait
  // forever.
  server.stop();
  serving.join();

  EXPECT_EQ(bundles, 6u);  // one per bundle name of the recipe
  // Expects the count and the byte sum measured on disk, so a bundle that was skipped or counted
  // twice changes the line and fails the test.
  EXPECT_TRUE(Logged(fmt::format("started, {} bundles, {} bytes to fetch", bundles, bundleBytes)))
      << ConsoleTexts().front();
  EXPECT_TRUE(Logged(fmt::format("finished, {} bundles, {} bytes", bundles, bundleBytes)))
      << ConsoleTexts().back();
}

}  // namespace
}  // namespace tn::code
