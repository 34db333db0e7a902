#pragma once
// A host-class double for the crash reporter's class: counts handles made and released
// and calls made, and sees a call through a released handle. Log calls can be held at a
// gate to catch a writer mid-call.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "diagnostics/android_breadcrumb_class_cache.h"

namespace tn::test {

// The helpers use the names of what they test as its own code does.
using namespace TovaCommon;

// Counts what the cache does with the host class. Handles report to the shared counters,
// which outlive them, so a call through a released handle is seen (and would also be a
// use after free that the sanitizers catch).
struct HostClassCounters {
  std::atomic<int> created{0};
  std::atomic<int> released{0};
  std::atomic<int> logs{0};
  std::atomic<int> callsAfterRelease{0};
  std::atomic<int> otherCalls{0};
  std::atomic<bool> hasClass{true};
  // Runs inside every call (set before the calls start): a host that logs again.
  std::function<void(std::string_view method)> onCall;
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
    if (m_C->onCall) m_C->onCall(method);
    if (std::string_view(method) != "log") {
      ++m_C->otherCalls;
      return;
    }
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

inline AndroidBreadcrumbClassCache::HandleFactory CountingFactory(
    const std::shared_ptr<HostClassCounters>& c) {
  return [c] { return std::make_unique<CountingHandle>(c); };
}

}  // namespace tn::test
