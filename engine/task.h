#pragma once
// Task<T>: the platform's awaitable task, a coroutine that starts at once.
//
// A Task runs synchronously up to its first wait, then continues from the engine's frame
// loop. Awaiting a Task returns its value or rethrows its failure. A Task whose failure is
// never observed (it was handed to FireAndForget, or dropped) reaches the
// unobserved-task-failure event of UnhandledFailures.
//
//   Task<int> Answer() {
//     co_await NextFrame();    // resumes in the next frame's update phase
//     co_await EndOfFrame();   // resumes in the last phase of that same frame
//     co_return 42;
//   }
//   Task<void> Caller() { int v = co_await Answer(); ... }
//   FireAndForget(Caller());
//
// Frames are reference counted (the Task handle and the running coroutine each hold
// one), so dropping a Task never cancels it. Stopping a routine or destroying the engine
// abandons suspended frames: they are destroyed without running further.
// Thread safety: main thread only.

#include <cassert>
#include <coroutine>
#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/failure.h"

namespace tn::engine {

template <typename T = void>
class Task;

// The context of a routine: work parked while it runs belongs to it and is abandoned once
// it is stopped.
class RoutineContext {
 public:
  bool stopped() const { return m_Stopped; }
  void Stop() { m_Stopped = true; }
  // Keeps something alive as long as the routine's work exists (its body's closure).
  void Keep(std::shared_ptr<const void> keep) { m_Keep = std::move(keep); }

 private:
  bool m_Stopped = false;
  std::shared_ptr<const void> m_Keep;
};

namespace detail {

// The routine whose work runs on this thread now (null outside routines).
const std::shared_ptr<RoutineContext>& CurrentRoutineContext() noexcept;

class PromiseBase {
 public:
  // A task belongs to the routine that was running when it was created: its waits are
  // abandoned once that routine stops, whoever resumes it.
  PromiseBase() : m_Context(CurrentRoutineContext()) {}
  PromiseBase(const PromiseBase&) = delete;
  PromiseBase& operator=(const PromiseBase&) = delete;

  void AddRef() noexcept { ++m_Refs; }
  // Drops one reference; the frame is destroyed at zero (an unobserved failure is raised
  // first).
  void Release() noexcept;
  // The running coroutine gives up its reference (at completion or when abandoned).
  void EndRunning() noexcept;

  bool done() const noexcept { return m_Done; }
  bool faulted() const noexcept { return static_cast<bool>(m_Error); }
  const std::exception_ptr& error() const noexcept { return m_Error; }
  void MarkObserved() noexcept { m_Observed = true; }
  void RethrowIfFailed() {
    m_Observed = true;
    if (m_Error) std::rethrow_exception(m_Error);
  }

  void SetContinuation(std::coroutine_handle<> continuation, PromiseBase* awaiter) noexcept {
    m_Continuation = continuation;
    m_Awaiter = awaiter;
  }
  PromiseBase* awaiter() const noexcept { return m_Awaiter; }
  const std::shared_ptr<RoutineContext>& context() const noexcept { return m_Context; }
  bool abandoned() const noexcept { return m_Context && m_Context->stopped(); }

  void unhandled_exception() noexcept { m_Error = std::current_exception(); }
  std::suspend_never initial_suspend() noexcept { return {}; }

  struct FinalAwaiter {
    bool await_ready() noexcept { return false; }
    template <typename P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> h) noexcept {
      PromiseBase& p = h.promise();
      p.m_Done = true;
      std::coroutine_handle<> next = p.m_Continuation;
      PromiseBase* awaiter = p.m_Awaiter;
      p.m_Continuation = nullptr;
      p.m_Awaiter = nullptr;
      p.EndRunning();  // may destroy the frame; p is not touched after this
      if (!next) return std::noop_coroutine();
      // The awaiting task belongs to a routine stopped meanwhile: it never runs again.
      if (awaiter != nullptr && awaiter->abandoned()) return AbandonAwaiter(awaiter);
      return next;
    }
    void await_resume() noexcept {}
  };
  FinalAwaiter final_suspend() noexcept { return {}; }
  static std::coroutine_handle<> AbandonAwaiter(PromiseBase* awaiter) noexcept;

 protected:
  virtual ~PromiseBase() = default;
  virtual void DestroyFrame() noexcept = 0;

 private:
  std::coroutine_handle<> m_Continuation;
  PromiseBase* m_Awaiter = nullptr;
  std::exception_ptr m_Error;
  std::shared_ptr<RoutineContext> m_Context;
  int m_Refs = 2;  // the Task handle and the running coroutine
  bool m_Running = true;
  bool m_Done = false;
  bool m_Observed = false;
};

template <typename T>
class Promise final : public PromiseBase {
 public:
  Task<T> get_return_object() noexcept;
  template <typename U>
  void return_value(U&& value) {
    m_Value.emplace(std::forward<U>(value));
  }
  T TakeValue() {
    RethrowIfFailed();
    return std::move(*m_Value);
  }
  const T& PeekValue() {
    RethrowIfFailed();
    return *m_Value;
  }

 protected:
  void DestroyFrame() noexcept override {
    std::coroutine_handle<Promise>::from_promise(*this).destroy();
  }

