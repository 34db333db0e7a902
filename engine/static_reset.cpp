#include "engine/static_reset.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace tn::engine {

namespace {
struct Entry {
  ResetRank rank;
  std::function<void()> reset;
};
struct Registry {
  std::mutex mutex;
  std::vector<Entry> entries;
};
Registry& GetRegistry() {
  // Never destroyed: an engine destroyed by a static destructor still resets it.
  static Registry& registry = *new Registry;
  return registry;
}
}  // namespace

bool StaticResets::Register(ResetRank rank, std::function<void()> reset) {
  auto& r = GetRegistry();
  std::lock_guard lock(r.mutex);
  r.entries.push_back({rank, std::move(reset)});
  return true;
}

void StaticResets::RunAll() {
  std::vector<Entry> entries;
  {
    auto& r = GetRegistry();
    std::lock_guard lock(r.mutex);
    entries = r.entries;  // resets stay registered: the statics live on
  }
  // Latest registration first within a rank.
  std::reverse(entries.begin(), entries.end());
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.rank < b.rank; });
  for (const Entry& entry : entries) entry.reset();
}

}  // namespace tn::engine
