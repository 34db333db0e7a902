#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "bridge/tn_aot_bridge.h"
#include "bridge/tn_aot_unity_bridge_host.h"
#include "engine/tween.h"
#include "launch/entrance_launch.h"
#include "launch/entrance_launch_runner.h"
#include "tests/launch/driver_fixture.h"

namespace tn::test {

// The helpers use the names of what they test as its own code does.
using namespace TovaCommon;
namespace {

using tn::engine::NextFrame;
using tn::engine::Task;

struct EntranceLaunchTest : DriverFixture {
  // A launch whose last node finishes (or fails with failure) five frames after the
  // content hid the loading screen.
  void RunLaunchHiddenBeforeItsEnd(const std::string& failure) {
    Script("AssetLoadStartSceneNode").work = [failure](ScriptedNode& node) -> Task<void> {
      for (int i = 0; i < 5; ++i) co_await NextFrame();
      if (failure.empty()) {
        node.done = true;
      } else {
        node.MarkFailed(failure);
      }
    };
    BootDriver();
    Frame();
    EntranceLaunch::Hide();
    Frame();
    ASSERT_EQ(EntranceLaunch::Instance(), nullptr);
    EntranceLaunchRunner* runner = EntranceLaunchRunner::Existing();
    ASSERT_NE(runner, nullptr);
    EXPECT_NE(runner->continuedLaunch(), nullptr);
    EXPECT_EQ(scripts[0].ends, 0);
    Frames(8);
    EXPECT_EQ(scripts[0].ends, 1);
    EXPECT_EQ(CountConsole("[WorkEntranceNode::OnEnd]EntranceLaunchNode"), 1);
    EXPECT_EQ(runner->continuedLaunch(), nullptr);
    EXPECT_EQ(runner->retiredTrees(), 0u);
  }

