/*
 * Checks when a package version on trial is given up and which version replaces it. The trial
 * record carries how the last launch ended and the kills in a row; Resolve reads it, counts a kill
 * if need be, and returns either the trial to go on with or a rollback with its reason, origin and
 * target. Records and version lists are also saved as text, and reading them back has to cope with
 * damaged input.
 */
#include "launch/policy/launch_rollback_policy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace TovaCommon {
namespace {

// The launch count is kills + 1, as the last launch, whose end is given here, comes on top of the
// killed ones.
PackageTrialRecord Trial(std::string version, PackageTrialEnd end, int kills,
                         std::string reason = {}) {
  PackageTrialRecord t;
  t.version = std::move(version);
  t.lastEnd = end;
  t.launches = kills + 1;
  t.kills = kills;
  t.stopReason = std::move(reason);
  return t;
}

TEST(LaunchRollbackPolicyTest, AStopOrTwoKillsInARowRollBackAndNothingElseDoes) {
  const std::vector<std::string> completed = {"1.0.1"};
  struct Case {
    const char* what;
    PackageTrialRecord trial;
    const char* current;
    bool rollBack;
    const char* reason;
    int keptKills;  // of the trial the launch goes on with; -1: no trial left
  };
  // A record still at Running means that the last launch reported no end, so it counts as a kill:
  // 0 + 1 = 1 goes on, 1 + 1 = 2 rolls back. Clean and None add nothing, and Stopped rolls back at
  // once.
  const Case cases[] = {
      {"no trial", {}, "1.0.1", false, "", -1},
      {"a trial of another version is void", Trial("1.1.0", PackageTrialEnd::Stopped, 0, "x"),
       "1.0.0", false, "", -1},
      {"adopted, not launched yet", Trial("1.1.0", PackageTrialEnd::None, 0), "1.1.0", false, "",
       0},
      {"killed once", Trial("1.1.0", PackageTrialEnd::Running, 0), "1.1.0", false, "", 1},
      {"killed twice in a row", Trial("1.1.0", PackageTrialEnd::Running, 1), "1.1.0", true,
       "killed_before_completion", -1},
      {"a kill, then a clean end", Trial("1.1.0", PackageTrialEnd::Clean, 0), "1.1.0", false, "",
       0},
      {"stopped", Trial("1.1.0", PackageTrialEnd::Stopped, 0, "AssetLoadMetadataNode: gone"),
       "1.1.0", true, "launch_stopped: AssetLoadMetadataNode: gone", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const LaunchRollbackDecision d =
        LaunchRollbackPolicy::Resolve(c.trial, c.current, completed, {}, "1.0.0");
    EXPECT_EQ(d.rollBack, c.rollBack);
    EXPECT_EQ(d.reason, c.reason);
    EXPECT_EQ(d.trial.onTrial(), c.keptKills >= 0);
    if (c.keptKills >= 0) {
      EXPECT_EQ(d.trial.kills, c.keptKills);
      EXPECT_NE(d.trial.lastEnd, PackageTrialEnd::Running) << "a counted kill is not counted twice";
    }
    if (c.rollBack) {
      EXPECT_EQ(d.from, "1.1.0");
      EXPECT_EQ(d.target, "1.0.1");
    }
  }
}

TEST(LaunchRollbackPolicyTest, TheTargetIsTheNewestGoodCompletedVersionElseTheBuiltInOne) {
  struct Case {
    std::vector<std::string> completed;
    std::vector<std::string> rejected;
    const char* target;
  };
  // The completed lists run newest first. In the second row 1.3.0 and the rejected 1.2.0 are both
  // skipped, which leaves 1.1.5; with no candidate left the built-in 1.0.0 is the target.
  const Case cases[] = {
      {{"1.2.0", "1.1.5", "1.0.0"}, {}, "1.2.0"},
      {{"1.3.0", "1.2.0", "1.1.5"}, {"1.2.0"}, "1.1.5"},  // 1.3.0 is the version rolled back
      {{"1.2.0", "1.1.5"}, {"1.2.0"}, "1.1.5"},
      {{"1.3.0", "1.2.0"}, {"1.2.0"}, "1.0.0"},
      {{}, {}, "1.0.0"},
      {{"1.2.0"}, {"1.2.0"}, "1.0.0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LaunchRollbackPolicy::RollbackTarget(c.completed, c.rejected, "1.3.0", "1.0.0"),
              c.target);
  }
}

TEST(LaunchRollbackPolicyTest, SavedTextsRoundTripAndDamagedOnesReadAsNothing) {
  const PackageTrialRecord trial =
      Trial("1.1.0", PackageTrialEnd::Stopped, 1, "AssetInitNode: \"quoted\"");
  EXPECT_EQ(PackageTrialRecord::FromText(trial.ToText()), trial);
  EXPECT_EQ(PackageTrialRecord{}.ToText(), "") << "no trial is no preference";
  // None of these yields a version string: the text is empty, cut off, an array, has a number as
  // the version, or nests objects without one.
  for (const char* damaged :
       {"", "{", "[]", "{\"version\":3}", "{\"a\":{\"b\":{\"c\":{\"d\":[]}}}}"}) {
    EXPECT_FALSE(PackageTrialRecord::FromText(damaged).onTrial()) << damaged;
  }
  // Readable JSON with values out of range is corrected field by field: the end 9 reads as None
  // and -4 kills as 0.
  const PackageTrialRecord odd =
      PackageTrialRecord::FromText(R"({"version":"2.0","lastEnd":9,"kills":-4})");
  EXPECT_EQ(odd.lastEnd, PackageTrialEnd::None);
  EXPECT_EQ(odd.kills, 0);

  const std::vector<std::string> list = {"1.1.0", "1.2.0"};
  EXPECT_EQ(LaunchRollbackPolicy::ListFromText(LaunchRollbackPolicy::ListToText(list)), list);
  // Entries that are not strings, and empty ones, are dropped while the rest keep their order; an
  // object in place of the array gives an empty list.
  EXPECT_EQ(LaunchRollbackPolicy::ListFromText(R"(["1.1.0",4,"",null,"1.2.0"])"), list);
  EXPECT_TRUE(LaunchRollbackPolicy::ListFromText("{\"1.1.0\":1}").empty());
}

}  // namespace
}  // namespace TovaCommon
