#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/durable_write_lane.h"
#include "engine/failure.h"
#include "tests/support/lane_gate.h"

namespace tn::engine {
namespace {

using test::LaneGate;

// Writes run one at a time on the lane's own thread, in the order posted; the poster
// goes on at once, waits only where it asks to, and a dropped lane has run them all.
TEST(DurableWriteLaneTest, WritesRunInOrderOffThePostingThreadAndADroppedLaneRunsThemAll) {
  std::mutex mutex;
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  const auto record = [&](int n) {
    return [&, n] {
      std::lock_guard lock(mutex);
      order.push_back(n);
      threads.push_back(std::this_thread::get_id());
    };
  };
  {
    DurableWriteLane lane;
    EXPECT_EQ(lane.pending(), 0u);
    LaneGate gate;
    gate.Hold(lane);
    const auto first = lane.Post(record(1));
    for (int n = 2; n <= 50; ++n) lane.Post(record(n));
    EXPECT_EQ(lane.pending(), 51u);  // the held write and the 50 behind it
    EXPECT_FALSE(lane.Done(first));
    gate.Open();
    lane.WaitFor(first);
    EXPECT_TRUE(lane.Done(first));
    {
      std::lock_guard lock(mutex);
      ASSERT_FALSE(order.empty());
      EXPECT_EQ(order.front(), 1);
    }
    for (int n = 51; n <= 100; ++n) lane.Post(record(n));
  }
  ASSERT_EQ(order.size(), 100u);
  for (int n = 1; n <= 100; ++n) EXPECT_EQ(order[n - 1], n);
  for (const std::thread::id& id : threads) {
    EXPECT_NE(id, std::this_thread::get_id());
    EXPECT_EQ(id, threads.front()) << "one thread for the lane's life";
  }
}

// A write with a merge key folds into the queued last write with the same key, and only
// into that one: not into one that started, nor past a write queued after it.
TEST(DurableWriteLaneTest, AMergeAmendsOnlyTheQueuedLastWriteOfItsKey) {
  DurableWriteLane lane;
  const int store = 0;
  const int other = 0;
  std::vector<std::string> written;  // by the lane, read after WaitForAll
  std::string text;                  // what the queued write of `store` will write
  const auto save = [&](std::string value) {
    bool merged = false;
    const auto ticket = lane.Post(
        &store,
        [&] {
          text = value;
          merged = true;
        },
        [&, value] { written.push_back(value == "taken" ? text : value); });
    return std::make_pair(ticket, merged);
  };
  LaneGate gate;
  gate.Hold(lane);
  text = "a";
  const auto a = save("taken");  // queued: it writes `text` when it runs
  const auto b = save("b");      // merged into a
  const auto c = save("c");      // merged into a
  EXPECT_FALSE(a.second);
  EXPECT_TRUE(b.second);
  EXPECT_TRUE(c.second);
  EXPECT_EQ(b.first, a.first);
  EXPECT_EQ(c.first, a.first);
  lane.Post(
      &other, [] { FAIL() << "nothing of this key is queued"; },
      [&] { written.push_back("other"); });
  const auto d = save("d");  // behind the other write: its own
  EXPECT_FALSE(d.second);
  EXPECT_GT(d.first, a.first);
  gate.Open();
  lane.WaitFor(d.first);
  EXPECT_EQ(written, (std::vector<std::string>{"c", "other", "d"}));

  // A write that has started takes no merge.
  LaneGate running;
  bool merged = false;
  const auto started = lane.Post(
      &store, [&] { merged = true; }, [&] {});
  (void)started;
  running.Hold(lane);  // the lane is past the write above
  lane.Post(
      &store, [&] { merged = true; }, [] {});
  EXPECT_FALSE(merged);
  running.Open();
  lane.WaitForAll();
  EXPECT_EQ(lane.pending(), 0u);
}

// A write that throws is the process's unhandled failure; the lane goes on with the next
// one, and a wait from inside a write returns rather than waiting for itself.
TEST(DurableWriteLaneTest, AFailingWriteIsReportedAndTheLaneGoesOn) {
  std::vector<std::string> reported;
  const int id = UnhandledFailures::Subscribe([&](const std::exception_ptr& failure, bool) {
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      reported.emplace_back(e.what());
    }
  });
  DurableWriteLane lane;
  bool after = false;
  lane.Post([] { throw std::runtime_error("disk on fire"); });
  const auto self = lane.Post([&] {
    lane.WaitForAll();  // would never return if it waited for itself
    after = true;
  });
  lane.WaitFor(self);
  UnhandledFailures::Unsubscribe(id);
  EXPECT_TRUE(after);
  EXPECT_EQ(reported, std::vector<std::string>{"disk on fire"});
}

}  // namespace
}  // namespace tn::engine
