#include "hot_update/new_game_home_offline_bundle_prefetch.h"

#include <memory>

#include <fmt/format.h>

#include "assets/asset_library.h"
#include "engine/log.h"
#include "engine/task.h"

namespace TovaCommon {
namespace {

constexpr const char* Tag = "NewGameHomeOfflineBundlePrefetch: ";
bool s_Started = false;

tn::engine::Task<void> Watch(std::shared_ptr<tn::assets::DownloaderOperation> download) {
  // A large package picks what it lacks on a worker: the totals follow in a later frame.
  while (!download->totalsKnown && !download->isDone()) co_await tn::engine::NextFrame();
  if (download->totalsKnown) {
    tn::engine::Debug::Log(fmt::format("{}started, {} bundles, {} bytes to fetch", Tag,
                                       download->totalDownloadCount, download->totalDownloadBytes));
  }
  while (!download->isDone()) co_await tn::engine::NextFrame();
  if (download->succeeded()) {
    tn::engine::Debug::Log(fmt::format("{}finished, {} bundles, {} bytes", Tag,
                                       download->currentDownloadCount,
                                       download->currentDownloadBytes));
  } else {
    tn::engine::Debug::LogWarning(fmt::format("{}failed: {}", Tag, download->error()));
  }
}

}  // namespace

void NewGameHomeOfflineBundlePrefetch::Start() {
  if (s_Started) {
    tn::engine::Debug::Log(fmt::format("{}already started", Tag));
    return;
  }
  const auto package = tn::assets::AssetLibrary::initialized()
                           ? tn::assets::AssetLibrary::TryGetPackage("DefaultPackage")
                           : nullptr;
  if (package == nullptr || !package->initialized()) {
    tn::engine::Debug::Log(fmt::format("{}skipped, package DefaultPackage is not ready", Tag));
    return;
  }
  s_Started = true;
  if (package->playMode() != tn::assets::PlayMode::HostPlayMode) {
    tn::engine::Debug::Log(fmt::format("{}nothing to fetch, package DefaultPackage plays {}", Tag,
                                       tn::assets::PlayModeName(package->playMode())));
    return;
  }
  tn::engine::FireAndForget(Watch(package->DownloadAllAsync(MaxParallelDownloads)));
}

}  // namespace TovaCommon
