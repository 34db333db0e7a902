#pragma once
// FileWorkers: the package's few long-lived threads for file work the main thread must not
// wait for: hashing a downloaded bundle before its rename, reading (and for code, hashing)
// a bundle for a load, saving the verification records after a flush of the file system.
// Started with the package's initialization, so the first loads never wait for threads
// to start.
//
//   workers.SetVerifyConcurrency(5);
//   auto task = workers.pool().Submit(part);
//   ... later, when workers.finished() changed: task->done ...
//
// Thread safety: pool() and Stop() on the main thread; finished() anywhere.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>

#include "assets/limits.h"
#include "assets/verification.h"

namespace tn::assets {

class FileWorkers {
 public:
  // The threads hash and read through files.
  explicit FileWorkers(std::shared_ptr<engine::FileSystem> files) : m_Files(std::move(files)) {}
  // The threads follow the package's file-verify concurrency, between 2 and 8.
  void SetVerifyConcurrency(int concurrency) { m_VerifyConcurrency = concurrency; }
  // Starts the threads on first use.
  HashWorkers& pool() {
    if (!m_Pool)
      m_Pool =
          std::make_unique<HashWorkers>(std::clamp(m_VerifyConcurrency, 2, 8), m_Finished, m_Files);
    return *m_Pool;
  }
  // Finishes the task at hand and drops the queue.
  void Stop() { m_Pool.reset(); }
  // Tasks queued or running on the threads.
  size_t inFlight() const { return m_Pool ? m_Pool->open() : 0; }
  // Tasks finished so far: a caller looks at its tasks only when this changed.
  uint64_t finished() const { return m_Finished->load(std::memory_order_acquire); }

 private:
  std::shared_ptr<engine::FileSystem> m_Files;
  int m_VerifyConcurrency = kDefaultFileVerifyConcurrency;
  std::shared_ptr<std::atomic<uint64_t>> m_Finished = std::make_shared<std::atomic<uint64_t>>(0);
  std::unique_ptr<HashWorkers> m_Pool;  // after m_Finished: it uses it
};

}  // namespace tn::assets
