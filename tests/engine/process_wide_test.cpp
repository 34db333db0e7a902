/*
 * Checks that process-wide values can be put back to their starting state, one at a time or all
 * together. The values are statics that carry a reset rank; StaticResets::RunAll resets them by
 * rank, and a leaving function, where one is given, receives the outgoing value first. Statics
 * outlive the test that made them, so a RunAll in one test also reaches values built by another,
 * and the tests clear or set what they check just before resetting.
 */
#include "engine/process_wide.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace tn::engine {
namespace {

std::vector<std::string>& ResetLog() {
  // Held by reference and never freed, so a reset that runs late in the process still has a log to
  // write to.
  static auto& log = *new std::vector<std::string>;
  return log;
}

// Each records its reset, so the order across ranks shows.
template <ResetRank Rank>
struct Marker {
  static void Leaving(Marker&) { ResetLog().push_back(std::to_string(static_cast<int>(Rank))); }
};

template <ResetRank Rank>
ProcessWide<Marker<Rank>>& MarkerState() {
  // Built on the first call for a given rank, so the order of calls in the test is the order of
  // construction.
  static ProcessWide<Marker<Rank>> state(Rank, &Marker<Rank>::Leaving);
  return state;
}

TEST(ProcessWideTest, ResetsRunByRankFromTheTopLayerDownWhateverTheOrderOfFirstUse) {
  // First used bottom-up, the reverse of the order the ranks declare.
  MarkerState<ResetRank::Engine>();
  MarkerState<ResetRank::Bridge>();
  MarkerState<ResetRank::Launch>();
  // The comparison below is exact, so entries logged by an earlier reset would fail it.
  ResetLog().clear();
  StaticResets::RunAll();
  const auto rank = [](ResetRank r) { return std::to_string(static_cast<int>(r)); };
  EXPECT_EQ(ResetLog(), (std::vector<std::string>{rank(ResetRank::Launch), rank(ResetRank::Bridge),
                                                  rank(ResetRank::Engine)}));
}

struct Counter {
  int value = 7;
  std::vector<int> seen;
};

// Not movable: a reset constructs it afresh in place.
struct Pinned {
  std::mutex inner;
  int value = 3;
};

TEST(ProcessWideTest, AResetReplacesTheValueWithAFreshOneInTheSameStorage) {
  static ProcessWide<Counter> counter(ResetRank::Engine);
  counter.Lock()->value = 42;
  counter.Unguarded().seen.push_back(1);
  Counter* before = &counter.Unguarded();
  counter.Reset();
  EXPECT_EQ(&counter.Unguarded(), before);
  EXPECT_EQ(counter.Unguarded().value, 7);
  EXPECT_TRUE(counter.Unguarded().seen.empty());

  static ProcessWide<Pinned> pinned(ResetRank::Engine);
  pinned.Unguarded().value = 9;
  // Nothing calls Reset on pinned directly; RunAll has to find it by itself.
  StaticResets::RunAll();
  EXPECT_EQ(pinned.Unguarded().value, 3);
}

TEST(ProcessWideTest, TheLeavingFunctionSeesTheOldValueUnderTheLock) {
  static int leftWith = 0;
  static bool lockHeld = false;
  static ProcessWide<Counter>* self = nullptr;
  static ProcessWide<Counter> counter(ResetRank::Engine, [](Counter& old) {
    leftWith = old.value;
    // Asked from another thread: this one holds the lock.
    std::thread([] {
      lockHeld = !self->mutex().try_lock();
      // A successful try_lock must be undone at once, or the mutex would stay locked by a thread
      // that has ended.
      if (!lockHeld) self->mutex().unlock();
    }).join();
  });
  self = &counter;
  counter.Lock()->value = 11;
  counter.Reset();
  EXPECT_EQ(leftWith, 11);
  EXPECT_TRUE(lockHeld);
  EXPECT_EQ(counter.Lock()->value, 7);
}

TEST(ProcessWideTest, HasNothingToDestroySoItOutlivesStaticDestructors) {
  // A trivially destructible static has no destructor run at exit, so code running during shutdown
  // can still reach the value.
  EXPECT_TRUE(std::is_trivially_destructible_v<ProcessWide<Counter>>);
  EXPECT_TRUE((std::is_trivially_destructible_v<ProcessWide<Pinned, std::recursive_mutex>>));
}

}  // namespace
}  // namespace tn::engine
