/*
 * Drives the C ABI as a host would, with callbacks that record what the module prints and calls.
 * Each test serializes a configuration over its own temporary folder, creates a module, steers it
 * through the tn_module functions, and compares the return codes, tn_last_error and the recorded
 * lines with the engine's state read through Engine::Current(). Only one module may run in the
 * process, so a test destroys its module before it creates the next, and the engine may be looked
 * at only between create and destroy.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bridge/bridge_observer.h"
#include "bridge/unity_bridge.h"
#include "diagnostics/diagnostics_bridge_observer.h"
#include "engine/engine.h"
#include "engine/hostcall.h"
#include "engine/log.h"
#include "engine/prefs.h"
#include "engine/scene.h"
#include "tests/host/host_test_support.h"
#include "tests/support/file_size_limit.h"
#include "tovana/module.h"

namespace tn::host {
namespace {

using tn::test::BaseConfig;
using tn::test::Inbox;
using tn::test::TempDir;
namespace json = boost::json;

// What the host side saw: console lines and host calls.
struct HostRecord {
  // Both callbacks take this lock, so entries arriving from different threads are appended one at
  // a time.
  std::mutex mutex;
  // Channel and text in order of arrival; the tests below expect the start line on channel 0 and
  // warnings on channel 1.
  std::vector<std::pair<int, std::string>> console;
  std::vector<std::string> calls;  // "class.method(arg,...)" or "class?" for a lookup
  // What Call answers for a method call. Lookups don't consult it, so a test can make calls fail
  // while the class is still found.
  int status = TN_CALL_OK;

  // Static so that it fits a plain C function pointer; user brings back the record given to
  // tn_module_create. The text is copied into a std::string, so the entry doesn't depend on the
  // caller's buffer.
  static void Console(void* user, int channel, const char* text) {
    auto* self = static_cast<HostRecord*>(user);
    std::lock_guard lock(self->mutex);
    self->console.emplace_back(channel, text);
  }
  // Serves two requests: a null method asks whether the class exists, any other is a call whose
  // arguments are written into one string that tests can compare.
  static int Call(void* user, const char* cls, const char* method, int argc,
                  const char* const* argv, int* outBool) {
    auto* self = static_cast<HostRecord*>(user);
    std::lock_guard lock(self->mutex);
    // Wrapped in a string to compare the characters, not the pointers. It returns before anything
    // is recorded, so this class leaves no entry in calls.
    if (std::string(cls) == "missing.Class") return TN_CALL_NO_CLASS;
    if (method == nullptr) {
      self->calls.push_back(std::string(cls) + "?");
      return TN_CALL_OK;
    }
    std::string call = std::string(cls) + "." + method + "(";
    // The comma goes before every argument but the first, and a null pointer is written as NULL:
    // the arguments "{}" and null give "({},NULL)".
    for (int i = 0; i < argc; ++i) call += (i ? "," : "") + std::string(argv[i] ? argv[i] : "NULL");
    self->calls.push_back(call + ")");
    *outBool = 1;
    // The boolean answer has been set to true whatever the status is, so with TN_CALL_OK a
    // CallStaticBool yields true.
    return self->status;
  }
};

// GoogleTest builds a new fixture for each test, so folder and record start empty. The module
// holds the record's address, so it has to be destroyed in the test body, before the fixture goes
// away.
class ModuleAbiTest : public ::testing::Test {
 protected:
  // Returns null when the configuration is refused, with the reason in tn_last_error. The
  // serialized text is a local and lives only as long as the create call.
  tn_module* Create(json::object config) {
    const std::string text = json::serialize(config);
    return tn_module_create(text.c_str(), &HostRecord::Call, &HostRecord::Console, &record);
  }
  TempDir dir;
  HostRecord record;
};

TEST_F(ModuleAbiTest, CreateBootsTheEngineIntoItsFirstScene) {
  tn_module* m = Create(BaseConfig(dir));
  ASSERT_NE(m, nullptr) << tn_last_error();
  // After a successful create the error is an empty string, not a null pointer, so it can be
  // printed without a check.
  EXPECT_STREQ(tn_last_error(), "");
  engine::Engine* e = engine::Engine::Current();
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(e->booted());
  ASSERT_NE(e->activeScene(), nullptr);
  EXPECT_EQ(e->activeScene()->name(), "Entrance");
  const bool bootLine =
      std::any_of(record.console.begin(), record.console.end(), [](const auto& l) {
        // rfind with position 0 can match only at the start, which makes it a prefix test. The
        // platform is Linux because BaseConfig names no device.
        return l.first == 0 && l.second.rfind("Module start: platform=Linux", 0) == 0;
      });
  EXPECT_TRUE(bootLine);
  // No frame has run yet, so the scene found above was entered by create itself.
  EXPECT_EQ(e->frameCount(), 0);
  tn_module_destroy(m);
}

// A timeline the host asked for and cannot get is a failed create with the system's
// reason, not a warning printed before the host's console is attached; the next create
// with a writable path runs.
TEST_F(ModuleAbiTest, AnUnwritableTraceFileFailsCreateWithTheReason) {
  json::object config = BaseConfig(dir);
  // None of the three folders exists, so opening the file fails with the system's "No such file or
  // directory".
  config["traceFile"] = (dir.path() / "no" / "such" / "folder" / "trace.json").string();
  EXPECT_EQ(Create(config), nullptr);
  const std::string error = tn_last_error();
  EXPECT_NE(error.find("\"traceFile\": cannot create trace file"), std::string::npos) << error;
  EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
  config["traceFile"] = (dir.path() / "trace.json").string();
  tn_module* m = Create(config);
  ASSERT_NE(m, nullptr) << tn_last_error();
  tn_module_destroy(m);
}

TEST_F(ModuleAbiTest, AMisspeltMemberIsWarnedOnTheConsoleBeforeTheModuleStarts) {
  json::object config = BaseConfig(dir);
  config["builtinDIr"] = "/elsewhere";
  tn_module* m = Create(config);
  ASSERT_NE(m, nullptr) << tn_last_error();
  // Fatal if it fails, because the two entries are indexed below.
  ASSERT_GE(record.console.size(), 2u);
  EXPECT_EQ(record.console[0],
            (std::pair<int, std::string>{1,
                                         "config: \"builtinDIr\" is not a member the module "
                                         "knows, and is ignored; did you mean \"builtinDir\"?"}));
  EXPECT_EQ(record.console[1].second.rfind("Module start:", 0), 0u) << record.console[1].second;
  tn_module_destroy(m);
}

TEST_F(ModuleAbiTest, CreateWiresTheBridgesNoticesToDiagnostics) {
  // The observer is process-wide. Clearing it first proves that this create installed it, and not
  // an earlier test.
  Tovana::UnityBridge::SetBridgeObserver(nullptr);
  tn_module* m = Create(BaseConfig(dir));
  ASSERT_NE(m, nullptr) << tn_last_error();
  EXPECT_EQ(Tovana::UnityBridge::CurrentBridgeObserver(),
            &TovaCommon::DiagnosticsBridgeObserver::Instance());
  // A bad inbound envelope becomes the structured warning on the console.
  Tovana::UnityBridge::UnityBridge::DispatchInbound("{");
  // Both fragments must be in the same channel 1 line; finding them in two different lines would
  // not count.
  const bool warning = std::any_of(record.console.begin(), record.console.end(), [](const auto& l) {
    return l.first == 1 &&
           l.second.find(R"("message":"Failed to parse native bridge envelope")") !=
               std::string::npos &&
           l.second.find(R"("eventName":"unity_bridge_inbound_failed")") != std::string::npos;
  });
  EXPECT_TRUE(warning);
  tn_module_destroy(m);
}

TEST_F(ModuleAbiTest, AScreenOfZeroSizeReachesTheScalerWhichLeavesItAlone) {
  // A low-end phone whose surface does not exist yet.
  json::object config = BaseConfig(dir);
  // The shifts give bytes: 1500 MiB available, 2 GiB in total and a 100 MiB threshold. LL matters
  // for the total, as 2 << 30 is one more than a 32-bit int can hold.
  config["device"] = json::object{{"platform", "Android"},
                                  {"model", "Small"},
                                  {"systemMemoryMb", 2048},
                                  {"screenWidth", 0},
                                  {"screenHeight", 0},
                                  {"androidMemoryInfo", json::object{{"availMem", 1500LL << 20},
                                                                     {"totalMem", 2LL << 30},
                                                                     {"threshold", 100LL << 20}}}};
  tn_module* m = Create(config);
  ASSERT_NE(m, nullptr) << tn_last_error();
  const std::pair<int, std::string> skip{1,
                                         "[MobileRenderResolution] Skip invalid source size 0x0"};
  EXPECT_NE(std::find(record.console.begin(), record.console.end(), skip), record.console.end());
  // The zeros stay as they were given; no default size takes their place.
  EXPECT_EQ(engine::Engine::Current()->screenWidth(), 0);
  EXPECT_EQ(engine::Engine::Current()->screenHeight(), 0);
  tn_module_destroy(m);
}

TEST_F(ModuleAbiTest, SendIsDeliveredAtTheNextFrameAndNullArgumentsAreRefused) {
  tn_module* m = Create(BaseConfig(dir));
  ASSERT_NE(m, nullptr);
  auto& inbox = engine::Engine::Current()->CreateObject("TestInbox").AddComponent<Inbox>();
  // Sent from a second thread, but joined before the next send, so the order in the queue is
  // fixed.
  std::thread other(
      [m] { EXPECT_EQ(tn_module_send(m, "TestInbox", "OnNativeMessage", "{\"id\":1}"), 0); });
  other.join();
  EXPECT_EQ(tn_module_send(m, "TestInbox", "OnNativeMessage", nullptr), 0);  // empty text
  EXPECT_EQ(tn_module_send(nullptr, "TestInbox", "OnNativeMessage", "x"), TN_ERR_NULL_MODULE);
  EXPECT_EQ(tn_module_send(m, nullptr, "OnNativeMessage", "x"), TN_ERR_NULL_ARGUMENT);
  EXPECT_EQ(tn_module_send(m, "TestInbox", nullptr, "x"), TN_ERR_NULL_ARGUMENT);
  // Nothing arrives before a frame, not even the messages accepted with 0.
  EXPECT_TRUE(inbox.received.empty());
  EXPECT_EQ(tn_module_frame(m, 0.016), 0);
  // Two accepted sends, two deliveries in sending order: the null text came through as "", and the
  // refused sends left nothing in the queue.
  EXPECT_EQ(inbox.received, (std::vector<std::string>{"{\"id\":1}", ""}));
  EXPECT_EQ(tn_module_frame(nullptr, 0.016), TN_ERR_NULL_MODULE);
  tn_module_destroy(m);
}

TEST_F(ModuleAbiTest, ManualClockAdvancesByTheFrameDeltaAndSteadyIgnoresIt) {
  tn_module* m = Create(BaseConfig(dir));
  ASSERT_NE(m, nullptr);
  tn_module_frame(m, 30.0);
  tn_module_frame(m, -1.0);  // time never goes back
  tn_module_frame(m, 0.5);
  // 30.0 + 0 + 0.5: the negative delta counts as nothing instead of taking a second away.
  EXPECT_DOUBLE_EQ(engine::Engine::Current()->time(), 30.5);
  tn_module_destroy(m);

  json::object steady = BaseConfig(dir);
  steady["clock"] = "steady";
  m = Create(steady);
  ASSERT_NE(m, nullptr);
  tn_module_frame(m, 1000.0);
  // The frame claimed 1000 seconds, but the steady clock counts the real time since start, which
  // is far below 100 here.
  EXPECT_LT(engine::Engine::Current()->time(), 100.0);
  tn_module_destroy(m);
}

TEST_F(ModuleAbiTest, AFrameDeltaBeyondTheBoundIsRefusedWithAReasonAndRunsNoFrame) {
  tn_module* m = Create(BaseConfig(dir));
  ASSERT_NE(m, nullptr);
  engine::Engine& e = *engine::Engine::Current();
  // NaN needs its own case: each comparison with it is false, so a plain "greater than the bound"
  // check would let it pass.
  for (double delta :
       {1e10, 5e9, TN_MAX_FRAME_DELTA_SECONDS * 1.5, std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::quiet_NaN()}) {
    SCOPED_TRACE(delta);
    EXPECT_EQ(tn_module_frame(m, delta), TN_ERR_BAD_DELTA);
    EXPECT_NE(std::string(tn_last_error()).find("delta_seconds must be a number of at most 86400"),
              std::string::npos)
        << tn_last_error();
  }
  EXPECT_EQ(e.frameCount(), 0);
  // The bound itself is still accepted. The time afterwards is exactly these two frames, so the
  // refused deltas added nothing.
  EXPECT_EQ(tn_module_frame(m, TN_MAX_FRAME_DELTA_SECONDS), TN_OK);
  EXPECT_EQ(tn_module_frame(m, TN_MAX_FRAME_DELTA_SECONDS), TN_OK);
  EXPECT_DOUBLE_EQ(e.time(), 2 * TN_MAX_FRAME_DELTA_SECONDS);
  tn_module_destroy(m);
}

TEST_F(ModuleAbiTest, AFullQueueRefusesTheSendWithItsOwnCodeUntilAFrameMakesRoom) {
  json::object config = BaseConfig(dir);
  // Two messages of 30000 characters make 60000 and fit under 65536; a third would make 90000 and
  // is refused.
  config["messageQueueMaxBytes"] = 65536;
  tn_module* m = Create(config);
  ASSERT_NE(m, nullptr) << tn_last_error();
  auto& inbox = engine::Engine::Current()->CreateObject("TestInbox").AddComponent<Inbox>();
  const std::string big(30000, 'x');
  EXPECT_EQ(tn_module_send(m, "TestInbox", "OnNativeMessage", big.c_str()), TN_OK);
  EXPECT_EQ(tn_module_send(m, "TestInbox", "OnNativeMessage", big.c_str()), TN_OK);
  EXPECT_EQ(tn_module_send(m, "TestInbox", "OnNativeMessage", big.c_str()), TN_ERR_QUEUE_FULL);
  EXPECT_NE(std::string(tn_last_error()).find("tn_module_send: the message queue is full"),
            std::string::npos)
      << tn_last_error();
  EXPECT_EQ(tn_module_frame(m, 0.016), TN_OK);
  // The frame delivers the two accepted messages and empties the queue, so the same text is
  // accepted again below.
  EXPECT_EQ(inbox.received.size(), 2u);
  EXPECT_EQ(tn_module_send(m, "TestInbox", "OnNativeMessage", big.c_str()), TN_OK);
  tn_module_destroy(m);

  // Below the smallest accepted limit. The first module is already gone, so the refusal is about
  // this value and not about a module still running.
  config["messageQueueMaxBytes"] = 1000;
  EXPECT_EQ(Create(config), nullptr);
  EXPECT_NE(std::string(tn_last_error()).find("\"messageQueueMaxBytes\" must be between 65536"),
            std::string::npos)
      << tn_last_error();
}

TEST_F(ModuleAbiTest, HostCallsReachTheCallbackWithTheirDistinctFailures) {
  tn_module* m = Create(BaseConfig(dir));
  ASSERT_NE(m, nullptr);
  EXPECT_FALSE(engine::HostClass::Exists("missing.Class"));
  engine::HostClass bridge("com.tovana.app.unity.bridge.UnityBridge");
  // The nullopt reaches the callback as a null pointer, distinct from an empty string, and is
  // recorded as NULL.
  bridge.CallStatic("onUnityMessage", {"{}", std::nullopt});
  EXPECT_TRUE(bridge.CallStaticBool("isActive", {}));
  record.status = TN_CALL_FAILED;
  EXPECT_THROW(bridge.CallStatic("onUnityMessage", {"x"}), engine::HostCallFailed);
  record.status = 7;  // an answer outside the contract is a failed call
  EXPECT_THROW(bridge.CallStatic("onUnityMessage", {"x"}), engine::HostCallFailed);
  // The class was found earlier, yet this answer to a method call still raises the not-found
  // exception, not the general failure.
  record.status = TN_CALL_NO_CLASS;
  EXPECT_THROW(bridge.CallStatic("onUnityMessage", {"x"}), engine::HostClassNotFound);
  // (The module's own start-up makes host calls too: look for ours.)
  auto called = [&](const std::string& call) {
    return std::find(record.calls.begin(), record.calls.end(), call) != record.calls.end();
  };
  EXPECT_TRUE(called("com.tovana.app.unity.bridge.UnityBridge?"));
  EXPECT_TRUE(called("com.tovana.app.unity.bridge.UnityBridge.onUnityMessage({},NULL)"));
  tn_module_destroy(m);
}

TEST_F(ModuleAbiTest, LowMemoryAndQuitReachTheEngineAndQuitSavesPreferences) {
  tn_module* m = Create(BaseConfig(dir));
  ASSERT_NE(m, nullptr);
  int lowMemory = 0;
  int quitting = 0;
  engine::Engine::Current()->lowMemory.Subscribe([&] { ++lowMemory; });
  engine::Engine::Current()->quitting.Subscribe([&] { ++quitting; });
  // Raised on another thread and joined; a frame runs before the count is read, so delivery isn't
  // expected inside the call itself.
  std::thread([m] { tn_module_low_memory(m); }).join();
  tn_module_frame(m, 0.016);
  engine::PlayerPrefs::SetInt("setBeforeQuit", 9);
  tn_module_quit(m);
  EXPECT_EQ(lowMemory, 1);
  EXPECT_EQ(quitting, 1);
  // Quitting saves what was set.
  EXPECT_EQ(engine::PrefsStore(dir.path() / "data" / "player_prefs.json").GetInt("setBeforeQuit"),
            9);
  // Null must be accepted by these functions, which have no return value to report it with. The
  // running module is left as it is.
  tn_module_low_memory(nullptr);
  tn_module_quit(nullptr);
  tn_module_destroy(m);
  tn_module_destroy(nullptr);
}

TEST_F(ModuleAbiTest, APreferenceSaveThatFailsAtQuitIsLoggedAsAWarning) {
  tn_module* m = Create(BaseConfig(dir));
  ASSERT_NE(m, nullptr);
  const std::filesystem::path prefs = dir.path() / "data" / "player_prefs.json";
  engine::PlayerPrefs::SetInt("lost", 1);
  {
    // Four bytes are too few for the preferences text. The inner block lifts the limit before the
    // module is torn down.
    tn::test::FileSizeLimit limit(4);  // the save cannot write
    tn_module_quit(m);
  }
  tn_module_destroy(m);
  const std::pair<int, std::string> warning{
      1, "PlayerPrefs: could not save " + prefs.string() + ": File too large"};
  EXPECT_NE(std::find(record.console.begin(), record.console.end(), warning), record.console.end());
}

TEST_F(ModuleAbiTest, OneModuleAtATimeAndDestroyThenCreateStartsFresh) {
  tn_module* first = Create(BaseConfig(dir));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(Create(BaseConfig(dir)), nullptr);
  EXPECT_NE(std::string(tn_last_error()).find("already running"), std::string::npos);

  // The first frames run the launch, which saves preferences itself.
  for (int i = 0; i < 3; ++i) tn_module_frame(first, 0.1);
  // Leave process-wide state behind: a component type, a log callback, a saved preference.
  engine::ComponentTypes::Register("Leftover", [] { return std::make_unique<Inbox>(); });
  // Captured by reference in the log callback, so a line that still reached this callback from the
  // second module would be counted here.
  int callbackCalls = 0;
  engine::Console::AddCallback(
      [&](std::string_view, std::string_view, engine::LogType) { ++callbackCalls; });
  engine::PlayerPrefs::SetString("kept", "on disk");
  engine::PlayerPrefs::SetString("unsaved", "in memory");
  ASSERT_TRUE(engine::PlayerPrefs::Save());
  // Set after the save and followed by destroy without quit: destroy must not write it to disk.
  engine::PlayerPrefs::SetString("unsaved", "changed after save");
  tn_module_destroy(first);
  callbackCalls = 0;  // what the first module's teardown logged

  // Shows that the second module does log, so that a callback count of zero means the callback was
  // dropped and not that nothing was printed.
  const size_t linesBefore = record.console.size();
  tn_module* second = Create(BaseConfig(dir));
  ASSERT_NE(second, nullptr) << tn_last_error();
  engine::Engine* e = engine::Engine::Current();
  EXPECT_FALSE(engine::ComponentTypes::Has("Leftover"));
  EXPECT_EQ(callbackCalls, 0);  // the boot line of the second module did not reach it
  EXPECT_GT(record.console.size(), linesBefore);
  EXPECT_EQ(e->frameCount(), 0);
  EXPECT_DOUBLE_EQ(e->realtimeSinceStartup(), 0.0);
  EXPECT_EQ(engine::PlayerPrefs::GetString("kept"), "on disk");  // what a new process reads
  // The value at the time of Save; "changed after save" was lost with the first module.
  EXPECT_EQ(engine::PlayerPrefs::GetString("unsaved"), "in memory");
  tn_module_destroy(second);
}

}  // namespace
}  // namespace tn::host
