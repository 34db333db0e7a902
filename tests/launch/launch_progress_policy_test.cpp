/*
 * Checks the arithmetic and the yes/no decisions behind a launch progress bar. The policy's calls
 * are static and take their state as arguments, so the cases need no setup and do not depend on
 * their order. The tests walk tables of inputs and expected results that lean on edge values: NaN,
 * both infinities, negative zero and numbers past the cap.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "launch/policy/launch_progress_policy.h"

namespace TovaCommon {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(LaunchProgressPolicyTest, ClampKeepsProgressInZeroToPointNineNine) {
  struct Case {
    float in;
    float out;
  };
  for (const Case& c :
       {Case{kNaN, 0.0f}, Case{-kInf, 0.0f}, Case{-0.5f, 0.0f}, Case{-0.0f, 0.0f}, Case{0.0f, 0.0f},
        Case{0.5f, 0.5f}, Case{0.99f, 0.99f}, Case{1.0f, 0.99f}, Case{kInf, 0.99f}}) {
    EXPECT_FLOAT_EQ(LaunchProgressPolicy::ClampAotProgress(c.in), c.out) << c.in;
  }
  // EXPECT_FLOAT_EQ takes -0.0 and 0.0 as equal, so the table alone would let a negative zero
  // through; the sign bit tells them apart.
  EXPECT_FALSE(std::signbit(LaunchProgressPolicy::ClampAotProgress(-0.0f)));
}

TEST(LaunchProgressPolicyTest, ResolveNeverLowersAndAppliesAnEqualRequestAgain) {
  struct Case {
    float current;
    float requested;
    bool apply;
    float progress;
  };
  for (const Case& c : {
           Case{0.7f, 0.5f, false, 0.7f},    // lower: ignored
           Case{0.7f, 0.7f, true, 0.7f},     // equal: applied and reported again
           Case{0.7f, 0.8f, true, 0.8f},     // higher
           Case{0.0f, 1.0f, true, 0.99f},    // above the cap
           Case{0.5f, kNaN, false, 0.5f},    // NaN: ignored
           Case{0.99f, kInf, true, 0.99f},   // +infinity is the cap
           Case{0.3f, -kInf, false, 0.3f},   // -infinity is 0, below
           Case{kNaN, 0.2f, true, 0.2f},     // a NaN current counts as 0
           Case{2.0f, 0.98f, false, 0.99f},  // the current is clamped too
       }) {
    // A refused request still reports a progress, the clamped current one: for 2.0 and 0.98 the
    // current becomes 0.99, the request is lower, and 0.99 comes back unapplied.
    const LaunchProgressDecision d = LaunchProgressPolicy::Resolve(c.current, c.requested);
    EXPECT_EQ(d.ShouldApply(), c.apply) << c.current << " -> " << c.requested;
    EXPECT_FLOAT_EQ(d.Progress(), c.progress) << c.current << " -> " << c.requested;
  }
}

TEST(LaunchProgressPolicyTest, SceneProgressMapsIntoTheBarsLastStretch) {
  struct Case {
    float in;
    float out;
  };
  // The stretch runs from 0.7 to 0.9, so 0.5 gives 0.7 + 0.5 x 0.2 = 0.8; input outside 0 to 1 is
  // clamped first and NaN counts as 0.
  for (const Case& c : {Case{0.0f, 0.7f}, Case{0.5f, 0.8f}, Case{1.0f, 0.9f}, Case{2.0f, 0.9f},
                        Case{-1.0f, 0.7f}, Case{kNaN, 0.7f}, Case{kInf, 0.9f}}) {
    EXPECT_FLOAT_EQ(LaunchProgressPolicy::MapSceneProgress(c.in), c.out) << c.in;
  }
}

TEST(LaunchProgressPolicyTest, SceneIsUnsuspendedOnceFromPointNine) {
  struct Case {
    bool hasUnsuspended;
    float progress;
    bool unsuspend;
  };
  // The flag wins over the progress: once it is set, even 1.0 gives false. 0.9 itself is enough,
  // 0.89 is not.
  for (const Case& c : {Case{false, 0.9f, true}, Case{false, 0.89f, false}, Case{true, 1.0f, false},
                        Case{false, 1.0f, true}, Case{false, kNaN, false}}) {
    EXPECT_EQ(LaunchProgressPolicy::ShouldUnsuspendScene(c.hasUnsuspended, c.progress), c.unsuspend)
        << c.hasUnsuspended << " " << c.progress;
  }
  EXPECT_TRUE(LaunchProgressPolicy::ShouldNotifyCompletion(false));
  EXPECT_FALSE(LaunchProgressPolicy::ShouldNotifyCompletion(true));
}

}  // namespace
}  // namespace TovaCommon
