#include "engine/durable_write_lane.h"

#include <cerrno>
#include <utility>

#include "engine/background_thread.h"
#include "engine/failure.h"

namespace tn::engine {

namespace {
thread_local const DurableWriteLane* t_RunningLane = nullptr;
}  // namespace

DurableWriteLane::DurableWriteLane() { ::sem_init(&m_Wake, 0, 0); }

DurableWriteLane::~DurableWriteLane() {
  {
    std::lock_guard lock(m_Mutex);
    m_Stopping = true;
  }
  if (m_Thread.joinable()) {
    ::sem_post(&m_Wake);
    m_Thread.join();  // the thread runs what is queued before it ends
  }
  ::sem_destroy(&m_Wake);
}

DurableWriteLane::Ticket DurableWriteLane::Post(std::function<void()> write) {
  return Post(nullptr, {}, std::move(write));
}

DurableWriteLane::Ticket DurableWriteLane::Post(const void* mergeKey,
                                                const std::function<void()>& merge,
                                                std::function<void()> write) {
  Ticket ticket = 0;
  {
    std::lock_guard lock(m_Mutex);
    if (mergeKey != nullptr && !m_Queue.empty() && m_Queue.back().mergeKey == mergeKey) {
      merge();
      return m_Queue.back().ticket;
    }
    ticket = ++m_Posted;
    m_Queue.push_back(Entry{ticket, mergeKey, std::move(write)});
    if (!m_Thread.joinable()) m_Thread = std::thread([this] { Run(); });
  }
  ::sem_post(&m_Wake);
  return ticket;
}

void DurableWriteLane::WaitFor(Ticket ticket) {
  if (t_RunningLane == this) return;
  std::unique_lock lock(m_Mutex);
  m_Finished.wait(lock, [&] { return m_Done >= ticket; });
}

void DurableWriteLane::WaitForAll() {
  Ticket last = 0;
  {
    std::lock_guard lock(m_Mutex);
    last = m_Posted;
  }
  WaitFor(last);
}

bool DurableWriteLane::Done(Ticket ticket) const {
  std::lock_guard lock(m_Mutex);
  return m_Done >= ticket;
}

size_t DurableWriteLane::pending() const {
  std::lock_guard lock(m_Mutex);
  return static_cast<size_t>(m_Posted - m_Done);
}

void DurableWriteLane::Run() {
  t_RunningLane = this;
  RunAsBackgroundThread();
  for (;;) {
    Entry entry;
    {
      std::unique_lock lock(m_Mutex);
      while (m_Queue.empty()) {
        if (m_Stopping) return;
        lock.unlock();
        while (::sem_wait(&m_Wake) != 0 && errno == EINTR) {
        }
        lock.lock();
      }
      entry = std::move(m_Queue.front());
      m_Queue.pop_front();
    }
    try {
      entry.write();
    } catch (...) {
      UnhandledFailures::RaiseUnhandled(std::current_exception());
    }
    entry.write = nullptr;  // what it holds goes before the write counts as done
    {
      std::lock_guard lock(m_Mutex);
      m_Done = entry.ticket;
    }
    m_Finished.notify_all();
  }
}

}  // namespace tn::engine
