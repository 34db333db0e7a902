#pragma once
// FrameScheduler: where suspended tasks wait for a phase of the frame loop.
//
// The engine owns one and makes it current; NextFrame and EndOfFrame park on the current
// scheduler. Work parked while a routine runs carries that routine's context and is
// abandoned (destroyed without running) once the routine is stopped.
// Thread safety: main thread only.

#include <coroutine>
#include <cstddef>
#include <memory>
#include <vector>

#include "engine/task.h"

namespace tn::engine {

class FrameScheduler {
 public:
  FrameScheduler();
  ~FrameScheduler();  // abandons everything still parked
  FrameScheduler(const FrameScheduler&) = delete;
  FrameScheduler& operator=(const FrameScheduler&) = delete;

  static FrameScheduler* Current();
  void MakeCurrent();

  void Park(detail::ResumePhase phase, std::coroutine_handle<> handle, detail::PromiseBase* leaf);
  // Resumes what was parked for the phase before this call; what parks meanwhile waits for
  // the phase's next run.
  void RunPhase(detail::ResumePhase phase);
  size_t ParkedCount() const;
  // Destroys every parked chain without running it (engine shutdown).
  void AbandonAll();

  // The routine whose work runs now (null outside routines).
  static const std::shared_ptr<RoutineContext>& CurrentContext();
  class ContextScope {
   public:
    explicit ContextScope(std::shared_ptr<RoutineContext> context);
    ~ContextScope();
    ContextScope(const ContextScope&) = delete;
    ContextScope& operator=(const ContextScope&) = delete;

   private:
    std::shared_ptr<RoutineContext> m_Previous;
  };

 private:
  struct Parked {
    std::coroutine_handle<> handle;
    detail::PromiseBase* leaf;
    std::shared_ptr<RoutineContext> context;
  };
  std::vector<Parked>& Queue(detail::ResumePhase phase);

  std::vector<Parked> m_NextFrame;
  std::vector<Parked> m_EndOfFrame;
  std::vector<Parked> m_Running;
  FrameScheduler* m_PreviousCurrent = nullptr;
};

namespace detail {
// Destroys a suspended chain of task frames from its innermost frame outwards.
void AbandonChain(PromiseBase* leaf) noexcept;
}  // namespace detail

}  // namespace tn::engine
