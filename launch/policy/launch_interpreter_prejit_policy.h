#pragma once
// How long the launch may pre-compile hot-update types on this device and how many per
// frame: 1, 2 or 4 seconds in slices of 1, 2 or 4 types; nothing off the phones or after
// a low-memory report. Device classes as in launch_shader_warmup_policy.h.
//
//   int budget = LaunchInterpreterPreJitPolicy::ResolveBudgetMs("Android", 3072, 8, false);
//   // 1000, with slices of ResolveTypesPerSlice(3072, 8) == 1
//
// Thread safety: pure functions.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace TovaCommon {

class LaunchInterpreterPreJitPolicy {
 public:
  // The hot-update types the launch pre-compiles, in order (full names; those without a
  // namespace are in the global one).
  static std::span<const std::string_view> WarmupTypeNames();

  // 0: pre-JIT skipped.
  static int ResolveBudgetMs(std::string_view platform, int systemMemorySizeMb, int processorCount,
                             bool lowMemoryReported);
  static int ResolveTypesPerSlice(int systemMemorySizeMb, int processorCount);
  static bool HasBudgetLeft(std::int64_t elapsedMs, int budgetMs);
};

}  // namespace TovaCommon
