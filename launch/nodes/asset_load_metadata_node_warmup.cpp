// Shader variant warm-up of the metadata node: the whole collection at once, a fixed batch
// per frame, or (Android OpenGL ES) a batch that fills about half a target frame.

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>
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

tn::engine::Task<void> AssetLoadMetadataNode::WarmUpShaderVariantsAsync() {
  // A previous run loaded the collection (or is loading it).
  if (s_ShaderVariantsHandle().isValid()) co_return;
  // The node is not touched after this: an overlapped warm-up may outlive a failed load.
  const std::shared_ptr<tn::assets::ResourcePackage> package = m_Package;
  try {
    if (!package)
      throw std::runtime_error(std::string("package '") + PackageName + "' is not available");
    s_ShaderVariantsHandle() = package->LoadAssetAsync(ShaderVariantsLocation);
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
    const bool lowMemory = AssetFileVerifyConcurrencyPolicy::LowMemoryReported();
    const int variantsPerFrame = LaunchShaderWarmupPolicy::ResolveVariantsPerFrame(
        device.platform, device.graphicsDeviceType, device.systemMemoryMb, device.processorCount,
        lowMemory);
    int maxVariantsPerFrame = LaunchShaderWarmupPolicy::ResolveMaxAdaptiveVariantsPerFrame(
        device.platform, device.graphicsDeviceType, variantsPerFrame, device.systemMemoryMb,
        lowMemory);
    const float targetFrameMs = LaunchShaderWarmupPolicy::ResolveTargetFrameMs(
        tn::engine::Engine::Instance().targetFrameRate());
    const float maxFrameBudgetMs = LaunchShaderWarmupPolicy::ResolveFrameBudgetMs(targetFrameMs);
    float frameBudgetMs = maxFrameBudgetMs;
    const std::string_view warmupMode = variantsPerFrame < 1 ? "immediate" : "progressive";
    bool completed = true;
    int warmupSteps = 0;
    int yieldedFrames = 0;
    int peakBatch = 0;
    double mainThreadMs = 0;
    double maxFrameMs = 0;

    bool adaptive = false;
    int unfinishedRuns = 0;
    const bool adaptivePossible = variantsPerFrame < maxVariantsPerFrame;
    if (adaptivePossible)
      std::tie(adaptive, unfinishedRuns) = LaunchShaderWarmupCircuitBreaker::TryBeginAdaptiveRun();
    if (!adaptive) {
      maxVariantsPerFrame = variantsPerFrame;
      if (adaptivePossible) {
        tn::engine::Debug::LogWarning(Prefixed(
            fmt::format("Adaptive shader warmup disabled by circuit breaker, unfinishedRuns:{}",
                        unfinishedRuns)));
      }
    }
    const auto frame = [] { return tn::engine::Engine::Instance().frameCount(); };
    TNAOTCrashlyticsBridge::LogCrashContext(
        "Shader",
        fmt::format("op=warmup_begin mode={} variants={} perFrame={} adaptive={} maxPerFrame={} "
                    "budgetMs={:.1f} unfinishedRuns={} targetFrameMs={:.1f} systemMemoryMb={} "
                    "processors={} lowMemory={} gfx={} frame={}",
                    warmupMode, collection.variantCount(), variantsPerFrame, BoolText(adaptive),
                    maxVariantsPerFrame, maxFrameBudgetMs, unfinishedRuns, targetFrameMs,
                    device.systemMemoryMb, device.processorCount, BoolText(lowMemory),
                    device.graphicsDeviceType, frame()),
        "Shader:warmup_begin", 0.5f);

    try {
      if (variantsPerFrame < 1) {
        const tn::engine::TraceSpan slice("warmup", "warmup all variants");
        collection.WarmUp();
        warmupSteps = 1;
      } else {
        completed = false;
        Stopwatch stopwatch;
        co_await tn::engine::EndOfFrame();
        while (!completed) {
          stopwatch.Restart();
          // The slice on the launch timeline ends before the yield below.
          tn::engine::TraceRecorder* const trace = tn::engine::TraceRecorder::Active();
          const double sliceStart = trace != nullptr ? trace->Now() : 0.0;
          int warmedThisFrame = 0;
          if (adaptive) {
            while (true) {
              completed = collection.WarmUpProgressively(1);
              ++warmedThisFrame;
              if (completed || warmedThisFrame >= maxVariantsPerFrame) break;
              if (warmedThisFrame >= variantsPerFrame &&
                  stopwatch.ElapsedMilliseconds() >= frameBudgetMs) {
                break;
              }
            }
          } else {
            completed = collection.WarmUpProgressively(variantsPerFrame);
            warmedThisFrame = variantsPerFrame;
          }
          const float callMs = static_cast<float>(stopwatch.ElapsedMilliseconds());
          mainThreadMs += callMs;
          peakBatch = std::max(peakBatch, warmedThisFrame);
          ++warmupSteps;
          if (trace != nullptr) trace->Complete("warmup", "warmup slice", sliceStart, trace->Now());
          if (completed) break;

          co_await tn::engine::EndOfFrame();
          ++yieldedFrames;
          const double frameMs = stopwatch.ElapsedMilliseconds();
          maxFrameMs = std::max(maxFrameMs, frameMs);
          if (adaptive) {
            const float next = LaunchShaderWarmupPolicy::NextFrameBudgetMs(
                frameBudgetMs, maxFrameBudgetMs, static_cast<float>(frameMs), targetFrameMs);
            if (std::abs(next - frameBudgetMs) > 0.01f) {
              TNAOTCrashlyticsBridge::LogCrashContext(
                  "Shader",
                  fmt::format("op=warmup_budget from={:.1f} to={:.1f} frameMs={:.1f} "
                              "callMs={:.1f} warmed={} frame={}",
                              frameBudgetMs, next, frameMs, callMs, warmedThisFrame, frame()),
                  "", 0);
              frameBudgetMs = next;
            }
          }
        }
      }
    } catch (...) {
      // A failed run still ends: the next launch must not count it as killed.
      if (adaptive) LaunchShaderWarmupCircuitBreaker::EndAdaptiveRunAfterFramesAsync(2);
      throw;
    }
    if (adaptive) LaunchShaderWarmupCircuitBreaker::EndAdaptiveRunAfterFramesAsync(2);

    const std::int64_t costMs = WholeMilliseconds(MonotonicNow() - startTime);
    TNAOTCrashlyticsBridge::LogCrashContext(
        "Shader",
        fmt::format("op=warmup_end mode={} completed={} variants={} steps={} yieldedFrames={} "
                    "costMs={} adaptive={} peakBatch={} mainThreadMs={:.0f} maxFrameMs={:.0f} "
                    "frame={}",
                    warmupMode, BoolText(completed), collection.variantCount(), warmupSteps,
                    yieldedFrames, costMs, BoolText(adaptive), peakBatch, mainThreadMs, maxFrameMs,
                    frame()),
        "Shader:warmup_end", 0.5f);
    tn::engine::Debug::Log(Prefixed(fmt::format(
        "Shader warmup ended, mode:{}, completed:{}, variants:{}, steps:{}, yieldedFrames:{}, "
        "cost:{}ms, adaptive:{}, peakBatch:{}, mainThreadMs:{:.0f}, maxFrameMs:{:.0f}, "
        "targetFrameMs:{:.1f}, budgetMs:{:.1f}",
        warmupMode, BoolText(completed), collection.variantCount(), warmupSteps, yieldedFrames,
        costMs, BoolText(adaptive), peakBatch, mainThreadMs, maxFrameMs, targetFrameMs,
        maxFrameBudgetMs)));
  } catch (...) {
    tn::engine::Debug::LogWarning(
        Prefixed("Shader warmup failed: " + FailureMessage(std::current_exception())));
    ReleaseShaderVariantsHandle();
  }
}

}  // namespace TovaCommon
