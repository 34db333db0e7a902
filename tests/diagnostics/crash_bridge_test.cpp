/*
 * Boots the crash bridge in a test engine and checks what reaches the host's crash class and the
 * host log. Input comes from console lines, unhandled failures, scene changes or direct calls to
 * the bridge; output is read back as "log" breadcrumbs, "recordNonFatal" calls and host log
 * records. Throttling follows the engine clock, which the tests move with Frame, so the step sizes
 * and their sums matter. Tests that count handles or act inside a host call install a counting
 * factory, then call ResetBootState so that a new cache uses it, and set the factory back to null
 * at the end because it outlives the fixture.
 */
#include "diagnostics/tn_aot_crashlytics_bridge.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "diagnostics/tn_unity_log.h"
#include "engine/failure.h"
#include "engine/task.h"
#include "tests/diagnostics/counting_host_class.h"
#include "tests/support/log_host_fixture.h"

namespace TovaCommon {
namespace {

using tn::engine::Console;
using tn::engine::LogType;
using tn::test::CrashClass;

// A module booted the way the start-up table boots it: the reset in the earliest phase,
// the component before the first scene.
class CrashBridgeTest : public tn::test::LogHostFixture {
 protected:
  // The hooks have to be added before Engine().Boot, which runs them. With the default settling
  // time the clock then stands at 5 s, the 00:00:05 in the expected timestamps, and the one
  // settling frame is the frame=1 in the scene lines.
  void SetUp() override {
    Engine().AddStartupHook(tn::engine::StartupPhase::Earliest,
                            &TNAOTCrashlyticsBridge::ResetBootState);
    Engine().AddStartupHook(tn::engine::StartupPhase::BeforeSceneLoad,
                            &TNAOTCrashlyticsBridge::Boot);
    Engine().Boot(nullptr);
    // Leave the start-up lines' throttle windows behind.
    Frame(settleSeconds);
    Clear();
  }

  // Seconds the clock moves after boot. A derived fixture can change it in its constructor, which
  // runs before SetUp reads it.
  double settleSeconds = 5.0;

  void Clear() { host.ClearRecords(); }

  // Gives the text of each "log" call in call order. A call without arguments makes at(0) throw,
  // so a malformed call fails the test instead of being skipped.
  std::vector<std::string> Breadcrumbs() {
    std::vector<std::string> out;
    for (const auto& c : Calls(CrashClass, "log")) out.push_back(*c.args.at(0));
    return out;
  }
  std::vector<tn::test::HostCall> NonFatals() { return Calls(CrashClass, "recordNonFatal"); }
};

TEST_F(CrashBridgeTest, BootCreatesOnePersistentObjectAndSaysSo) {
  Clear();
  // SetUp has booted the bridge already, so this second call has to stay silent.
  TNAOTCrashlyticsBridge::Boot();
  tn::engine::GameObject* object = Engine().Find("[CrashlyticsBridge]");
  ASSERT_NE(object, nullptr);
  EXPECT_TRUE(Engine().IsDontDestroyOnLoad(*object));
  EXPECT_EQ(ConsoleCount("CrashlyticsBridge booted"), 0u);  // already booted
}

TEST_F(CrashBridgeTest, AnErrorLineGoesOutOncePerSecond) {
  tn::engine::Debug::LogError("[Net] request failed");
  tn::engine::Debug::LogError("[Net] request failed");
  ASSERT_EQ(Breadcrumbs().size(), 1u);
  EXPECT_EQ(Breadcrumbs()[0], "[2026-01-01T00:00:05.0000000Z] Unity Error: [Net] request failed");
  const auto records = HostLogObjects();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].at("eventName"), "Net");
  EXPECT_EQ(HostLogRecords()[0].at("level"), "error");
  // Both lines above came at the same clock time and counted as one; 1.1 s later the same text is
  // outside its one-second window.
  Frame(1.1);
  tn::engine::Debug::LogError("[Net] request failed");
  EXPECT_EQ(Breadcrumbs().size(), 2u);
  EXPECT_EQ(HostLogRecords().size(), 2u);  // error lines skip the host log's throttle
}

