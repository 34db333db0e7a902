/*
 * Checks the launch's choices after a failure: whether to go on, whether to switch to offline, and
 * which built-in version to retry. The functions are pure, so tables of inputs and expected
 * answers are enough.
 */
#include "launch/policy/launch_fallback_policy.h"

#include <gtest/gtest.h>

#include <string>

namespace TovaCommon {
namespace {

TEST(LaunchFallbackPolicyTest, InitializationStopsOnlyOnFailure) {
  EXPECT_EQ(LaunchFallbackPolicy::ResolveInitialization(true),
            LaunchInitializationDecision::Continue);
  EXPECT_EQ(LaunchFallbackPolicy::ResolveInitialization(false), LaunchInitializationDecision::Stop);
  // Pins the numeric value, so reordering the enumerators fails here.
  EXPECT_EQ(static_cast<int>(LaunchInitializationDecision::Stop), 1);
}

// Success gives None in the modes tried, and mode 2 is the only one that turns a failure into
// SwitchToOffline.
TEST(LaunchFallbackPolicyTest, AFailedManifestGoesOfflineOnlyInHostPlayMode) {
  struct Case {
    int playMode;
    bool succeeded;
    LaunchManifestFailureAction action;
  };
  const Case cases[] = {
      {2, false, LaunchManifestFailureAction::SwitchToOffline},
      {1, false, LaunchManifestFailureAction::Stop},
      {0, false, LaunchManifestFailureAction::Stop},
      {3, false, LaunchManifestFailureAction::Stop},
      {2, true, LaunchManifestFailureAction::None},
      {1, true, LaunchManifestFailureAction::None},
      {0, true, LaunchManifestFailureAction::None},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LaunchFallbackPolicy::ResolveManifestResult(c.playMode, c.succeeded), c.action)
        << c.playMode << " " << c.succeeded;
  }
  EXPECT_EQ(static_cast<int>(LaunchManifestFailureAction::SwitchToOffline), 1);
  EXPECT_EQ(static_cast<int>(LaunchManifestFailureAction::Stop), 2);
}

// Both versions are trimmed before they are compared, so "5\n" equals "5" and nothing is retried.
// An empty result means no retry; an empty failed version does not block one.
TEST(LaunchFallbackPolicyTest, TheBuiltInRetryIsSkippedWhenBlankOrTheVersionThatFailed) {
  struct Case {
    const char* failed;
    const char* builtin;
    const char* retry;
  };
  const Case cases[] = {
      {"5", "  5  ", ""},   // equal once trimmed
      {"4", "  5  ", "5"},  // retried, trimmed
      {"5\n", "5", ""},     // a failed version read with its newline
      {"", "1.44.0\r\n", "1.44.0"},
      {"7", "", ""},
      {"7", " \t\r\n", ""},  // blank means absent
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LaunchFallbackPolicy::ResolveManifestFallbackVersion(c.failed, c.builtin), c.retry)
        << "failed=\"" << c.failed << "\" builtin=\"" << c.builtin << "\"";
  }
}

}  // namespace
}  // namespace TovaCommon
