/*
 * Writes the greeting and, when listed, the news of DefaultPackage to the console, and gets a
 * newer package version ready for a later launch. Both public coroutines obtain the package
 * through DefaultPackage(), which hands it out only once it is initialized, and both wait by
 * polling isDone() once a frame. The update path runs from version request to comparison to
 * preparation, and the PlayerPrefs entry is written last. An early exit on that path leaves the
 * entry as it was.
 */
#include "game_template_app_bridge/home_package_update.h"

#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "tovana/sdk.h"

namespace TovaCommon {

namespace {

namespace assets = tn::assets;
namespace Debug = tn::engine::Debug;
using tn::engine::PlayerPrefs;

constexpr int32_t kHostPlayMode = 2;
// A greeting is one short line; anything longer is cut for the console.
constexpr size_t kMaxTextChars = 200;

// Trimming comes first, so outer line breaks vanish instead of turning into spaces. Inner ones
// become one space each, so a carriage return plus line feed leaves two. The limit counts bytes,
// not characters.
std::string OneLine(std::string_view text) {
  std::string line(tn::text::Trim(text));
  for (char& c : line) {
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  }
  if (line.size() > kMaxTextChars) line.resize(kMaxTextChars);
  return line;
}

// False also when the package has no active manifest. The match is exact, case included.
bool HasLocation(const assets::ResourcePackage& package, std::string_view location) {
  const auto manifest = package.activeManifest();
  if (!manifest) return false;
  for (const assets::ManifestAsset& asset : manifest->assets) {
    if (asset.location == location) return true;
  }
  return false;
}

// The raw text at `location`, written to the console as "TNHomePage: <label>: <text>".
tn::engine::Task<void> ShowText(std::shared_ptr<assets::ResourcePackage> package,
                                std::string location, std::string label) {
  assets::AssetHandle handle = package->LoadAssetAsync(location);
  while (!handle.isDone()) co_await tn::engine::NextFrame();
  if (const auto* raw = handle.GetAsset<assets::RawDataAsset>()) {
    Debug::Log(fmt::format("TNHomePage: {}: {}", label, OneLine(raw->bytes())));
  } else {
    Debug::LogWarning(
        fmt::format("TNHomePage: no {} in package {}: {}", label,
                    package->activeVersion().empty() ? "(none)" : package->activeVersion(),
                    handle.lastError()));
  }
  // Comes after the last use of raw and of handle.lastError(), as both are read through the
  // handle.
  handle.Release();
}

std::shared_ptr<assets::ResourcePackage> DefaultPackage() {
  if (!assets::AssetLibrary::initialized()) return nullptr;
  auto package = assets::AssetLibrary::TryGetPackage(TN::AOT::StringConst::DefaultPackage);
  return package && package->initialized() ? package : nullptr;
}

}  // namespace

tn::engine::Task<void> ShowGreeting() {
  auto package = DefaultPackage();
  if (!package) {
    Debug::LogWarning("TNHomePage: no greeting: the package DefaultPackage is not initialized");
    co_return;
  }
  co_await ShowText(package, HomeGreetingLocation, "greeting");
  // News is optional: the manifest is asked first, so a version without it gives no warning, while
  // a missing greeting does.
  if (HasLocation(*package, HomeNewsLocation)) co_await ShowText(package, HomeNewsLocation, "news");
}

tn::engine::Task<void> CheckForPackageUpdate() {
  if (TNAOTBridge::PlayMode() != kHostPlayMode) {
    Debug::Log("[PackageUpdate] skipped: the package plays offline");
    co_return;
  }
  auto package = DefaultPackage();
  if (!package) {
    Debug::LogWarning("[PackageUpdate] skipped: the package DefaultPackage is not initialized");
    co_return;
  }
  // A copy taken before the first wait, so the comparison and the log lines below all speak of the
  // same version.
  const std::string inUse = package->activeVersion();
  Debug::Log(fmt::format("[PackageUpdate] checking the newest version of {} (in use: {})",
                         package->packageName(), inUse));
  auto request = package->RequestPackageVersionAsync(true, PackageVersionTimeoutSeconds);
  while (!request->isDone()) co_await tn::engine::NextFrame();
  if (!request->succeeded()) {
    Debug::LogWarning("[PackageUpdate] no update: the newest version is unknown: " +
                      request->error());
    co_return;
  }
  const std::string newest = request->packageVersion();
  const std::string& nextKey = TN::AOT::StringConst::K_NextDefaultPackageVersion();
  if (newest == inUse) {
    Debug::Log(fmt::format("[PackageUpdate] {} {} is up to date", package->packageName(), inUse));
    co_return;
  }
  // The recorded version can differ from the one in use: with 1.4 in use and 1.5 recorded, an
  // answer of 1.5 stops here, while 1.6 goes on and replaces the record.
  if (newest == PlayerPrefs::GetString(nextKey)) {
    Debug::Log(fmt::format("[PackageUpdate] {} {} is already prepared for the next launch",
                           package->packageName(), newest));
    co_return;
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
    co_return;
  }
  // Must stay behind the success check: recorded earlier, a failed preparation would leave the
  // next launch pointing at a version that was never fully prepared.
  PlayerPrefs::SetString(nextKey, newest);
  const bool saved = PlayerPrefs::Save();
  Debug::Log(fmt::format(
      "[PackageUpdate] {} {} is ready for the next launch: {} files, {} bytes downloaded{}",
      package->packageName(), newest, prepare->currentDownloadCount, prepare->currentDownloadBytes,
      saved ? "" : " (not saved: the next launch keeps the version in use)"));
}

}  // namespace TovaCommon
