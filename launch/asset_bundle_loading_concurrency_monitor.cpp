#include "launch/asset_bundle_loading_concurrency_monitor.h"

#include <exception>
#include <utility>

#include <fmt/format.h>

#include "diagnostics/tn_aot_crashlytics_bridge.h"
#include "engine/engine.h"
#include "engine/failure.h"
#include "engine/log.h"
#include "engine/number_text.h"
#include "engine/process_wide.h"
#include "engine/text.h"

namespace TovaCommon {

using tn::assets::BundleLoadCounters;
using tn::assets::ResourcePackage;

namespace {

// s_Started stays true after the loop ends, so a second Start does nothing until
// ResetRuntimeState. s_Package is a strong reference and keeps the package alive for as long as it
// is bound.
struct MonitorState {
  bool s_Started = false;
  std::shared_ptr<ResourcePackage> s_Package;
};

// Main thread only.
MonitorState& State() {
  static tn::engine::ProcessWide<MonitorState> state(tn::engine::ResetRank::Launch);
  return state.Unguarded();
}

int64_t FrameNumber() {
  const tn::engine::Engine* engine = tn::engine::Engine::Current();
  return engine != nullptr ? engine->frameCount() : 0;
}

double SecondsSinceStart() {
  const tn::engine::Engine* engine = tn::engine::Engine::Current();
  return engine != nullptr ? engine->realtimeSinceStartup() : 0.0;
}

// The seconds since start-up with two decimals.
std::string Elapsed() { return tn::text::FixedText(SecondsSinceStart(), 2); }

// "frame={0} elapsed={1:F2}"
std::string FrameElapsed() { return fmt::format("frame={} elapsed={}", FrameNumber(), Elapsed()); }

}  // namespace

void AssetBundleLoadingConcurrencyMonitor::Start(std::shared_ptr<ResourcePackage> package) {
  MonitorState& state = State();
  if (!package || state.s_Started) return;
  state.s_Started = true;
  // Both fields are set before the coroutine is launched, so it finds its own package bound and
  // Rebind is accepted from then on.
  state.s_Package = package;
  tn::engine::FireAndForget(MonitorAsync(std::move(package)));
}

void AssetBundleLoadingConcurrencyMonitor::Rebind(std::shared_ptr<ResourcePackage> package) {
  MonitorState& state = State();
  if (!state.s_Started || !package) return;
  state.s_Package = std::move(package);
}

void AssetBundleLoadingConcurrencyMonitor::ResetRuntimeState() {
  MonitorState& state = State();
  state.s_Started = false;
  state.s_Package.reset();
}

bool AssetBundleLoadingConcurrencyMonitor::started() { return State().s_Started; }

tn::engine::Task<void> AssetBundleLoadingConcurrencyMonitor::MonitorAsync(
    std::shared_ptr<ResourcePackage> package) {
  try {
    std::shared_ptr<ResourcePackage> watched = std::move(package);
    std::optional<CounterSource> source = TryResolveCounter(watched);
    if (!source) {
      Emit("op=unavailable package=" + watched->packageName() +
           " reason=counter_reflection_failed " + FrameElapsed());
      co_return;
    }
    int configuredLimit = ReadInt(*source, &BundleLoadCounters::maxConcurrent, -1);
    int peak = 0;
    double nextCheckpoint = CheckpointIntervalSeconds;
    Emit(fmt::format("op=start package={} configuredLimit={} ", watched->packageName(),
                     configuredLimit) +
         FrameElapsed());

    while (SecondsSinceStart() < MonitorWindowSeconds) {
      co_await tn::engine::EndOfFrame();
      const std::shared_ptr<ResourcePackage>& bound = State().s_Package;
      if (bound && bound != watched) {
        watched = bound;
        source = TryResolveCounter(watched);
        if (!source) {
          Emit("op=unavailable package=" + watched->packageName() +
               " reason=counter_reflection_failed_after_rebind " +
               fmt::format("peak={} frame={} elapsed={}", peak, FrameNumber(), Elapsed()));
          co_return;
        }
        configuredLimit = ReadInt(*source, &BundleLoadCounters::maxConcurrent, -1);
        Emit(fmt::format("op=rebind package={} configuredLimit={} peak={} ", watched->packageName(),
                         configuredLimit, peak) +
             FrameElapsed());
      }
      const int current = ReadInt(*source, &BundleLoadCounters::inProgress, 0);
      if (current > peak) {
        peak = current;
        Emit(fmt::format("op=new_peak package={} current={} peak={} ", watched->packageName(),
                         current, peak) +
             fmt::format("configuredLimit={} frame={} ", configuredLimit, FrameNumber()) +
             "elapsed=" + Elapsed());
      }
      while (nextCheckpoint < MonitorWindowSeconds && SecondsSinceStart() >= nextCheckpoint) {
        Emit(fmt::format("op=checkpoint package={} checkpoint={} ", watched->packageName(),
                         static_cast<int>(nextCheckpoint)) +
             fmt::format("current={} peak={} configuredLimit={} ", current, peak, configuredLimit) +
             FrameElapsed());
        nextCheckpoint += CheckpointIntervalSeconds;
      }
    }

    const int current = ReadInt(*source, &BundleLoadCounters::inProgress, 0);
    if (current > peak) peak = current;
    Emit(fmt::format("op=final package={} checkpoint=60 current={} peak={} ",
                     watched->packageName(), current, peak) +
         fmt::format("configuredLimit={} frame={} ", configuredLimit, FrameNumber()) +
         "elapsed=" + Elapsed());
  } catch (...) {
    const tn::engine::FailureInfo failure = tn::engine::DescribeFailure(std::current_exception());
    Emit("op=exception type=" + failure.typeName +
         " message=" + Short(failure.message, MaxFailureMessageLength) + " " + FrameElapsed());
  }
}

std::optional<AssetBundleLoadingConcurrencyMonitor::CounterSource>
AssetBundleLoadingConcurrencyMonitor::TryResolveCounter(
    const std::shared_ptr<ResourcePackage>& package) {
  if (!package || !package->bundleLoadCounters()) return std::nullopt;
  return CounterSource{package};
}

// The member pointer picks the field, so one function serves both the limit and the running count.
// Counters are fetched anew on each call, and fallback stands in when the package has none at that
// moment.
int AssetBundleLoadingConcurrencyMonitor::ReadInt(const CounterSource& source,
                                                  int BundleLoadCounters::*value, int fallback) {
  const std::optional<BundleLoadCounters> counters =
      source.package ? source.package->bundleLoadCounters() : std::nullopt;
  return counters ? (*counters).*value : fallback;
}

void AssetBundleLoadingConcurrencyMonitor::Emit(std::string_view detail) {
  try {
    const tn::engine::DeviceProfile& device = tn::engine::SystemInfo::Device();
    const std::string text = fmt::format("platform={} editor={} {}", device.platform,
                                         device.isEditor ? "True" : "False", detail);
    tn::engine::Debug::Log(fmt::format("[{}] {}", Tag, text));
    TNAOTCrashlyticsBridge::LogCrashContext(Tag, text, Tag, 0);
  } catch (...) {
    // A diagnostic line that cannot be written is dropped; the monitor goes on.
  }
}

std::string AssetBundleLoadingConcurrencyMonitor::Short(std::string_view text, size_t maxLength) {
  if (text.empty()) return {};
  return std::string(tn::text::Utf16Prefix(text, maxLength));
}

}  // namespace TovaCommon
