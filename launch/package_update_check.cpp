/*
 * Runs one update check as a coroutine that waits a frame at a time for the package's version
 * request and then, if needed, for its preparation. Two values decide the path: the version in
 * use, read once at the start, and the one held under the next-version preference key, which this
 * code reads, clears and writes. The result is non-empty only when the newest version differs from
 * the one in use and is already recorded, or has just been prepared and saved.
 */
#include "launch/package_update_check.h"

#include <fmt/format.h>

#include "engine/log.h"
#include "engine/prefs.h"
#include "launch/string_const.h"

namespace TovaCommon {

namespace Debug = tn::engine::Debug;
using tn::engine::PlayerPrefs;

tn::engine::Task<std::string> CheckForNewerPackageVersion(
    std::shared_ptr<tn::assets::ResourcePackage> package) {
  const std::string inUse = package->activeVersion();
  Debug::Log(fmt::format("[PackageUpdate] checking the newest version of {} (in use: {})",
                         package->packageName(), inUse));
  auto request = package->RequestPackageVersionAsync(true, PackageVersionTimeoutSeconds);
  while (!request->isDone()) co_await tn::engine::NextFrame();
  if (!request->succeeded()) {
    Debug::LogWarning("[PackageUpdate] no update: the newest version is unknown: " +
                      request->error());
    co_return std::string();
  }
  const std::string newest = request->packageVersion();
  const std::string& nextKey = TN::AOT::StringConst::K_NextDefaultPackageVersion();
  // A recall only adds a warning here. The check goes on, so a replacement for the recalled
  // version can still be prepared below.
  if (const auto active = package->activeManifest();
      active && package->IsRecalled(active->release)) {
    // Recorded by the package; the next launch rolls back from it.
    Debug::LogWarning(
        fmt::format("[PackageUpdate] {} {} (release {}) was recalled; the next "
                    "launch goes back to the last good version",
                    package->packageName(), inUse, active->release));
  }
  if (newest == inUse) {
    const std::string prepared = PlayerPrefs::GetString(nextKey);
    // With 5 in use, 6 prepared and 5 now reported as newest, the key for 6 is dropped. A package
    // that does not follow the release document keeps its prepared version.
    if (!prepared.empty() && prepared != inUse && package->followsReleaseDocument()) {
      // A narrowed rollout (or a recall) left this device outside what it had prepared.
      PlayerPrefs::DeleteKey(nextKey);
      PlayerPrefs::Save();
      Debug::Log(
          fmt::format("[PackageUpdate] {} {} is no longer offered to this device; "
                      "the next launch keeps {}",
                      package->packageName(), prepared, inUse));
    }
    Debug::Log(fmt::format("[PackageUpdate] {} {} is up to date", package->packageName(), inUse));
    co_return std::string();
  }
  // Skips a second preparation, yet returns the version just as a fresh preparation would.
  if (newest == PlayerPrefs::GetString(nextKey)) {
    Debug::Log(fmt::format("[PackageUpdate] {} {} is already prepared for the next launch",
                           package->packageName(), newest));
    co_return newest;
  }
  Debug::Log(fmt::format("[PackageUpdate] preparing {} {} for the next launch (in use: {})",
                         package->packageName(), newest, inUse));
  auto prepare =
      package->PrepareVersionAsync(newest, PackagePrepareTimeoutSeconds, PackagePrepareMaxParallel);
  while (!prepare->isDone()) co_await tn::engine::NextFrame();
  if (!prepare->succeeded()) {
    // Nothing recorded: the next launch keeps the version in use.
    Debug::LogWarning(fmt::format("[PackageUpdate] {} {} not prepared: {}", package->packageName(),
                                  newest, prepare->error()));
    co_return std::string();
  }
  // Written only after the preparation succeeded. Until here a failure leaves the key as it was.
  PlayerPrefs::SetString(nextKey, newest);
  const bool saved = PlayerPrefs::Save();
  Debug::Log(fmt::format(
      "[PackageUpdate] {} {} is ready for the next launch: {} files, {} bytes downloaded{}",
      package->packageName(), newest, prepare->currentDownloadCount, prepare->currentDownloadBytes,
      saved ? "" : " (not saved: the next launch keeps the version in use)"));
  co_return saved ? newest : std::string();
}

}  // namespace TovaCommon
