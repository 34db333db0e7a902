#include "assets/worker_pool.h"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include "engine/background_thread.h"
#include "engine/failure.h"

namespace tn::assets {

namespace {
thread_local const WorkerPool* t_Pool = nullptr;

void RunJob(const std::function<void()>& job) {
  try {
    job();
  } catch (...) {
    engine::UnhandledFailures::RaiseUnhandled(std::current_exception());
  }
}
}  // namespace

WorkerPool::WorkerPool(size_t maxThreads) : m_MaxThreads(std::max<size_t>(1, maxThreads)) {
  ::sem_init(&m_Wake, 0, 0);
}

WorkerPool::~WorkerPool() {
  std::deque<std::function<void()>> dropped;
  std::vector<std::thread> threads;
  {
    std::unique_lock lock(m_Mutex);
    m_Stopping = true;
    dropped.swap(m_Jobs);
    // A thread being started joins the list first.
    while (m_Starting > 0) {
      lock.unlock();
      std::this_thread::yield();
      lock.lock();
    }
    threads.swap(m_Threads);
  }
  // One wake-up for every thread: each sees the pool stopping and ends.
  for (size_t i = 0; i < threads.size(); ++i) ::sem_post(&m_Wake);
  for (std::thread& t : threads) t.join();
  dropped.clear();
  ::sem_destroy(&m_Wake);
}

void WorkerPool::RaiseMaxThreads(size_t maxThreads) {
  std::lock_guard lock(m_Mutex);
  m_MaxThreads = std::max(m_MaxThreads, maxThreads);
}

void WorkerPool::Reserve(size_t count) {
  bool start = false;
  {
    std::lock_guard lock(m_Mutex);
    m_Reserve = std::max(m_Reserve, count);
    start = !m_Stopping && m_Threads.size() + m_Starting < std::min(m_Reserve, m_MaxThreads) &&
            (OnWorker() || m_Fresh == 0);
  }
  if (start) StartThread();
}

size_t WorkerPool::threadsStarted() const {
  std::lock_guard lock(m_Mutex);
  return m_Threads.size();
}

size_t WorkerPool::maxThreads() const {
  std::lock_guard lock(m_Mutex);
  return m_MaxThreads;
}

bool WorkerPool::OnWorker() const { return t_Pool == this; }

bool WorkerPool::StartThread() {
  {
    std::lock_guard lock(m_Mutex);
    if (m_Stopping || m_Threads.size() + m_Starting >= m_MaxThreads) return false;
    ++m_Starting;
    ++m_Fresh;
  }
  // Outside the lock: a start takes tens of microseconds, which a Post must not wait for.
  std::thread thread;
  try {
    thread = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    // The threads that run do the work.
  }
  std::lock_guard lock(m_Mutex);
  --m_Starting;
  if (!thread.joinable()) {
    --m_Fresh;
    return false;
  }
  m_Threads.push_back(std::move(thread));
  return true;
}

void WorkerPool::Post(std::function<void()> job) {
  bool wake = false;
  bool start = false;
  {
    std::lock_guard lock(m_Mutex);
    if (m_Stopping) return;
    m_Jobs.push_back(std::move(job));
    if (m_Idle > 0) {
      --m_Idle;
      wake = true;
    } else if (m_Threads.size() + m_Starting < m_MaxThreads) {
      // No thread is free for the job: a worker posting more work starts one for it; any
      // other thread starts one unless a thread is still on its way to its first job: that
      // one takes this job and starts the next for what still waits. On a launch the main
      // thread so starts the first thread, and more only when it posts while all of them
      // work.
      start = OnWorker() || m_Fresh == 0;
    }
  }
  if (wake) ::sem_post(&m_Wake);
  if (start && !StartThread()) RunHereWithoutThreads();
}

void WorkerPool::RunHereWithoutThreads() {
  for (;;) {
    std::function<void()> job;
    {
      std::lock_guard lock(m_Mutex);
      if (m_Stopping || !m_Threads.empty() || m_Starting > 0 || m_Jobs.empty()) return;
      job = std::move(m_Jobs.front());
      m_Jobs.pop_front();
    }
    RunJob(job);
  }
}

void WorkerPool::Run() {
  t_Pool = this;
  engine::RunAsBackgroundThread();
  std::unique_lock lock(m_Mutex);
  --m_Fresh;
  if (m_Threads.size() + m_Starting < std::min(m_Reserve, m_MaxThreads)) {
    lock.unlock();
    StartThread();  // the next of the reserve
    lock.lock();
  }
  for (;;) {
    if (m_Stopping) return;
    if (m_Jobs.empty()) {
      ++m_Idle;
      lock.unlock();
      while (::sem_wait(&m_Wake) != 0 && errno == EINTR) {
      }
      lock.lock();
      continue;
    }
    std::function<void()> job = std::move(m_Jobs.front());
    m_Jobs.pop_front();
    const bool grow =
        !m_Jobs.empty() && m_Idle == 0 && m_Threads.size() + m_Starting < m_MaxThreads;
    lock.unlock();
    if (grow) StartThread();
    RunJob(job);
    job = nullptr;  // what it held goes before the lock is taken again
    lock.lock();
  }
}

struct WorkerThreads::State {
  std::function<void()> body;
  std::atomic<size_t> unclaimed{0};  // runs no thread has taken
  std::atomic<size_t> left{0};       // runs not ended (taken or not)

  bool Claim() {
    size_t n = unclaimed.load(std::memory_order_acquire);
    while (n > 0) {
      if (unclaimed.compare_exchange_weak(n, n - 1, std::memory_order_acq_rel)) return true;
    }
    return false;
  }
  void End() {
    if (left.fetch_sub(1, std::memory_order_acq_rel) == 1) left.notify_all();
  }
  void RunClaimed() {
    struct Ender {
      State& s;
      ~Ender() { s.End(); }
    } ender{*this};
    RunJob(body);
  }
};

void WorkerThreads::Start(WorkerPool& pool, size_t count, std::function<void()> body) {
  if (count == 0) return;
  m_State = std::make_shared<State>();
  m_State->body = std::move(body);
  m_State->unclaimed.store(count, std::memory_order_relaxed);
  m_State->left.store(count, std::memory_order_release);
  for (size_t i = 0; i < count; ++i) {
    pool.Post([state = m_State] {
      if (state->Claim()) state->RunClaimed();
    });
  }
}

void WorkerThreads::Finish(bool runLeft) {
  if (!m_State) return;
  State& s = *m_State;
  while (s.Claim()) {
    if (runLeft) {
      s.RunClaimed();
    } else {
      s.End();
    }
  }
  for (size_t left = s.left.load(std::memory_order_acquire); left != 0;
       left = s.left.load(std::memory_order_acquire)) {
    s.left.wait(left, std::memory_order_acquire);
  }
  m_State.reset();
}

void WorkerThreads::Join() { Finish(true); }

void WorkerThreads::Cancel() { Finish(false); }

}  // namespace tn::assets
