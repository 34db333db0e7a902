#pragma once
// TNMobileRenderResolutionScaler: lowers the render resolution once at start-up on
// devices that are weak (at most 4096 MB, or a listed model) or short of memory (the
// Android memory state), by a tier of phone/tablet and severe/not severe. It runs as a
// before-splash-screen start-up hook; the launch driver also asks IsLowEndDevice() to
// choose the frame rate. Its log lines are read by the host and are printed exactly.
//
//   TNMobileRenderResolutionScaler::RegisterStartupHook(engine);   // before Boot
//   engine.SetTargetFrameRate(TNMobileRenderResolutionScaler::IsLowEndDevice() ? 30 : 60);
//
// All arithmetic is single precision with halves rounded to even, as the tiers were
// tuned. Never throws. Thread safety: main thread only.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tn::engine {
class Engine;
}

namespace TovaCommon {

// The Android activity manager's memory state at start-up. All zero and false when new.
struct AndroidStartupMemoryInfo {
  int64_t AvailableBytes = 0;
  int64_t TotalBytes = 0;
  int64_t LowMemoryThresholdBytes = 0;
  bool IsLowMemory = false;
  bool IsLowRamDevice = false;
};

class TNMobileRenderResolutionScaler {
 public:
  // Device-model fragments that count as low-end whatever the memory (matched anywhere in
  // the model, ignoring case).
  static constexpr std::array<std::string_view, 2> ForcedLowEndAndroidModelPrefixes = {"23073RPBF",
                                                                                       "24075RP89"};

  // The start-up entry point: decides and requests the resolution, and logs why.
  static void Apply();
  // Registers Apply as a before-splash-screen start-up hook of the engine.
  static void RegisterStartupHook(tn::engine::Engine& engine);

  static bool IsLowEndDevice();
  static bool IsForcedLowEndAndroidModel(std::string_view model);
  // Reads the device's Android memory state; false (with the warning line) when there is
  // none, false without a warning when it reports no available memory.
  static bool TryGetAndroidStartupMemoryInfo(AndroidStartupMemoryInfo& info);
  static bool HasAndroidStartupMemoryPressure(const AndroidStartupMemoryInfo& info);
  static int32_t ResolveTargetShortSide(int32_t source, bool severe, bool tablet);
  static int32_t ToEvenDimension(int32_t source, float scale);
  static std::string BuildAndroidMemorySummary(bool hasInfo, const AndroidStartupMemoryInfo& info);

  // "0.##": at most two decimals, trailing zeros dropped, halves away from zero on the
  // float's seven significant digits (as the host's runtime formats it).
  static std::string FormatScale(float scale);
};

}  // namespace TovaCommon
