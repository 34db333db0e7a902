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

bool HasLocation(const assets::ResourcePackage& package, std::string_view location) {
  // The manifest's index: a package holds thousands of assets.
  const auto manifest = package.activeManifest();
  return manifest && manifest->FindAsset(location) != nullptr;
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
  (void)co_await CheckForNewerPackageVersion(std::move(package));
}

}  // namespace TovaCommon
