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

void Park(ResumePhase phase, std::coroutine_handle<> handle, PromiseBase* leaf) {
  FrameScheduler* scheduler = FrameScheduler::Current();
  if (scheduler == nullptr) throw std::logic_error("no engine frame loop to wait on");
  scheduler->Park(phase, handle, leaf);
}

}  // namespace detail

namespace {
FrameScheduler* g_Current = nullptr;
thread_local std::shared_ptr<RoutineContext> t_Context;
}  // namespace

namespace detail {
const std::shared_ptr<RoutineContext>& CurrentRoutineContext() noexcept { return t_Context; }
}  // namespace detail

FrameScheduler::FrameScheduler() = default;

FrameScheduler::~FrameScheduler() {
  AbandonAll();
  if (g_Current == this) g_Current = m_PreviousCurrent;
}

FrameScheduler* FrameScheduler::Current() { return g_Current; }

void FrameScheduler::MakeCurrent() {
  if (g_Current == this) return;
  m_PreviousCurrent = g_Current;
  g_Current = this;
}

std::vector<FrameScheduler::Parked>& FrameScheduler::Queue(detail::ResumePhase phase) {
  return phase == detail::ResumePhase::NextFrameUpdate ? m_NextFrame : m_EndOfFrame;
}

void FrameScheduler::Park(detail::ResumePhase phase, std::coroutine_handle<> handle,
                          detail::PromiseBase* leaf) {
  // A task keeps the routine it was created in, even when resumed from outside it.
  const std::shared_ptr<RoutineContext>& context =
      leaf != nullptr && leaf->context() ? leaf->context() : t_Context;
  Queue(phase).push_back(Parked{handle, leaf, context});
}

void FrameScheduler::RunPhase(detail::ResumePhase phase) {
  // m_Running is reused so a steady stream of waits allocates nothing per frame. Nested
  // runs cannot happen: resuming never runs another phase.
  m_Running.swap(Queue(phase));
  for (Parked& parked : m_Running) {
    if (parked.context && parked.context->stopped()) {
      if (parked.leaf != nullptr) detail::AbandonChain(parked.leaf);
      continue;
    }
    if (parked.context) {
      ContextScope scope(std::move(parked.context));
      parked.handle.resume();
    } else {
      parked.handle.resume();
    }
  }
  m_Running.clear();
}

size_t FrameScheduler::ParkedCount() const { return m_NextFrame.size() + m_EndOfFrame.size(); }

void FrameScheduler::AbandonAll() {
  // Destroying frames runs destructors only, which cannot park again; loop anyway in case
  // a destructor started a new task that waits.
  for (int round = 0; round < 8 && ParkedCount() > 0; ++round) {
    std::vector<Parked> all;
    all.swap(m_NextFrame);
    all.insert(all.end(), m_EndOfFrame.begin(), m_EndOfFrame.end());
    m_EndOfFrame.clear();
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
