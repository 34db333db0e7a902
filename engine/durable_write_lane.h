#pragma once
// DurableWriteLane: the module's small durable writes (the preferences, the asset
// package's records) on one thread of their own, one at a time, in the order they were
// posted, so that the main thread never waits for an fsync unless it asks to. Each write
// keeps its own crash safety (engine/atomic_file.h); the lane adds the order: a write
// posted after another reaches the disk after it, so a kill at any moment leaves a prefix
// of what was posted. The values in memory stay the truth; the disk follows.
//
//   DurableWriteLane& lane = engine.durableWrites();
//   lane.Post([files, path, text] { WriteFileAtomically(*files, path, text); });
//   const auto t = lane.Post(saveTrial);
//   lane.WaitFor(t);               // where an order needs that write durable before going on
//
// A write posted with a merge key while the last queued write (not yet started) has the
// same key is merged into it instead: Post calls merge under the lane's lock and returns
// that write's ticket. A store that writes its whole file at every save uses it so that
// three saves in one frame write the file once, and nothing posted between them is
// overtaken.
//
// The thread starts with the first write, once per lane, and stays until the lane is
// dropped; dropping it waits for every write posted. Thread safety: every member on any
// thread; a write must not wait for the lane.

#include <semaphore.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace tn::engine {

class DurableWriteLane {
 public:
  using Ticket = uint64_t;

  DurableWriteLane();
  ~DurableWriteLane();
  DurableWriteLane(const DurableWriteLane&) = delete;
  DurableWriteLane& operator=(const DurableWriteLane&) = delete;

  // Queues write behind every write posted before. A write's failure is its own to
  // report: what it throws is reported as an unhandled failure and the lane goes on.
  Ticket Post(std::function<void()> write);
  // As Post, unless the last queued write has mergeKey and has not started: then merge()
  // runs under the lane's lock (it amends what that write will do) and its ticket is
  // returned.
  Ticket Post(const void* mergeKey, const std::function<void()>& merge,
              std::function<void()> write);
  // Returns once the write of ticket and every one before it have run. On the lane's own
  // thread it returns at once (a write cannot wait for itself).
  void WaitFor(Ticket ticket);
  void WaitForAll();
  bool Done(Ticket ticket) const;
  // Writes posted that have not finished.
  size_t pending() const;

 private:
  struct Entry {
    Ticket ticket = 0;
    const void* mergeKey = nullptr;
    std::function<void()> write;
  };
  void Run();

  mutable std::mutex m_Mutex;
  std::condition_variable m_Finished;  // waited on only by those who ask to wait
  std::deque<Entry> m_Queue;
  Ticket m_Posted = 0;
  Ticket m_Done = 0;
  bool m_Stopping = false;
  std::thread m_Thread;
  // Wakes the lane's thread: a condition variable's signal can hold the posting main
  // thread up behind earlier woken waiters.
  sem_t m_Wake{};
};

}  // namespace tn::engine
