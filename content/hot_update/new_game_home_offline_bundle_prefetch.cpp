#include "hot_update/new_game_home_offline_bundle_prefetch.h"

#include "engine/log.h"

namespace TovaCommon {
namespace {
bool s_Started = false;
}  // namespace

void NewGameHomeOfflineBundlePrefetch::Start() {
  if (s_Started) {
    tn::engine::Debug::Log("NewGameHomeOfflineBundlePrefetch: already started");
    return;
  }
  s_Started = true;
  tn::engine::Debug::Log("NewGameHomeOfflineBundlePrefetch: home offline bundle prefetch started");
}

bool NewGameHomeOfflineBundlePrefetch::Started() { return s_Started; }

}  // namespace TovaCommon
