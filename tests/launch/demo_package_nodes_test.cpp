// The start-scene and UI-template nodes on the built demo package (offline play mode,
// the package's own assemblies loaded): the home page takes over, the objects the host and
// the launch rely on outlive the single-mode scene change, and templates that are missing
// or load fine.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "assets/asset_library.h"
#include "assets/asset_objects.h"
#include "assets/parameters.h"
#include "coderuntime/runtime.h"
#include "diagnostics/tn_aot_crashlytics_bridge.h"
#include "diagnostics/tn_aot_debug_message.h"
#include "engine/render.h"
#include "launch/entrance_launch.h"
#include "launch/nodes/asset_load_start_scene_node.h"
#include "launch/nodes/asset_load_ui_prefabs_node.h"
#include "tests/launch/offline_package.h"
#include "tests/launch/start_scene_fixture.h"

namespace TovaCommon {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

const fs::path ContentDir = TN_DEMO_CONTENT;

class DemoPackageNodesTest : public tn::test::StartSceneFixture {
 protected:
  // The built-in demo package, initialized offline and brought to its version; with the
  // home page's assembly loaded unless told otherwise.
  void BootDemo(bool loadHomePage = true) {
    Boot(ContentDir / "builtin");
    std::ifstream keyFile(ContentDir / "package_public.pem");
    const std::string key{std::istreambuf_iterator<char>(keyFile), {}};
    ASSERT_FALSE(key.empty());
    ASSERT_NO_FATAL_FAILURE(tn::test::OpenOfflinePackage(
        m_Package, tn::assets::FileSystemParameters::CreateDefaultBuildinFileSystemParameters(),
        key, [this](const std::function<bool()>& done) { return RunUntil(done); }));
    // As on the driver's first frame.
    driver->TimeEvent_PlayIconAniFinish();
    if (!loadHomePage) return;
    // The home page's component types, as the metadata node loads them.
    tn::assets::AssetHandle code = m_Package->LoadAssetAsync("GameTemplateAppBridge.dll");
    ASSERT_TRUE(RunUntil([&] { return code.isDone(); }));
    ASSERT_NE(code.GetAsset<tn::assets::RawDataAsset>(), nullptr) << code.lastError();
    tn::code::Runtime::LoadAssembly(code.GetAsset<tn::assets::RawDataAsset>()->bytes());
    code.Release();
  }