TEST_F(CrashBridgeTest, TwentyDistinctErrorLinesPerSecondAtMost) {
  // The clock stands still in this loop, so all 21 lines share one second and the last one meets
  // the cap. The texts differ only in their digits and still count as distinct, unlike the failure
  // texts compared for non-fatals.
  for (int i = 0; i < 21; ++i) tn::engine::Debug::LogError("failure " + std::to_string(i));
  EXPECT_EQ(Breadcrumbs().size(), 20u);
  EXPECT_TRUE(HostLogRecords().empty());  // plain lines never reach the host log
}

TEST_F(CrashBridgeTest, WarningFloodKeepsOneBreadcrumbPerWindowButHostLogLinesGoOn) {
  tn::engine::Debug::LogWarning("first");
  Frame(0.1);
  tn::engine::Debug::LogWarning("dropped");
  Frame(0.1);
  // The lines come at 0, 0.1, 0.2 and 0.35 s after the first, against a window of 0.3 s. This one
  // gets no breadcrumb but still reaches the host log. The last one passes, which also shows that
  // a dropped line does not restart the window: counted from 0.1 s it would last until 0.4 s.
  tn::engine::Debug::LogWarning("[LOG] still logged");
  Frame(0.15);
  tn::engine::Debug::Log("after the window");
  const auto crumbs = Breadcrumbs();
  ASSERT_EQ(crumbs.size(), 2u);
  EXPECT_TRUE(crumbs[0].ends_with("Unity Warning: first"));
  EXPECT_TRUE(crumbs[1].ends_with("Unity Log: after the window"));
  const auto records = HostLogObjects();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].at("message"), "still logged");
  EXPECT_EQ(HostLogRecords()[0].at("level"), "warn");
}

TEST_F(CrashBridgeTest, HostLogLinesOfLowerLevelsAreThrottledToo) {
  TNAOTCrashlyticsBridge::LogBreadcrumb("[LOG] one");
  // A direct call skips the flood window, so all three lines become breadcrumbs. Only the host log
  // drops this one, 0 s after the first; the third comes after 0.31 s and passes.
  TNAOTCrashlyticsBridge::LogBreadcrumb("[LOG] two");
  Frame(0.31);
  TNAOTCrashlyticsBridge::LogBreadcrumb("[LOG] three");
  EXPECT_EQ(Breadcrumbs(), (std::vector<std::string>{"[LOG] one", "[LOG] two", "[LOG] three"}));
  const auto records = HostLogObjects();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].at("message"), "three");
}

// Windows that start at 0.31 s: 0.61 - 0.31 is exactly the interval in floating point too,
// so the lines below land on the end of both windows, which is already outside them.
class CrashBridgeWindowEndTest : public CrashBridgeTest {
 protected:
  CrashBridgeWindowEndTest() { settleSeconds = 0.31; }
};

TEST_F(CrashBridgeWindowEndTest, ALineExactlyOneIntervalLaterOpensTheNextWindow) {
  const double start = Engine().realtimeSinceStartup();
  tn::engine::Debug::LogWarning("first");                // opens the flood window
  TNAOTCrashlyticsBridge::LogBreadcrumb("[LOG] first");  // opens the host log's window
  Frame(TNAOTCrashlyticsBridge::NORMAL_LOG_REPORT_INTERVAL);
  // Checks the test's own premise: if the clock sum were rounded to another value, the lines below
  // would no longer fall on the boundary.
  ASSERT_EQ(Engine().realtimeSinceStartup() - start,
            TNAOTCrashlyticsBridge::NORMAL_LOG_REPORT_INTERVAL);
  tn::engine::Debug::LogWarning("second");
  TNAOTCrashlyticsBridge::LogBreadcrumb("[LOG] second");

  const auto crumbs = Breadcrumbs();
  // Console lines and direct calls alternate, so indexes 0 and 2 hold the warnings and 1 and 3 the
  // "[LOG]" lines.
  ASSERT_EQ(crumbs.size(), 4u);
  EXPECT_TRUE(crumbs[0].ends_with("Unity Warning: first"));
  EXPECT_TRUE(crumbs[2].ends_with("Unity Warning: second"));
  const auto records = HostLogObjects();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].at("message"), "first");
  EXPECT_EQ(records[1].at("message"), "second");
}

