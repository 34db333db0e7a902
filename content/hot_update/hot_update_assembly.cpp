// The "HotUpdate" assembly: the types the launch pre-compiles and the home offline
// bundle prefetch entry.
#include <vector>

#include "hot_update/new_game_home_offline_bundle_prefetch.h"
#include "hot_update/warmup_types.h"
#include "tovana/assembly.h"

namespace {

void StartPrefetch() { TovaCommon::NewGameHomeOfflineBundlePrefetch::Start(); }

constexpr tn::code::MethodDefinition PrefetchMethods[] = {{"Start", &StartPrefetch}};

const std::vector<tn::code::TypeDefinition>& Types() {
  static const std::vector<tn::code::TypeDefinition> types = [] {
    std::vector<tn::code::TypeDefinition> all = {
        {"TovaCommon.NewGameHomeOfflineBundlePrefetch", PrefetchMethods, nullptr}};
    const auto warmup = TovaCommon::WarmupTypes();
    all.insert(all.end(), warmup.begin(), warmup.end());
    return all;
  }();
  return types;
}

}  // namespace

TN_DEFINE_ASSEMBLY("HotUpdate", Types(), {})
