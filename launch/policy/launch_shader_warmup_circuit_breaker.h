#pragma once
// Turns adaptive shader warm-up off for an app build after runs that never reached their
// end (the app was killed or crashed meanwhile). Three player preferences carry it between
// runs: an in-flight flag (1 from the start of an adaptive run until two frames after
// it), the count of unfinished runs, and the build that count belongs to.
//
//   auto [allowed, unfinishedRuns] = LaunchShaderWarmupCircuitBreaker::TryBeginAdaptiveRun();
//   ... warm up ...
//   if (allowed) LaunchShaderWarmupCircuitBreaker::EndAdaptiveRunAfterFramesAsync(2);
//
// Two cut-short runs of one build refuse adaptive mode, and it stays refused for that
// build: a refused launch stores in-flight 0 and keeps the count; only a finished adaptive
// run resets it. A new build starts again from 0.
//
// Thread safety: main thread (the preferences are written and saved synchronously).

#include <string_view>
#include <utility>

namespace TovaCommon {

class LaunchShaderWarmupCircuitBreaker {
 public:
  static constexpr const char* InFlightKey = "LaunchShaderWarmup_AdaptiveInFlight";
  static constexpr const char* UnfinishedRunsKey = "LaunchShaderWarmup_AdaptiveUnfinishedRuns";
  static constexpr const char* BuildKey = "LaunchShaderWarmup_AdaptiveBuild";
  static constexpr int MaxUnfinishedRuns = 2;

  // 0 for another build (ordinal); else the stored count (never below 0) plus the last
  // run when it was left unfinished.
  static int ResolveUnfinishedRuns(bool lastAdaptiveRunUnfinished, int storedUnfinishedRuns,
                                   std::string_view storedBuild, std::string_view currentBuild);
  static bool AllowsAdaptive(int unfinishedRuns);
  // Counts the previous run, stores the build, the count and the in-flight flag (1 only
  // when allowed) and saves at once. Returns (allowed, unfinished runs).
  static std::pair<bool, int> TryBeginAdaptiveRun();
  // In-flight 0 and count 0, saved at once.
  static void EndAdaptiveRun();
  // Ends the run after that many frames (counted in the update phase); returns at once.
  static void EndAdaptiveRunAfterFramesAsync(int frames);
};

}  // namespace TovaCommon