TEST_F(CrashBridgeTest, ExceptionsBecomeNonFatalsExceptCancellations) {
  Console::Write(LogType::Exception, "OperationCanceledException: The operation was canceled.",
                 "at A");
  // The lower-case type name behind a namespace must be recognised as a cancellation too. Both
  // cancellations leave a breadcrumb, but neither is recorded as a non-fatal.
  Console::Write(LogType::Exception, "System.Threading.Tasks.taskcanceledexception: gone", "at B");
  EXPECT_EQ(Breadcrumbs().size(), 2u);
  EXPECT_TRUE(NonFatals().empty());

  Console::Write(LogType::Exception, "InvalidOperationException: boom 1",
                 "at Game.Update () [0x0001]");
  auto reports = NonFatals();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_TRUE(std::regex_match(*reports[0].args[0], std::regex("UnityException#[0-9a-f]{16}")));
  // "UnityException#" has 15 characters, so this leaves the 16 hex digits, which must appear again
  // at the head of the message.
  const std::string fingerprint = reports[0].args[0]->substr(15);
  EXPECT_EQ(*reports[0].args[1],
            "[fingerprint=" + fingerprint +
                "] [2026-01-01T00:00:05.0000000Z] InvalidOperationException: boom 1");
  EXPECT_EQ(*reports[0].args[2], "at Game.Update () [0x0001]");

  // The same failure (another count in its text) within ten minutes is not recorded again.
  Frame(2.0);
  // Only the digits in the message and the stack offset differ from the first report, so it has to
  // count as the same failure.
  Console::Write(LogType::Exception, "InvalidOperationException: boom 2",
                 "at Game.Update () [0x0002]");
  EXPECT_EQ(NonFatals().size(), 1u);
  // Together with the 2 s above this makes 602 s since the recorded report, just past the ten
  // minutes.
  Frame(600.0);
  Console::Write(LogType::Exception, "InvalidOperationException: boom 3",
                 "at Game.Update () [0x0003]");
  EXPECT_EQ(NonFatals().size(), 2u);
}

TEST_F(CrashBridgeTest, FailuresOnOtherThreadsAndUnobservedTasksAreReported) {
  std::thread worker([] {
    tn::engine::UnhandledFailures::RaiseUnhandled(
        std::make_exception_ptr(std::runtime_error("worker died")));
  });
  // The join comes before the checks, so the worker's report is complete when it is read.
  worker.join();
  ASSERT_EQ(Breadcrumbs().size(), 1u);
  EXPECT_TRUE(Breadcrumbs()[0].ends_with("] UnhandledException: worker died"));
  auto reports = NonFatals();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_TRUE(reports[0].args[0]->starts_with("UnhandledException#"));
  // The non-fatal's message names the exception type, while the breadcrumb carries only the bare
  // text.
  EXPECT_NE(reports[0].args[1]->find("] std::runtime_error: worker died"), std::string::npos);

  // A fire-and-forget task whose failure nobody observes.
  Frame(2.0);
  // The co_return after the throw is never reached, but it makes the lambda a coroutine. Without
  // it the exception would leave the call itself and never get into a Task.
  tn::engine::FireAndForget([]() -> tn::engine::Task<void> {
    throw std::logic_error("lost in a task");
    co_return;
  }());
  ASSERT_EQ(Breadcrumbs().size(), 2u);
  EXPECT_TRUE(Breadcrumbs()[1].ends_with("] UnobservedTaskException: lost in a task"));
  reports = NonFatals();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_TRUE(reports[1].args[0]->starts_with("UnobservedTaskException#"));

  // One that fails later, in a frame of its own.
  Frame(2.0);
  // The lambda object is a temporary that is gone when the coroutine resumes in the next frame, so
  // it must not capture anything that the body uses after co_await.
  tn::engine::FireAndForget([]() -> tn::engine::Task<void> {
    co_await tn::engine::NextFrame();
    throw std::logic_error("lost a frame later");
  }());
  // The task is still suspended here, so the count stays at 2 until the next Frame resumes it and
  // it throws.
  EXPECT_EQ(Breadcrumbs().size(), 2u);
  Frame();
  ASSERT_EQ(Breadcrumbs().size(), 3u);
  EXPECT_TRUE(Breadcrumbs()[2].ends_with("] UnobservedTaskException: lost a frame later"));

  // An event without a failure object still leaves a trace.
  Frame(2.0);
  tn::engine::UnhandledFailures::RaiseUnhandled(nullptr);
  EXPECT_TRUE(Breadcrumbs().back().ends_with("] UnhandledException without Exception object"));
  EXPECT_NE(NonFatals().back().args[1]->find("Unhandled without Exception object"),
            std::string::npos);
}

