#pragma once
// FileWorkers: the package's file work the main thread must not wait for, on the module's
// worker threads (WorkerPool, shared by every package): hashing a downloaded bundle before
// its rename, reading (and for code, hashing) a bundle for a load, saving the verification
// records after a flush of the file system. The start-up verification runs on the same
// threads, so the first loads find them started.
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
#include "assets/worker_pool.h"

namespace tn::assets {

class FileWorkers {
 public:
  // The work reads and hashes through files, on threads.
  FileWorkers(std::shared_ptr<engine::FileSystem> files, std::shared_ptr<WorkerPool> threads)
      : m_Files(std::move(files)), m_Threads(std::move(threads)) {}
  // The threads may grow to the package's file-verify concurrency, between 2 and 32, and
  // up to 8 of them start now: on a busy device starting and waking threads costs up to
  // milliseconds, which the first loads would otherwise wait for.
  void SetVerifyConcurrency(int concurrency) {
    m_Threads->RaiseMaxThreads(static_cast<size_t>(std::clamp(concurrency, 2, 32)));
    m_Threads->Reserve(static_cast<size_t>(std::clamp(concurrency, 2, 8)));
  }
  const std::shared_ptr<WorkerPool>& threads() const { return m_Threads; }
  // The package's queue on the threads, made on first use.
  HashWorkers& pool() {
    if (!m_Pool) m_Pool = std::make_unique<HashWorkers>(m_Threads, m_Finished, m_Files);
    return *m_Pool;
  }
  // Finishes the package's task at hand and drops its queue.
  void Stop() { m_Pool.reset(); }
  // Tasks queued or running for the package.
  size_t inFlight() const { return m_Pool ? m_Pool->open() : 0; }
  // Tasks finished so far: a caller looks at its tasks only when this changed.
  uint64_t finished() const { return m_Finished->load(std::memory_order_acquire); }

 private:
  std::shared_ptr<engine::FileSystem> m_Files;
  std::shared_ptr<WorkerPool> m_Threads;
  std::shared_ptr<std::atomic<uint64_t>> m_Finished = std::make_shared<std::atomic<uint64_t>>(0);
  std::unique_ptr<HashWorkers> m_Pool;  // after m_Finished: it uses it
};

}  // namespace tn::assets
