/*
 * Runs launch steps side by side for an owner that starts, polls and ends the group; a state entry
 * per child, shared by the poll and the group's end, keeps either from ending a child twice.
 */
#include "launch/framework/parallel_entrance_node.h"

#include <utility>

namespace TovaCommon {

ParallelEntranceNode::ParallelEntranceNode(std::string name, EntranceNodeList nodes)
    : WorkEntranceNode(std::move(name)) {
  for (auto& node : nodes) Append(std::move(node));
}

void ParallelEntranceNode::Append(std::unique_ptr<WorkEntranceNode> node) {
  detail::RequireChild(node.get(), "ParallelEntranceNode");
  m_NodeList.push_back(std::move(node));
  // Index i must mean the same child in both lists.
  m_NodeStateList.push_back(0);
}

void ParallelEntranceNode::OnStart() {
  m_IsRunning = true;
  for (auto& node : m_NodeList) node->Start();
}

void ParallelEntranceNode::OnEnd() {
  if (m_IsRunning) {
    for (size_t i = 0; i < m_NodeList.size(); ++i) {
      // Reached with state 0 when the group stops early, such as after a sibling's failure.
      if (m_NodeStateList[i] == 0) m_NodeList[i]->End();
    }
  }
  m_IsRunning = false;
}

bool ParallelEntranceNode::hasFailed() const {
  if (!m_IsRunning) return false;
  for (const auto& node : m_NodeList) {
    if (node->hasFailed()) return true;
  }
  return false;
}

std::string ParallelEntranceNode::failureReason() const {
  for (const auto& node : m_NodeList) {
    if (node->hasFailed()) return detail::ChildFailureReason(*node);
  }
  return {};
}

bool ParallelEntranceNode::isDone() {
  if (!m_IsRunning) return false;
  bool allDone = true;
  // Every child is polled on every call, no early exit.
  for (size_t i = 0; i < m_NodeList.size(); ++i) {
    const bool done = m_NodeList[i]->isDone();
    if (done && m_NodeStateList[i] == 0) {
      m_NodeStateList[i] = 1;
      m_NodeList[i]->End();
    }
    // An ended child is still polled and must keep answering true: with children finishing at
    // polls 1 and 3, the group is done at poll 3.
    allDone = allDone && done;
  }
  return allDone;
}

}  // namespace TovaCommon