TEST_F(CrashBridgeTest, AFailureEscapingAThreadIsReportedBeforeTheProcessEnds) {
  // This style runs the test again from its start in a fresh child process instead of going on
  // from a fork, which suits a statement that starts threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The replaced call function and the crash stay in the child. An exception that leaves a
  // thread's function ends in std::terminate, so the join never returns normally, and the pattern
  // requires the breadcrumb first and the non-fatal after it.
  EXPECT_DEATH(
      {
        // The child process reports through stderr, where the parent can see it.
        tn::engine::HostClass::SetCallFunction(
            [](const char* cls, const char* method, int argc, const char* const* argv, int*) {
              if (method != nullptr && argc > 0 && std::string_view(cls) == CrashClass) {
                std::fprintf(stderr, "%s(%s)\n", method, argv[0]);
              }
              return tn::engine::HostCallStatus::Ok;
            });
        std::thread([] { throw std::runtime_error("escaped the worker"); }).join();
      },
      "log\\(\\[.*\\] UnhandledException: escaped the "
      "worker\\).*recordNonFatal\\(UnhandledException#");
}

TEST_F(CrashBridgeTest, SceneChangesLeaveContextLinesForCrashesAndTheHostLog) {
  // The line break in the name must come out as a space, so that the context stays on one line.
  // The managed figure varies from run to run, so only its shape is checked.
  tn::engine::Scene& lesson = Engine().LoadScene(tn::engine::SceneData{"Lesson\nOne", {}},
                                                 tn::engine::LoadSceneMode::Additive);
  const auto crumbs = Breadcrumbs();
  ASSERT_EQ(crumbs.size(), 1u);
  EXPECT_TRUE(std::regex_match(
      crumbs[0],
      std::regex(
          R"(\[CrashCtx\]\[Scene\] op=loaded scene=Lesson One mode=Additive frame=1 managed=\d+)")))
      << crumbs[0];
  const auto records = HostLogObjects();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].at("eventName"), "CrashCtx");
  Frame(1.0);
  Engine().SetActiveScene(lesson);
  Engine().UnloadScene(lesson);
  const auto later = Breadcrumbs();
  // The checks use the second and the last line and leave room for others between them.
  ASSERT_GE(later.size(), 3u);
  EXPECT_NE(later[1].find("op=active_changed from=Entrance to=Lesson One frame=2"),
            std::string::npos)
      << later[1];
  EXPECT_NE(later.back().find("op=unloaded scene=Lesson One frame=2 managed="), std::string::npos);
}

TEST_F(CrashBridgeTest, ContextLinesAreThrottledPerKey) {
  // For the key "Shader:warmup" the calls come at 0, 0.2, 0.6, 0.6 and 1.2 s with an interval of
  // 0.5 s. Those at 0, 0.6 and 1.2 s pass; the passing line at 0.6 s opens a new window, which
  // drops the made line sent at the same moment.
  TNAOTCrashlyticsBridge::LogCrashContext("Shader", "op=warmup_begin", "Shader:warmup", 0.5f);
  Frame(0.2);
  TNAOTCrashlyticsBridge::LogCrashContext("Shader", "op=warmup_begin again", "Shader:warmup", 0.5f);
  TNAOTCrashlyticsBridge::LogCrashContext("Shader", "op=other key", "", 0.5f);  // key = area
  Frame(0.4);
  TNAOTCrashlyticsBridge::LogCrashContext("Shader", "op=warmup_end", "Shader:warmup", 0.5f);
  // A made detail shares the key's throttle, and a dropped line makes none.
  int made = 0;
  const auto make = [&made] { return "op=made " + std::to_string(++made); };
  TNAOTCrashlyticsBridge::LogCrashContextMade("Shader", make, "Shader:warmup", 0.5f);
  Frame(0.6);
  TNAOTCrashlyticsBridge::LogCrashContextMade("Shader", make, "Shader:warmup", 0.5f);
  EXPECT_EQ(made, 1);
  EXPECT_EQ(Breadcrumbs(),
            (std::vector<std::string>{
                "[CrashCtx][Shader] op=warmup_begin", "[CrashCtx][Shader] op=other key",
                "[CrashCtx][Shader] op=warmup_end", "[CrashCtx][Shader] op=made 1"}));
  const std::string longDetail(2000, 'd');
  TNAOTCrashlyticsBridge::LogCrashContext("Area", longDetail);
  // The limit covers the whole line, prefix included: the 2000 characters of detail end up in a
  // breadcrumb of 768 + 14 = 782.
  EXPECT_EQ(Breadcrumbs().back().size(), 768u + 14u);
}

