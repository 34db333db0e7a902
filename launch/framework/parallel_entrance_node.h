#pragma once
// ParallelEntranceNode: starts all its children at once and is done when every child is
// done. Each poll of isDone() polls every child and ends a child at the first poll that
// sees it done; End ends the children not yet ended. Failures are not part of the poll:
// hasFailed() and failureReason() report the first failed child in list order, so an
// owning sequence stops on them. The node owns its children.
//
//   ParallelEntranceNode loads("Loads", MakeNodeList(std::make_unique<A>(),
//   std::make_unique<B>()));
//
// Thread safety: main thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "launch/framework/work_entrance_node.h"

namespace TovaCommon {

class ParallelEntranceNode : public WorkEntranceNode {
 public:
  // Null children are refused with std::invalid_argument.
  explicit ParallelEntranceNode(std::string name, EntranceNodeList nodes = {});

  std::string_view className() const override { return "ParallelEntranceNode"; }
  bool hasFailed() const override;
  std::string failureReason() const override;
  bool isDone() override;

  void Append(std::unique_ptr<WorkEntranceNode> node);

  bool isRunning() const { return m_IsRunning; }
  size_t childCount() const { return m_NodeList.size(); }
  WorkEntranceNode& child(size_t index) const { return *m_NodeList.at(index); }

 protected:
  void OnStart() override;
  void OnEnd() override;

  EntranceNodeList m_NodeList;
  std::vector<int32_t> m_NodeStateList;  // per child: 0 not yet ended, 1 seen done and ended
  bool m_IsRunning = false;
};

}  // namespace TovaCommon
