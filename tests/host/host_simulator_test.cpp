/*
 * Runs the simulated host against a real module and checks both directions of their traffic. The
 * fixture wires the simulator's static callbacks into the module, so a host call made through the
 * engine lands in the simulator, and its answers come back as messages that an Inbox records once
 * a frame has run. What the host prints is collected in one string that the tests search. The
 * later tests start no module: they feed console lines straight to the simulator or to
 * LaunchSummary and check the state derived from them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/hostcall.h"
#include "host/tn_host/host_simulator.h"
#include "host_test_support.h"

namespace tn::host {
namespace {

using testing::BaseConfig;
using testing::Inbox;
using testing::TempDir;
namespace json = boost::json;

constexpr const char* kBridge = "com.tovana.app.unity.bridge.UnityBridge";

class HostSimulatorTest : public ::testing::Test {
 protected:
  // Order matters here: the module gets the host's address as its callback argument, so the host
  // must exist first, and Attach needs the finished module. The inbox comes last because the
  // engine it lives in exists only after the create call.
  void Start(HostSimulator::Options options) {
    options.write = [this](std::string_view s) { output += s; };
    options.receiverObject = "TestInbox";  // beside the module's own receiver
    host = std::make_unique<HostSimulator>(std::move(options));
    const std::string config = json::serialize(BaseConfig(dir));
    module = tn_module_create(config.c_str(), &HostSimulator::CallStatic, &HostSimulator::Console,
                              host.get());
    ASSERT_NE(module, nullptr) << tn_last_error();
    host->Attach(module);
    inbox = &engine::Engine::Current()->CreateObject("TestInbox").AddComponent<Inbox>();
  }
  // The destructor body runs before the members are destroyed, so host, output and dir are still
  // alive while the module shuts down and may call back into them. A null module is accepted.
  ~HostSimulatorTest() override { tn_module_destroy(module); }

  // The module sends one envelope to the host, as its bridge transport does.
  void ModuleSends(const std::string& envelope) {
    // The call travels through the engine to HostSimulator::CallStatic, which gets the host
    // pointer given at creation.
    engine::HostClass(kBridge).CallStatic("onUnityMessage", {envelope});
  }

  // Declared first and so destroyed last, after everything that may use the folder.
  TempDir dir;
  std::string output;
  std::unique_ptr<HostSimulator> host;
  tn_module* module = nullptr;
  Inbox* inbox = nullptr;
};

TEST_F(HostSimulatorTest, AnswersTheModulesOwnRequestsOnTheNextFrame) {
  Start({});
  // The id comes back in the answer, which is how a caller pairs the two. Three different ids show
  // that none is mixed up and that answers keep the order of the requests.
  ModuleSends(R"({"method":"config.getAppVersion","params":{},"id":7})");
  ModuleSends(
      R"({"method":"config.setResourceVersion","params":{"resourceVersion":"1.44.0"},"id":8})");
  // A method the host does not know still gets an answer, with an error in place of the result, so
  // the caller is not left waiting.
  ModuleSends(R"({"method":"user.getProfile","params":null,"id":9})");
  EXPECT_TRUE(inbox->received.empty());
  tn_module_frame(module, 0.016);
  ASSERT_EQ(inbox->received.size(), 3u);
  // Both sides are compared as parsed JSON, so the order of members and the spacing do not matter.
  EXPECT_EQ(
      json::parse(inbox->received[0]),
      json::parse(
          R"({"id":7,"result":{"appVersion":"1.44.0","appVersionCode":144,"buildType":"debug"}})"));
  EXPECT_EQ(json::parse(inbox->received[1]), json::parse(R"({"id":8,"result":{}})"));
  const json::value refused = json::parse(inbox->received[2]);
  EXPECT_EQ(refused.at("id"), 9);
  EXPECT_EQ(refused.at("error").at("code"), "method_not_found");
  EXPECT_FALSE(refused.as_object().contains("method"));  // a response carries no method
  // ... and the launch driver's own early config.getAppVersion of the first frame.
  EXPECT_EQ(host->counters().answered, 4);
}

TEST_F(HostSimulatorTest, ShowsProgressAndPrintsWhatReachesTheHost) {
  Start({});
  ModuleSends(
      R"({"method":"system.unityLifecycle","params":{"phase":"logoProgress","progress":0.5}})");
  EXPECT_DOUBLE_EQ(host->progress(), 0.5);
  // The bar has 30 cells, so a progress of 0.5 fills 15 of them.
  EXPECT_NE(output.find("[launch] [###############---------------]  50%"), std::string::npos);
  // The json parameter is itself JSON carried as a string, hence the escaped quotes. The host
  // prints the unescaped inner text behind the level.
  ModuleSends(
      R"({"method":"logging.write","params":{"level":"error","json":"{\"message\":\"m\"}"}})");
  EXPECT_NE(output.find("[host log error] {\"message\":\"m\"}"), std::string::npos);
  ModuleSends(R"({"method":"system.unityLifecycle","params":{"phase":"logoCompleted"}})");
  EXPECT_TRUE(host->logoCompleted());
  // Text that does not parse is printed with its content, and the call returns normally.
  ModuleSends("not json");
  EXPECT_NE(output.find("unreadable envelope: not json"), std::string::npos);
  EXPECT_TRUE(inbox->received.empty());  // notifications get no answer

  engine::HostClass realtime("com.tovana.app.unity.bridge.UnityRealtimeLogBridge");
  // True because the realtime console is on by default; the next test switches it off.
  EXPECT_TRUE(realtime.CallStaticBool("isActive", {}));
  realtime.CallStatic("logConsole", {"Warning", "careful", "stack"});
  EXPECT_NE(output.find("[realtime Warning] careful"), std::string::npos);
  engine::HostClass crash("com.tovana.app.utils.UnityCrashlyticsBridge");
  crash.CallStatic("recordNonFatal", {"tag", "it broke", ""});
  EXPECT_NE(output.find("[crash non-fatal] tag: it broke"), std::string::npos);
  // The class exists but the method does not, which counts as a failed call and not as a missing
  // class. It leaves the crash counter below at 1.
  EXPECT_THROW(crash.CallStatic("noSuchMethod", {}), engine::HostCallFailed);
  EXPECT_EQ(host->counters().crashReports, 1);
}

TEST_F(HostSimulatorTest, HostWithoutRealtimeConsoleHasNoSuchClass) {
  HostSimulator::Options options;
  options.realtimeConsole = false;
  // This hides console lines from the output, yet they are still counted, as the last check shows.
  options.showConsole = false;
  Start(options);
  EXPECT_FALSE(engine::HostClass::Exists("com.tovana.app.unity.bridge.UnityRealtimeLogBridge"));
  EXPECT_EQ(output.find("[console"), std::string::npos);
  EXPECT_GT(host->counters().consoleLines, 0);
}

}  // namespace
}  // namespace tn::host

namespace tn::host {
namespace {

TEST(HostSimulatorLaunchStop, TakesTheReasonFromTheDriversErrorLineOnly) {
  HostSimulator::Options options;
  options.write = [](std::string_view) {};
  HostSimulator host(options);
  const std::string line = "[EntranceLaunch] launch flow stopped: AssetInitNode: no package";
  // Channel 0 carries plain lines and channel 2 errors. The same text is sent on both, so the
  // channel alone decides whether it counts as a stop.
  HostSimulator::Console(&host, 0, line.c_str());  // plain channel: someone quoting it
  EXPECT_EQ(host.launchStopped(), "");
  HostSimulator::Console(&host, 2, line.c_str());
  HostSimulator::Console(&host, 2, "[EntranceLaunch] launch flow stopped: later");
  EXPECT_EQ(host.launchStopped(), "AssetInitNode: no package") << "the first stop is the cause";
}

}  // namespace
}  // namespace tn::host

namespace tn::host {
namespace {

TEST(LaunchSummaryTest, NodesFramesVerificationAndTelemetryFromConsoleLines) {
  LaunchSummary s;
  // The summary counts frames from 1 while OnFrame takes an index from 0. A line that arrives
  // after OnFrame(3) therefore belongs to frame 4, and the logo after OnFrame(10) to frame 11.
  s.OnFrame(0, 0);
  s.OnConsoleLine("[EntranceLaunch::Start]AssetInitNode time:0.016");
  s.OnFrame(3, 0.05);
  s.OnConsoleLine(
      "DefaultPackage: initialized in HostPlayMode: cache 2 files (0 hashed, 0 bytes), built-in 5 "
      "files (0 hashed, 0 bytes)");
  s.OnConsoleLine("[EntranceLaunch::OnEnd]AssetInitNode time:0.066 cost:50");
  s.OnConsoleLine("[PkgBundleConcurrency] platform=Android op=start package=DefaultPackage");
  s.OnCrashLogLine("[CrashCtx][Shader] op=warmup_end done=48");
  // This line holds "no=op" but no "op=", so it stays out of the telemetry count of 2 made up by
  // the two lines before it.
  s.OnConsoleLine("[x] nothing to see, no=op");
  s.OnFrame(10, 0.166);
  s.OnLogoCompleted();
  ASSERT_EQ(s.nodes().size(), 1u);
  EXPECT_EQ(s.nodes()[0].startFrame, 1);
  EXPECT_EQ(s.nodes()[0].endFrame, 4);
  EXPECT_EQ(s.nodes()[0].cost, "50");
  ASSERT_TRUE(s.warmLaunch().has_value());
  // Warm means that neither the cache nor the built-in part hashed a file. In the cold case below,
  // the 5 hashed built-in files are enough to make it false, though the cache hashed 0.
  EXPECT_TRUE(*s.warmLaunch());
  const std::string text = s.Format();
  EXPECT_NE(text.find("a warm launch, nothing hashed again"), std::string::npos) << text;
  EXPECT_NE(text.find("logo completed at frame 11 after 166 ms"), std::string::npos) << text;
  EXPECT_NE(text.find("telemetry (2 lines)"), std::string::npos) << text;

  LaunchSummary cold;
  cold.OnConsoleLine(
      "DefaultPackage: initialized in HostPlayMode: cache 0 files (0 hashed, 0 bytes), built-in 5 "
      "files (5 hashed, 9000 bytes)");
  EXPECT_FALSE(*cold.warmLaunch());
  EXPECT_NE(cold.Format().find("logo not completed"), std::string::npos);
}

TEST(LaunchSummaryTest, TheHomePagesGreetingAndThePackageUpdateCheckAreListed) {
  LaunchSummary s;
  s.OnConsoleLine("TNHomePage: greeting: Hello again");
  s.OnConsoleLine("TNHomePage: bridge router attached");
  s.OnConsoleLine("[PackageUpdate] DefaultPackage 1.1.0 is ready for the next launch: 2 files");
  const std::string text = s.Format();
  // The line breaks and the two-space indent in the pattern prove that the greeting stands as a
  // whole line of its own. The router line has the same prefix but is left out.
  EXPECT_NE(text.find("\n  TNHomePage: greeting: Hello again\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("router attached"), std::string::npos) << text;
  EXPECT_NE(text.find("\n  [PackageUpdate] DefaultPackage 1.1.0 is ready"), std::string::npos)
      << text;
}

TEST(PackageUpdateCheckTest, ThePackageUpdateCheckRunsFromItsFirstLineToOneThatEndsIt) {
  HostSimulator host(
      HostSimulator::Options{.showConsole = false, .write = [](std::string_view) {}});
  EXPECT_FALSE(host.packageUpdateRunning());
  // Each row gives a line and the state expected after it. The rows share one host, so their order
  // matters: an unrelated line in the middle must not end the check, while "not prepared" does.
  for (const auto& [line, running] : std::vector<std::pair<const char*, bool>>{
           {"[PackageUpdate] checking the newest version of DefaultPackage (in use: 1.0.0)", true},
           {"TNHomePage: greeting: hi", true},
           {"[PackageUpdate] preparing DefaultPackage 1.1.0 for the next launch", true},
           {"[PackageUpdate] DefaultPackage 1.1.0 not prepared: time-out", false},
       }) {
    HostSimulator::Console(&host, 0, line);
    EXPECT_EQ(host.packageUpdateRunning(), running) << line;
  }
}

}  // namespace
}  // namespace tn::host
