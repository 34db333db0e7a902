/*
 * Drives AndroidBreadcrumbClassCache with a counting handle to pin down when a host class handle
 * is made, shared and released. Each test wraps one HostClassCounters in a factory, logs through
 * the cache, closes it and compares the counts. The cache and its handles may go before the
 * counters do, because the test holds the counters by shared_ptr.
 */
#include "diagnostics/android_breadcrumb_class_cache.h"
#include "tests/diagnostics/counting_host_class.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace TovaCommon {
namespace {

using tn::test::HostClassCounters;

AndroidBreadcrumbClassCache::HandleFactory Factory(const std::shared_ptr<HostClassCounters>& c) {
  return tn::test::CountingFactory(c);
}

TEST(BreadcrumbClassCache, CreatesTheClassOnceAndReleasesItOnceOnClose) {
  auto c = std::make_shared<HostClassCounters>();
  AndroidBreadcrumbClassCache cache(Factory(c));
  cache.Log("a");
  cache.Log("b");
  EXPECT_EQ(c->created, 1);
  EXPECT_EQ(c->logs, 2);
  cache.Close();
  cache.Close();
  EXPECT_EQ(c->released, 1);
  cache.Log("after close");
  EXPECT_EQ(c->logs, 2);
  EXPECT_FALSE(cache.TryRent());
}

TEST(BreadcrumbClassCache, WithoutAHostClassNothingIsInstalledAndTheNextLogTriesAgain) {
  auto c = std::make_shared<HostClassCounters>();
  // A handle copies this flag when it is made, so the later switch to true shows only through a
  // new handle.
  c->hasClass = false;
  AndroidBreadcrumbClassCache cache(Factory(c));
  cache.Log("a");
  cache.Log("b");
  EXPECT_EQ(c->created, 2);
  EXPECT_EQ(c->released, 2);
  EXPECT_EQ(c->logs, 0);
  c->hasClass = true;
  cache.Log("c");
  EXPECT_EQ(c->logs, 1);
}

TEST(BreadcrumbClassCache, CloseDuringAWriteReleasesOnlyAfterTheWriteEnds) {
  auto c = std::make_shared<HostClassCounters>();
  AndroidBreadcrumbClassCache cache(Factory(c));
  {
    std::lock_guard lock(c->gateMutex);
    c->gated = true;
  }
  std::thread writer([&] { cache.Log("in flight"); });
  {
    std::unique_lock lock(c->gateMutex);
    // waiting rises only inside CallStatic, so past this wait the writer is in the host call;
    // otherwise Close could come first and the line would be dropped.
    c->gateChanged.wait(lock, [&] { return c->waiting == 1; });
  }
  cache.Close();
  EXPECT_EQ(c->released, 0);  // the writer still holds its lease
  {
    std::lock_guard lock(c->gateMutex);
    c->gated = false;
  }
  c->gateChanged.notify_all();
  writer.join();
  EXPECT_EQ(c->logs, 1);
  // Close left the count at 0, so it was the end of the writer's lease that released the handle.
  EXPECT_EQ(c->released, 1);
  cache.Log("later");
  EXPECT_EQ(c->logs, 1);
  EXPECT_EQ(c->callsAfterRelease, 0);
}

TEST(BreadcrumbClassCache, ThreadsWritingWhileTheMainThreadClosesReleaseExactlyOnce) {
  for (int round = 0; round < 50; ++round) {
    auto c = std::make_shared<HostClassCounters>();
    {
      AndroidBreadcrumbClassCache cache(Factory(c));
      std::atomic<bool> go{false};
      std::vector<std::thread> writers;
      for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&] {
          while (!go) std::this_thread::yield();
          for (int i = 0; i < 200; ++i) cache.Log("crumb");
        });
      }
      go = true;
      std::this_thread::yield();
      // Close may land anywhere in the run of 4 x 200 = 800 log calls, so the counts below are
      // compared with each other and not with fixed numbers.
      cache.Close();
      for (auto& w : writers) w.join();
      // Every handle made was released (losers of the install race at once, the
      // installed one once, by the last lease or by Close).
      EXPECT_EQ(c->released, c->created);
      EXPECT_EQ(c->callsAfterRelease, 0);
      EXPECT_TRUE(cache.closed());
      const int logsAtClose = c->logs;
      cache.Log("after");
      EXPECT_EQ(c->logs, logsAtClose);
    }
    EXPECT_EQ(c->released, c->created);  // the destructor had nothing left to release
  }
}

}  // namespace
}  // namespace TovaCommon
