/*
 * Drives coroutine tasks through whole engine frames and checks in which phase and frame a wait
 * resumes, where an exception ends up, and that suspended coroutines are destroyed with the
 * engine. The coroutines record their progress in logs, counters and maps owned by the test body,
 * which they hold by reference, so those must outlive them. A pending wait moves on only when the
 * test calls RunFrame, so the checks between calls show what one frame did.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/task.h"
#include "tests/support/engine_fixture.h"

namespace tn::engine {
namespace {

using EngineFixture = tn::test::EngineFixture;

Task<int> WaitThenReturn(std::vector<std::string>& log, int value) {
  log.push_back("start");
  co_await NextFrame();
  log.push_back("next-frame");
  co_await EndOfFrame();
  log.push_back("end-of-frame");
  co_return value;
}

TEST_F(EngineFixture, TaskStartsAtOnceAndResumesInFramePhases) {
  std::vector<std::string> log;
  Task<int> task = WaitThenReturn(log, 7);
  EXPECT_EQ(log, std::vector<std::string>{"start"});
  EXPECT_FALSE(task.IsDone());
  engine->RunFrame();
  // One RunFrame serves both waits: the task resumes from NextFrame early enough to reach the
  // end-of-frame phase of the same frame.
  EXPECT_EQ(log, (std::vector<std::string>{"start", "next-frame", "end-of-frame"}));
  // Fatal on failure, because Result() on an unfinished task asserts in debug builds.
  ASSERT_TRUE(task.IsDone());
  EXPECT_EQ(task.Result(), 7);
}

#ifndef NDEBUG
TEST_F(EngineFixture, ResultOfATaskThatHasNotFinishedAsserts) {
  std::vector<std::string> log;
  Task<int> task = WaitThenReturn(log, 7);
  EXPECT_DEATH((void)task.Result(), "has not finished");
}
#endif

// Throwing after a wait lets the caller receive a task that is still running; the failure comes
// during the next RunFrame.
Task<void> Throws() {
  co_await NextFrame();
  throw std::runtime_error("boom");
}

Task<std::string> Catches() {
  try {
    // The exception stored by the inner task is rethrown here, inside the try block, so it counts
    // as handled.
    co_await Throws();
  } catch (const std::runtime_error& e) {
    co_return std::string(e.what());
  }
  co_return "none";
}

TEST_F(EngineFixture, FailurePropagatesThroughAwait) {
  Task<std::string> task = Catches();
  engine->RunFrame();
  ASSERT_TRUE(task.IsDone());
  EXPECT_EQ(task.Result(), "boom");
}

TEST_F(EngineFixture, FireAndForgetFailureReachesUnobservedEvent) {
  int unobserved = 0;
  UnhandledFailures::SubscribeUnobservedTask([&](const std::exception_ptr&) { ++unobserved; });
  FireAndForget(Throws());
  EXPECT_EQ(unobserved, 0);
  engine->RunFrame();
  EXPECT_EQ(unobserved, 1);
}

// The copy constructor counts too, so each destructor call has a matching increment and zero means
// no instance is left.
struct Counted {
  static inline int alive = 0;
  Counted() { ++alive; }
  Counted(const Counted&) { ++alive; }
  ~Counted() { --alive; }
};

// The loop has no exit, so c is destroyed only when the suspended coroutine itself is destroyed.
Task<void> WaitForever() {
  Counted c;
  for (;;) co_await NextFrame();
}

Task<void> Outer() {
  Counted c;
  co_await WaitForever();
}

TEST(EngineShutdown, AbandonedFramesAreFreed) {
  {
    EngineOptions options;
    options.clock = std::make_shared<ManualClock>();
    Engine engine(std::move(options));
    engine.Boot(nullptr);
    FireAndForget(Outer());
    engine.RunFrame();
    // One instance lives in Outer and one in WaitForever, which Outer is awaiting.
    EXPECT_EQ(Counted::alive, 2);
  }
  // The closing brace destroyed the engine. The test kept no handle to the task, so the count
  // falls from 2 to 0 only if that teardown frees both coroutines.
  EXPECT_EQ(Counted::alive, 0);
}

}  // namespace
}  // namespace tn::engine

namespace tn::engine {
namespace {

TEST_F(EngineFixture, DroppedFailedTaskIsUnobservedButAwaitedOneIsNot) {
  int unobserved = 0;
  UnhandledFailures::SubscribeUnobservedTask([&](const std::exception_ptr&) { ++unobserved; });
  { Task<void> dropped = Throws(); }  // dropped while still running: counts once it fails
  Task<std::string> observed = Catches();
  engine->RunFrame();
  // Both Throws tasks fail in this frame, but the one awaited by Catches is handled there, leaving
  // a count of 1.
  EXPECT_EQ(unobserved, 1);
  EXPECT_EQ(observed.Result(), "boom");
}

Task<int> Immediate() { co_return 3; }
Task<int> AddAcrossFrames() {
  int a = co_await Immediate();  // completed already: no suspension
  co_await EndOfFrame();
  int b = co_await FromResult(4);
  co_await NextFrame();
  // The sum is 3 + 4 = 7, reached in the second frame.
  co_return a + b;
}

TEST_F(EngineFixture, EndOfFrameResumesInTheSameFrameAndNextFrameInTheNext) {
  Task<int> task = AddAcrossFrames();
  EXPECT_FALSE(task.IsDone());
  engine->RunFrame();
  EXPECT_FALSE(task.IsDone());  // ran end-of-frame, now waits for frame 2
  engine->RunFrame();
  ASSERT_TRUE(task.IsDone());
  EXPECT_EQ(task.Result(), 7);
}

}  // namespace
}  // namespace tn::engine

namespace tn::engine {
namespace {

Task<void> EndOfFrameTwice(Engine& engine, std::vector<int64_t>& frames) {
  co_await EndOfFrame();
  frames.push_back(engine.frameCount());
  co_await EndOfFrame();  // already in the end of the frame: the next frame's
  frames.push_back(engine.frameCount());
}

TEST_F(EngineFixture, EndOfFrameAwaitedInTheEndOfFrameWaitsForTheNextFrame) {
  std::vector<int64_t> frames;
  Task<void> task = EndOfFrameTwice(*engine, frames);
  engine->RunFrame();
  // A second wait served in the same end-of-frame pass would have given {1, 1}.
  EXPECT_EQ(frames, std::vector<int64_t>{1});
  engine->RunFrame();
  EXPECT_EQ(frames, (std::vector<int64_t>{1, 2}));
  EXPECT_TRUE(task.IsDone());
}

}  // namespace
}  // namespace tn::engine

namespace tn::engine {
namespace {

// Where a wait for the next frame begun in frame 1 resumes, by the place it was begun.
using ResumedIn = std::map<std::string, int64_t>;

Task<void> WaitOneFrame(Engine& engine, int64_t& resumedIn) {
  co_await NextFrame();
  resumedIn = engine.frameCount();
}

class WaitsInFrameOne : public Component {
 public:
  WaitsInFrameOne(Engine& engine, ResumedIn& resumed) : m_Engine(engine), m_Resumed(resumed) {}
  void Wait(const std::string& place) {
    // Indexing the map inserts 0 when the wait begins, so 0 means begun but not resumed. Map
    // references stay valid as other places are added. The frame check limits each place to one
    // wait; without it, Update would park a new one in frame 2.
    if (m_Engine.frameCount() == 1) FireAndForget(WaitOneFrame(m_Engine, m_Resumed[place]));
  }

 protected:
  void Awake() override {
    ExposeMethod("Wait", [this](const std::string&) { Wait("message"); });
  }
  void Start() override { Wait("Start"); }
  void Update() override {
    Wait("Update");
    // This path bypasses Wait, so it needs its own frame check.
    if (m_Engine.frameCount() == 1) {
      StartRoutine([this] { return WaitOneFrame(m_Engine, m_Resumed["routine"]); });
    }
  }
  void LateUpdate() override { Wait("LateUpdate"); }

 private:
  Engine& m_Engine;
  ResumedIn& m_Resumed;
};

// The first wait brings the task into the chosen phase of frame 1, so the second begins inside a
// coroutine the scheduler has just resumed.
Task<void> WaitAfter(Engine& engine, bool endOfFrame, int64_t& resumedIn) {
  if (endOfFrame) {
    co_await EndOfFrame();
  } else {
    co_await NextFrame();
  }
  co_await WaitOneFrame(engine, resumedIn);
}

TEST_F(EngineFixture, NextFrameAwaitedAnywhereInAFrameResumesInTheNextFrame) {
  ResumedIn resumed;
  auto& waits = engine->CreateObject("W").AddComponent<WaitsInFrameOne>(*engine, resumed);
  engine->AddFrameHook(FramePhase::Update, [&] { waits.Wait("update hook"); });
  engine->AddFrameHook(FramePhase::LateUpdate, [&] { waits.Wait("late update hook"); });
  engine->AddFrameHook(FramePhase::EndOfFrame, [&] { waits.Wait("end of frame hook"); });
  engine->PostMessage("W", "Wait", "");
  FireAndForget(WaitAfter(*engine, false, resumed["task resumed by NextFrame"]));
  FireAndForget(WaitAfter(*engine, true, resumed["task resumed by EndOfFrame"]));

  engine->RunFrame();
  const ResumedIn waiting = {{"message", 0},
                             {"Start", 0},
                             {"Update", 0},
                             {"routine", 0},
                             {"update hook", 0},
                             {"LateUpdate", 0},
                             {"late update hook", 0},
                             {"end of frame hook", 0},
                             {"task resumed by NextFrame", 0},
                             {"task resumed by EndOfFrame", 0}};
  // Comparing whole maps also proves that every place was reached: a missing key would fail just
  // as an early resume would.
  EXPECT_EQ(resumed, waiting);
  engine->RunFrame();
  ResumedIn inFrameTwo = waiting;
  for (auto& [place, frame] : inFrameTwo) frame = 2;
  EXPECT_EQ(resumed, inFrameTwo);
  // Each place waited once and has resumed, so nothing may remain parked.
  EXPECT_EQ(engine->scheduler().ParkedCount(), 0u);
}

}  // namespace
}  // namespace tn::engine
