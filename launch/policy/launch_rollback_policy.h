#pragma once
// When a version on trial is rolled back, and to what. A version adopted from a download
// runs on trial until a launch of it reaches the logo completion; a trial launch that
// stopped, or two in a row killed before the completion, mean it cannot start on this
// device: the launch goes back to the newest version that completed here and is not
// rejected, else to the built-in version (never rejected: it is the last resort).
//
//   PackageTrialRecord trial = PackageTrialRecord::FromText(saved);
//   LaunchRollbackDecision d = LaunchRollbackPolicy::Resolve(trial, current, completed,
//                                                            rejected, builtin);
//   if (d.rollBack) ... K_CurrentDefaultPackageVersion = d.target, reject d.from ...
//
// Thread safety: pure functions.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace TovaCommon {

// How the last launch of the version on trial ended.
enum class PackageTrialEnd : int32_t {
  None = 0,     // not launched yet (adopted, or its launch fell back to another version)
  Running = 1,  // a launch began and has not ended: seen at the next launch, it was killed
  Stopped = 2,  // the launch stopped (the driver's stop line)
  Clean = 3,    // the app quit or destroyed the module before the completion: not a kill
};

// The saved trial of one version (a preference of the app resource version, JSON text).
struct PackageTrialRecord {
  std::string version;  // empty: no version on trial
  PackageTrialEnd lastEnd = PackageTrialEnd::None;
  int32_t launches = 0;  // launches of it that began
  int32_t kills = 0;     // launches killed before the completion, in a row (known ones)
  std::string stopReason;

  bool onTrial() const { return !version.empty(); }
  // An unreadable text reads as no trial.
  static PackageTrialRecord FromText(std::string_view text);
  std::string ToText() const;
  bool operator==(const PackageTrialRecord&) const = default;
};

struct LaunchRollbackDecision {
  bool rollBack = false;
  std::string from;    // the version rolled back
  std::string target;  // what the launch runs instead
  std::string reason;  // "launch_stopped: <reason>" or "killed_before_completion"
  // The trial as the launch goes on with it: kills counted, a void trial dropped.
  PackageTrialRecord trial;
};

class LaunchRollbackPolicy {
 public:
  static constexpr int32_t KillsBeforeRollback = 2;
  // Versions kept in the completed history and in the rejected list.
  static constexpr size_t CompletedHistorySize = 5;
  static constexpr size_t RejectedListSize = 64;

  // current: K_CurrentDefaultPackageVersion; completed: newest first. A trial of another
  // version than the current one is void (a new app build reset the current version).
  static LaunchRollbackDecision Resolve(const PackageTrialRecord& trial, std::string_view current,
                                        std::span<const std::string> completed,
                                        std::span<const std::string> rejected,
                                        std::string_view builtinVersion);
  // The newest completed version that is neither rejected nor `except`, else the built-in
  // one.
  static std::string RollbackTarget(std::span<const std::string> completed,
                                    std::span<const std::string> rejected, std::string_view except,
                                    std::string_view builtinVersion);

  // A JSON array of strings as a list; an unreadable text reads as none.
  static std::vector<std::string> ListFromText(std::string_view text);
  static std::string ListToText(std::span<const std::string> list);
};

}  // namespace TovaCommon
