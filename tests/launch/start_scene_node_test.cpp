// AssetLoadStartSceneNode over a scripted scene load: the stages and their throttle, the
// bar's mapping of odd progress values, the one logo completion one frame after
// activation (with the loading screen hidden too), and the failures that stop the launch.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "assets/asset_library.h"
#include "launch/entrance_launch.h"
#include "launch/nodes/asset_load_start_scene_node.h"
#include "tests/launch/start_scene_fixture.h"

namespace TovaCommon {
namespace {

using ::testing::ElementsAre;
using ::testing::FloatEq;
using ::testing::HasSubstr;
using ::testing::Pointwise;

// What the test makes the scene load say, and what the node did to it.
struct SceneScript {
  float progress = 0.0f;
  bool done = false;
  bool failed = false;
  std::string error;
  int requests = 0;
  std::string requestedScene;
  int unsuspends = 0;
  int activations = 0;
  int64_t activatedFrame = -1;
};

class ScriptedSceneLoad final : public StartSceneLoad {
 public:
  explicit ScriptedSceneLoad(std::shared_ptr<SceneScript> s) : m_S(std::move(s)) {}
  bool isDone() const override { return m_S->done; }
  bool succeeded() const override { return m_S->done && !m_S->failed; }
  float progress() const override { return m_S->progress; }
  std::string lastError() const override { return m_S->error; }
  void UnSuspend() override { ++m_S->unsuspends; }
  bool ActivateScene() override {
    ++m_S->activations;
    m_S->activatedFrame = tn::engine::Engine::Instance().frameCount();
    return true;
  }

 private:
  std::shared_ptr<SceneScript> m_S;
};

class StartSceneNodeTest : public tn::test::StartSceneFixture {
 protected:
  std::unique_ptr<AssetLoadStartSceneNode> MakeNode() {
    return std::make_unique<AssetLoadStartSceneNode>(
        [s = script](tn::assets::ResourcePackage&, const std::string& scene) {
          ++s->requests;
          s->requestedScene = scene;
          return std::make_unique<ScriptedSceneLoad>(s);
        });
  }
  // Boots, lets the logo flag be set as the driver's first frame would, starts the node.
  AssetLoadStartSceneNode& BootAndStart() {
    Shutdown();  // the engine before the node: a node of an earlier boot may still be parked
    node.reset();
    Boot();
    driver->TimeEvent_PlayIconAniFinish();
    node = MakeNode();
    node->Start();
    return *node;
  }
  // Frames until the node is done or failed.
  bool RunToEnd(int maxFrames = 20) {
    return FramesUntil([&] { return node->isDone() || node->hasFailed(); }, maxFrames);
  }

