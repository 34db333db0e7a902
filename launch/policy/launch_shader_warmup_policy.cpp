/*
 * Maps device facts to warm-up settings through ordered checks in which the first match decides.
 * ResolveVariantsPerFrame gives the base batch, ResolveMaxAdaptiveVariantsPerFrame its upper
 * limit, and NextFrameBudgetMs adjusts the time budget from the last frame's length.
 */
#include "launch/policy/launch_shader_warmup_policy.h"

#include <algorithm>

namespace TovaCommon {

using namespace LaunchDeviceClass;

LaunchShaderWarmupSchedule LaunchShaderWarmupPolicy::Resolve(std::string_view platform,
                                                             int systemMemorySizeMb,
                                                             bool lowMemoryReported) {
  // Android waits for the metadata whatever its memory; iOS only when memory is small or reported
  // low.
  if (IsAndroid(platform)) return LaunchShaderWarmupSchedule::AfterMetadataLoad;
  if (IsIOS(platform) && (IsSmallMemory(systemMemorySizeMb) || lowMemoryReported))
    return LaunchShaderWarmupSchedule::AfterMetadataLoad;
  return LaunchShaderWarmupSchedule::OverlapWithMetadataIo;
}

int LaunchShaderWarmupPolicy::ResolveVariantsPerFrame(std::string_view platform,
                                                      std::string_view graphicsDeviceType,
                                                      int systemMemorySizeMb, int processorCount,
                                                      bool lowMemoryReported) {
  // Android on Vulkan also lands here and gets immediate mode.
  if (!IsIOS(platform) && !IsAndroidGles(platform, graphicsDeviceType)) return 0;
  // Comes before the memory classes, so even a device with 8192 MB drops to 1 after a report.
  if (lowMemoryReported) return 1;
  if (IsLargeMemory(systemMemorySizeMb)) return 4;
  if (IsSmallMemory(systemMemorySizeMb)) return 1;
  // Only medium memory gets this far. An unknown processor count (0 or less) is treated like five
  // or more; 4 processors give 1.
  if (processorCount >= 5 || processorCount <= 0) return 2;
  return 1;
}

int LaunchShaderWarmupPolicy::ResolveMaxAdaptiveVariantsPerFrame(
    std::string_view platform, std::string_view graphicsDeviceType, int baseVariantsPerFrame,
    int systemMemorySizeMb, bool lowMemoryReported) {
  // A base of 0 means immediate mode and has to pass through unchanged, as the maximum below would
  // raise it to the cap.
  if (!IsAndroidGles(platform, graphicsDeviceType) || baseVariantsPerFrame < 1 ||
      lowMemoryReported) {
    return baseVariantsPerFrame;
  }
  const int cap = IsSmallMemory(systemMemorySizeMb)   ? 4
                  : IsLargeMemory(systemMemorySizeMb) ? 16
                                                      : 8;
  return std::max(baseVariantsPerFrame, cap);
}

float LaunchShaderWarmupPolicy::ResolveTargetFrameMs(int targetFrameRate) {
  // The test also prevents a division by zero; a rate of 60 gives about 16.7 ms.
  return targetFrameRate > 0 ? 1000.0f / static_cast<float>(targetFrameRate) : DefaultTargetFrameMs;
}

float LaunchShaderWarmupPolicy::ResolveFrameBudgetMs(float targetFrameMs) {
  return 0.5f * targetFrameMs;
}

float LaunchShaderWarmupPolicy::NextFrameBudgetMs(float currentBudgetMs, float maxBudgetMs,
                                                  float lastFrameMs, float targetFrameMs) {
  // At a target of 33.3 ms, a frame over 50 ms halves the budget and one up to about 36.7 ms
  // doubles it. The gap between the two keeps it from swinging on small variations.
  if (lastFrameMs > 1.5f * targetFrameMs) return currentBudgetMs * 0.5f;
  if (lastFrameMs <= 1.1f * targetFrameMs) return std::min(maxBudgetMs, currentBudgetMs * 2.0f);
  return currentBudgetMs;
}

bool LaunchShaderWarmupPolicy::IsAndroidGles(std::string_view platform,
                                             std::string_view graphicsDeviceType) {
  return IsAndroid(platform) &&
         (graphicsDeviceType == "OpenGLES2" || graphicsDeviceType == "OpenGLES3");
}

}  // namespace TovaCommon
