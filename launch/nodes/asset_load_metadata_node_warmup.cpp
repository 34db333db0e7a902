// Shader variant warm-up of the metadata node: the whole collection at once, a fixed batch
// per frame, or (Android OpenGL ES) a batch that fills about half a target frame.

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <tuple>

#include "diagnostics/tn_aot_crashlytics_bridge.h"
#include "engine/log.h"
#include "engine/number_text.h"
#include "engine/process_wide.h"
#include "engine/render.h"
#include "engine/sysinfo.h"
#include "engine/trace.h"
#include "launch/nodes/asset_load_metadata_node.h"
#include "launch/nodes/asset_load_metadata_node_support.h"
#include "launch/policy/asset_file_verify_concurrency_policy.h"
#include "launch/policy/launch_shader_warmup_circuit_breaker.h"
#include "launch/policy/launch_shader_warmup_policy.h"

namespace TovaCommon {

using namespace metadata_node;
using tn::text::BoolText;
using tn::text::FixedText;

tn::assets::AssetHandle& AssetLoadMetadataNode::s_ShaderVariantsHandle() {
  static tn::engine::ProcessWide<tn::assets::AssetHandle> handle(tn::engine::ResetRank::Launch);
  return handle.Unguarded();  // main thread only
}

void AssetLoadMetadataNode::ReleaseShaderVariantsHandle() {
  tn::assets::AssetHandle& handle = s_ShaderVariantsHandle();
  if (!handle.isValid()) return;
  try {
    if (const auto release = Library().releaseHandle) {
      release(handle);
    } else {
      handle.Release();
    }
  } catch (...) {
    tn::engine::Debug::LogWarning(Prefixed("Release shader variants handle failed: " +
                                           FailureMessage(std::current_exception())));
  }
  handle = tn::assets::AssetHandle();
}

namespace {

std::int64_t FrameNow() { return tn::engine::Engine::Instance().frameCount(); }

// How this run warms, decided once from the device, the engine's frame rate and the
// circuit breaker.
struct WarmupPlan {
  int variantsPerFrame = 0;  // 0: the whole collection in one call
  int maxVariantsPerFrame = 0;
  float targetFrameMs = 0;
  float maxFrameBudgetMs = 0;
  bool lowMemory = false;
  bool adaptive = false;
  int unfinishedRuns = 0;

