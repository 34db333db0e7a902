#pragma once
// FrameScheduler: where suspended tasks wait for a phase of the frame loop.
//
// The engine owns one and makes it current; NextFrame and EndOfFrame park on the current
// scheduler. A waiting task that belongs to a routine (it was created while the routine
// ran) is abandoned (destroyed without running) once the routine is stopped.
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

  static FrameScheduler* Current() { return s_Current; }
  void MakeCurrent();

  // Opens a frame: the waits for the next frame parked so far are due in this frame's
  // update phase; one parked from here on, wherever in the frame, waits for the frame after.
  void BeginFrame();
  // Resumes what is due in the phase: for the update phase, what BeginFrame took; for the
  // end of the frame, what was parked before this call. What parks meanwhile waits for the
  // phase's next run.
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
  using Parked = detail::ParkedWait;
  std::vector<Parked>& Queue(detail::ResumePhase phase) {
    return phase == detail::ResumePhase::NextFrameUpdate ? m_Queues.nextFrame : m_Queues.endOfFrame;
  }
  static inline FrameScheduler* s_Current = nullptr;

  detail::WaitQueues m_Queues;
  std::vector<Parked> m_DueThisFrame;  // the next-frame waits BeginFrame took
  std::vector<Parked> m_Running;
  FrameScheduler* m_PreviousCurrent = nullptr;
};

namespace detail {
// Destroys a suspended chain of task frames from its innermost frame outwards.
void AbandonChain(PromiseBase* leaf) noexcept;
}  // namespace detail

}  // namespace tn::engine
