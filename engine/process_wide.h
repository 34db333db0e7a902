#pragma once
// ProcessWide<T>: the one way to keep state for the whole process. Destroying the module
// and creating it again must behave as a new process, and an engine may be destroyed from
// a static destructor, so every such state
//   - lives in storage that is never freed (no destructor runs at exit),
//   - registers itself on construction with an explicit reset rank (engine/static_reset.h:
//     resets run from the top layer down),
//   - resets by replacing its value with a freshly constructed T under its lock.
//
// Declare it as a function-local static of an accessor, so it exists before its first use
// from any translation unit:
//
//   struct MonitorState {
//     bool lowMemory = false;
//     std::vector<std::string> bundles;
//   };
//   ProcessWide<MonitorState>& Monitor() {
//     static ProcessWide<MonitorState> state(ResetRank::Launch);
//     return state;
//   }
//
//   Monitor().Lock()->bundles.push_back(name);   // shared between threads: under the lock
//   if (Monitor().Unguarded().lowMemory) ...     // main thread only, or atomics inside T
//
// A state whose old value owes something on the way out (closing a cache, keeping mapped
// code alive) passes a `leaving` function; it runs under the lock just before the fresh
// value replaces the old one:
//
//   static ProcessWide<CacheState> state(ResetRank::Diagnostics,
//                                        [](CacheState& old) { old.cache->Close(); });
//
// Mutex is std::mutex unless the state's users re-enter it (std::recursive_mutex). T must
// be default-constructible; it need not be movable.

#include <memory>
#include <mutex>
#include <type_traits>

#include "engine/static_reset.h"

namespace tn::engine {

template <typename T, typename Mutex = std::mutex>
class ProcessWide {
 public:
  using Leaving = void (*)(T& old);

  explicit ProcessWide(ResetRank rank, Leaving leaving = nullptr)
      : m_Slot(new Slot), m_Leaving(leaving) {
    StaticResets::Register(rank, [this] { Reset(); });
  }
  ProcessWide(const ProcessWide&) = delete;
  ProcessWide& operator=(const ProcessWide&) = delete;

  // The value with the lock held for as long as this lives.
  class Locked {
   public:
    T& operator*() const noexcept { return m_Value; }
    T* operator->() const noexcept { return &m_Value; }

   private:
    friend class ProcessWide;
    Locked(Mutex& mutex, T& value) : m_Lock(mutex), m_Value(value) {}
    std::unique_lock<Mutex> m_Lock;
    T& m_Value;
  };

  Locked Lock() { return Locked(m_Slot->mutex, m_Slot->value); }

  // Without the lock: for state used from one thread only, or synchronised by its own
  // members (atomics).
  T& Unguarded() noexcept { return m_Slot->value; }

  // For a caller that holds the lock across several steps or waits on it.
  Mutex& mutex() noexcept { return m_Slot->mutex; }

  void Reset() {
    std::lock_guard lock(m_Slot->mutex);
    if (m_Leaving != nullptr) m_Leaving(m_Slot->value);
    if constexpr (std::is_move_assignable_v<T>) {
      m_Slot->value = T();
    } else {
      std::destroy_at(&m_Slot->value);
      std::construct_at(&m_Slot->value);
    }
  }

 private:
  struct Slot {
    Mutex mutex;
    T value{};
  };
  // Never freed, and ProcessWide itself has nothing to destroy: a static destructor that
  // runs after this object's own end of life still finds the state.
  Slot* const m_Slot;
  const Leaving m_Leaving;
};

}  // namespace tn::engine
