#include "diagnostics/android_breadcrumb_class_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace TovaCommon {
namespace {

// Counts what the cache does with the host class. Handles report to the shared counters,
// which outlive them, so a call through a released handle is seen (and would also be a
// use after free that the sanitizers catch).
struct HostClassCounters {
  std::atomic<int> created{0};
  std::atomic<int> released{0};
  std::atomic<int> logs{0};
  std::atomic<int> callsAfterRelease{0};
  std::atomic<bool> hasClass{true};
  // When set, log calls wait until the gate opens.
  std::mutex gateMutex;
  std::condition_variable gateChanged;
  bool gated = false;
  int waiting = 0;
};

class CountingHandle final : public IHostClassHandle {
 public:
  explicit CountingHandle(std::shared_ptr<HostClassCounters> c) : m_C(std::move(c)) {
    m_HasClass = m_C->hasClass;
    ++m_C->created;
  }
  ~CountingHandle() override {
    m_Released = true;
    ++m_C->released;
  }
  bool HasClass() const override { return m_HasClass; }
  void CallStatic(const char* method, std::initializer_list<tn::engine::HostArg>) override {
    if (m_Released) ++m_C->callsAfterRelease;
    EXPECT_STREQ(method, "log");
    std::unique_lock lock(m_C->gateMutex);
    ++m_C->waiting;
    m_C->gateChanged.notify_all();
    m_C->gateChanged.wait(lock, [&] { return !m_C->gated; });
    --m_C->waiting;
    ++m_C->logs;
  }

 private:
  std::shared_ptr<HostClassCounters> m_C;
  bool m_HasClass;
  std::atomic<bool> m_Released{false};
};

AndroidBreadcrumbClassCache::HandleFactory Factory(const std::shared_ptr<HostClassCounters>& c) {
  return [c] { return std::make_unique<CountingHandle>(c); };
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
