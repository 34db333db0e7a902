#pragma once
// AssetFileVerifyConcurrencyPolicy: how many cached or built-in files the asset-package
// library may verify at once, from the platform, the device memory, the processor count
// and whether the system has warned of low memory. Android devices with more than
// 3072 MB and more than six processors verify 32 at once; smaller devices 5 or 2; after a
// low-memory warning 2 (the warning is remembered for the rest of the process).
//
//   int n = AssetFileVerifyConcurrencyPolicy::ResolveForRuntime();
//   AssetFileVerifyConcurrencyPolicy::ResolveForPlatform("Android", 8192, 6, false);  // 5
//
// InitializeLowMemoryMonitoring runs as an earliest start-up hook; it subscribes
// HandleLowMemory to the engine's low-memory notification (tn_module_low_memory).
// Thread safety: LowMemoryReported may be read on any thread; the rest runs on the main
// thread.

#include <cstdint>
#include <string_view>

namespace TovaCommon {

class AssetFileVerifyConcurrencyPolicy {
 public:
  static constexpr int32_t LowMemoryConcurrency = 2;
  static constexpr int32_t MediumMemoryConcurrency = 5;
  static constexpr int32_t HighMemoryConcurrency = 8;
  static constexpr int32_t AndroidStartupVerifyConcurrency = 32;
  static constexpr int32_t DefaultConcurrency = 5;
  static constexpr int32_t LowMemoryThresholdMb = 3072;
  static constexpr int32_t HighMemoryThresholdMb = 6144;

  // The running device: its platform, memory and processors, and LowMemoryReported.
  static int32_t ResolveForRuntime();
  // The base value from platform and memory alone (platform names as the device profile
  // gives them: "Android", "iOS", ...).
  static int32_t ResolveForPlatform(std::string_view platform, int32_t systemMemoryMb);
  static int32_t ResolveForPlatform(std::string_view platform, int32_t systemMemoryMb,
                                    int32_t processorCount, bool lowMemoryReported);
  // 1 to 3072 MB inclusive (0 means the memory was not reported).
  static bool IsLowMemoryDevice(int32_t systemMemoryMb);

  static bool LowMemoryReported();
  // Clears the flag and subscribes HandleLowMemory to the current engine's low-memory
  // notification, replacing an earlier subscription.
  static void InitializeLowMemoryMonitoring();
  // Remembers the warning; nothing clears it afterwards.
  static void HandleLowMemory();
};

}  // namespace TovaCommon
