#pragma once
// EntranceLaunchRunner: the launch's persistent helper object ("EntranceLaunchRunner",
// kept across scene changes). It outlives the loading screen, which Hide destroys, and
// keeps the launch tree alive while node work still runs:
// - node tasks handed over with Keep run on; their failures are logged;
// - routines started here run until they end or are stopped;
// - a launch still running when its driver is destroyed (Hide before the start scene is
//   done) is handed over with Continue: polled here once per frame and ended as the driver
//   would have (its stop line included), then retired;
// - a launch tree handed over with Retire (finished and ended) is destroyed at the first
//   frame when no kept task and no routine of the runner runs any more, or with the
//   runner at module end.
//
//   EntranceLaunchRunner::Get().Keep(ReportCompletion());
//   RoutineHandle r = EntranceLaunchRunner::Get().StartLaunchRoutine([this]() -> Task<void> {...});
//
// Launch code reaches it through EntranceLaunch::RunNodeTask and StartLaunchRoutine.
// Thread safety: main thread only.

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/object.h"
#include "engine/task.h"
#include "launch/framework/sequence_entrance_node.h"

namespace TovaCommon {

class EntranceLaunchRunner : public tn::engine::Component {
 public:
  static constexpr std::string_view ObjectName = "EntranceLaunchRunner";

  ~EntranceLaunchRunner() override;

  // The current engine's runner, created (and kept across scene changes) on first use.
  static EntranceLaunchRunner& Get();
  // The runner, or null when none lives (it is never created by this call).
  static EntranceLaunchRunner* Existing();

  void Keep(tn::engine::Task<void> task);
  tn::engine::RoutineHandle StartLaunchRoutine(const std::function<tn::engine::Task<void>()>& body);
  void StopLaunchRoutine(tn::engine::RoutineHandle& routine);
  void Continue(std::unique_ptr<SequenceEntranceNode> root);
  void Retire(std::unique_ptr<SequenceEntranceNode> root);
  // The launch handed over by Continue and not yet ended.
  const SequenceEntranceNode* continuedLaunch() const { return m_Continued.get(); }

  // Kept tasks and routines still running.
  size_t runningWork() const;
  size_t retiredTrees() const { return m_Retired.size(); }

 protected:
  void Update() override;
  void OnDestroy() override;

 private:
  void Prune();

  std::vector<tn::engine::Task<void>> m_Tasks;
  std::vector<tn::engine::RoutineHandle> m_Routines;
  std::unique_ptr<SequenceEntranceNode> m_Continued;
  std::vector<std::unique_ptr<SequenceEntranceNode>> m_Retired;
};

}  // namespace TovaCommon