  // Frames of 20 ms; file verification and bundle reads run on worker threads, so each
  // frame also gives them a moment of real time.
  template <typename Pred>
  bool RunUntil(Pred pred, int maxFrames = 20000) {
    for (int i = 0; i < maxFrames; ++i) {
      Frame(0.02);
      if (pred()) return true;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
  }

  const boost::json::object* ResponseTo(int64_t id) const {
    for (const tn::test::SentEnvelope& e : Envelopes()) {
      const boost::json::value* sentId = e.envelope.if_contains("id");
      if (sentId && sentId->is_int64() && sentId->as_int64() == id &&
          !e.envelope.contains("method")) {
        m_Response = e.envelope;
        return &m_Response;
      }
    }
    return nullptr;
  }

  std::shared_ptr<tn::assets::ResourcePackage> m_Package;
  mutable boost::json::object m_Response;
};

TEST_F(DemoPackageNodesTest, HomePageTakesOverAndWhatTheHostNeedsOutlivesTheSceneChange) {
  BootDemo();
  AssetLoadStartSceneNode node;
  node.Start();
  // The host speaks right after the activation: its envelopes arrive at the next frame.
  bool sent = false;
  ASSERT_TRUE(RunUntil([&] {
    if (!sent && FrameOfConsole("AssetLoadStartSceneNode: scene activated :") >= 0) {
      engine().PostMessage("TNAOTManager", "OnNativeMessage",
                           R"({"id":41,"method":"no.suchMethod","params":{}})");
      engine().PostMessage("TNAOTManager", "OnNativeMessage",
                           R"({"id":42,"method":"offline.getDownloadTasks","params":{}})");
      sent = true;
    }
    return node.isDone() || node.hasFailed();
  }));
  ASSERT_FALSE(node.hasFailed()) << node.failureReason();
  Frame(0.02);

  tn::engine::Engine& e = engine();
  ASSERT_NE(e.activeScene(), nullptr);
  EXPECT_EQ(e.activeScene()->name(), "HomePage");
  EXPECT_EQ(e.FindScene("Entrance"), nullptr);
  EXPECT_EQ(ConsoleWith("TNHomePage: bridge router attached").size(), 1u);
  // Kept across the change: the receiver, the crash bridge, the overlay, the launch runner.
  EXPECT_NE(e.Find("TNAOTManager"), nullptr);
  EXPECT_NE(e.Find(std::string(TNAOTCrashlyticsBridge::ObjectName)), nullptr);
  EXPECT_NE(TN::AOT::TNAOTDebugMessage::Instance(), nullptr);
  // The home page hid the loading screen as soon as it ran.
  EXPECT_EQ(EntranceLaunch::Instance(), nullptr);
  EXPECT_EQ(e.Find("EntranceLaunch"), nullptr);

  const auto completed = Lifecycle("logoCompleted");
  ASSERT_EQ(completed.size(), 1u);
  EXPECT_EQ(completed[0].frame, FrameOfConsole("AssetLoadStartSceneNode: scene activated :") + 1);
  const auto progress = ProgressSent();
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_FLOAT_EQ(progress.back(), 0.95f);

  // Answered by the home page's router, not the start-up host.
  const boost::json::object* unknown = ResponseTo(41);
  ASSERT_NE(unknown, nullptr);
  EXPECT_THAT(boost::json::serialize(*unknown),
              HasSubstr("No Unity bridge registered for 'no.suchMethod'"));
  const boost::json::object* tasks = ResponseTo(42);
  ASSERT_NE(tasks, nullptr);
  EXPECT_TRUE(tasks->contains("result")) << boost::json::serialize(*tasks);
  EXPECT_FALSE(tasks->contains("error")) << boost::json::serialize(*tasks);
}

TEST_F(DemoPackageNodesTest, LoadingScreenThatNobodyHidesOutlivesTheSceneChange) {
  BootDemo(/*loadHomePage=*/false);
  AssetLoadStartSceneNode node;
  node.Start();
  ASSERT_TRUE(RunUntil([&] { return node.isDone() || node.hasFailed(); }));
  ASSERT_FALSE(node.hasFailed()) << node.failureReason();
  EXPECT_EQ(engine().activeScene()->name(), "HomePage");
  // The driver and its bar and logo were kept; the completion went out through it.
  ASSERT_EQ(EntranceLaunch::Instance(), driver);
  ASSERT_NE(driver->loadingBar(), nullptr);
  EXPECT_FLOAT_EQ(driver->loadingBar()->fillAmount(), 0.95f);
  EXPECT_NE(engine().Find("Logo"), nullptr);
  EXPECT_TRUE(driver->hasNotifiedUnityLogoCompleted());
  EXPECT_EQ(Lifecycle("logoCompleted").size(), 1u);
  // Content hides it later, at once.
  EntranceLaunch::Hide();
  Frame();
  EXPECT_EQ(engine().Find("EntranceLaunch"), nullptr);
  EXPECT_EQ(engine().Find("Logo"), nullptr);
  EXPECT_EQ(Lifecycle("logoCompleted").size(), 1u);
}

TEST_F(DemoPackageNodesTest, StartSceneFromAPackageThatIsNotInitializedStopsWithTheLibrarysError) {
  Boot();
  driver->TimeEvent_PlayIconAniFinish();
  AssetLoadStartSceneNode node;
  node.Start();
  ASSERT_TRUE(FramesUntil([&] { return node.isDone() || node.hasFailed(); }, 5));
  EXPECT_EQ(node.failureReason(),
            "Start scene load failed: cannot load \"HomePage\": package DefaultPackage is not "
            "initialized");
  EXPECT_EQ(engine().activeScene()->name(), "Entrance");
  Frame();
  EXPECT_TRUE(Lifecycle("logoCompleted").empty());
}

TEST_F(DemoPackageNodesTest, UIPrefabsManagerIsPlacedFarAwayAndNamed) {
  BootDemo();
  AssetLoadUIPrefabsNode node;
  node.Start();
  ASSERT_TRUE(RunUntil([&] { return node.isDone(); }));
  EXPECT_FALSE(node.hasFailed());
  tn::engine::GameObject* instance = engine().Find("UIPrefabsManager");
  ASSERT_NE(instance, nullptr);
  ASSERT_NE(instance->GetComponent<tn::engine::Transform>(), nullptr);
  EXPECT_EQ(instance->GetComponent<tn::engine::Transform>()->position(),
            (std::array<float, 3>{99999.0f, 99999.0f, 99999.0f}));
  EXPECT_EQ(ConsoleWith("TNUIPrefabsManager: 5 prefabs ready").size(), 1u);
  EXPECT_EQ(ConsoleWith("start LoadUIPrefabsManager :").size(), 1u);
  EXPECT_FLOAT_EQ(ProgressSent().back(), 0.5f);
}

TEST_F(DemoPackageNodesTest, MissingUIPrefabsManagerIsAStructuredErrorAndTheNodeStalls) {
  Boot();
  // A package of the home page scene only (the editor's simulation of its recipe).
  const fs::path recipe = dir() / "recipe.json";
  fs::copy_file(ContentDir / "package" / "HomePage.scene.json", dir() / "HomePage.scene.json");
  std::ofstream(recipe) << R"({"package": "DefaultPackage", "assets": [{"location": "HomePage",)"
                        << R"( "kind": "scene", "file": "HomePage.scene.json"}]})";
  auto package = tn::assets::AssetLibrary::CreatePackage("DefaultPackage");
  auto init = package->InitializeAsync(tn::assets::InitializeParameters::EditorSimulateMode(
      tn::assets::FileSystemParameters::CreateDefaultEditorFileSystemParameters(
          tn::assets::AssetLibrary::SimulateBuild("DefaultPackage", recipe))));
  ASSERT_TRUE(init->succeeded()) << init->error();

  AssetLoadUIPrefabsNode node;
  node.Start();
  for (int i = 0; i < 5; ++i) Frame();
  EXPECT_FALSE(node.isDone());
  EXPECT_FALSE(node.hasFailed());
  EXPECT_EQ(engine().Find("UIPrefabsManager"), nullptr);
  const auto errors = ConsoleWith("Failed to load UIPrefabsManager", 2);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_THAT(errors[0], HasSubstr("\"eventName\":\"unity_startup_failed\""));
  EXPECT_THAT(errors[0], HasSubstr("\"attributes\":{\"stage\":\"ui_prefabs\",\"error\":\"missing "
                                   "location: \\\"UIPrefabsManager\\\" is not in package "
                                   "DefaultPackage\"}"));
}

TEST_F(DemoPackageNodesTest, UIPrefabsWithoutTheLibraryIsAStructuredError) {
  Boot();
  tn::assets::AssetLibrary::Destroy();
  AssetLoadUIPrefabsNode node;
  EXPECT_NO_THROW(node.Start());
  Frame();
  EXPECT_FALSE(node.isDone());
  EXPECT_FALSE(node.hasFailed());
  EXPECT_THAT(ConsoleWith("Failed to load UIPrefabsManager", 2),
              ::testing::ElementsAre(HasSubstr(
                  R"("stage":"ui_prefabs","error":"the asset library is not initialized")")));
}

}  // namespace
}  // namespace TovaCommon