 private:
  std::optional<T> m_Value;
};

template <>
class Promise<void> final : public PromiseBase {
 public:
  Task<void> get_return_object() noexcept;
  void return_void() noexcept {}
  void TakeValue() { RethrowIfFailed(); }
  void PeekValue() { RethrowIfFailed(); }

 protected:
  void DestroyFrame() noexcept override {
    std::coroutine_handle<Promise>::from_promise(*this).destroy();
  }
};

template <typename P>
PromiseBase* AsTaskPromise(std::coroutine_handle<P> h) noexcept {
  if constexpr (std::is_base_of_v<PromiseBase, P>) {
    return &h.promise();
  } else {
    return nullptr;
  }
}

// The phases of the frame loop a suspended coroutine waits for.
enum class ResumePhase { NextFrameUpdate, EndOfFrame };

// The current scheduler's queues, here so that a wait parks without a call. Two words a
// wait: resuming ten thousand of them a frame stays within the cache.
struct ParkedWait {
  std::coroutine_handle<> handle;
  PromiseBase* leaf;  // the waiting task (null for coroutines that are not tasks)
};
struct WaitQueues {
  std::vector<ParkedWait> nextFrame;
  std::vector<ParkedWait> endOfFrame;
};
inline WaitQueues* g_CurrentWaitQueues = nullptr;
[[noreturn]] void ThrowNoFrameLoop();

inline void ParkFast(ResumePhase phase, std::coroutine_handle<> handle, PromiseBase* leaf) {
  WaitQueues* queues = g_CurrentWaitQueues;
  if (queues == nullptr) ThrowNoFrameLoop();
  (phase == ResumePhase::NextFrameUpdate ? queues->nextFrame : queues->endOfFrame)
      .push_back(ParkedWait{handle, leaf});
}

}  // namespace detail

template <typename T>
class [[nodiscard]] Task {
 public:
  using promise_type = detail::Promise<T>;

  Task() noexcept = default;
  explicit Task(promise_type* promise) noexcept : m_Promise(promise) {}
  Task(Task&& other) noexcept : m_Promise(std::exchange(other.m_Promise, nullptr)) {}
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      Reset();
      m_Promise = std::exchange(other.m_Promise, nullptr);
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() { Reset(); }

  bool valid() const noexcept { return m_Promise != nullptr; }
  bool IsDone() const noexcept { return m_Promise && m_Promise->done(); }
  bool IsFaulted() const noexcept { return m_Promise && m_Promise->faulted(); }
  // The failure of a faulted task (marks it observed).
  std::exception_ptr Error() const noexcept {
    if (!m_Promise) return nullptr;
    m_Promise->MarkObserved();
    return m_Promise->error();
  }
  // The result of a completed task; rethrows its failure. Only valid when IsDone().
  decltype(auto) Result() {
    assert(IsDone() && "Task::Result() of a task that has not finished");
    return m_Promise->PeekValue();
  }

  bool await_ready() const noexcept { return m_Promise->done(); }
  template <typename P>
  void await_suspend(std::coroutine_handle<P> awaiting) noexcept {
    m_Promise->SetContinuation(awaiting, detail::AsTaskPromise(awaiting));
  }
  T await_resume() { return m_Promise->TakeValue(); }

  // Gives up this handle's reference without waiting (see FireAndForget).
  void Detach() noexcept { Reset(); }

 private:
  void Reset() noexcept {
    if (m_Promise) std::exchange(m_Promise, nullptr)->Release();
  }
  promise_type* m_Promise = nullptr;
};

namespace detail {
template <typename T>
Task<T> Promise<T>::get_return_object() noexcept {
  return Task<T>(this);
}
inline Task<void> Promise<void>::get_return_object() noexcept { return Task<void>(this); }
}  // namespace detail

// Starts nothing new: lets a started task run on; its failure reaches the
// unobserved-task-failure event.
template <typename T>
void FireAndForget(Task<T>&& task) noexcept {
  Task<T> owned(std::move(task));
  owned.Detach();
}

// Resumes in the update phase of the next frame, wherever it is awaited: a wait begun in
// a frame's Start, Update, update hooks or resume pass waits for the frame after.
struct NextFrame {
  bool await_ready() const noexcept { return false; }
  template <typename P>
  void await_suspend(std::coroutine_handle<P> h) const {
    detail::ParkFast(detail::ResumePhase::NextFrameUpdate, h, detail::AsTaskPromise(h));
  }
  void await_resume() const noexcept {}
};

// Resumes in the last phase of the current frame (of the next frame when already in it).
struct EndOfFrame {
  bool await_ready() const noexcept { return false; }
  template <typename P>
  void await_suspend(std::coroutine_handle<P> h) const {
    detail::ParkFast(detail::ResumePhase::EndOfFrame, h, detail::AsTaskPromise(h));
  }
  void await_resume() const noexcept {}
};

// A task that has already completed with a value (or without one).
template <typename T>
Task<std::decay_t<T>> FromResult(T&& value) {
  co_return std::forward<T>(value);
}
inline Task<void> CompletedTask() { co_return; }

}  // namespace tn::engine
