#include "launch/framework/sequence_entrance_node.h"

#include <utility>

namespace TovaCommon {

SequenceEntranceNode::SequenceEntranceNode(std::string name, EntranceNodeList nodes)
    : WorkEntranceNode(std::move(name)) {
  for (auto& node : nodes) Append(std::move(node));
}

SequenceEntranceNode::SequenceEntranceNode(std::string name, std::string tag,
                                           EntranceNodeList nodes)
    : WorkEntranceNode(std::move(name), std::move(tag)) {
  for (auto& node : nodes) Append(std::move(node));
}

void SequenceEntranceNode::Append(std::unique_ptr<WorkEntranceNode> node) {
  detail::RequireChild(node.get(), "SequenceEntranceNode");
  m_NodeList.push_back(std::move(node));
}

bool SequenceEntranceNode::IsVaildIndex(int32_t index) const {
  return index >= 0 && static_cast<size_t>(index) < m_NodeList.size();
}

void SequenceEntranceNode::MoveToNextNode() {
  if (IsVaildIndex(m_CurIndex)) m_NodeList[static_cast<size_t>(m_CurIndex)]->End();
  ++m_CurIndex;
  if (IsVaildIndex(m_CurIndex)) m_NodeList[static_cast<size_t>(m_CurIndex)]->Start();
}

void SequenceEntranceNode::OnStart() {
  m_CurIndex = -1;
  MoveToNextNode();
}

void SequenceEntranceNode::OnEnd() {
  // After a normal finish the index is past the end; after a failure the failed child
  // is still current and is ended here.
  if (IsVaildIndex(m_CurIndex)) m_NodeList[static_cast<size_t>(m_CurIndex)]->End();
}

bool SequenceEntranceNode::FailWith(const WorkEntranceNode& child) {
  // The index stays on the failed child, which the sequence's End ends.
  MarkFailed(detail::ChildFailureReason(child));
  return true;
}

bool SequenceEntranceNode::isDone() {
  if (m_CurIndex == -1) return false;
  if (!IsVaildIndex(m_CurIndex)) return true;
  WorkEntranceNode& current = *m_NodeList[static_cast<size_t>(m_CurIndex)];
  // Failure wins over completion: a child that is both counts as failed. It is asked
  // again after the completion poll, because that poll is where a composite child
  // learns of its own children's failures (a parallel node holding a failed sequence
  // reports done); advancing past it would report the failure as success.
  if (current.hasFailed()) return FailWith(current);
  const bool childDone = current.isDone();
  if (current.hasFailed()) return FailWith(current);
  if (childDone) MoveToNextNode();
  return !IsVaildIndex(m_CurIndex);
}

}  // namespace TovaCommon
