// The launch driver through the C ABI: what the first frame sends, the early app-version
// request and its outcomes, the fresh-launch marker, the frame rate a host paces by, and
// hiding the loading screen from the content's side.

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "bridge/tn_aot_bridge.h"
#include "launch/entrance_launch.h"
#include "tests/integration/module_harness.h"

namespace tn::test {
namespace {

using TovaCommon::EntranceLaunch;

// Runs the launch frame by frame against a scripted host and checks what it sends, logs and
// publishes through TNAOTBridge data. Create alone sends nothing: the first frame starts the flow,
// and answers to its requests arrive with a later frame. Config and responders therefore have to
// be in place before Create, and data the host wants to name itself before the first frame. Tests
// that launch more than once call Destroy between launches, and the data folder carries over from
// one to the next.
class LaunchDriverTest : public ModuleHarness {
 protected:
  std::vector<json::object> Lifecycle() const { return Envelopes("system.unityLifecycle"); }
  // What the launch sent, without the host-log lines every console line may add.
  std::vector<json::object> LaunchEnvelopes() const {
    std::vector<json::object> out;
    for (json::object& e : Envelopes()) {
      if (MethodOf(e) != "logging.write") out.push_back(std::move(e));
    }
    return out;
  }
};

TEST_F(LaunchDriverTest, FirstFrameReportsProgressZeroAndAsksTheAppVersionFirst) {
  Respond("config.getAppVersion", [](const json::value& params) {
    EXPECT_EQ(params, json::object());
    return json::value{{"appVersion", "2.3.1"}, {"appVersionCode", 231}, {"buildType", "release"}};
  });
  Create();
  EXPECT_TRUE(LaunchEnvelopes().empty());
  Frames(1);
  const std::vector<json::object> all = LaunchEnvelopes();
  ASSERT_GE(all.size(), 2u);
  // The logging.write envelopes are filtered out above, so index 0 is the first thing the launch
  // itself sent, and it holds request id 1.
  EXPECT_EQ(MethodOf(all[0]), "config.getAppVersion");
  EXPECT_EQ(all[0].at("id"), 1);
  const std::vector<json::object> lifecycle = Lifecycle();
  ASSERT_FALSE(lifecycle.empty());
  EXPECT_EQ(lifecycle[0].at("params").at("phase"), "logoProgress");
  EXPECT_EQ(lifecycle[0].at("params").at("progress").to_number<double>(), 0.0);
  EXPECT_EQ(TNAOTBridge::GetData("AOT_APP_VERSION"), "");
  Frames(1);  // the answer arrives
  EXPECT_EQ(TNAOTBridge::GetData("AOT_APP_VERSION"), "2.3.1");
  EXPECT_TRUE(HasConsole(
      "[EntranceLaunch] Native app version received version: 2.3.1 app code:231 build type:release",
      0));
}

TEST_F(LaunchDriverTest, AppVersionOutcomesAreWarningsThatNeverStopTheLaunch) {
  struct Case {
    const char* name;
    std::optional<Answer> answer;  // none: the host stays silent
    std::string warning;
  };
  // Silence first: a responder, once given, stays.
  const std::vector<Case> cases{
      {"silence", std::nullopt,
       "[EntranceLaunch] config.getAppVersion failed: request 'config.getAppVersion' timed out "
       "after 30000ms"},
      {"blank version",
       json::value{{"appVersion", "  "}, {"appVersionCode", 7}, {"buildType", "debug"}},
       "[EntranceLaunch] config.getAppVersion returned empty. appVersionCode=7, buildType=debug"},
      {"null result", Answer(nullptr),
       "[EntranceLaunch] config.getAppVersion returned empty. appVersionCode=, buildType="},
      {"error", Answer::Error("internal_error", "no version here"),
       "[EntranceLaunch] config.getAppVersion failed: no version here"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.answer) {
      // The responder stays registered after this loop pass, so it captures its own copy of the
      // answer and not a reference into cases.
      const Answer answer = *c.answer;
      Respond("config.getAppVersion", [answer](const json::value&) { return answer; });
    }
    Create();
    if (c.answer) {
      Frames(3);
    } else {
      // 29 frames of one second stay below the 30000 ms timeout. The two after them bring the
      // clock to 31 s, past the limit even if the second of the frame that sent the request does
      // not count.
      Frames(29, 1.0);
      EXPECT_FALSE(HasConsole("config.getAppVersion failed"));
      Frames(2, 1.0);
    }
    EXPECT_TRUE(HasConsole(c.warning, 1));
    // A blank version counts as empty: two spaces are not published, just as an error or silence
    // publishes nothing.
    EXPECT_EQ(TNAOTBridge::GetData("AOT_APP_VERSION"), "");
    EXPECT_NE(EntranceLaunch::Instance(), nullptr);
    // The records are cleared with each launch, so a warning from one case cannot satisfy the
    // check of the next.
    Destroy();
    ClearRecords();
  }
}

TEST_F(LaunchDriverTest, FreshLaunchMarkerIsOneOnlyOnAFreshDataFolder) {
  Create();
  EXPECT_EQ(TNAOTBridge::GetData("AOT_IS_FRESH_FIRST_LAUNCH"), "");
  Frames(1);
  EXPECT_EQ(TNAOTBridge::GetData("AOT_IS_FRESH_FIRST_LAUNCH"), "1");
  // Destroy leaves the data folder in place, and that alone makes the second launch report 0.
  Destroy();
  Create();
  Frames(1);
  EXPECT_EQ(TNAOTBridge::GetData("AOT_IS_FRESH_FIRST_LAUNCH"), "0");
}

TEST_F(LaunchDriverTest, TargetFrameRateFollowsTheDeviceClass) {
  // Without a module the call still gives a usable rate, 60. With one, the rate is known right
  // after Create, before a frame has run: 3072 MB gives 30, 8192 MB gives 60.
  EXPECT_EQ(tn_module_target_frame_rate(nullptr), 60);
  for (const auto& [memoryMb, rate] : {std::pair{3072, 30}, std::pair{8192, 60}}) {
    config()["device"] = json::object{{"platform", "Android"}, {"systemMemoryMb", memoryMb}};
    Create();
    EXPECT_EQ(tn_module_target_frame_rate(module()), rate) << memoryMb;
    Destroy();
  }
}

TEST_F(LaunchDriverTest, HideFromTheContentWaitsForTheHostsAnimationBeforeTheFirstFrame) {
  Create();
  ASSERT_NE(EntranceLaunch::Instance(), nullptr);
  EntranceLaunch::Hide();  // before the first frame: the logo animation has not finished
  // The hide is remembered, not dropped: the driver stays until the host reports its animation
  // complete, and is gone within the two frames that follow.
  EXPECT_NE(EntranceLaunch::Instance(), nullptr);
  SendNative(R"({"method":"system.nativeAnimationCompleted","params":{}})");
  Frames(2);
  EXPECT_EQ(EntranceLaunch::Instance(), nullptr);
  EXPECT_TRUE(EntranceLaunch::LaunchedDestory());
  // The host may repeat itself after the driver is gone.
  SendNative(R"({"method":"system.nativeAnimationCompleted","params":{}})");
  Frames(1);
}

TEST_F(LaunchDriverTest, FirstNodePublishesTheRemoteBaseAndTheBuiltinVersion) {
  // The line break at the end of the file must not reach the published version, and the slash that
  // ends the base below must not be doubled in the joined URL.
  std::ofstream(builtinDir() / "InnerResourceVersion") << "3.1.0\n";
  config()["creatorBaseUrlProduction"] = "http://127.0.0.1:8080/";  // used as it is
  Create();
  Frames(1);
  EXPECT_EQ(TNAOTBridge::GetData("AOT_REMOTE_BASE_URL"),
            "http://127.0.0.1:8080/tova/android/873528655868294");
  EXPECT_EQ(TNAOTBridge::GetData("AOT_DATA_PACKAGE_SERVER_VERSION_FORMAT_DefaultPackage"), "3.1.0");
  // Progress in the float's own digits: 0.1, not 0.10000000149011612.
  bool sawTenth = false;
  // The raw text is searched because parsing an envelope loses the digits as they were written.
  // The closing brace in the pattern pins the end of the number, so a longer 0.1000... does not
  // match.
  for (const std::string& raw : RawEnvelopes()) {
    sawTenth =
        sawTenth || raw.find(R"("phase":"logoProgress","progress":0.1})") != std::string::npos;
  }
  EXPECT_TRUE(sawTenth);
  Destroy();

  // A version the host named before the launch wins.
  Create();
  // Set after Create and before the frame that publishes the version. The file in the built-in
  // folder still says 3.1.0, so 3.2.0 can only be the host's value.
  TNAOTBridge::SetData("AOT_DATA_PACKAGE_SERVER_VERSION_FORMAT_DefaultPackage", "3.2.0");
  Frames(1);
  EXPECT_EQ(TNAOTBridge::GetData("AOT_DATA_PACKAGE_SERVER_VERSION_FORMAT_DefaultPackage"), "3.2.0");
}

TEST_F(LaunchDriverTest, ALaunchWithoutAPackageKeyEndsAtTheAssetInitialization) {
  Create();
  Frames(3);
  ASSERT_NE(EntranceLaunch::Instance(), nullptr);
  // A stopped flow drops its root node but leaves the driver instance alive; the reason is found
  // on the error channel, 2.
  EXPECT_EQ(EntranceLaunch::Instance()->rootNode(), nullptr);
  EXPECT_TRUE(
      HasConsole("[EntranceLaunch] launch flow stopped: AssetInitNode: TnAssets "
                 "initialization failed: Package initialization failed in HostPlayMode: ",
                 2));
}

}  // namespace
}  // namespace tn::test
