/*
 * Tests the simulated host and the launch summary by what they answer, print and count. The
 * fixture joins a simulator to a real module: envelopes leave through the module's host class, and
 * replies arrive in a test inbox on the next module frame. Other tests need no module and call the
 * simulator's static entry points with the simulator as context. The summary tests feed console
 * lines and frame times by hand, where order matters, because a line is credited to the frame
 * after the last one that ended.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/hostcall.h"
#include "host/tn_host/host_simulator.h"
#include "tests/host/host_test_support.h"

namespace tn::host {
namespace {

using tn::test::BaseConfig;
using tn::test::Inbox;
using tn::test::TempDir;
namespace json = boost::json;

constexpr const char* kBridge = "com.tovana.app.unity.bridge.UnityBridge";

class HostSimulatorTest : public ::testing::Test {
 protected:
  // Replaces the caller's write function with one that collects into output, so tests may leave it
  // empty. The module gets the simulator as the context of its callbacks, and the simulator gets
  // the module afterwards through Attach, since neither can be complete without the other.
  void Start(HostSimulator::Options options) {
    options.write = [this](std::string_view s) { output += s; };
    options.receiverObject = "TestInbox";  // beside the module's own receiver
    host = std::make_unique<HostSimulator>(std::move(options));
    const std::string config = json::serialize(BaseConfig(dir));
    module = tn_module_create(config.c_str(), &HostSimulator::CallStatic, &HostSimulator::Console,
                              host.get());
    ASSERT_NE(module, nullptr) << tn_last_error();
    host->Attach(module);
    // The object's name must equal receiverObject above, or the replies would not reach this
    // inbox.
    inbox = &engine::Engine::Current()->CreateObject("TestInbox").AddComponent<Inbox>();
  }
  // The module goes first, in the destructor's body, because it holds a raw pointer to the
  // simulator, which is freed afterwards with the other members.
  ~HostSimulatorTest() override { tn_module_destroy(module); }

  // The module sends one envelope to the host, as its bridge transport does.
  void ModuleSends(const std::string& envelope) {
    engine::HostClass(kBridge).CallStatic("onUnityMessage", {envelope});
  }

  TempDir dir;
  std::string output;
  std::unique_ptr<HostSimulator> host;
  tn_module* module = nullptr;
  Inbox* inbox = nullptr;
};

TEST_F(HostSimulatorTest, AnswersTheModulesOwnRequestsOnTheNextFrame) {
  Start({});
  ModuleSends(R"({"method":"config.getAppVersion","params":{},"id":7})");
  ModuleSends(
      R"({"method":"config.setResourceVersion","params":{"resourceVersion":"1.44.0"},"id":8})");
  ModuleSends(R"({"method":"user.getProfile","params":null,"id":9})");
  // Nothing is delivered during the call itself; the replies wait for the frame below and then
  // arrive in the order of the requests.
  EXPECT_TRUE(inbox->received.empty());
  tn_module_frame(module, 0.016);
  ASSERT_EQ(inbox->received.size(), 3u);
  EXPECT_EQ(
      json::parse(inbox->received[0]),
      json::parse(
          R"({"id":7,"result":{"appVersion":"1.44.0","appVersionCode":144,"buildType":"debug"}})"));
  EXPECT_EQ(json::parse(inbox->received[1]), json::parse(R"({"id":8,"result":{}})"));
  // A method the simulator does not know still gets a reply under the same id, with an error in
  // place of the result.
  const json::value refused = json::parse(inbox->received[2]);
  EXPECT_EQ(refused.at("id"), 9);
  EXPECT_EQ(refused.at("error").at("code"), "method_not_found");
  EXPECT_FALSE(refused.as_object().contains("method"));  // a response carries no method
  // ... and the launch driver's own early config.getAppVersion of the first frame.
  EXPECT_EQ(host->counters().answered, 4);
}

TEST_F(HostSimulatorTest, ShowsProgressAndPrintsWhatReachesTheHost) {
  // Verbose, because the realtime lines checked below are not printed at the lower levels.
  Start({.verbosity = HostSimulator::Verbosity::Verbose, .write = {}});
  ModuleSends(
      R"({"method":"system.unityLifecycle","params":{"phase":"logoProgress","progress":0.5}})");
  EXPECT_DOUBLE_EQ(host->progress(), 0.5);
  // The bar is 30 characters wide, so a progress of 0.5 fills 15 of them.
  EXPECT_NE(output.find("[launch] [###############---------------]  50%"), std::string::npos);
  ModuleSends(
      R"({"method":"logging.write","params":{"level":"error","json":"{\"message\":\"m\"}"}})");
  // The json parameter is a string that itself holds JSON; it is printed unescaped, as the text
  // the module logged.
  EXPECT_NE(output.find("[host log error] {\"message\":\"m\"}"), std::string::npos);
  ModuleSends(R"({"method":"system.unityLifecycle","params":{"phase":"logoCompleted"}})");
  EXPECT_TRUE(host->logoCompleted());
  // Text that is not JSON is printed as unreadable, and the call returns normally.
  ModuleSends("not json");
  EXPECT_NE(output.find("unreadable envelope: not json"), std::string::npos);
  EXPECT_TRUE(inbox->received.empty());  // notifications get no answer

  engine::HostClass realtime("com.tovana.app.unity.bridge.UnityRealtimeLogBridge");
  EXPECT_TRUE(realtime.CallStaticBool("isActive", {}));
  realtime.CallStatic("logConsole", {"Warning", "careful", "stack"});
  EXPECT_NE(output.find("[realtime Warning] careful"), std::string::npos);
  engine::HostClass crash("com.tovana.app.utils.UnityCrashlyticsBridge");
  crash.CallStatic("recordNonFatal", {"tag", "it broke", ""});
  EXPECT_NE(output.find("[crash non-fatal] tag: it broke"), std::string::npos);
  // The class exists but the method does not, and the module's side sees that as an exception. The
  // crash count below stays at 1, from recordNonFatal alone.
  EXPECT_THROW(crash.CallStatic("noSuchMethod", {}), engine::HostCallFailed);
  EXPECT_EQ(host->counters().crashReports, 1);
}

// What each verbosity prints of the same lines: errors always, warnings and the host's own
// doings unless quiet, the rest only when verbose, and a console line the realtime
// console echoes once.
TEST_F(HostSimulatorTest, EachVerbosityPrintsItsShareOfTheLinesEachOnce) {
  using V = HostSimulator::Verbosity;
  // Most entries end in a newline, so they match up to the end of the printed line and not just a
  // beginning of it.
  const struct {
    const char* line;
    bool quiet, normal, verbose;
  } expected[] = {
      {"[console log] plain words\n", false, false, true},
      {"[console warning] a warning\n", false, true, true},
      {"[console error] an error\n", true, true, true},
      {"[realtime warn] only the realtime console has this\n", false, false, true},
      {"[crash log] a breadcrumb\n", false, false, true},
      {"[crash non-fatal] tag: it broke\n", true, true, true},
      {"[host log error] {}\n", true, true, true},
      {"[host log warn] {}\n", false, true, true},
      {"[host log info] {}\n", false, false, true},
      {"[bridge request] user.getProfile -> method_not_found\n", false, true, true},
      {"  50%\n", false, true, true},
  };
  // A new simulator and a new output for each level, given the same input, so nothing carries over
  // from one level to the next.
  for (const V v : {V::Quiet, V::Normal, V::Verbose}) {
    HostSimulator::Options options;
    options.verbosity = v;
    std::string out;
    options.write = [&out](std::string_view s) { out += s; };
    HostSimulator h(options);
    HostSimulator::Console(&h, 0, "plain words");
    HostSimulator::Console(&h, 1, "a warning");
    HostSimulator::Console(&h, 2, "an error");
    // Repeats the console warning sent just before, so it must be recognised as an echo. The
    // second message has no console counterpart and must be shown when verbose.
    const char* echo[] = {"warn", "a warning", ""};
    const char* own[] = {"warn", "only the realtime console has this", ""};
    int active = 0;
    const char* realtime = "com.tovana.app.unity.bridge.UnityRealtimeLogBridge";
    HostSimulator::CallStatic(&h, realtime, "logConsole", 3, echo, &active);
    HostSimulator::CallStatic(&h, realtime, "logConsole", 3, own, &active);
    const char* crashClass = "com.tovana.app.utils.UnityCrashlyticsBridge";
    const char* breadcrumb[] = {"a breadcrumb"};
    const char* nonFatal[] = {"tag", "it broke", ""};
    HostSimulator::CallStatic(&h, crashClass, "log", 1, breadcrumb, &active);
    HostSimulator::CallStatic(&h, crashClass, "recordNonFatal", 3, nonFatal, &active);
    for (const char* level : {"error", "warn", "info"}) {
      const std::string envelope = std::string(R"({"method":"logging.write","params":{"level":")") +
                                   level + R"(","json":"{}"}})";
      const char* args[] = {envelope.c_str()};
      HostSimulator::CallStatic(&h, kBridge, "onUnityMessage", 1, args, &active);
    }
    const char* request[] = {R"({"method":"user.getProfile","params":null,"id":3})"};
    HostSimulator::CallStatic(&h, kBridge, "onUnityMessage", 1, request, &active);
    const char* progress[] = {
        R"({"method":"system.unityLifecycle","params":{"phase":"logoProgress","progress":0.5}})"};
    HostSimulator::CallStatic(&h, kBridge, "onUnityMessage", 1, progress, &active);
    for (const auto& e : expected) {
      // Picks the column of the table that belongs to the current level.
      const bool shown = v == V::Quiet ? e.quiet : v == V::Normal ? e.normal : e.verbose;
      const size_t at = out.find(e.line);
      EXPECT_EQ(at != std::string::npos, shown)
          << "verbosity " << static_cast<int>(v) << ": " << e.line << out;
      if (at != std::string::npos) {
        // A second search from one character further on finds a line that was printed twice.
        EXPECT_EQ(out.find(e.line, at + 1), std::string::npos) << "twice: " << e.line;
      }
    }
    // The echo must stay hidden at Verbose too, where other realtime lines are printed.
    EXPECT_EQ(out.find("[realtime warn] a warning"), std::string::npos) << out;
    // The summary does not depend on the level: Quiet prints no warning but still records it. The
    // echo adds no second warning, and the host log error and the non-fatal report do not count as
    // errors here.
    EXPECT_EQ(h.SummaryJson().at("warnings").as_array().size(), 1u);
    EXPECT_EQ(h.SummaryJson().at("errors").as_array().size(), 1u);
  }
}

TEST_F(HostSimulatorTest, HostWithoutRealtimeConsoleHasNoSuchClass) {
  HostSimulator::Options options;
  options.realtimeConsole = false;
  options.verbosity = HostSimulator::Verbosity::Quiet;
  Start(options);
  // With the option off, the module finds the class missing, as on a host built without it.
  EXPECT_FALSE(engine::HostClass::Exists("com.tovana.app.unity.bridge.UnityRealtimeLogBridge"));
  // Quiet still prints console errors, so this also requires that creating the module logged none.
  // The count below shows that lines did arrive and were counted though not printed.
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
  // The same words on channel 0 must not count; only channel 2, the error channel, can set the
  // reason.
  HostSimulator::Console(&host, 0, line.c_str());  // plain channel: someone quoting it
  EXPECT_EQ(host.launchStopped(), "");
  HostSimulator::Console(&host, 2, line.c_str());
  HostSimulator::Console(&host, 2, "[EntranceLaunch] launch flow stopped: later");
  // The reason is the text after "launch flow stopped: ", and a later stop does not overwrite it.
  EXPECT_EQ(host.launchStopped(), "AssetInitNode: no package") << "the first stop is the cause";
}

// After a failed launch tn-host runs on while the module looks for a fix, and says what
// the host heard.
TEST(HostSimulatorLaunchStop, WaitsForTheUpdateCheckAfterAFailedLaunch) {
  std::string output;
  HostSimulator::Options options;
  options.write = [&](std::string_view s) { output += s; };
  HostSimulator host(options);
  // Builds a lifecycle notification, which has no id and expects no reply, and hands it straight
  // to the simulator.
  const auto send = [&](const json::object& params) {
    const std::string envelope =
        json::serialize(json::object{{"method", "system.unityLifecycle"}, {"params", params}});
    const char* argv[] = {envelope.c_str()};
    HostSimulator::CallStatic(&host, kBridge, "onUnityMessage", 1, argv, nullptr);
  };
  send({{"phase", "launchFailed"},
        {"reason", "AssetLoadMetadataNode: gone"},
        {"packageVersion", "1.1.0"},
        {"rollbackNext", true},
        {"updateCheck", "running"}});
  // The running state comes from updateCheck in the failure message and lasts until
  // updateCheckEnded arrives.
  EXPECT_TRUE(host.failureUpdateCheckRunning());
  EXPECT_NE(output.find("[launch] failed: AssetLoadMetadataNode: gone (version 1.1.0; the next "
                        "launch rolls back; update check: running)"),
            std::string::npos)
      << output;
  send({{"phase", "updateCheckEnded"}, {"nextVersion", "1.2.0"}});
  EXPECT_FALSE(host.failureUpdateCheckRunning());
  EXPECT_NE(output.find("[launch] update check ended: 1.2.0 is ready for the next launch"),
            std::string::npos)
      << output;
  // A failure that reports no update check leaves nothing to wait for, so the flag stays false
  // without an end message.
  send({{"phase", "launchFailed"}, {"reason", "x"}, {"updateCheck", "none"}});
  EXPECT_FALSE(host.failureUpdateCheckRunning());
}

}  // namespace
}  // namespace tn::host

namespace tn::host {
namespace {

TEST(LaunchSummaryTest, NodesFramesVerificationAndTelemetryFromConsoleLines) {
  LaunchSummary s;
  // Frames are given from 0 and reported from 1. A line seen after frame 0 has ended belongs to
  // the next frame, so the node starts in frame 1; after frame 3 its end falls in frame 4.
  s.OnFrame(0, 0);
  s.OnConsoleLine("[EntranceLaunch::Start]AssetInitNode time:0.016");
  s.OnFrame(3, 0.05);
  // Both hashed counts are 0, which makes the launch warm. The second summary below has 5 built-in
  // files hashed and counts as cold.
  s.OnConsoleLine(
      "DefaultPackage: initialized in HostPlayMode: cache 2 files (0 hashed, 0 bytes), built-in 5 "
      "files (0 hashed, 0 bytes)");
  s.OnConsoleLine("[EntranceLaunch::OnEnd]AssetInitNode time:0.066 cost:50");
  s.OnConsoleLine("[PkgBundleConcurrency] platform=Android op=start package=DefaultPackage");
  s.OnCrashLogLine("[CrashCtx][Shader] op=warmup_end done=48");
  // Contains "no=op" but no "op=" field, so it must not join the two telemetry lines above it.
  s.OnConsoleLine("[x] nothing to see, no=op");
  s.OnFrame(10, 0.166);
  s.OnLogoCompleted();
  ASSERT_EQ(s.nodes().size(), 1u);
  EXPECT_EQ(s.nodes()[0].startFrame, 1);
  EXPECT_EQ(s.nodes()[0].endFrame, 4);
  EXPECT_EQ(s.nodes()[0].cost, "50");
  ASSERT_TRUE(s.warmLaunch().has_value());
  EXPECT_TRUE(*s.warmLaunch());
  const std::string text = s.Format();
  EXPECT_NE(text.find("a warm launch, nothing hashed again"), std::string::npos) << text;
  // The last frame given was 10, so the logo falls in frame 11, with the time of that frame, 0.166
  // s.
  EXPECT_NE(text.find("logo completed at frame 11 after 166 ms"), std::string::npos) << text;
  EXPECT_NE(text.find("telemetry (2 lines)"), std::string::npos) << text;

  LaunchSummary cold;
  cold.OnConsoleLine(
      "DefaultPackage: initialized in HostPlayMode: cache 0 files (0 hashed, 0 bytes), built-in 5 "
      "files (5 hashed, 9000 bytes)");
  EXPECT_FALSE(*cold.warmLaunch());
  EXPECT_NE(cold.Format().find("logo not completed"), std::string::npos);
}

// A node's real time runs from the start of the frame it started in to the end of the one
// it ended in; its main-thread time is the frames' own time within that, not the pauses
// between them.
TEST(LaunchSummaryTest, NodesGetTheirWallAndMainThreadTimeFromTheirFrames) {
  LaunchSummary s;
  // The wall-clock seconds at which a frame starts; the third argument of OnFrame is when it ends.
  // The second argument is the module's own time, which runs separately.
  s.BeginFrame(1.0);
  // The tag differs from the one in the test above, yet the node is recognised in the same way.
  s.OnConsoleLine("[WorkEntranceNode::Start]AssetInitNode time:0");
  s.OnFrame(1, 0.016, 1.010);  // 10 ms in the frame
  s.BeginFrame(1.100);         // 90 ms of pacing
  s.OnFrame(2, 0.032, 1.130);  // 30 ms
  s.BeginFrame(1.200);
  s.OnConsoleLine("[WorkEntranceNode::OnEnd]AssetInitNode time:0.048 cost:48");
  EXPECT_FALSE(s.nodes()[0].wallMs.has_value()) << "its last frame has not ended";
  s.OnFrame(3, 0.048, 1.205);  // 5 ms
  ASSERT_TRUE(s.nodes()[0].wallMs && s.nodes()[0].mainMs);
  // From the start of the first frame at 1.000 to the end of the third at 1.205, pauses included.
  EXPECT_NEAR(*s.nodes()[0].wallMs, 205, 1e-6);
  // The three frames alone: 10 + 30 + 5 ms, without the pauses of 90 and 70 ms between them.
  EXPECT_NEAR(*s.nodes()[0].mainMs, 45, 1e-6);
  const boost::json::object j = s.ToJson();
  // Taken from "cost:48" in the end line, so it is the module's own figure and not derived from
  // the frame times.
  EXPECT_EQ(j.at("nodes").at(0).at("moduleMs"), 48.0);
  EXPECT_EQ(j.at("nodes").at(0).at("mainThreadMs"), 45.0);
  EXPECT_NE(s.Format().find("205.0       45.0"), std::string::npos) << s.Format();
}

TEST(LaunchSummaryTest, TheHomePagesGreetingAndThePackageUpdateCheckAreListed) {
  LaunchSummary s;
  s.OnConsoleLine("TNHomePage: greeting: Hello again");
  s.OnConsoleLine("TNHomePage: bridge router attached");
  s.OnConsoleLine("[PackageUpdate] DefaultPackage 1.1.0 is ready for the next launch: 2 files");
  const std::string text = s.Format();
  // The leading newline and indent show that the greeting stands on a line of its own in the
  // report.
  EXPECT_NE(text.find("\n  TNHomePage: greeting: Hello again\n"), std::string::npos) << text;
  // The prefix TNHomePage alone is not enough to be listed; other lines of that page are left out.
  EXPECT_EQ(text.find("router attached"), std::string::npos) << text;
  EXPECT_NE(text.find("\n  [PackageUpdate] DefaultPackage 1.1.0 is ready"), std::string::npos)
      << text;
}

TEST(PackageUpdateCheckTest, ThePackageUpdateCheckRunsFromItsFirstLineToOneThatEndsIt) {
  HostSimulator host(HostSimulator::Options{.verbosity = HostSimulator::Verbosity::Quiet,
                                            .write = [](std::string_view) {}});
  // Before any line arrives no check is running.
  EXPECT_FALSE(host.packageUpdateRunning());
  // The lines go to one simulator in this order, and the state is checked after each. The greeting
  // in between must not end the check, and "not prepared" ends it just as a finished update would.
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
