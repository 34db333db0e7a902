/*
 * Turns the platform, memory, processor count and a remembered low-memory warning into a number of
 * files to verify at once. ResolveForRuntime gathers these inputs, and the four-argument overload
 * adjusts the base value that the two-argument one derives from platform and memory. The warning
 * lives in one shared state that InitializeLowMemoryMonitoring clears and HandleLowMemory sets, so
 * a warning affects only the values resolved after it.
 */
#include "launch/policy/asset_file_verify_concurrency_policy.h"

#include <algorithm>
#include <atomic>

#include "engine/engine.h"
#include "engine/process_wide.h"

namespace TovaCommon {

namespace {

constexpr std::string_view kAndroid = "Android";
constexpr std::string_view kIos = "iOS";

struct LowMemoryState {
  std::atomic<bool> s_LowMemoryReported{false};
  // The subscription, valid only for the engine it was made on.
  tn::engine::Engine* subscribedEngine = nullptr;
  int subscription = 0;
};

LowMemoryState& State() {
  static tn::engine::ProcessWide<LowMemoryState> state(tn::engine::ResetRank::Launch);
  return state.Unguarded();
}

bool IsMobile(std::string_view platform) { return platform == kAndroid || platform == kIos; }

}  // namespace

int32_t AssetFileVerifyConcurrencyPolicy::ResolveForRuntime() {
  const tn::engine::DeviceProfile& device = tn::engine::SystemInfo::Device();
  return ResolveForPlatform(device.platform, device.systemMemoryMb, device.processorCount,
                            LowMemoryReported());
}

int32_t AssetFileVerifyConcurrencyPolicy::ResolveForPlatform(std::string_view platform,
                                                             int32_t systemMemoryMb) {
  if (!IsMobile(platform)) return DefaultConcurrency;
  if (systemMemoryMb < 1) return DefaultConcurrency;  // not reported
  if (systemMemoryMb <= LowMemoryThresholdMb) return LowMemoryConcurrency;
  if (platform == kAndroid) return AndroidStartupVerifyConcurrency;
  // Only iOS gets here: 6144 MB gives 5 and 6145 MB gives 8.
  return systemMemoryMb <= HighMemoryThresholdMb ? MediumMemoryConcurrency : HighMemoryConcurrency;
}

int32_t AssetFileVerifyConcurrencyPolicy::ResolveForPlatform(std::string_view platform,
                                                             int32_t systemMemoryMb,
                                                             int32_t processorCount,
                                                             bool lowMemoryReported) {
  if (!IsMobile(platform)) return DefaultConcurrency;
  // Tested ahead of memory and processors, so a warning wins even when neither was reported.
  if (lowMemoryReported) return LowMemoryConcurrency;
  const int32_t base = ResolveForPlatform(platform, systemMemoryMb);
  if (processorCount < 1) return base;  // not reported
  if (processorCount <= 4) return LowMemoryConcurrency;
  if (platform == kIos) return base;
  if (processorCount > 6) return base;
  // Android with five or six processors: a base of 32 drops to 5, while a base of 2 stays 2.
  return std::min(base, MediumMemoryConcurrency);
}

bool AssetFileVerifyConcurrencyPolicy::IsLowMemoryDevice(int32_t systemMemoryMb) {
  return systemMemoryMb >= 1 && systemMemoryMb <= LowMemoryThresholdMb;
}

bool AssetFileVerifyConcurrencyPolicy::LowMemoryReported() {
  return State().s_LowMemoryReported.load(std::memory_order_relaxed);
}

void AssetFileVerifyConcurrencyPolicy::InitializeLowMemoryMonitoring() {
  LowMemoryState& state = State();
  // Cleared before subscribing, so a warning delivered by the new subscription is not wiped out.
  state.s_LowMemoryReported.store(false);
  tn::engine::Engine* engine = tn::engine::Engine::Current();
  // The stored pointer is only compared, not dereferenced, since that engine may be gone. On the
  // same engine the old handler is removed first, so repeated calls do not pile up handlers.
  if (state.subscribedEngine != nullptr && state.subscribedEngine == engine)
    engine->lowMemory.Unsubscribe(state.subscription);
  state.subscribedEngine = nullptr;
  if (engine == nullptr) return;
  state.subscription = engine->lowMemory.Subscribe([] { HandleLowMemory(); });
  state.subscribedEngine = engine;
}

void AssetFileVerifyConcurrencyPolicy::HandleLowMemory() {
  State().s_LowMemoryReported.store(true);
}

}  // namespace TovaCommon
