#pragma once
// AssetBundleLoadingConcurrencyMonitor: during the first minute of the app, watches how
// many bundles the asset package loads at once and leaves "op=" lines tagged
// PkgBundleConcurrency in the engine log and the crash reporter's context: the
// configured limit at start, every new peak, checkpoints at 15, 30 and 45 s, and a final
// line at 60 s. It never influences the launch.
//
//   AssetBundleLoadingConcurrencyMonitor::Start(package);   // once the package exists
//   AssetBundleLoadingConcurrencyMonitor::Rebind(offline);  // after the offline switch
//
// A package that offers no counters gives one "op=unavailable" line and the monitor ends.
// ResetRuntimeState runs as an earliest start-up hook. Thread safety: main thread only;
// the loop resumes at the very end of each frame.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "assets/resource_package.h"
#include "engine/task.h"

namespace TovaCommon {

class AssetBundleLoadingConcurrencyMonitor {
 public:
  static constexpr double CheckpointIntervalSeconds = 15;
  static constexpr double MonitorWindowSeconds = 60;
  static constexpr size_t MaxFailureMessageLength = 160;
  static constexpr std::string_view Tag = "PkgBundleConcurrency";

  // Ignored for a null package or once started.
  static void Start(std::shared_ptr<tn::assets::ResourcePackage> package);
  // Watches another package from the next frame on; ignored before Start or for null.
  static void Rebind(std::shared_ptr<tn::assets::ResourcePackage> package);
  static void ResetRuntimeState();

  static bool started();

 private:
  // Where the counters of one package are read.
  struct CounterSource {
    std::shared_ptr<tn::assets::ResourcePackage> package;
  };

  static tn::engine::Task<void> MonitorAsync(std::shared_ptr<tn::assets::ResourcePackage> package);
  // None when the package offers no counters.
  static std::optional<CounterSource> TryResolveCounter(
      const std::shared_ptr<tn::assets::ResourcePackage>& package);
  static int ReadInt(const CounterSource& source, int tn::assets::BundleLoadCounters::*value,
                     int fallback);
  static void Emit(std::string_view detail);
  static std::string Short(std::string_view text, size_t maxLength);
};

}  // namespace TovaCommon
