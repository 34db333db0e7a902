#include "engine/static_reset.h"

#include <mutex>
#include <vector>

namespace tn::engine {

namespace {
struct Registry {
  std::mutex mutex;
  std::vector<std::function<void()>> resets;
};
Registry& GetRegistry() {
  // Never destroyed: an engine destroyed by a static destructor still resets it.
  static Registry& registry = *new Registry;
  return registry;
}
}  // namespace

bool StaticResets::Register(std::function<void()> reset) {
  auto& r = GetRegistry();
  std::lock_guard lock(r.mutex);
  r.resets.push_back(std::move(reset));
  return true;
}

void StaticResets::RunAll() {
  std::vector<std::function<void()>> resets;
  {
    auto& r = GetRegistry();
    std::lock_guard lock(r.mutex);
    resets = r.resets;  // resets stay registered: the statics live on
  }
  for (auto it = resets.rbegin(); it != resets.rend(); ++it) (*it)();
}

}  // namespace tn::engine
