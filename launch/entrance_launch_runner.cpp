#include "launch/entrance_launch_runner.h"

#include <string>
#include <utility>

#include "engine/engine.h"
#include "engine/log.h"
#include "engine/process_wide.h"
#include "launch/entrance_launch.h"

namespace TovaCommon {

namespace {

struct RunnerState {
  EntranceLaunchRunner* runner = nullptr;
};

// Main thread only, hence unguarded.
EntranceLaunchRunner*& CurrentRunner() {
  static tn::engine::ProcessWide<RunnerState> state(tn::engine::ResetRank::Launch);
  return state.Unguarded().runner;
}

}  // namespace

EntranceLaunchRunner::~EntranceLaunchRunner() {
  if (CurrentRunner() == this) CurrentRunner() = nullptr;
}

EntranceLaunchRunner& EntranceLaunchRunner::Get() {
  if (EntranceLaunchRunner* runner = Existing()) return *runner;
  tn::engine::Engine& engine = tn::engine::Engine::Instance();
  tn::engine::GameObject& object = engine.CreateObject(std::string(ObjectName));
  engine.DontDestroyOnLoad(object);
  EntranceLaunchRunner& runner = object.AddComponent<EntranceLaunchRunner>();
  CurrentRunner() = &runner;
  return runner;
}

EntranceLaunchRunner* EntranceLaunchRunner::Existing() { return CurrentRunner(); }

void EntranceLaunchRunner::Keep(tn::engine::Task<void> task) {
  if (!task.valid()) return;
  if (task.IsDone()) {
    if (task.IsFaulted()) tn::engine::Debug::LogException(task.Error());
    return;
  }
  m_Tasks.push_back(std::move(task));
}

tn::engine::RoutineHandle EntranceLaunchRunner::StartLaunchRoutine(
    const std::function<tn::engine::Task<void>()>& body) {
  tn::engine::RoutineHandle routine = StartRoutine(body);
  if (routine.running()) m_Routines.push_back(routine);
  return routine;
}

void EntranceLaunchRunner::StopLaunchRoutine(tn::engine::RoutineHandle& routine) {
  StopRoutine(routine);
}

void EntranceLaunchRunner::Continue(std::unique_ptr<SequenceEntranceNode> root) {
  // One launch per driver, and a driver is destroyed once.
  if (m_Continued) Retire(std::move(m_Continued));
  m_Continued = std::move(root);
}

void EntranceLaunchRunner::Retire(std::unique_ptr<SequenceEntranceNode> root) {
  if (root) m_Retired.push_back(std::move(root));
}

size_t EntranceLaunchRunner::runningWork() const {
  size_t running = m_Tasks.size();
  for (const tn::engine::RoutineHandle& r : m_Routines) running += r.running() ? 1 : 0;
  return running;
}

void EntranceLaunchRunner::Prune() {
  if (m_Tasks.empty() && m_Routines.empty() && m_Retired.empty()) return;  // after the launch
  std::erase_if(m_Tasks, [](tn::engine::Task<void>& task) {
    if (!task.IsDone()) return false;
    if (task.IsFaulted()) tn::engine::Debug::LogException(task.Error());
    return true;
  });
  std::erase_if(m_Routines, [](const tn::engine::RoutineHandle& r) { return !r.running(); });
  // Destroyed outside any node's own call, once nothing of the launch can run into it.
  if (m_Tasks.empty() && m_Routines.empty() && !m_Retired.empty()) m_Retired.clear();
}

void EntranceLaunchRunner::Update() {
  if (m_Continued && EntranceLaunch::EndLaunchIfDone(*m_Continued)) Retire(std::move(m_Continued));
  Prune();
}

void EntranceLaunchRunner::OnDestroy() {
  if (CurrentRunner() == this) CurrentRunner() = nullptr;
  // Only at module end (nothing else destroys the runner): the engine abandons the
  // suspended frames next, so the trees go now, while the engine still runs.
  m_Continued.reset();
  m_Retired.clear();
  m_Tasks.clear();
  m_Routines.clear();
}

}  // namespace TovaCommon
