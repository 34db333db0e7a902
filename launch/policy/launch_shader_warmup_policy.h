#pragma once
// How the launch warms up shader variants on this device: before or overlapped with the
// metadata reads, how many variants per frame, how far an adaptive batch may grow, and
// how the per-frame budget follows the frames it produced.
//
// Device classes: memory small is 1 to 3072 MB, large 6144 MB or more, otherwise medium
// (a reported size of 0 or less is medium). Platforms and graphics APIs are the engine's
// names ("Android", "iOS"; "OpenGLES2", "OpenGLES3", "Vulkan", ...).
//
//   int fixed = LaunchShaderWarmupPolicy::ResolveVariantsPerFrame("Android", "OpenGLES3",
//                                                                 4096, 8, false);   // 2
//   int cap = LaunchShaderWarmupPolicy::ResolveMaxAdaptiveVariantsPerFrame(
//       "Android", "OpenGLES3", fixed, 4096, false);                                  // 8
//
// Thread safety: pure functions.

#include <cstdint>
#include <string_view>

namespace TovaCommon {

enum class LaunchShaderWarmupSchedule : std::int32_t {
  OverlapWithMetadataIo = 0,
  AfterMetadataLoad = 1,
  Skip = 2,  // never chosen by the policy
};

namespace LaunchDeviceClass {
inline bool IsSmallMemory(int systemMemorySizeMb) {
  return systemMemorySizeMb >= 1 && systemMemorySizeMb <= 3072;
}
inline bool IsLargeMemory(int systemMemorySizeMb) { return systemMemorySizeMb >= 6144; }
inline bool IsAndroid(std::string_view platform) { return platform == "Android"; }
inline bool IsIOS(std::string_view platform) { return platform == "iOS"; }
}  // namespace LaunchDeviceClass

class LaunchShaderWarmupPolicy {
 public:
  static constexpr float DefaultTargetFrameMs = 33.333332f;

  static LaunchShaderWarmupSchedule Resolve(std::string_view platform, int systemMemorySizeMb,
                                            bool lowMemoryReported);
  // 0 means immediate mode (the whole collection in one call).
  static int ResolveVariantsPerFrame(std::string_view platform, std::string_view graphicsDeviceType,
                                     int systemMemorySizeMb, int processorCount,
                                     bool lowMemoryReported);
  // Above baseVariantsPerFrame only on Android OpenGL ES without a low-memory report.
  static int ResolveMaxAdaptiveVariantsPerFrame(std::string_view platform,
                                                std::string_view graphicsDeviceType,
                                                int baseVariantsPerFrame, int systemMemorySizeMb,
                                                bool lowMemoryReported);
  static float ResolveTargetFrameMs(int targetFrameRate);
  static float ResolveFrameBudgetMs(float targetFrameMs);
  // Halves after a frame over 1.5 x target, doubles (up to maxBudgetMs) after one of at
  // most 1.1 x target, else (NaN included) stays.
  static float NextFrameBudgetMs(float currentBudgetMs, float maxBudgetMs, float lastFrameMs,
                                 float targetFrameMs);
  static bool IsAndroidGles(std::string_view platform, std::string_view graphicsDeviceType);
};

}  // namespace TovaCommon
