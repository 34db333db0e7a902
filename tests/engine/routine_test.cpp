/*
 * Pins down how coroutines started by a component live and end. StartRoutine runs the body at once
 * up to its first wait, and RunFrame resumes it from there until it returns, throws, is stopped or
 * loses its component. The tests record progress in component fields, and several also check that
 * the scheduler's ParkedCount is back at zero, so that a stopped routine leaves nothing waiting
 * behind it.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/engine_fixture.h"

namespace tn::engine {
namespace {

using EngineTest = tn::test::EngineFixture;

// A task that completes when the test says so, resumed from outside any routine.
struct Gate {
  bool open = false;
};
// Tests the flag before each wait, so a gate opened between frames is noticed in the next
// RunFrame.
Task<int> WaitForGate(Gate& gate) {
  while (!gate.open) co_await NextFrame();
  co_return 5;
}

// Takes the task by reference, so the test keeps it and can read its result even after the routine
// awaiting it was stopped.
Task<void> AddResult(Task<int>& outside, int& sum) {
  const int value = co_await outside;
  sum += value;
}

class Ticker : public Component {
 public:
  int ticks = 0;
  int afterGate = 0;
  RoutineHandle handle;

  void StartTicking() {
    // The body writes through this, so resuming it after the component is freed would touch dead
    // memory. The routine must therefore end with its component.
    handle = StartRoutine([this]() -> Task<void> {
      for (;;) {
        ++ticks;
        co_await NextFrame();
      }
    });
  }
  void StartWaitingOn(Task<int>& outside) {
    // This lambda is not a coroutine itself; it returns the task made by AddResult. The outside
    // task must outlive the routine.
    handle = StartRoutine([this, &outside] { return AddResult(outside, afterGate); });
  }
};

TEST_F(EngineTest, RoutineRunsAtOnceThenOncePerFrameUntilStopped) {
  auto& t = engine->CreateObject("T").AddComponent<Ticker>();
  t.StartTicking();
  EXPECT_EQ(t.ticks, 1);
  EXPECT_TRUE(t.handle.running());
  engine->RunFrame();
  engine->RunFrame();
  // One tick from the start and one from each of the two frames.
  EXPECT_EQ(t.ticks, 3);
  t.StopRoutine(t.handle);
  engine->RunFrame();
  EXPECT_EQ(t.ticks, 3);
  EXPECT_EQ(engine->scheduler().ParkedCount(), 0u);
}

TEST_F(EngineTest, DestroyedComponentsRoutinesNeverRunAgain) {
  GameObject& go = engine->CreateObject("T");
  auto& t = go.AddComponent<Ticker>();
  t.StartTicking();
  int ticksAtDestroy = 0;
  engine->AddFrameHook(FramePhase::LateUpdate, [&] {
    if (engine->frameCount() == 2) {
      engine->Destroy(go);
      // The count is 3 here: one tick at the start, then one each in frames 1 and 2, the latter
      // before LateUpdate. t can still be read after Destroy because the object stays until the
      // end of the frame.
      ticksAtDestroy = t.ticks;
    }
  });
  for (int i = 0; i < 4; ++i) engine->RunFrame();
  EXPECT_EQ(ticksAtDestroy, 3);
  EXPECT_EQ(engine->Find("T"), nullptr);  // t is gone; its routine must not have touched it
  EXPECT_EQ(engine->scheduler().ParkedCount(), 0u);
}

TEST_F(EngineTest, StoppedRoutineIsNotResumedByATaskCompletingOutsideIt) {
  Gate gate;
  Task<int> outside = WaitForGate(gate);
  auto& t = engine->CreateObject("T").AddComponent<Ticker>();
  t.StartWaitingOn(outside);
  engine->RunFrame();
  // Ends only the routine that waits. The outside task belongs to the test, so it still runs to
  // its result of 5, and afterGate staying 0 shows that AddResult never continued.
  t.StopAllRoutines();
  gate.open = true;
  engine->RunFrame();
  ASSERT_TRUE(outside.IsDone());
  EXPECT_EQ(outside.Result(), 5);
  EXPECT_EQ(t.afterGate, 0);
}

TEST_F(EngineTest, RunningRoutineGetsTheOutsideTaskResult) {
  Gate gate;
  Task<int> outside = WaitForGate(gate);
  auto& t = engine->CreateObject("T").AddComponent<Ticker>();
  t.StartWaitingOn(outside);
  gate.open = true;
  // One frame covers both steps: the gate loop ends with 5, then the routine awaiting it resumes
  // and adds 5 to 0.
  engine->RunFrame();
  EXPECT_EQ(t.afterGate, 5);
  EXPECT_FALSE(t.handle.running());
}

TEST_F(EngineTest, RoutineMayStopItselfAndStillUseItsCaptures) {
  struct SelfStopper : Component {
    size_t after = 0;
    RoutineHandle handle;
    void Begin() {
      // A lambda coroutine reads its captures from the closure object, not from its own frame.
      // Stopping the routine from inside must therefore keep the closure until the body suspends
      // again.
      handle = StartRoutine([this, marker = std::string(100, 'm')]() -> Task<void> {
        // This wait lets StartRoutine return and fill in handle before the body uses it to stop
        // itself.
        co_await NextFrame();
        StopRoutine(handle);
        after = marker.size();  // the closure must still be alive here
        co_await NextFrame();
        after = 0;  // never reached: the routine is stopped
      });
    }
  };
  auto& s = engine->CreateObject("S").AddComponent<SelfStopper>();
  s.Begin();
  engine->RunFrame();
  engine->RunFrame();
  EXPECT_EQ(s.after, 100u);
  EXPECT_EQ(engine->scheduler().ParkedCount(), 0u);
}

TEST_F(EngineTest, FailingRoutineIsLoggedAndEnds) {
  struct Failing : Component {
    RoutineHandle Begin() {
      return StartRoutine([]() -> Task<void> {
        // After this wait the exception arises inside RunFrame, not in the StartRoutine call.
        co_await NextFrame();
        throw std::runtime_error("routine broke");
      });
    }
  };
  auto& f = engine->CreateObject("F").AddComponent<Failing>();
  RoutineHandle h = f.Begin();
  engine->RunFrame();
  EXPECT_TRUE(Logged(LogType::Exception, "runtime_error: routine broke"));
  EXPECT_FALSE(h.running());
}

}  // namespace
}  // namespace tn::engine
