/*
 * Checks the manual clock the tests run on, the steady clock, the text and tick formats, and the
 * way the engine samples time once per frame. The manual clock moves its monotonic and wall time
 * by the same step and holds both within their range. The engine test uses it to make time pass
 * inside a frame, which separates the frame's fixed time from real time.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>

#include "tests/support/engine_fixture.h"

namespace tn::engine {
namespace {

using std::chrono::seconds;
using EngineTest = tn::test::EngineFixture;

TEST(ManualClockTest, MovesMonotonicAndWallTimeTogether) {
  ManualClock clock;
  const WallTime start = clock.UtcNow();
  EXPECT_EQ(clock.MonotonicSeconds(), 0.0);
  clock.Advance(30.0);
  clock.Advance(-5.0);  // ignored: time never goes back
  EXPECT_DOUBLE_EQ(clock.MonotonicSeconds(), 30.0);
  EXPECT_EQ(clock.UtcNow() - start, seconds(30));
  // The manual clock starts at a fixed date, so text made from it is the same on each run.
  EXPECT_EQ(FormatUtcRoundTrip(start), "2026-01-01T00:00:00.0000000Z");
}

TEST(ManualClockTest, LongStepsStopAtTheBoundAndTheClockNeverWraps) {
  ManualClock clock;
  // 1e10 s is 1e19 ns, and an int64 ends near 9.22e18.
  clock.Advance(1e10);  // beyond int64 nanoseconds: no undefined conversion
  EXPECT_DOUBLE_EQ(clock.MonotonicSeconds(), ManualClock::MaxAdvanceSeconds);
  clock.Advance(std::numeric_limits<double>::quiet_NaN());
  clock.Advance(std::numeric_limits<double>::infinity());
  // The two calls together add one more bounded step: neither value may poison the total or
  // overflow it.
  EXPECT_DOUBLE_EQ(clock.MonotonicSeconds(), 2 * ManualClock::MaxAdvanceSeconds);
  // Whole days until past the year 2262: the clock stops at its end, never turns back.
  double last = clock.MonotonicSeconds();
  WallTime lastWall = clock.UtcNow();
  // An int64 of nanoseconds holds about 106,751 days, so 107,000 steps of a day pass its end even
  // when counted from zero. The assertions stop the loop at the first step that goes wrong.
  for (int i = 0; i < 107'000; ++i) {
    clock.Advance(ManualClock::MaxAdvanceSeconds);
    ASSERT_GE(clock.MonotonicSeconds(), last) << i;
    ASSERT_GE(clock.UtcNow(), lastWall) << i;
    last = clock.MonotonicSeconds();
    lastWall = clock.UtcNow();
  }
  EXPECT_EQ(lastWall, WallTime::max());
}

TEST(SteadyClockTest, StartsNearZeroAndNeverGoesBack) {
  SteadyClock clock;
  const double a = clock.MonotonicSeconds();
  const double b = clock.MonotonicSeconds();
  EXPECT_GE(a, 0.0);
  // The reading counts from the clock's own construction, not from the start of the machine.
  EXPECT_LT(a, 1.0);
  EXPECT_GE(b, a);
}

TEST(ClockFormatTest, RoundTripTextAndLocalTicks) {
  // 123,456 microseconds and 700 nanoseconds make 0.1234567 s, which fills the seven decimals
  // exactly.
  const WallTime t = WallTime{} + seconds(1798002000) + std::chrono::microseconds(123456) +
                     std::chrono::nanoseconds(700);
  EXPECT_EQ(FormatUtcRoundTrip(t), "2026-12-23T05:00:00.1234567Z");
  // Before 1970 the seconds must be rounded down, not towards zero, or the fraction would come out
  // negative.
  EXPECT_EQ(FormatUtcRoundTrip(WallTime{} - std::chrono::nanoseconds(100)),
            "1969-12-31T23:59:59.9999999Z");

  const char* old = std::getenv("TZ");
  // The text is copied because the setenv calls below may invalidate the pointer from getenv. The
  // pointer itself is used later only to tell an unset zone from an empty one.
  const std::string saved = old ? old : "";
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  EXPECT_EQ(LocalTicks(WallTime{}), 621355968000000000LL);
  ::setenv("TZ", "UTC-2", 1);  // two hours east of UTC
  ::tzset();
  EXPECT_EQ(LocalTicks(WallTime{}), 621355968000000000LL + 2LL * 3600 * 10'000'000);
  if (old) {
    ::setenv("TZ", saved.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

TEST_F(EngineTest, FrameTimeIsFixedForTheFrameWhileRealTimeMoves) {
  double frameTimeInUpdate = -1;
  double realtimeInUpdate = -1;
  engine->AddFrameHook(FramePhase::Update, [&] {
    // The frame's time was taken before the hooks ran, so this step shows in the real time (1.25)
    // but not in the frame time (1.0).
    clock->Advance(0.25);  // slow work inside the frame
    frameTimeInUpdate = engine->time();
    realtimeInUpdate = engine->realtimeSinceStartup();
  });
  clock->Advance(1.0);
  engine->RunFrame();
  EXPECT_DOUBLE_EQ(frameTimeInUpdate, 1.0);
  EXPECT_DOUBLE_EQ(realtimeInUpdate, 1.25);
  EXPECT_DOUBLE_EQ(engine->deltaTime(), 0.0);  // the first frame has no previous one
  EXPECT_EQ(engine->frameCount(), 1);

  clock->Advance(0.5);
  engine->RunFrame();
  // 1.0 + 0.25 + 0.5 = 1.75. The slow work of the first frame counts towards the second, so the
  // delta is 1.75 - 1.0 = 0.75.
  EXPECT_DOUBLE_EQ(engine->time(), 1.75);
  EXPECT_DOUBLE_EQ(engine->deltaTime(), 0.75);
  EXPECT_EQ(engine->frameCount(), 2);
}

}  // namespace
}  // namespace tn::engine
