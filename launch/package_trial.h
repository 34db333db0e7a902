#pragma once
// PackageTrial: a version adopted from a download runs on trial until a launch of it
// reaches the logo completion, and a version that cannot start is rolled back and never
// taken again, so a bad update never leaves the app unable to start.
//
// The bookkeeping lives in the launch's preferences of the app resource version
// (StringConst::K_PackageTrialState, K_CompletedPackageVersions, K_RejectedPackageVersions).
// Every transition is saved before it takes effect: the attempt of a launch before its
// manifest update, the rollback before the launch goes on with its target; a kill at any
// point leaves a state from which the next launch decides soundly. The rules are in
// launch/policy/launch_rollback_policy.h.
//
//   // AssetInitNode, host play mode, before choosing the version:
//   if (auto rollback = PackageTrial::DueRollback()) {
//     ... lower the release floor to rollback->target's ...
//     PackageTrial::ApplyRollback(*rollback);   // then one line, one warning
//   }
//   // the adopted version: PackageTrial::BeginAdoption(next), false: keep the last good one
//   target = PackageTrial::BeginLaunch(target);   // before the manifest update
//   // the driver: PackageTrial::RecordCompletion(version) at the logo completion,
//   // PackageTrial::RecordStop(reason) after its stop line
//
// A launch of a version that completed before reads a few preferences and saves nothing.
// Thread safety: main thread only.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launch/policy/launch_rollback_policy.h"

namespace TovaCommon {

class PackageTrial {
 public:
  // The rollback the current version's trial calls for (its last launch stopped, or two
  // were killed before the completion), or none; then a kill the last launch left is
  // counted, for the attempt to save. Host play mode. Nothing is saved here.
  static std::optional<LaunchRollbackDecision> DueRollback();
  // The rollback a recall calls for: the current version's release was recalled
  // (recalledRelease gives a version's release when it is recalled, else none). The target
  // is the newest completed version neither rejected nor recalled, else the built-in one;
  // reason "recalled: release N". None for the built-in version, which is the last resort:
  // its recall is warned about and the launch keeps running it.
  using RecalledRelease = std::function<std::optional<uint64_t>(const std::string& version)>;
  static std::optional<LaunchRollbackDecision> DueRecall(const RecalledRelease& recalledRelease);
  // The versions DueRecall may ask recalledRelease about (the current one, the completed
  // ones), so their manifests can be read beforehand, off the main thread.
  static std::vector<std::string> RecallCandidates();
  // Performs it: the target becomes the current version and the bad one is rejected,
  // saved at once (a failed save still rolls back this launch). The package's release
  // floor is lowered to the target's release before this.
  static void ApplyRollback(const LaunchRollbackDecision& rollback);
  // The launch adopts `version` from a download: its trial begins with this launch's
  // attempt, saved now. False (nothing changed) when it cannot be saved: the launch keeps
  // the version it has.
  static bool BeginAdoption(const std::string& version);
  // Before the manifest update of target: a launch of the version on trial saves its
  // attempt. The version to run: target, or the last good version when the attempt
  // cannot be saved.
  static std::string BeginLaunch(const std::string& target);
  // The manifest update of the version on trial failed and the launch falls back: the
  // launch neither credits nor blames it.
  static void AbandonAttempt();
  // The logo completion: the trial of the version in use ends well, and the version joins
  // the completed ones, saved before the host hears of the completion. Nothing is saved
  // when it already is the newest completed one.
  static void RecordCompletion(const std::string& versionInUse);
  // The launch stopped with reason. True when the next launch rolls back.
  static bool RecordStop(const std::string& reason);
  // The app quit or destroyed the module before the completion: not a kill.
  static void RecordCleanEnd();

  // What the package must never prepare again.
  static std::vector<std::string> RejectedVersions();
  static bool IsRejected(std::string_view version);
  // For the content: the running version is on trial (its launch has not completed yet).
  static bool RunningOnTrial();
  // The newest version that completed a launch here and is not rejected; empty when none.
  static std::string LastGoodVersion();
  // The saved trial (empty version: none).
  static PackageTrialRecord SavedTrial();
};

}  // namespace TovaCommon
