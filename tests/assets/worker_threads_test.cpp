// The worker pool (threads started as work needs them, each once), the groups run on it,
// and the package queues built on it.

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "assets/crypto.h"
#include "assets/verification.h"
#include "assets/worker_pool.h"
#include "tests/support/memory_file_system.h"

namespace tn::assets {
namespace {

// Every run of the group runs, all at once: eight bodies that wait for each other end only
// if eight threads run them together (seven of the pool's and the joining one).
TEST(WorkerThreadsTest, EveryThreadOfTheGroupRunsAtOnce) {
  constexpr size_t kCount = 8;
  WorkerPool pool(kCount - 1);
  std::atomic<size_t> started{0};
  std::atomic<size_t> metAll{0};
  {
    WorkerThreads group;
    group.Start(pool, kCount, [&] {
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
  none.Start(pool, 0, [&] { ++started; });
  none.Join();
  EXPECT_EQ(started.load(), kCount);
  EXPECT_LE(pool.threadsStarted(), kCount - 1);
}

// A group joined on one of the pool's own threads never waits for a free thread: with a
// single thread, a job that runs a group of four on it still ends, the joining thread
// running the runs itself. A group cancelled before any thread took its runs runs none.
TEST(WorkerThreadsTest, AGroupJoinedOnThePoolsOnlyThreadEndsAndACancelledOneRunsNothing) {
  WorkerPool pool(1);
  std::atomic<int> runs{0};
  std::atomic<bool> ended{false};
  pool.Post([&] {
    WorkerThreads inner;
    inner.Start(pool, 4, [&] { ++runs; });
    inner.Join();
    ended.store(true);
    ended.notify_all();
  });
  ended.wait(false);
  EXPECT_EQ(runs.load(), 4);

  std::atomic<bool> release{false};
  pool.Post([&] { release.wait(false); });  // holds the only thread
  WorkerThreads cancelled;
  cancelled.Start(pool, 3, [&] { ++runs; });
  cancelled.Cancel();
  release.store(true);
  release.notify_all();
  EXPECT_EQ(runs.load(), 4);
  EXPECT_EQ(pool.threadsStarted(), 1u);
}

// Threads start once and stay: once a round has had every thread of the pool at work,
// later rounds start none, a pool never grows past its limit, and one that was never given
// work starts none. (How many threads a round of short jobs wakes depends on the machine's
// timing, so the first round makes all four meet: five bodies that wait for each other end
// only if the pool's four threads and the joining one run them together.)
TEST(WorkerThreadsTest, ThreadsStartOnceAndAreReusedUpToTheLimit) {
  WorkerPool idle(8);
  EXPECT_EQ(idle.threadsStarted(), 0u);

  constexpr size_t kLimit = 4;
  WorkerPool pool(kLimit);
  std::atomic<size_t> met{0};
  {
    WorkerThreads group;
    group.Start(pool, kLimit + 1, [&] {
      ++met;
      const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (met.load() < kLimit + 1 && std::chrono::steady_clock::now() < bound)
        std::this_thread::yield();
    });
    group.Join();
  }
  ASSERT_EQ(met.load(), kLimit + 1);
  EXPECT_EQ(pool.threadsStarted(), kLimit);

  std::atomic<int> done{0};
  for (int i = 0; i < 5; ++i) {
    done.store(0);
    WorkerThreads group;
    group.Start(pool, 16, [&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ++done;
    });
    group.Join();
    EXPECT_EQ(done.load(), 16);
  }
  EXPECT_EQ(pool.threadsStarted(), kLimit);
  pool.RaiseMaxThreads(2);  // never lowers
  EXPECT_EQ(pool.maxThreads(), kLimit);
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

// A task's holdings (a bundle read holds the pool itself) are let go before the end of its
// queue returns: one let go afterwards on the worker could be the pool's last hold, and the
// pool would end on its own thread. The holding's slow release shows which came first.
TEST(WorkerThreadsTest, WhatARunningTaskHoldsGoesBeforeItsQueueEnds) {
  struct Holding {
    std::atomic<bool>& released;
    ~Holding() {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      released.store(true);
    }
  };
  auto pool = std::make_shared<WorkerPool>(1);
  std::atomic<bool> released{false};
  std::atomic<bool> started{false};
  std::atomic<bool> go{false};
  {
    HashWorkers workers(pool, nullptr, std::make_shared<test::MemoryFileSystem>());
    workers.SubmitWork([holding = std::make_shared<Holding>(released), &started, &go] {
      started.store(true);
      started.notify_all();
      go.wait(false);
    });
    started.wait(false);
    go.store(true);
    go.notify_all();
  }
  EXPECT_TRUE(released.load());
}

// While it lives, the system refuses every new thread: their default stack is larger than
// any address space, so each start fails as on a device out of threads or memory.
class NoNewThreads {
 public:
  NoNewThreads() {
    pthread_getattr_default_np(&m_Saved);
    pthread_attr_t huge;
    pthread_attr_init(&huge);
    pthread_attr_setstacksize(&huge, size_t{1} << 60);
    pthread_setattr_default_np(&huge);
    pthread_attr_destroy(&huge);
  }
  ~NoNewThreads() {
    pthread_setattr_default_np(&m_Saved);
    pthread_attr_destroy(&m_Saved);
  }
  NoNewThreads(const NoNewThreads&) = delete;
  NoNewThreads& operator=(const NoNewThreads&) = delete;

 private:
  pthread_attr_t m_Saved{};
};

// A pool whose first thread cannot start still does its work: with no thread to take a
// job, the poster runs it, so a launch on a device that refuses threads goes on instead of
// waiting forever for a verification, a task or a group no thread will take.
TEST(WorkerThreadsTest, WorkPostedWhenNoThreadCanStartRunsOnThePoster) {
  auto pool = std::make_shared<WorkerPool>(4);
  auto files = std::make_shared<test::MemoryFileSystem>();
  const std::string bundle = "bundle bytes";
  files->AddFile("/cache/" + Sha256Hex(bundle) + ".bundle", bundle);
  std::unique_ptr<FolderVerification> job;
  std::shared_ptr<HashTask> task;
  std::atomic<int> groupRuns{0};
  HashWorkers workers(pool, nullptr, files);
  {
    const NoNewThreads refused;
    job = FolderVerification::Start("/cache", VerificationRecord(), 3, true, files, pool);
    task = workers.SubmitWork([] {});
    WorkerThreads group;
    group.Start(*pool, 3, [&] { ++groupRuns; });
    group.Cancel();  // runs taken by no thread would never run: only the poster's count
  }
  EXPECT_EQ(pool->threadsStarted(), 0u);
  EXPECT_EQ(groupRuns.load(), 3);
  EXPECT_TRUE(task->done.load());
  EXPECT_EQ(workers.open(), 0u);
  ASSERT_TRUE(job->done());
  VerificationRecord record;
  EXPECT_EQ(job->Apply(record).size(), 1u);
  EXPECT_EQ(job->stats().hashed, 1u);
}

}  // namespace
}  // namespace tn::assets
