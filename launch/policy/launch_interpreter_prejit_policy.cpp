/*
 * Sizes the warm-up of a fixed list of type names to the device. One method gives the total time
 * in milliseconds, another how many types go in a slice, and HasBudgetLeft compares elapsed time
 * with that total.
 */
#include "launch/policy/launch_interpreter_prejit_policy.h"

#include "launch/policy/launch_shader_warmup_policy.h"

namespace TovaCommon {

using namespace LaunchDeviceClass;

namespace {
constexpr std::string_view kWarmupTypeNames[] = {
    "TovaCommon.TNMinigameManager",
    "TovaCommon.TNStorybookScroller_BaseCellView",
    "TovaCommon.TNPlayZoneScroller_GameCellView",
    "TNSearchPageCellView",
    "NewGameS3BaseItem",
    "NewGameS3LevelItem",
    "TovaCommon.NewGameS3ContinueLearningPage",
    "TovaCommon.TNPlayZonePanel",
    "TNGameCompletedRewardsController",
    "TNLessonLoaderWindow",
};

bool IsConstrained(int systemMemorySizeMb, int processorCount) {
  // A processor count of 0 or less does not make a device constrained; only its memory can then.
  return IsSmallMemory(systemMemorySizeMb) || (processorCount >= 1 && processorCount <= 2);
}
}  // namespace

std::span<const std::string_view> LaunchInterpreterPreJitPolicy::WarmupTypeNames() {
  return kWarmupTypeNames;
}

int LaunchInterpreterPreJitPolicy::ResolveBudgetMs(std::string_view platform,
                                                   int systemMemorySizeMb, int processorCount,
                                                   bool lowMemoryReported) {
  // A budget of 0 makes HasBudgetLeft false from the start.
  if ((!IsAndroid(platform) && !IsIOS(platform)) || lowMemoryReported) return 0;
  if (IsConstrained(systemMemorySizeMb, processorCount)) return 1000;
  // An unconstrained device gets 2000 at 6143 MB and 4000 at 6144 MB.
  if (systemMemorySizeMb < 6144) return 2000;
  return 4000;
}

int LaunchInterpreterPreJitPolicy::ResolveTypesPerSlice(int systemMemorySizeMb,
                                                        int processorCount) {
  if (IsConstrained(systemMemorySizeMb, processorCount)) return 1;
  if (systemMemorySizeMb < 6144) return 2;
  return 4;
}

bool LaunchInterpreterPreJitPolicy::HasBudgetLeft(std::int64_t elapsedMs, int budgetMs) {
  // The limit is exclusive: 999 of 1000 ms leaves budget, 1000 does not.
  return budgetMs > 0 && elapsedMs < budgetMs;
}

}  // namespace TovaCommon
