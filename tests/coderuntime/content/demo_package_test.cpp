// The built demo package, read back through the asset library in offline play mode: every
// asset the launch asks for is there, and the code and metadata in it load.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <chrono>

#include <gtest/gtest.h>

#include "assets/asset_library.h"
#include "assets/asset_objects.h"
#include "assets/parameters.h"
#include "coderuntime/interpreter.h"
#include "coderuntime/own_assemblies.h"
#include "coderuntime/runtime.h"
#include "engine/engine.h"
#include "engine/log.h"
#include "engine/static_reset.h"

namespace tn::code {
namespace {

// The path is a compile-time definition from the build, so the test reads one fixed content tree.
const std::filesystem::path ContentDir = TN_DEMO_CONTENT;

// Boots an engine over the built content with a hand-driven clock and an empty data directory, so
// nothing from an earlier run can stand in for an asset the package lacks. Frames advance only
// when RunUntil runs them.
class DemoPackageTest : public ::testing::Test {
 protected:
  DemoPackageTest() {
    engine::StaticResets::RunAll();
    // The process id keeps test processes running side by side apart; the removal below covers a
    // directory left behind by an earlier process with the same id.
    m_DataDir = std::filesystem::temp_directory_path() /
                ("tn_demo_package_" + std::to_string(::getpid()));
    std::filesystem::remove_all(m_DataDir);
    std::filesystem::create_directories(m_DataDir);
    engine::EngineOptions options;
    options.clock = m_Clock;
    options.builtinDir = ContentDir / "builtin";
    options.dataDir = m_DataDir;
    m_Engine = std::make_unique<engine::Engine>(std::move(options));
    // The boot callback is empty because the test needs running frames but no scene content.
    m_Engine->Boot([](engine::Engine&, engine::Scene&) {});
  }
  ~DemoPackageTest() override {
    // The engine goes first because it was given this directory as its data directory; removing
    // the files under a live engine would reverse that dependency.
    m_Engine.reset();
    std::filesystem::remove_all(m_DataDir);
  }

  // File verification runs on worker threads: frames are polled with a short real pause,
  // for at most about ten seconds.
  template <typename Done>
  void RunUntil(Done done) {
    // Each pass adds 0.02 s of engine time, so the full 10000 passes cover 200 engine seconds
    // whatever the real time spent. The predicate can run twice per pass and once more at the end,
    // so it must have no side effects.
    for (int i = 0; i < 10000 && !done(); ++i) {
      m_Clock->Advance(0.02);
      m_Engine->RunFrame();
      if (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // A timeout is recorded as a fatal failure, but the assertion returns only from RunUntil; the
    // calling function continues.
    ASSERT_TRUE(done());
  }

  // Waits for one raw asset and returns its bytes, or an empty string when there is no raw asset.
  // The check is an EXPECT because a fatal gtest assertion cannot be used in a function that
  // returns a value.
  std::string Load(assets::ResourcePackage& package, const std::string& location) {
    assets::AssetHandle handle = package.LoadAssetAsync(location);
    RunUntil([&] { return handle.isDone(); });
    const auto* raw = handle.GetAsset<assets::RawDataAsset>();
    EXPECT_NE(raw, nullptr) << location << ": " << handle.lastError();
    // The bytes are copied out before the handle is released, so the result does not depend on the
    // asset staying loaded.
    std::string bytes = raw ? raw->bytes() : "";
    handle.Release();
    return bytes;
  }

  std::vector<std::string> m_Console;
  // Shared with the engine: RunUntil advances this same object, and that is how engine time moves.
  std::shared_ptr<engine::ManualClock> m_Clock = std::make_shared<engine::ManualClock>();
  std::filesystem::path m_DataDir;
  std::unique_ptr<engine::Engine> m_Engine;
};

// The steps build on each other: initialise the package, learn its version, load the manifest for
// that version, and only then load assets.
TEST_F(DemoPackageTest, BuiltinPackageServesMetadataAssembliesSceneTemplateAndShaders) {
  std::ifstream keyFile(ContentDir / "package_public.pem");
  const std::string publicKey{std::istreambuf_iterator<char>(keyFile), {}};
  ASSERT_FALSE(publicKey.empty());

  assets::AssetLibrary::Initialize();
  auto package = assets::AssetLibrary::CreatePackage("DefaultPackage");
  auto init = package->InitializeAsync(assets::InitializeParameters::OfflinePlayMode(
      assets::FileSystemParameters::CreateDefaultBuildinFileSystemParameters(), publicKey));
  RunUntil([&] { return init->isDone(); });
  ASSERT_TRUE(init->succeeded()) << init->error();
  auto version = package->RequestPackageVersionAsync();
  RunUntil([&] { return version->isDone(); });
  ASSERT_EQ(version->packageVersion(), "1.0.0") << version->error();
  auto manifest = package->UpdatePackageManifestAsync(version->packageVersion());
  RunUntil([&] { return manifest->isDone(); });
  ASSERT_TRUE(manifest->succeeded()) << manifest->error();

  for (const OwnAssembly& own : OwnAssemblies::All()) {
    const std::string blob = Load(*package, own.location);
    // Expecting OK rather than AlreadyLoaded also proves that each blob is the first one loaded
    // for its assembly.
    EXPECT_EQ(Interpreter::LoadSupplementaryMetadata(
                  {reinterpret_cast<const std::uint8_t*>(blob.data()), blob.size()},
                  MetadataMatchMode::Superset),
              MetadataLoadResult::OK)
        << own.location;
  }
  for (const char* location : {"GameTemplateAppBridge.dll", "HotUpdate.dll"}) {
    const Assembly& assembly = Runtime::LoadAssembly(Load(*package, location));
    EXPECT_EQ(assembly.simpleName() + ".dll", location);
  }

  // With the package ready the prefetch starts; offline, everything is built in.
  engine::Console::SetSink([this](int, std::string_view text) { m_Console.emplace_back(text); });
  // Keeps the first match in listing order; later assemblies are no longer asked once the type is
  // found.
  const Type* prefetch = nullptr;
  for (const Assembly* a : Runtime::GetAssemblies()) {
    if (!prefetch) prefetch = a->GetType("TovaCommon.NewGameHomeOfflineBundlePrefetch");
  }
  ASSERT_NE(prefetch, nullptr);
  // Two calls, two console lines: the first reports that offline play has nothing to fetch, the
  // second that the start already happened.
  prefetch->GetMethod("Start")->Invoke();
  prefetch->GetMethod("Start")->Invoke();
  ASSERT_EQ(m_Console.size(), 2u);
  EXPECT_EQ(m_Console[0], "NewGameHomeOfflineBundlePrefetch: nothing to fetch, package DefaultPackage plays OfflinePlayMode");
  EXPECT_EQ(m_Console[1], "NewGameHomeOfflineBundlePrefetch: already started");
  engine::Console::SetSink(nullptr);

  for (const auto& [location, kind] : {std::pair{"DefaultPackage_ShaderVariants", assets::AssetKind::ShaderVariants},
                                       std::pair{"UIPrefabsManager", assets::AssetKind::Template}}) {
    assets::AssetHandle handle = package->LoadAssetAsync(location);
    RunUntil([&] { return handle.isDone(); });
    ASSERT_NE(handle.assetObject(), nullptr) << location << ": " << handle.lastError();
    EXPECT_EQ(handle.assetObject()->kind(), kind) << location;
    handle.Release();
  }
}

}  // namespace
}  // namespace tn::code
