/*
 * Detects warm-up runs that were cut short by leaving a mark in the preferences before the run and
 * removing it afterwards. TryBeginAdaptiveRun turns a mark still present into one more unfinished
 * run, and EndAdaptiveRun clears both mark and count.
 */
#include "launch/policy/launch_shader_warmup_circuit_breaker.h"

#include <algorithm>
#include <string>

#include "engine/prefs.h"
#include "engine/sysinfo.h"
#include "engine/task.h"

namespace TovaCommon {

using tn::engine::PlayerPrefs;

namespace {
tn::engine::Task<void> EndAfterFrames(int frames) {
  // If the app dies during these frames the mark is still set, so the next launch counts the run
  // as unfinished.
  for (int i = 0; i < frames; ++i) co_await tn::engine::NextFrame();
  LaunchShaderWarmupCircuitBreaker::EndAdaptiveRun();
}
}  // namespace

int LaunchShaderWarmupCircuitBreaker::ResolveUnfinishedRuns(bool lastAdaptiveRunUnfinished,
                                                            int storedUnfinishedRuns,
                                                            std::string_view storedBuild,
                                                            std::string_view currentBuild) {
  // A new build also ignores a run the previous build left unfinished.
  if (storedBuild != currentBuild) return 0;
  return std::max(0, storedUnfinishedRuns) + (lastAdaptiveRunUnfinished ? 1 : 0);
}

bool LaunchShaderWarmupCircuitBreaker::AllowsAdaptive(int unfinishedRuns) {
  return unfinishedRuns < MaxUnfinishedRuns;
}

std::pair<bool, int> LaunchShaderWarmupCircuitBreaker::TryBeginAdaptiveRun() {
  // An empty build identifier (a profile without one) is an ordinary identifier: every
  // launch then belongs to the same build, and the breaker never sees a new build.
  const std::string& build = tn::engine::SystemInfo::Device().buildGuid;
  // With a stored count of 1 and the mark still set, the same build gets 2 and is refused.
  const int unfinished = ResolveUnfinishedRuns(PlayerPrefs::GetInt(InFlightKey, 0) == 1,
                                               PlayerPrefs::GetInt(UnfinishedRunsKey, 0),
                                               PlayerPrefs::GetString(BuildKey, ""), build);
  const bool allowed = AllowsAdaptive(unfinished);
  PlayerPrefs::SetString(BuildKey, build);
  PlayerPrefs::SetInt(UnfinishedRunsKey, unfinished);
  PlayerPrefs::SetInt(InFlightKey, allowed ? 1 : 0);
  // Must be saved before the warm-up starts, or a crash during it would leave no trace.
  PlayerPrefs::Save();
  return {allowed, unfinished};
}

void LaunchShaderWarmupCircuitBreaker::EndAdaptiveRun() {
  PlayerPrefs::SetInt(InFlightKey, 0);
  PlayerPrefs::SetInt(UnfinishedRunsKey, 0);
  PlayerPrefs::Save();
}

void LaunchShaderWarmupCircuitBreaker::EndAdaptiveRunAfterFramesAsync(int frames) {
  tn::engine::FireAndForget(EndAfterFrames(frames));
}

}  // namespace TovaCommon