  std::shared_ptr<SceneScript> script = std::make_shared<SceneScript>();
  std::unique_ptr<AssetLoadStartSceneNode> node;
};

TEST_F(StartSceneNodeTest, SuspendedLoadIsResumedAtNinetyActivatedAndCompletedOneFrameLater) {
  AssetLoadStartSceneNode& n = BootAndStart();
  // OnStart: 0.7, then the first poll in the same frame (progress 0 maps to 0.7 again).
  EXPECT_EQ(script->requests, 1);
  EXPECT_EQ(script->requestedScene, "HomePage");
  EXPECT_THAT(ProgressSent(), ElementsAre(0.7f, 0.7f));

  script->progress = 0.5f;
  Frame();
  script->progress = 0.9f;  // the library stops a suspended load here
  Frame();
  EXPECT_EQ(script->unsuspends, 1);
  Frame();  // still 0.9: no second resume
  EXPECT_EQ(script->unsuspends, 1);
  script->progress = 1.0f;
  script->done = true;
  Frame();  // completion seen: 0.9, one frame's wait
  Frame();  // "scene loaded but not activated", LoadSceneHandleDone
  EXPECT_EQ(script->activations, 0);
  Frame();  // activation: 0.9, then 0.95
  EXPECT_EQ(script->activations, 1);
  EXPECT_FALSE(n.isDone());
  EXPECT_TRUE(Lifecycle("logoCompleted").empty());
  Frame();  // one frame later: the logo completion, done in the same step

  EXPECT_TRUE(n.isDone());
  EXPECT_FALSE(n.hasFailed());
  const auto completed = Lifecycle("logoCompleted");
  ASSERT_EQ(completed.size(), 1u);
  EXPECT_EQ(completed[0].frame, script->activatedFrame + 1);
  EXPECT_THAT(ProgressSent(),
              Pointwise(FloatEq(), {0.7f, 0.7f, 0.8f, 0.88f, 0.88f, 0.9f, 0.9f, 0.95f}));
  EXPECT_FLOAT_EQ(driver->lastRequestedProgress(), 0.95f);
  EXPECT_FLOAT_EQ(driver->loadingBar()->fillAmount(), 0.95f);
  // One second per frame: only AfterUnSuspend, in BeforeUnSuspend's frame, is throttled.
  EXPECT_THAT(StagesReported(),
              ElementsAre("LoadSceneBegin", "BeforeUnSuspend", "LoadSceneHandleDone",
                          "BeforeActivateScene", "AfterActivateFirstFrame"));
  // Activation's two stages share a frame as well: AfterActivateScene is dropped too.
  EXPECT_EQ(ConsoleWith("AssetLoadStartSceneNode: start LoadScene :").size(), 1u);
  EXPECT_EQ(ConsoleWith("scene loaded but not activated :").size(), 1u);
  EXPECT_EQ(ConsoleWith("AssetLoadStartSceneNode: scene activated :").size(), 1u);

  Frame();
  Frame();
  EXPECT_EQ(Lifecycle("logoCompleted").size(), 1u);
}

TEST_F(StartSceneNodeTest, StageLineCarriesSceneProgressFrameAndMemory) {
  Boot();
  AssetLoadStartSceneNode::ReportSceneStage("Before\tUn\nSuspend", "HomePage", 0.876f);
  const auto lines = Breadcrumbs();
  ASSERT_FALSE(lines.empty());
  const std::string line = lines.back();
  EXPECT_THAT(line, HasSubstr("[CrashCtx][Scene] op=start_scene_stage stage=Before Un Suspend "
                              "scene=HomePage progress=0.88 frame=0 managed="));
  EXPECT_THAT(line, HasSubstr(" sysMem=4096 gfxMem=1024"));
  // The stages share one throttle key: a second stage within 0.5 s is dropped.
  AssetLoadStartSceneNode::ReportSceneStage("LoadSceneBegin", "HomePage", -1.0f);
  EXPECT_EQ(Breadcrumbs().size(), lines.size());
  Frame(0.5);
  AssetLoadStartSceneNode::ReportSceneStage("LoadSceneBegin", "HomePage", -1.0f);
  ASSERT_EQ(Breadcrumbs().size(), lines.size() + 1);
  EXPECT_THAT(Breadcrumbs().back(), HasSubstr("progress=-1.00 frame=1 "));
  // 0.125 is a tie at two decimals: away from zero, as the host's runtime rounds it.
  Frame(0.5);
  AssetLoadStartSceneNode::ReportSceneStage("BeforeUnSuspend", "HomePage", 0.125f);
  ASSERT_EQ(Breadcrumbs().size(), lines.size() + 2);
  EXPECT_THAT(Breadcrumbs().back(), HasSubstr("progress=0.13 frame=2 "));
}

TEST_F(StartSceneNodeTest, LoadThatJumpsFromBelowNinetyToCompleteIsNeverResumed) {
  AssetLoadStartSceneNode& n = BootAndStart();
  script->progress = 0.85f;
  Frame();
  script->progress = 1.0f;
  script->done = true;
  ASSERT_TRUE(RunToEnd());
  EXPECT_TRUE(n.isDone());
  EXPECT_EQ(script->unsuspends, 0);
  const auto stages = StagesReported();
  EXPECT_EQ(std::count(stages.begin(), stages.end(), "BeforeUnSuspend"), 0);
  EXPECT_EQ(std::count(stages.begin(), stages.end(), "AfterUnSuspend"), 0);
  EXPECT_EQ(Lifecycle("logoCompleted").size(), 1u);
}

// Handle progress -> what the bar is asked for (the driver never lowers it below 0.7).
TEST_F(StartSceneNodeTest, HandleProgressMapsOntoTheBar) {
  struct Case {
    float handle;
    float requested;
  };
  const Case cases[] = {
      {0.5f, 0.8f}, {2.0f, 0.9f}, {std::numeric_limits<float>::quiet_NaN(), 0.7f}, {-3.0f, 0.7f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.handle);
    script = std::make_shared<SceneScript>();
    script->progress = c.handle;
    BootAndStart();
    // The first poll runs in the start frame: 0.7 from OnStart, then the mapped value.
    const auto sent = ProgressSent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_FLOAT_EQ(sent[1], c.requested);
    // Resumed only for a real value of 0.9 or more.
    EXPECT_EQ(script->unsuspends, c.handle >= 0.9f ? 1 : 0);
  }
}

TEST_F(StartSceneNodeTest, WaitsForTheLogoFlagBeforeRequestingTheScene) {
  Boot();
  node = MakeNode();
  node->Start();
  Frame();
  Frame();
  EXPECT_EQ(script->requests, 0);
  EXPECT_TRUE(ConsoleWith("start LoadScene :").empty());
  driver->TimeEvent_PlayIconAniFinish();  // "system.nativeAnimationCompleted"
  Frame();
  EXPECT_EQ(script->requests, 1);
}

TEST_F(StartSceneNodeTest, HiddenLoadingScreenStillGetsTheNodeDoneAndOneLogoCompletion) {
  // Hidden at each step: while loading, once the load completed, after the stage
  // LoadSceneHandleDone, after activation.
  for (int hideAfterFrames : {0, 1, 2, 3}) {
    SCOPED_TRACE(hideAfterFrames);
    script = std::make_shared<SceneScript>();
    script->progress = 0.9f;  // resumed in the start frame
    BootAndStart();
    script->progress = 1.0f;
    script->done = true;
    for (int i = 0; i < hideAfterFrames; ++i) Frame();
    EntranceLaunch::Hide();
    EXPECT_EQ(EntranceLaunch::Instance(), nullptr);
    ASSERT_TRUE(RunToEnd());
    EXPECT_TRUE(node->isDone());
    EXPECT_FALSE(node->hasFailed());
    EXPECT_EQ(engine().Find("EntranceLaunch"), nullptr);
    const auto completed = Lifecycle("logoCompleted");
    ASSERT_EQ(completed.size(), 1u);
    EXPECT_EQ(completed[0].frame, script->activatedFrame + 1);
    // The host still hears the end of the bar, never lower than before.
    const auto sent = ProgressSent();
    EXPECT_TRUE(std::is_sorted(sent.begin(), sent.end()));
    EXPECT_FLOAT_EQ(sent.back(), 0.95f);
    Frame();
    EXPECT_EQ(Lifecycle("logoCompleted").size(), 1u);
  }
}

TEST_F(StartSceneNodeTest, FailedLoadFailsTheNodeWithoutActivationOrLogoCompletion) {
  AssetLoadStartSceneNode& n = BootAndStart();
  script->progress = 0.4f;
  Frame();
  script->done = true;
  script->failed = true;
  script->progress = 1.0f;
  script->error = "missing location: \"HomePage\" is not in package DefaultPackage version 2";
  ASSERT_TRUE(RunToEnd());
  EXPECT_TRUE(n.hasFailed());
  EXPECT_FALSE(n.isDone());
  EXPECT_EQ(n.failureReason(), "Start scene load failed: " + script->error);
  EXPECT_EQ(script->activations, 0);
  Frame();
  Frame();
  EXPECT_TRUE(Lifecycle("logoCompleted").empty());
  // The bar stays where the load left it.
  EXPECT_FLOAT_EQ(ProgressSent().back(), 0.78f);
  const auto errors = ConsoleWith("\"eventName\":\"unity_startup_failed\"", 2);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_THAT(errors[0], HasSubstr("\"message\":\"Failed to load start scene\""));
  EXPECT_THAT(errors[0], HasSubstr("\"stage\":\"start_scene\",\"error\":\"missing location:"));
}

TEST_F(StartSceneNodeTest, LibraryNotInitializedIsAStructuredErrorAndAFailedNode) {
  Boot();
  tn::assets::AssetLibrary::Destroy();
  driver->TimeEvent_PlayIconAniFinish();
  node = MakeNode();
  EXPECT_NO_THROW(node->Start());
  EXPECT_TRUE(node->hasFailed());
  EXPECT_EQ(node->failureReason(), "Start scene load failed: the asset library is not initialized");
  EXPECT_EQ(script->requests, 0);
  EXPECT_EQ(ConsoleWith("\"stage\":\"start_scene\",\"error\":\"the asset library is not "
                        "initialized\"",
                        2)
                .size(),
            1u);
}

TEST_F(StartSceneNodeTest, CreateNodeBuildsOneNodePerTypeAndNothingForTheRest) {
  Boot();
  const std::pair<int32_t, std::string_view> cases[] = {
      {0, ""},
      {1, "AssetPrepareRemoteAndVersionNode"},
      {2, "AssetInitNode"},
      {3, "AssetLoadMetadataNode"},
      {4, "AssetLoadUIPrefabsNode"},
      {5, "AssetLoadStartSceneNode"},
      {6, ""},
      {-1, ""},
  };
  for (const auto& [type, className] : cases) {
    SCOPED_TRACE(type);
    const auto node = driver->CreateNode(static_cast<EntranceLaunchNodeType>(type));
    if (className.empty()) {
      EXPECT_EQ(node, nullptr);
    } else {
      ASSERT_NE(node, nullptr);
      EXPECT_EQ(node->className(), className);
      EXPECT_EQ(node->nodeName(), className);
    }
  }
}

}  // namespace
}  // namespace TovaCommon
