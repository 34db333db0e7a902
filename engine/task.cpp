#include "engine/scheduler.h"

#include <stdexcept>

namespace tn::engine {

namespace detail {

void PromiseBase::Release() noexcept {
  if (--m_Refs > 0) return;
  if (m_Error && !m_Observed) UnhandledFailures::RaiseUnobservedTask(m_Error);
  DestroyFrame();
}

void PromiseBase::EndRunning() noexcept {
  if (!m_Running) return;
  m_Running = false;
  Release();
}

std::coroutine_handle<> PromiseBase::AbandonAwaiter(PromiseBase* awaiter) noexcept {
  AbandonChain(awaiter);
  return std::noop_coroutine();
}

void AbandonChain(PromiseBase* leaf) noexcept {
  // Collect first: giving up the outermost frame's reference destroys the whole chain.
  std::vector<PromiseBase*> chain;
  for (PromiseBase* p = leaf; p != nullptr; p = p->awaiter()) chain.push_back(p);
  for (PromiseBase* p : chain) p->SetContinuation(nullptr, nullptr);
  for (PromiseBase* p : chain) p->EndRunning();
}

void ThrowNoFrameLoop() { throw std::logic_error("no engine frame loop to wait on"); }

}  // namespace detail

namespace {
thread_local std::shared_ptr<RoutineContext> t_Context;
}  // namespace

namespace detail {
const std::shared_ptr<RoutineContext>& CurrentRoutineContext() noexcept { return t_Context; }
}  // namespace detail

FrameScheduler::FrameScheduler() = default;

FrameScheduler::~FrameScheduler() {
  AbandonAll();
  if (s_Current == this) {
    s_Current = m_PreviousCurrent;
    detail::g_CurrentWaitQueues = s_Current ? &s_Current->m_Queues : nullptr;
  }
}

void FrameScheduler::MakeCurrent() {
  if (s_Current == this) return;
  m_PreviousCurrent = s_Current;
  s_Current = this;
  detail::g_CurrentWaitQueues = &m_Queues;
}

void FrameScheduler::BeginFrame() {
  // A swap, so a steady stream of waits allocates nothing per frame.
  m_DueThisFrame.swap(m_Queues.nextFrame);
}

void FrameScheduler::RunPhase(detail::ResumePhase phase) {
  // Nested runs cannot happen: resuming never runs another phase.
  std::vector<Parked>& due =
      phase == detail::ResumePhase::NextFrameUpdate ? m_DueThisFrame : m_Running;
  if (phase == detail::ResumePhase::EndOfFrame) m_Running.swap(m_Queues.endOfFrame);
  for (const Parked& parked : due) {
    // A task keeps the routine it was created in, whoever resumes it.
    const RoutineContext* context = parked.leaf ? parked.leaf->context().get() : nullptr;
    if (context == nullptr) {
      parked.handle.resume();
    } else if (context->stopped()) {
      detail::AbandonChain(parked.leaf);
    } else {
      ContextScope scope(parked.leaf->context());  // copied: resuming may free the frame
      parked.handle.resume();
    }
  }
  due.clear();
}

size_t FrameScheduler::ParkedCount() const {
  return m_DueThisFrame.size() + m_Queues.nextFrame.size() + m_Queues.endOfFrame.size();
}

void FrameScheduler::AbandonAll() {
  // Destroying frames runs destructors only, which cannot park again; loop anyway in case
  // a destructor started a new task that waits.
  for (int round = 0; round < 8 && ParkedCount() > 0; ++round) {
    std::vector<Parked> all;
    all.swap(m_DueThisFrame);
    for (std::vector<Parked>* queue : {&m_Queues.nextFrame, &m_Queues.endOfFrame}) {
      all.insert(all.end(), queue->begin(), queue->end());
      queue->clear();
    }
    for (Parked& parked : all) {
      if (parked.leaf != nullptr) detail::AbandonChain(parked.leaf);
    }
  }
}

const std::shared_ptr<RoutineContext>& FrameScheduler::CurrentContext() { return t_Context; }

FrameScheduler::ContextScope::ContextScope(std::shared_ptr<RoutineContext> context)
    : m_Previous(std::exchange(t_Context, std::move(context))) {}

FrameScheduler::ContextScope::~ContextScope() { t_Context = std::move(m_Previous); }

}  // namespace tn::engine