TEST_F(CrashBridgeTest, ThreadsReportingWhileTheAppQuitsReleaseTheClassExactlyOnce) {
  for (int round = 0; round < 20; ++round) {
    auto counters = std::make_shared<tn::test::HostClassCounters>();
    TNAOTCrashlyticsBridge::SetHostClassFactory(tn::test::CountingFactory(counters));
    TNAOTCrashlyticsBridge::ResetBootState();  // a fresh cache on the counting class
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      // t is captured by value because the loop changes it while the threads run; go is captured
      // by reference and outlives them, since they are joined in the same round.
      threads.emplace_back([&go, t] {
        while (!go) std::this_thread::yield();
        for (int i = 0; i < 100; ++i) {
          TNAOTCrashlyticsBridge::LogBreadcrumb("crumb " + std::to_string(t));
          tn::engine::UnhandledFailures::RaiseUnhandled(std::make_exception_ptr(
              std::runtime_error("thread " + std::to_string(t) + " failed")));
        }
      });
    }
    go = true;
    std::this_thread::yield();
    Engine().Quit();  // closes the cache while the threads write
    for (auto& t : threads) t.join();
    // How many handles are made depends on timing, so the test asks for balance and not for a
    // fixed number. Both counts are final only after the joins.
    EXPECT_EQ(counters->released, counters->created);
    EXPECT_EQ(counters->callsAfterRelease, 0);
    const int logs = counters->logs;
    TNAOTCrashlyticsBridge::LogBreadcrumb("after quit");
    EXPECT_EQ(counters->logs, logs);
    Frame(2.0);
  }
  TNAOTCrashlyticsBridge::SetHostClassFactory(nullptr);
}

TEST_F(CrashBridgeTest, AHostCallThatReportsAgainIsNotFedBack) {
  auto counters = std::make_shared<tn::test::HostClassCounters>();
  int nested = 0;
  counters->onCall = [&](std::string_view method) {
    ++nested;
    // Without a guard this call would enter the host again, run this callback again and never end.
    // The counting handle runs onCall before it counts the log, so a nested line that got through
    // would show up in logs.
    if (method == "log") TNAOTCrashlyticsBridge::LogBreadcrumb("[LOG] from inside the host");
    if (method == "recordNonFatal")
      TNAOTCrashlyticsBridge::ReportNonFatalLimited("Again", "Inner: x", "at y");
  };
  TNAOTCrashlyticsBridge::SetHostClassFactory(tn::test::CountingFactory(counters));
  TNAOTCrashlyticsBridge::ResetBootState();
  TNAOTCrashlyticsBridge::LogBreadcrumb("outer");
  EXPECT_EQ(counters->logs, 1);
  Frame(2.0);
  TNAOTCrashlyticsBridge::ReportNonFatalLimited("Outer", "Outer: x", "at z");
  EXPECT_EQ(counters->otherCalls, 1);
  // One callback for "log" and one for "recordNonFatal"; a nested report that reached the host
  // would have raised this above 2.
  EXPECT_EQ(nested, 2);
  EXPECT_TRUE(HostLogRecords().empty());  // the nested "[LOG]" line was cut off too
  TNAOTCrashlyticsBridge::SetHostClassFactory(nullptr);
}