  // What the host sends as "system.nativeAnimationCompleted" ends up in.
  static void HostSaysAnimationCompleted() {
    Task<boost::json::value> t =
        TNAOTUnityBridgeHost().HandleUnityBridgeMethod("system.nativeAnimationCompleted", nullptr);
    ASSERT_TRUE(t.IsDone());
  }
};

TEST_F(EntranceLaunchTest, FirstFrameForcesHostPlayModeAndRunsTheSequenceToItsEnd) {
  Script("A").doneOnStart = true;
  Script("B").doneOnStart = true;
  BootDriver();
  ASSERT_EQ(EntranceLaunch::Instance(), launch);
  EXPECT_FALSE(EntranceLaunch::LaunchedDestory());
  EXPECT_EQ(engine->targetFrameRate(), 60);
  EXPECT_FALSE(launch->waitIconAni());
  tn::engine::GameObject* logo = engine->Find("Logo");
  ASSERT_NE(logo, nullptr);
  EXPECT_FALSE(logo->activeSelf());  // the first frame shows it

  Frame();
  EXPECT_EQ(launch->PlayMode(), EntranceLaunch::HostPlayMode);  // configured 1
  EXPECT_EQ(TNAOTBridge::PlayMode(), EntranceLaunch::HostPlayMode);
  EXPECT_TRUE(launch->waitIconAni());
  EXPECT_TRUE(logo->activeSelf());
  // The launch's four nodes in their order; the UI template node is not one of them.
  using Type = EntranceLaunchNodeType;
  EXPECT_EQ(requestedTypes,
            (std::vector<Type>{Type::AssetPrepareRemoteAndVersion, Type::AssetInit,
                               Type::AssetLoadMetadata, Type::AssetLoadStartScene}));
  EXPECT_EQ(scripts[0].starts, 1);
  Frames(3);
  EXPECT_EQ(scripts[1].ends, 1);
  EXPECT_EQ(launch->rootNode(), nullptr);  // finished and dropped
  EXPECT_EQ(CountConsole("launch flow stopped"), 0);
  // The loading screen stays until the content hides it.
  EXPECT_EQ(EntranceLaunch::Instance(), launch);
}

TEST_F(EntranceLaunchTest, LowEndDeviceAsksForThirtyFrames) {
  BootDriver(3072);
  EXPECT_EQ(engine->targetFrameRate(), 30);
}

TEST_F(EntranceLaunchTest, AFailedSecondNodeStopsTheLaunchOnceAndSendsNothingMore) {
  Script("AssetPrepareRemoteAndVersionNode").doneOnStart = true;
  Script("AssetInitNode").failOnStart = "DefaultPackage initialization failed: no manifest";
  Script("AssetLoadMetadataNode").doneOnStart = true;
  scripts[0].progressOnStart = 0.1f;
  BootDriver();
  Frames(3);
  EXPECT_EQ(CountConsole("[EntranceLaunch] launch flow stopped: "), 1);
  EXPECT_EQ(CountConsole("[EntranceLaunch] launch flow stopped: AssetInitNode: DefaultPackage "
                         "initialization failed: no manifest"),
            1);
  EXPECT_EQ(scripts[1].ends, 1);  // ended with the sequence
  EXPECT_EQ(scripts[2].starts, 0);
  const size_t sentAtStop = sent.size();
  Frames(100, 0.5);  // the early app-version request times out meanwhile: no envelope
  EXPECT_EQ(sent.size(), sentAtStop);
  EXPECT_EQ(CountConsole("[EntranceLaunch] launch flow stopped: "), 1);
  // The bar stays where the last request put it.
  EXPECT_FLOAT_EQ(launch->loadingBar()->fillAmount(), 0.1f);
  EXPECT_EQ(ProgressTexts(), (std::vector<std::string>{"0.0", "0.1"}));
}

TEST_F(EntranceLaunchTest, ProgressIsMonotonicClampedAndSentInTheFloatsOwnDigits) {
  BootDriver();
  Frame();
  launch->ChangeProgress(0.7f, 0);
  launch->ChangeProgress(0.5f, 0);  // lower: nothing
  launch->ChangeProgress(0.7f, 0);  // equal: sent again
  launch->ChangeProgress(std::numeric_limits<float>::quiet_NaN(), 0);
  launch->ChangeProgress(0.95f, 0);
  launch->ChangeProgress(1.0f, 0);
  EXPECT_EQ(ProgressTexts(), (std::vector<std::string>{"0.0", "0.7", "0.7", "0.95", "0.99"}));
  EXPECT_FLOAT_EQ(launch->loadingBar()->fillAmount(), 0.99f);
  EXPECT_FLOAT_EQ(launch->lastRequestedProgress(), 0.99f);
}

TEST_F(EntranceLaunchTest, AnImmediateSetStopsTheRunningBarTween) {
  BootDriver();
  Frame();
  launch->ChangeProgress(0.7f, 0.2f);
  Frame(0.05);
  EXPECT_TRUE(tn::engine::Tweens::IsTweening(launch->loadingBar()));
  launch->ChangeProgress(0.95f, 0);
  Frames(30, 0.05);
  EXPECT_FLOAT_EQ(launch->loadingBar()->fillAmount(), 0.95f);
  // A new animated request replaces the running one as well.
  launch->ChangeProgress(0.96f, 1.0f);
  Frame(0.1);
  launch->ChangeProgress(0.98f, 0.2f);
  Frames(30, 0.05);
  EXPECT_FLOAT_EQ(launch->loadingBar()->fillAmount(), 0.98f);
}

TEST_F(EntranceLaunchTest, ChangeAotManagerNameRenamesOnlyALiveReceiver) {
  receiverName = "Receiver";
  BootDriver();
  launch->ChangeAotManagerName();
  EXPECT_EQ(receiverObject->name(), "TNAOTManager");
  engine->Destroy(*receiverObject);
  Frame();
  launch->ChangeAotManagerName();  // gone: nothing to rename (checked under ASan)
  EXPECT_EQ(engine->Find("TNAOTManager"), nullptr);
  launch->EndGame(true);
}

TEST_F(EntranceLaunchTest, LogoCompletionIsSentOncePerDriver) {
  BootDriver();
  Frame();
  launch->NotifyUnityLogoCompletedAfterStartScene("scene");
  launch->NotifyUnityLogoCompletedAfterStartScene("again");
  int completed = 0;
  for (const std::string& text : sent) {
    completed += text.find("\"logoCompleted\"") != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(completed, 1);
}

TEST_F(EntranceLaunchTest, HideBeforeTheFirstFrameWaitsForTheLogoAnimationWithOneRoutine) {
  BootDriver();
  EntranceLaunch::Hide();
  const tn::engine::RoutineHandle first = launch->waitThenHideRoutine();
  EXPECT_TRUE(first.running());
  EntranceLaunch::Hide();
  const tn::engine::RoutineHandle second = launch->waitThenHideRoutine();
  EXPECT_FALSE(first.running());
  EXPECT_TRUE(second.running());
  EXPECT_EQ(EntranceLaunch::Instance(), launch);

  HostSaysAnimationCompleted();
  EXPECT_TRUE(launch->waitIconAni());
  Frame();  // the routine sees the flag and destroys the loading screen
  EXPECT_EQ(EntranceLaunch::Instance(), nullptr);
  EXPECT_TRUE(EntranceLaunch::LaunchedDestory());
  EXPECT_EQ(engine->Find("EntranceLaunch"), nullptr);
  EXPECT_EQ(engine->Find("LoadingBar"), nullptr);
  EXPECT_EQ(engine->Find("Logo"), nullptr);
  EntranceLaunch::Hide();  // nothing left to hide
}

TEST_F(EntranceLaunchTest, HideAfterTheFirstFrameRemovesTheLoadingScreenAtOnce) {
  BootDriver();
  Frame();
  EntranceLaunch::Hide();
  EXPECT_EQ(EntranceLaunch::Instance(), nullptr);  // at once, not at the end of the frame
  EXPECT_FALSE(launch->waitThenHideRoutine().valid());
  Frame();
  EXPECT_EQ(engine->Find("EntranceLaunch"), nullptr);
  EXPECT_NE(engine->Find(EntranceLaunchRunner::ObjectName), nullptr);  // the runner stays
}

TEST_F(EntranceLaunchTest, AnyDestructionClearsInstanceAndTheAnimationListener) {
  BootDriver();
  Frame();
  engine->Destroy(*launchObject);
  Frame();
  EXPECT_EQ(EntranceLaunch::Instance(), nullptr);
  EXPECT_TRUE(EntranceLaunch::LaunchedDestory());
  HostSaysAnimationCompleted();  // reaches no freed driver (checked under ASan)
}

TEST_F(EntranceLaunchTest, NodeWorkKeepsTheTreeAliveAfterTheLaunchStopped) {
  // A node that reported done while its work still runs (a completion report waiting for
  // the host), then a failure of the next node ends the launch.
  NodeScript& first = Script("AssetInitNode");
  first.doneOnStart = true;
  bool workEnded = false;
  first.work = [&workEnded](ScriptedNode& node) -> Task<void> {
    for (int i = 0; i < 10; ++i) {
      co_await NextFrame();
      ++node.written;
    }
    workEnded = true;
  };
  Script("AssetLoadMetadataNode").failOnStart = "boom";
  BootDriver();
  Frames(3);
  ASSERT_EQ(CountConsole("launch flow stopped: AssetLoadMetadataNode: boom"), 1);
  EXPECT_EQ(launch->rootNode(), nullptr);
  EntranceLaunchRunner* runner = EntranceLaunchRunner::Existing();
  ASSERT_NE(runner, nullptr);
  EXPECT_EQ(runner->retiredTrees(), 1u);
  // The loading screen goes too; the work still writes into its node.
  EntranceLaunch::Hide();
  Frames(12);
  EXPECT_TRUE(workEnded);
  EXPECT_EQ(runner->runningWork(), 0u);
  EXPECT_EQ(runner->retiredTrees(), 0u);
}

// The home page hides the loading screen while the start scene's node still runs; the
// launch ends as the driver's poll would have ended it, stop line included.
TEST_F(EntranceLaunchTest, ALaunchHiddenBeforeItsEndIsPolledAndEndedByTheRunner) {
  RunLaunchHiddenBeforeItsEnd("");
  EXPECT_EQ(CountConsole("launch flow stopped"), 0);
}

TEST_F(EntranceLaunchTest, ALaunchHiddenBeforeItsEndStillLogsItsStopLine) {
  RunLaunchHiddenBeforeItsEnd("Start scene load failed: gone");
  EXPECT_EQ(CountConsole("[EntranceLaunch] launch flow stopped: AssetLoadStartSceneNode: Start "
                         "scene load failed: gone"),
            1);
}

TEST_F(EntranceLaunchTest, ALaunchRoutineOutlivesTheLoadingScreen) {
  BootDriver();
  Frame();
  int frames = 0;
  bool sawNoInstance = false;
  tn::engine::RoutineHandle routine = EntranceLaunch::StartLaunchRoutine([&]() -> Task<void> {
    for (int i = 0; i < 5; ++i) {
      co_await NextFrame();
      ++frames;
    }
    sawNoInstance = EntranceLaunch::Instance() == nullptr;
  });
  EXPECT_TRUE(routine.running());
  EntranceLaunch::Hide();
  Frames(6);
  EXPECT_EQ(frames, 5);
  EXPECT_TRUE(sawNoInstance);
  EXPECT_FALSE(routine.running());
}

TEST_F(EntranceLaunchTest, NodeWorkRunningAtModuleEndIsAbandonedSafely) {
  NodeScript& first = Script("AssetInitNode");
  first.work = [](ScriptedNode& node) -> Task<void> {
    for (;;) {
      co_await NextFrame();
      ++node.written;
    }
  };
  BootDriver();
  Frames(3);
  engine.reset();  // the tree and the suspended work go without running again
  EXPECT_EQ(EntranceLaunch::Instance(), nullptr);
}

}  // namespace
}  // namespace tn::test
