// Worker groups whose first thread starts the rest, and the pools built on them.

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "assets/verification.h"
#include "tests/support/memory_file_system.h"

namespace tn::assets {
namespace {

// Every thread of the group runs, all at once: eight bodies that wait for each other end
// only if eight threads run them together.
TEST(WorkerThreadsTest, EveryThreadOfTheGroupRunsAtOnce) {
  constexpr size_t kCount = 8;
  std::atomic<size_t> started{0};
  std::atomic<size_t> metAll{0};
  {
    WorkerThreads group;
    group.Start(kCount, [&] {
      ++started;
      const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (started.load() < kCount && std::chrono::steady_clock::now() < bound)
        std::this_thread::yield();
      if (started.load() == kCount) ++metAll;
    });
    group.Join();
    EXPECT_EQ(metAll.load(), kCount);
    group.Join();  // again: nothing left to wait for
  }
  WorkerThreads none;
  none.Start(0, [&] { ++started; });
  none.Join();
  EXPECT_EQ(started.load(), kCount);
}

// A pool stopped while its first thread may still be starting the others ends cleanly, its
// queue dropped; one that runs does the work handed to it.
TEST(WorkerThreadsTest, APoolStoppedWhileStartingEndsAndARunningOneWorks) {
  for (int round = 0; round < 50; ++round) {
    HashWorkers workers(8, nullptr, std::make_shared<test::MemoryFileSystem>());
    if (round % 2 == 0) continue;
    std::atomic<int> ran{0};
    auto task = workers.SubmitWork([&] { ++ran; });
    task->done.wait(false);
    EXPECT_EQ(ran.load(), 1);
  }
}

// The pool's open count is what a manual-clock host waits on: every task counts from its
// submission until its result is visible, a dropped hash stops counting, and a failing
// task counts down like any other.
TEST(WorkerThreadsTest, TheOpenCountCoversATaskUntilItsResultIsVisible) {
  auto files = std::make_shared<test::MemoryFileSystem>();
  HashWorkers workers(1, nullptr, files);
  std::atomic<bool> release{false};
  auto blocker = workers.SubmitWork([&] { release.wait(false); });
  auto failing = workers.SubmitWork([] { throw std::runtime_error("no room"); });
  auto hash1 = workers.Submit("/missing/a");
  auto hash2 = workers.Submit("/missing/b");
  EXPECT_EQ(workers.open(), 4u);
  workers.DropQueuedHashes();  // the thread is held by the blocker: both hashes are queued
  EXPECT_EQ(workers.open(), 2u);
  release.store(true);
  release.notify_all();
  failing->done.wait(false);
  EXPECT_EQ(failing->error, "no room");
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (workers.open() != 0 && std::chrono::steady_clock::now() < bound) std::this_thread::yield();
  EXPECT_EQ(workers.open(), 0u);
  EXPECT_TRUE(blocker->done.load());
  EXPECT_FALSE(hash1->done.load());
}

}  // namespace
}  // namespace tn::assets