TEST_F(CrashBridgeTest, AnotherThreadsBreadcrumbIsNotLostWhileOneIsInsideTheHost) {
  auto counters = std::make_shared<tn::test::HostClassCounters>();
  std::mutex m;
  std::condition_variable changed;
  bool inside = false;
  bool release = false;
  std::thread::id slowThread;
  counters->onCall = [&](std::string_view) {
    std::unique_lock lock(m);
    // slowThread is written and read under m, and the slow thread stores its id before it logs, so
    // it alone stops here. The wait below gives up m, which lets the main thread's own callback
    // take the lock and return.
    if (std::this_thread::get_id() != slowThread) return;
    inside = true;
    changed.notify_all();
    changed.wait(lock, [&] { return release; });
  };
  TNAOTCrashlyticsBridge::SetHostClassFactory(tn::test::CountingFactory(counters));
  TNAOTCrashlyticsBridge::ResetBootState();
  std::thread slow([&] {
    {
      std::lock_guard lock(m);
      slowThread = std::this_thread::get_id();
    }
    TNAOTCrashlyticsBridge::LogBreadcrumb("slow");
  });
  {
    std::unique_lock lock(m);
    changed.wait(lock, [&] { return inside; });
  }
  // The slow thread is still held inside the host. A guard shared by all threads would drop this
  // line, and a lock held across host calls would block here for good, because release is set only
  // further down.
  TNAOTCrashlyticsBridge::LogBreadcrumb("main");  // the guard is per thread
  // The slow thread waits in onCall, ahead of the count, so this 1 is the main thread's line.
  EXPECT_EQ(counters->logs, 1);
  {
    std::lock_guard lock(m);
    release = true;
  }
  changed.notify_all();
  slow.join();
  EXPECT_EQ(counters->logs, 2);
  TNAOTCrashlyticsBridge::SetHostClassFactory(nullptr);
}

TEST_F(CrashBridgeTest, QuittingClosesTheClassCache) {
  TNAOTCrashlyticsBridge::LogBreadcrumb("before");
  Engine().Quit();
  // The closed cache drops this line and makes no new handle for it, so only "before" is found.
  TNAOTCrashlyticsBridge::LogBreadcrumb("after");
  EXPECT_EQ(Breadcrumbs(), (std::vector<std::string>{"before"}));
}

// A host without a crash reporter, from the start.
class NoCrashReporterTest : public CrashBridgeTest {
 protected:
  void SetUp() override {
    // The class has to be missing before the base SetUp boots the bridge; otherwise a handle could
    // already be cached by the time the test starts.
    host.SetClassMissing(CrashClass);
    CrashBridgeTest::SetUp();
  }
};

TEST_F(NoCrashReporterTest, EveryCallFailsQuietlyAndTheClassIsLookedUpAgain) {
  TNAOTCrashlyticsBridge::LogBreadcrumb("a");
  TNAOTCrashlyticsBridge::LogBreadcrumb("b");
  TNAOTCrashlyticsBridge::SetUserId("u1");
  // Two breadcrumbs and one user id make three lookups: a failed one is not remembered, which is
  // how the bridge finds the class once it appears.
  EXPECT_EQ(Lookups(CrashClass), 3u);
  EXPECT_TRUE(Breadcrumbs().empty());
  host.SetClassMissing(CrashClass, false);
  TNAOTCrashlyticsBridge::LogBreadcrumb("c");
  // A missing id goes out as "unknown". It is the only setUserId call recorded, so the "u1" sent
  // while the class was missing is lost and not sent later.
  TNAOTCrashlyticsBridge::SetUserId(std::nullopt);
  EXPECT_EQ(Breadcrumbs(), (std::vector<std::string>{"c"}));
  const auto ids = Calls(CrashClass, "setUserId");
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(*ids[0].args[0], "unknown");
}

TEST_F(CrashBridgeTest, BadTextReachesTheHostAsValidUtf8) {
  TNAOTCrashlyticsBridge::LogBreadcrumb("bad \xFF\xFE bytes");
  TNAOTCrashlyticsBridge::RecordNonFatal("t\xC3", "m", "");
  // Each stray byte turns into its own U+FFFD, EF BF BD in UTF-8, so two bad bytes give two marks.
  // The \xC3 below starts a sequence that never continues and gives one.
  EXPECT_EQ(Breadcrumbs().back(), "bad \xEF\xBF\xBD\xEF\xBF\xBD bytes");
  EXPECT_EQ(*NonFatals().back().args[0], "t\xEF\xBF\xBD");
  // A failure line whose texts hold a bad byte still reaches the host log.
  Frame(1.0);
  Tovana::UnityBridge::TNUnityLog::Warning("bad \xFF", "ev", {"path", "a\xC3"});
  const auto records = HostLogObjects();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].at("message"), "bad \xEF\xBF\xBD");
  EXPECT_EQ(records[0].at("attributes").at("path"), "a\xEF\xBF\xBD");
}

}  // namespace
}  // namespace TovaCommon
