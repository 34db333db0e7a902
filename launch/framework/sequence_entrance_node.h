#pragma once
// SequenceEntranceNode: runs its children one after the other. Each poll of isDone()
// looks at the running child only: a failed child makes the sequence fail with
// "<child class>: <child reason>" and report done at once (the failed child is ended
// when the sequence is ended); a finished child is ended and the next one started in
// the same poll. A child that turns out failed at its completion poll (a composite child
// learns of its children's failures there) counts as failed too. The sequence owns its
// children.
//
//   SequenceEntranceNode root("EntranceLaunchNode",
//                             MakeNodeList(std::make_unique<A>(), std::make_unique<B>()));
//   root.Start();
//   // once per frame:
//   if (root.isDone()) { if (root.hasFailed()) log(root.failureReason()); root.End(); }
//
// Thread safety: main thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "launch/framework/work_entrance_node.h"

namespace TovaCommon {

class SequenceEntranceNode : public WorkEntranceNode {
 public:
  // Null children are refused with std::invalid_argument.
  explicit SequenceEntranceNode(std::string name, EntranceNodeList nodes = {});
  SequenceEntranceNode(std::string name, std::string tag, EntranceNodeList nodes);

  std::string_view className() const override { return "SequenceEntranceNode"; }
  bool isDone() override;

  void Append(std::unique_ptr<WorkEntranceNode> node);
  bool IsVaildIndex(int32_t index) const;

  int32_t curIndex() const { return m_CurIndex; }
  size_t childCount() const { return m_NodeList.size(); }
  WorkEntranceNode& child(size_t index) const { return *m_NodeList.at(index); }

 protected:
  void OnStart() override;
  void OnEnd() override;
  void MoveToNextNode();
  bool FailWith(const WorkEntranceNode& child);

  EntranceNodeList m_NodeList;
  int32_t m_CurIndex = -1;  // -1 idle, 0..count-1 running child, count finished
};

}  // namespace TovaCommon
