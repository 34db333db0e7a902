#include "launch/package_trial.h"

#include <algorithm>
#include <utility>

#include "diagnostics/tn_logger.h"
#include "engine/prefs.h"
#include "engine/process_wide.h"
#include "launch/app_config.h"
#include "launch/string_const.h"

namespace TovaCommon {

namespace {

using TN::AOT::StringConst;
using tn::engine::PlayerPrefs;

// What this launch knows beyond the saved state (main thread only, hence unguarded).
struct TrialRuntime {
  std::string running;               // the version on trial this launch runs, attempt saved
  PackageTrialRecord beforeAttempt;  // restored when that launch falls back
};

TrialRuntime& Runtime() {
  static tn::engine::ProcessWide<TrialRuntime> runtime(tn::engine::ResetRank::Launch);
  return runtime.Unguarded();
}

std::vector<std::string> List(const std::string& key) {
  return LaunchRollbackPolicy::ListFromText(PlayerPrefs::GetString(key));
}

void SetOrDelete(const std::string& key, const std::string& text) {
  if (text.empty()) {
    PlayerPrefs::DeleteKey(key);
  } else {
    PlayerPrefs::SetString(key, text);
  }
}

void SetTrial(const PackageTrialRecord& trial) {
  SetOrDelete(StringConst::K_PackageTrialState(), trial.ToText());
}

// Sets the trial and saves; a failed save puts the previous value back in memory too, so
// no later save writes a transition that did not take effect.
bool SaveTrialOrRestore(const PackageTrialRecord& trial) {
  const std::string& key = StringConst::K_PackageTrialState();
  const bool had = PlayerPrefs::HasKey(key);
  const std::string previous = PlayerPrefs::GetString(key);
  SetTrial(trial);
  if (PlayerPrefs::Save()) return true;
  if (had) {
    PlayerPrefs::SetString(key, previous);
  } else {
    PlayerPrefs::DeleteKey(key);
  }
  return false;
}

}  // namespace

PackageTrialRecord PackageTrial::SavedTrial() {
  return PackageTrialRecord::FromText(PlayerPrefs::GetString(StringConst::K_PackageTrialState()));
}

std::vector<std::string> PackageTrial::RejectedVersions() {
  return List(StringConst::K_RejectedPackageVersions());
}

bool PackageTrial::IsRejected(std::string_view version) {
  if (version.empty()) return false;
  const std::vector<std::string> rejected = RejectedVersions();
  return std::find(rejected.begin(), rejected.end(), version) != rejected.end();
}

bool PackageTrial::RunningOnTrial() { return !Runtime().running.empty(); }

std::string PackageTrial::LastGoodVersion() {
  return LaunchRollbackPolicy::RollbackTarget(List(StringConst::K_CompletedPackageVersions()),
                                              RejectedVersions(), {}, {});
}

std::optional<LaunchRollbackDecision> PackageTrial::DueRollback() {
  const PackageTrialRecord trial = SavedTrial();
  if (!trial.onTrial()) return std::nullopt;  // the launch of a version that completed
  const std::string current = PlayerPrefs::GetString(StringConst::K_CurrentDefaultPackageVersion());
  LaunchRollbackDecision d =
      LaunchRollbackPolicy::Resolve(trial, current, List(StringConst::K_CompletedPackageVersions()),
                                    RejectedVersions(), AppConfig::appFirstResVersion());
  if (!d.rollBack) {
    // A counted kill or a void trial: saved with this launch's attempt, or its next save.
    if (!(d.trial == trial)) SetTrial(d.trial);
    return std::nullopt;
  }
  return d;
}

std::optional<LaunchRollbackDecision> PackageTrial::DueRecall(
    const RecalledRelease& recalledRelease) {
  const std::string builtin = AppConfig::appFirstResVersion();
  std::string current = PlayerPrefs::GetString(StringConst::K_CurrentDefaultPackageVersion());
  if (current.empty()) current = builtin;
  const std::optional<uint64_t> release = recalledRelease(current);
  if (!release) return std::nullopt;
  if (current == builtin) {
    TNLogger::LogWarning(StringConst::LogTag_ResourceInit,
                         "package version " + current + " (release " + std::to_string(*release) +
                             ") was recalled, but it is the built-in version, the last resort: "
                             "it keeps running");
    return std::nullopt;
  }
  const std::vector<std::string> completed = List(StringConst::K_CompletedPackageVersions());
  std::vector<std::string> skipped = RejectedVersions();
  for (const std::string& version : completed) {
    if (recalledRelease(version)) skipped.push_back(version);
  }
  LaunchRollbackDecision d;
  d.rollBack = true;
  d.from = current;
  d.target = LaunchRollbackPolicy::RollbackTarget(completed, skipped, current, builtin);
  d.reason = "recalled: release " + std::to_string(*release);
  return d;
}

std::vector<std::string> PackageTrial::RecallCandidates() {
  std::string current = PlayerPrefs::GetString(StringConst::K_CurrentDefaultPackageVersion());
  if (current.empty()) current = AppConfig::appFirstResVersion();
  std::vector<std::string> versions = List(StringConst::K_CompletedPackageVersions());
  versions.push_back(std::move(current));
  return versions;
}

void PackageTrial::ApplyRollback(const LaunchRollbackDecision& d) {
  std::vector<std::string> rejected = RejectedVersions();
  const std::string builtin = AppConfig::appFirstResVersion();
  // The built-in version is the last resort and is never rejected.
  if (d.from != builtin && std::find(rejected.begin(), rejected.end(), d.from) == rejected.end()) {
    rejected.push_back(d.from);
    if (rejected.size() > LaunchRollbackPolicy::RejectedListSize) {
      rejected.erase(
          rejected.begin(),
          rejected.end() - static_cast<std::ptrdiff_t>(LaunchRollbackPolicy::RejectedListSize));
    }
  }
  PlayerPrefs::SetString(StringConst::K_RejectedPackageVersions(),
                         LaunchRollbackPolicy::ListToText(rejected));
  SetTrial(PackageTrialRecord{});
  PlayerPrefs::SetString(StringConst::K_CurrentDefaultPackageVersion(), d.target);
  if (!PlayerPrefs::Save()) {
    // Kept in memory and written by the next save that can; this launch rolls back anyway.
    TNLogger::LogWarning(StringConst::LogTag_ResourceInit,
                         "the rollback of " + d.from + " could not be saved; this launch runs " +
                             d.target + " and the next save writes it");
  }
}

bool PackageTrial::BeginAdoption(const std::string& version) {
  PackageTrialRecord trial;
  trial.version = version;
  TrialRuntime& runtime = Runtime();
  PackageTrialRecord attempt = trial;
  attempt.lastEnd = PackageTrialEnd::Running;
  attempt.launches = 1;
  if (!SaveTrialOrRestore(attempt)) return false;
  runtime.running = version;
  runtime.beforeAttempt = trial;
  return true;
}

std::string PackageTrial::BeginLaunch(const std::string& target) {
  TrialRuntime& runtime = Runtime();
  if (!runtime.running.empty()) return target;  // the adoption saved this launch's attempt
  const PackageTrialRecord trial = SavedTrial();
  if (!trial.onTrial() || trial.version != target) return target;
  PackageTrialRecord attempt = trial;
  attempt.lastEnd = PackageTrialEnd::Running;
  attempt.stopReason.clear();
  ++attempt.launches;
  if (SaveTrialOrRestore(attempt)) {
    runtime.running = target;
    runtime.beforeAttempt = trial;
    return target;
  }
  std::string lastGood = LastGoodVersion();
  if (lastGood.empty()) lastGood = AppConfig::appFirstResVersion();
  TNLogger::LogWarning(StringConst::LogTag_ResourceInit,
                       "the launch of " + target +
                           " on trial could not be saved (the data folder takes no writes); this "
                           "launch runs the last good version " +
                           lastGood);
  return lastGood;
}

void PackageTrial::AbandonAttempt() {
  TrialRuntime& runtime = Runtime();
  if (runtime.running.empty()) return;
  runtime.running.clear();
  SetTrial(runtime.beforeAttempt);
  PlayerPrefs::Save();  // failed: the attempt stays, and counts as a kill at worst
}

void PackageTrial::RecordCompletion(const std::string& versionInUse) {
  TrialRuntime& runtime = Runtime();
  const bool trialEnds = !runtime.running.empty() && runtime.running == versionInUse;
  runtime.running.clear();
  if (versionInUse.empty()) return;
  const std::string& key = StringConst::K_CompletedPackageVersions();
  std::vector<std::string> completed = List(key);
  if (!trialEnds && !completed.empty() && completed.front() == versionInUse) return;
  std::erase(completed, versionInUse);
  completed.insert(completed.begin(), versionInUse);
  if (completed.size() > LaunchRollbackPolicy::CompletedHistorySize)
    completed.resize(LaunchRollbackPolicy::CompletedHistorySize);
  PlayerPrefs::SetString(key, LaunchRollbackPolicy::ListToText(completed));
  if (trialEnds) SetTrial(PackageTrialRecord{});
  // Waited for: the host hears of the logo completion right after this, and a kill from
  // then on must not count against the version. A failed save keeps both in memory: the
  // next save writes them. The start scene node raises the release floor after this.
  PlayerPrefs::Save();
}

bool PackageTrial::RecordStop(const std::string& reason) {
  TrialRuntime& runtime = Runtime();
  if (runtime.running.empty()) return false;
  PackageTrialRecord trial = SavedTrial();
  runtime.running.clear();
  if (!trial.onTrial()) return false;
  trial.lastEnd = PackageTrialEnd::Stopped;
  trial.stopReason = reason;
  SetTrial(trial);
  if (PlayerPrefs::Save()) return true;
  // Unsaved, the launch reads as killed at the next start.
  return trial.kills + 1 >= LaunchRollbackPolicy::KillsBeforeRollback;
}

void PackageTrial::RecordCleanEnd() {
  TrialRuntime& runtime = Runtime();
  if (runtime.running.empty()) return;
  runtime.running.clear();
  PackageTrialRecord trial = SavedTrial();
  if (!trial.onTrial()) return;
  trial.lastEnd = PackageTrialEnd::Clean;
  trial.kills = 0;  // the kills before it were not in a row with the next one
  SetTrial(trial);
  PlayerPrefs::Save();
}

}  // namespace TovaCommon