  bool immediate() const { return variantsPerFrame < 1; }
  std::string_view mode() const { return immediate() ? "immediate" : "progressive"; }
};

// What the run did, for its end lines.
struct WarmupTally {
  bool completed = true;
  int steps = 0;
  int yieldedFrames = 0;
  int peakBatch = 0;
  double mainThreadMs = 0;
  double maxFrameMs = 0;
};

// Adaptive batches only where the device allows a larger one and the breaker lets this
// build try (it counts the run as begun).
WarmupPlan ResolveWarmupPlan(const tn::engine::DeviceProfile& device) {
  WarmupPlan plan;
  plan.lowMemory = AssetFileVerifyConcurrencyPolicy::LowMemoryReported();
  plan.variantsPerFrame = LaunchShaderWarmupPolicy::ResolveVariantsPerFrame(
      device.platform, device.graphicsDeviceType, device.systemMemoryMb, device.processorCount,
      plan.lowMemory);
  plan.maxVariantsPerFrame = LaunchShaderWarmupPolicy::ResolveMaxAdaptiveVariantsPerFrame(
      device.platform, device.graphicsDeviceType, plan.variantsPerFrame, device.systemMemoryMb,
      plan.lowMemory);
  plan.targetFrameMs = LaunchShaderWarmupPolicy::ResolveTargetFrameMs(
      tn::engine::Engine::Instance().targetFrameRate());
  plan.maxFrameBudgetMs = LaunchShaderWarmupPolicy::ResolveFrameBudgetMs(plan.targetFrameMs);

  const bool adaptivePossible = plan.variantsPerFrame < plan.maxVariantsPerFrame;
  if (adaptivePossible) {
    std::tie(plan.adaptive, plan.unfinishedRuns) =
        LaunchShaderWarmupCircuitBreaker::TryBeginAdaptiveRun();
  }
  if (!plan.adaptive) {
    plan.maxVariantsPerFrame = plan.variantsPerFrame;
    if (adaptivePossible) {
      tn::engine::Debug::LogWarning(Prefixed(
          fmt::format("Adaptive shader warmup disabled by circuit breaker, unfinishedRuns:{}",
                      plan.unfinishedRuns)));
    }
  }
  return plan;
}

void LogWarmupBegin(const WarmupPlan& plan, const tn::engine::DeviceProfile& device,
                    int variantCount) {
  TNAOTCrashlyticsBridge::LogCrashContext(
      "Shader",
      fmt::format("op=warmup_begin mode={} variants={} perFrame={} adaptive={} maxPerFrame={} "
                  "budgetMs={} unfinishedRuns={} targetFrameMs={} systemMemoryMb={} "
                  "processors={} lowMemory={} gfx={} frame={}",
                  plan.mode(), variantCount, plan.variantsPerFrame, BoolText(plan.adaptive),
                  plan.maxVariantsPerFrame, FixedText(plan.maxFrameBudgetMs, 1),
                  plan.unfinishedRuns, FixedText(plan.targetFrameMs, 1), device.systemMemoryMb,
                  device.processorCount, BoolText(plan.lowMemory), device.graphicsDeviceType,
                  FrameNow()),
      "Shader:warmup_begin", 0.5f);
}

void LogWarmupEnd(const WarmupPlan& plan, const WarmupTally& tally, int variantCount,
                  std::int64_t costMs) {
  TNAOTCrashlyticsBridge::LogCrashContext(
      "Shader",
      fmt::format("op=warmup_end mode={} completed={} variants={} steps={} yieldedFrames={} "
                  "costMs={} adaptive={} peakBatch={} mainThreadMs={} maxFrameMs={} "
                  "frame={}",
                  plan.mode(), BoolText(tally.completed), variantCount, tally.steps,
                  tally.yieldedFrames, costMs, BoolText(plan.adaptive), tally.peakBatch,
                  FixedText(tally.mainThreadMs, 0), FixedText(tally.maxFrameMs, 0), FrameNow()),
      "Shader:warmup_end", 0.5f);
  tn::engine::Debug::Log(Prefixed(fmt::format(
      "Shader warmup ended, mode:{}, completed:{}, variants:{}, steps:{}, yieldedFrames:{}, "
      "cost:{}ms, adaptive:{}, peakBatch:{}, mainThreadMs:{}, maxFrameMs:{}, "
      "targetFrameMs:{}, budgetMs:{}",
      plan.mode(), BoolText(tally.completed), variantCount, tally.steps, tally.yieldedFrames,
      costMs, BoolText(plan.adaptive), tally.peakBatch, FixedText(tally.mainThreadMs, 0),
      FixedText(tally.maxFrameMs, 0), FixedText(plan.targetFrameMs, 1),
      FixedText(plan.maxFrameBudgetMs, 1))));
}

// One frame's batch; returns how many variants it warmed. An adaptive batch takes at
// least the fixed count, then one more at a time while the frame's budget lasts.
int WarmOneBatch(tn::engine::ShaderVariantCollection& collection, const WarmupPlan& plan,
                 float frameBudgetMs, const Stopwatch& stopwatch, bool& completed) {
  if (!plan.adaptive) {
    completed = collection.WarmUpProgressively(plan.variantsPerFrame);
    return plan.variantsPerFrame;
  }
  int warmed = 0;
  while (true) {
    completed = collection.WarmUpProgressively(1);
    ++warmed;
    if (completed || warmed >= plan.maxVariantsPerFrame) return warmed;
    if (warmed >= plan.variantsPerFrame && stopwatch.ElapsedMilliseconds() >= frameBudgetMs) {
      return warmed;
    }
  }
}

// The adaptive budget after a frame that took frameMs; a change leaves a telemetry line.
float NextBudget(const WarmupPlan& plan, float frameBudgetMs, double frameMs, float callMs,
                 int warmed) {
  const float next = LaunchShaderWarmupPolicy::NextFrameBudgetMs(
      frameBudgetMs, plan.maxFrameBudgetMs, static_cast<float>(frameMs), plan.targetFrameMs);
  if (!(std::abs(next - frameBudgetMs) > 0.01f)) return frameBudgetMs;
  TNAOTCrashlyticsBridge::LogCrashContext(
      "Shader",
      fmt::format("op=warmup_budget from={} to={} frameMs={} callMs={} warmed={} frame={}",
                  FixedText(frameBudgetMs, 1), FixedText(next, 1), FixedText(frameMs, 1),
                  FixedText(callMs, 1), warmed, FrameNow()),
      "", 0);
  return next;
}

// One batch at the end of each frame until the collection is warm.
tn::engine::Task<void> WarmProgressively(tn::engine::ShaderVariantCollection& collection,
                                         const WarmupPlan& plan, WarmupTally& tally) {
  tally.completed = false;
  float frameBudgetMs = plan.maxFrameBudgetMs;
  Stopwatch stopwatch;
  co_await tn::engine::EndOfFrame();
  while (!tally.completed) {
    stopwatch.Restart();
    // The slice on the launch timeline ends before the yield below.
    tn::engine::TraceRecorder* const trace = tn::engine::TraceRecorder::Active();
    const double sliceStart = trace != nullptr ? trace->Now() : 0.0;
    const int warmed = WarmOneBatch(collection, plan, frameBudgetMs, stopwatch, tally.completed);
    const float callMs = static_cast<float>(stopwatch.ElapsedMilliseconds());
    tally.mainThreadMs += callMs;
    tally.peakBatch = std::max(tally.peakBatch, warmed);
    ++tally.steps;
    if (trace != nullptr) trace->Complete("warmup", "warmup slice", sliceStart, trace->Now());
    if (tally.completed) break;

    co_await tn::engine::EndOfFrame();
    ++tally.yieldedFrames;
    const double frameMs = stopwatch.ElapsedMilliseconds();
    tally.maxFrameMs = std::max(tally.maxFrameMs, frameMs);
    if (plan.adaptive) frameBudgetMs = NextBudget(plan, frameBudgetMs, frameMs, callMs, warmed);
  }
}

tn::engine::Task<void> WarmUp(tn::engine::ShaderVariantCollection& collection,
                              const WarmupPlan& plan, WarmupTally& tally) {
  if (!plan.immediate()) {
    co_await WarmProgressively(collection, plan, tally);
    co_return;
  }
  const tn::engine::TraceSpan slice("warmup", "warmup all variants");
  collection.WarmUp();
  tally.steps = 1;
}

}  // namespace

void AssetLoadMetadataNode::ReadAheadShaderVariants() const {
  if (!m_Package || s_ShaderVariantsHandle().isValid()) return;
  try {
    m_Package->ReadAhead(ShaderVariantsLocation);
  } catch (...) {
    // Only time is lost: the warm-up's own load reads the collection.
  }
}

tn::engine::Task<void> AssetLoadMetadataNode::WarmUpShaderVariantsAsync() {
  // A previous run loaded the collection (or is loading it).
  if (s_ShaderVariantsHandle().isValid()) co_return;
  // The node is not touched after this: an overlapped warm-up may outlive a failed load.
  const std::shared_ptr<tn::assets::ResourcePackage> package = m_Package;
  try {
    if (!package)
      throw std::runtime_error(std::string("package '") + PackageName + "' is not available");
    // Asked by kind, so that an asset of another kind there fails with a reason to log.
    s_ShaderVariantsHandle() =
        package->LoadAssetAsync(ShaderVariantsLocation, tn::assets::AssetKind::ShaderVariants);
    const tn::assets::AssetHandle handle = s_ShaderVariantsHandle();
    while (!handle.isDone()) co_await tn::engine::NextFrame();
    const std::shared_ptr<tn::assets::Asset> object = handle.assetObject();
    auto* asset = object ? object->As<tn::assets::ShaderVariantsAsset>() : nullptr;
    if (asset == nullptr) {
      tn::engine::Debug::LogWarning(Prefixed("Shader warmup skipped: " + handle.lastError()));
      ReleaseShaderVariantsHandle();
      co_return;
    }
    tn::engine::ShaderVariantCollection& collection = asset->collection();

    const double startTime = MonotonicNow();
    const tn::engine::DeviceProfile& device = tn::engine::SystemInfo::Device();
    const WarmupPlan plan = ResolveWarmupPlan(device);
    LogWarmupBegin(plan, device, collection.variantCount());

    WarmupTally tally;
    try {
      co_await WarmUp(collection, plan, tally);
    } catch (...) {
      // A failed run still ends: the next launch must not count it as killed.
      if (plan.adaptive) LaunchShaderWarmupCircuitBreaker::EndAdaptiveRunAfterFramesAsync(2);
      throw;
    }
    if (plan.adaptive) LaunchShaderWarmupCircuitBreaker::EndAdaptiveRunAfterFramesAsync(2);

    LogWarmupEnd(plan, tally, collection.variantCount(),
                 WholeMilliseconds(MonotonicNow() - startTime));
  } catch (...) {
    tn::engine::Debug::LogWarning(
        Prefixed("Shader warmup failed: " + FailureMessage(std::current_exception())));
    ReleaseShaderVariantsHandle();
  }
}

}  // namespace TovaCommon
