#pragma once
// WorkerPool: the asset library's long-lived worker threads. One pool serves every package
// of the module (AssetLibraryContext::workers): the start-up verification's listing, stats
// and hashing lanes, bundle reads, download hashes and record saves all run on it, so a
// launch starts its threads once instead of at every step. Threads start as work needs
// them, up to a limit, and then stay. Starting a thread costs its starter tens of
// microseconds, which the launch's main thread would pay per worker, so the workers start
// most of them: a worker that takes a job while more wait and none is idle starts the
// next, and one that posts work none is free for starts a thread for it; another thread
// starts one only when none is free and no start is on its way. Idle threads sleep on a
// semaphore, never spinning, so they take no core from the ones that work. On Linux they
// run as batch threads, which never preempt on wake-up: a post from the main thread never
// hands its core to the worker it wakes.
//
//   auto pool = std::make_shared<WorkerPool>(8);
//   pool->Post([] { ...file work... });
//
//   WorkerThreads lanes;                     // one body on several threads at once
//   lanes.Start(*pool, 4, [&] { Hash(); });
//   lanes.Join();                            // runs bodies no thread has taken yet itself
//
// Thread safety: every member on any thread. Dropping the pool waits for the jobs that
// run and drops the queued ones (they never run).

#include <semaphore.h>

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tn::assets {

class WorkerPool {
 public:
  explicit WorkerPool(size_t maxThreads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Lets the pool grow to maxThreads (never lowers the limit).
  void RaiseMaxThreads(size_t maxThreads);
  // Starts threads until count run (within the limit) ahead of work that will want them
  // at once, so that it never waits for a start: the caller starts at most the first,
  // each new thread the next.
  void Reserve(size_t count);
  // Runs job on a worker, in the order posted; on the calling thread, before Post returns,
  // when the pool has no thread and the system refuses to start one. A job's failure is
  // reported as an unhandled failure; jobs that must report theirs catch them.
  void Post(std::function<void()> job);
  // Threads started since the pool was made: each starts once and stays.
  size_t threadsStarted() const;
  size_t maxThreads() const;
  // True on one of this pool's threads.
  bool OnWorker() const;

 private:
  void Run();
  // Starts one more thread; false at the limit or when the system refuses one.
  bool StartThread();
  // With no thread started or starting (the system refused the first), runs what is queued
  // on the calling thread: nothing else would ever take it.
  void RunHereWithoutThreads();

  mutable std::mutex m_Mutex;
  std::deque<std::function<void()>> m_Jobs;
  std::vector<std::thread> m_Threads;
  size_t m_MaxThreads;
  size_t m_Starting = 0;  // threads being started outside the lock
  size_t m_Fresh = 0;     // threads started that have not yet looked for a job
  size_t m_Reserve = 0;   // threads to keep started ahead of work
  size_t m_Idle = 0;      // threads waiting on m_Wake without a wake-up on its way
  bool m_Stopping = false;
  // Not a condition variable: its signal can block the caller until earlier woken waiters
  // have run, which on a busy device stalls the main thread's frame for milliseconds. Not
  // std::counting_semaphore either: its wait spins and yields before it sleeps.
  sem_t m_Wake{};  // sem_init fills it
};

// One body run count times at once on a pool's threads. Join runs the runs no thread has
// taken yet on the joining thread, so a group joined from one of the pool's own threads
// never waits for a free one; Cancel drops them instead. Once only per group.
class WorkerThreads {
 public:
  WorkerThreads() = default;
  ~WorkerThreads() { Join(); }
  WorkerThreads(const WorkerThreads&) = delete;
  WorkerThreads& operator=(const WorkerThreads&) = delete;
  // count runs of body (none for 0).
  void Start(WorkerPool& pool, size_t count, std::function<void()> body);
  // Returns once every run has ended.
  void Join();
  // Runs not yet taken never run; returns once the taken ones have ended.
  void Cancel();

 private:
  struct State;
  void Finish(bool runLeft);
  std::shared_ptr<State> m_State;
};

}  // namespace tn::assets
