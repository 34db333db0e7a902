// Pre-JIT of the hot-update types the home pages need first, in slices per frame until
// the device's time budget is used up.

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "coderuntime/interpreter.h"
#include "diagnostics/tn_aot_crashlytics_bridge.h"
#include "engine/log.h"
#include "engine/number_text.h"
#include "engine/sysinfo.h"
#include "engine/trace.h"
#include "launch/nodes/asset_load_metadata_node.h"
#include "launch/nodes/asset_load_metadata_node_support.h"
#include "launch/policy/asset_file_verify_concurrency_policy.h"
#include "launch/policy/launch_interpreter_prejit_policy.h"

namespace TovaCommon {

using namespace metadata_node;
using tn::text::BoolText;

namespace {

std::int64_t FrameNow() { return tn::engine::Engine::Instance().frameCount(); }

// What the pre-JIT did with the types it reached.
struct PreJitTally {
  // Counts the types for which PreJit returned true. A resolved type that returned false is in
  // none of the three counters, so their sum can be lower than the number processed.
  int jited = 0;
  int missing = 0;
  int failed = 0;
};

// Called only when the resolved budget is zero, which is why the text carries a fixed budgetMs=0.
void LogPreJitSkip(const tn::engine::DeviceProfile& device, bool lowMemory) {
  TNAOTCrashlyticsBridge::LogCrashContext(
      "PreJit",
      fmt::format("op=prejit_skip budgetMs=0 platform={} systemMemoryMb={} processors={} "
                  "lowMemory={}",
                  device.platform, device.systemMemoryMb, device.processorCount,
                  BoolText(lowMemory)),
      "PreJit:skip", 0.5f);
}

void LogPreJitBegin(const tn::engine::DeviceProfile& device, int budgetMs, int typesPerSlice,
                    int count) {
  TNAOTCrashlyticsBridge::LogCrashContext(
      "PreJit",
      fmt::format("op=prejit_begin budgetMs={} perSlice={} types={} systemMemoryMb={} "
                  "processors={} frame={}",
                  budgetMs, typesPerSlice, count, device.systemMemoryMb, device.processorCount,
                  FrameNow()),
      "PreJit:begin", 0.5f);
}

// processed is the index reached, not the number compiled: a run stopped by its budget after 8 of
// 20 types prints 8/20. costMs includes the frames spent waiting between slices.
void LogPreJitEnd(const PreJitTally& tally, int processed, int count, int yieldedFrames,
                  std::int64_t costMs, int budgetMs) {
  TNAOTCrashlyticsBridge::LogCrashContext(
      "PreJit",
      fmt::format("op=prejit_end jited={} missing={} failed={} processed={}/{} "
                  "yieldedFrames={} costMs={} budgetMs={} frame={}",
                  tally.jited, tally.missing, tally.failed, processed, count, yieldedFrames, costMs,
                  budgetMs, FrameNow()),
      "PreJit:end", 0.5f);
  tn::engine::Debug::Log(Prefixed(fmt::format(
      "PreJit ended, jited:{}, missing:{}, failed:{}, processed:{}/{}, yieldedFrames:{}, "
      "cost:{}ms, budget:{}ms",
      tally.jited, tally.missing, tally.failed, processed, count, yieldedFrames, costMs,
      budgetMs)));
}

// One type: resolved in the hot-update assemblies, then pre-compiled; a type's failure is
// counted and logged, and the next one goes on.
void PreJitOneType(const AssetLoadMetadataNode::AssemblyMap& assemblies, std::string_view name,
                   PreJitTally& tally) {
  try {
    const tn::code::Type* type = AssetLoadMetadataNode::ResolveHotUpdateType(assemblies, name);
    if (type == nullptr) {
      ++tally.missing;
      TNAOTCrashlyticsBridge::LogCrashContext(
          "PreJit", "op=prejit_type name=" + std::string(name) + " resolved=0", "", 0);
      tn::engine::Debug::LogWarning(Prefixed("PreJit type not found: " + std::string(name)));
      return;
    }
    // Started after the lookup and read before the logging, so costMs covers the PreJit call
    // alone.
    const Stopwatch call;
    const bool did = tn::code::Interpreter::PreJit(*type);
    const std::int64_t costMs = call.ElapsedWholeMilliseconds();
    if (did) ++tally.jited;
    TNAOTCrashlyticsBridge::LogCrashContext(
        "PreJit",
        fmt::format("op=prejit_type name={} resolved=1 jited={} costMs={}", name, BoolText(did),
                    costMs),
        "", 0);
  } catch (...) {
    ++tally.failed;
    tn::engine::Debug::LogWarning(Prefixed("PreJit failed for " + std::string(name) + ": " +
                                           FailureMessage(std::current_exception())));
  }
}

}  // namespace

// Works through the policy's type names in slices, checking the time budget after each slice and
// waiting for a later frame in between. It needs the hot-update assemblies to be loaded already,
// so LoadMetadata calls it last.
tn::engine::Task<void> AssetLoadMetadataNode::PreJitHotUpdateTypesAsync() {
  try {
    const tn::engine::DeviceProfile& device = tn::engine::SystemInfo::Device();
    const bool lowMemory = AssetFileVerifyConcurrencyPolicy::LowMemoryReported();
    const int budgetMs = LaunchInterpreterPreJitPolicy::ResolveBudgetMs(
        device.platform, device.systemMemoryMb, device.processorCount, lowMemory);
    // A zero budget switches the pre-JIT off for this device; the task completes normally and the
    // node still becomes done.
    if (budgetMs == 0) {
      LogPreJitSkip(device, lowMemory);
      co_return;
    }
    const int typesPerSlice = LaunchInterpreterPreJitPolicy::ResolveTypesPerSlice(
        device.systemMemoryMb, device.processorCount);
    // The budget is measured in elapsed time, waits included: three 40 ms slices with two 30 ms
    // waits between them use 180 ms, not 120.
    const Stopwatch sinceStart;
    // List order is priority order, since the names at the end are the ones dropped when the
    // budget runs out.
    const auto names = LaunchInterpreterPreJitPolicy::WarmupTypeNames();
    const int count = static_cast<int>(names.size());
    LogPreJitBegin(device, budgetMs, typesPerSlice, count);

    // Collected once for the whole run; an assembly loaded during a later wait would not be seen.
    const AssemblyMap assemblies = CollectHotUpdateAssemblies();
    PreJitTally tally;
    int index = 0;
    int yieldedFrames = 0;
    while (index < count) {
      // With 10 types and 4 per slice the ends are 4, 8 and 10. The lower bound of 1 keeps the
      // loop moving should the policy return zero or less.
      const int sliceEnd = std::min(count, index + std::max(1, typesPerSlice));
      // The slice on the launch timeline ends before the yield below.
      tn::engine::TraceRecorder* const trace = tn::engine::TraceRecorder::Active();
      // The 0.0 is never recorded, because the Complete call below depends on the same pointer.
      const double sliceStart = trace != nullptr ? trace->Now() : 0.0;
      // index lives outside this loop and moves on for missing and failed types too, so no type is
      // tried twice.
      for (; index < sliceEnd; ++index) {
        PreJitOneType(assemblies, names[static_cast<size_t>(index)], tally);
      }
      if (trace != nullptr) trace->Complete("prejit", "prejit slice", sliceStart, trace->Now());
      // Tested only after a slice: the first always runs, none is cut short.
      if (!LaunchInterpreterPreJitPolicy::HasBudgetLeft(sinceStart.ElapsedWholeMilliseconds(),
                                                        budgetMs)) {
        // Leaves index below count, which is how the end line shows that types were left over.
        break;
      }
      // Skips the wait after the last slice: the 10 types above in slices of 4 wait twice, not
      // three times.
      if (index < count) {
        // The pre-JIT may begin in a frame's update phase (after a wait of the warm-up):
        // the next slice waits for the end of a later frame, not of this one.
        co_await YieldToTheEndOfALaterFrame(FrameNow());
        // Counts waits rather than frame ends: a wait begun in a frame's update phase passes the
        // end of that frame before it resumes at a later one.
        ++yieldedFrames;
      }
    }

    LogPreJitEnd(tally, index, count, yieldedFrames, sinceStart.ElapsedWholeMilliseconds(),
                 budgetMs);
  } catch (...) {
    // Swallowing the error lets the awaiting LoadMetadata go on and mark the node done; types
    // already compiled are unaffected, but no end line is written.
    tn::engine::Debug::LogWarning(
        Prefixed("PreJit aborted: " + FailureMessage(std::current_exception())));
  }
}

}  // namespace TovaCommon
