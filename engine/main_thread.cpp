/*
 * Holds one atomic thread id that is claimed by the first query or overwritten by an explicit
 * call.
 */
#include "engine/main_thread.h"

#include <atomic>
#include <thread>

namespace tn::engine {

namespace {
std::atomic<std::thread::id> g_MainThread{};
}

bool IsMainThread() {
  std::thread::id expected{};
  const auto self = std::this_thread::get_id();
  // Succeeds only while no thread is recorded.
  g_MainThread.compare_exchange_strong(expected, self);
  return g_MainThread.load() == self;
}

void SetMainThreadToCurrent() { g_MainThread.store(std::this_thread::get_id()); }

}  // namespace tn::engine
