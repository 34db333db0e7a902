#pragma once
// WorkEntranceNode: one step of the launch tree. A node is started once, polled once per
// frame by its owner for hasFailed() and isDone(), and ended once; a failure is a reason
// text, never an exception. Start and End write the node's log lines (with the frame
// time, and on End the wall-clock duration in whole milliseconds).
//
//   class AssetInitNode : public WorkEntranceNode {
//    public:
//     AssetInitNode() : WorkEntranceNode("AssetInitNode") {}
//     std::string_view className() const override { return "AssetInitNode"; }
//     bool isDone() override { return m_Done; }
//    protected:
//     void OnStart() override { ... MarkFailed("no package") ... m_Done = true; }
//   };
//
// Thread safety: main thread only; Start and End need a running engine.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace TovaCommon {

class WorkEntranceNode {
 public:
  explicit WorkEntranceNode(std::string name);
  WorkEntranceNode(std::string name, std::string tag);
  virtual ~WorkEntranceNode();
  WorkEntranceNode(const WorkEntranceNode&) = delete;
  WorkEntranceNode& operator=(const WorkEntranceNode&) = delete;

  // The node's class name as written in code ("AssetInitNode"); composites put it in
  // front of a failed child's reason. Every node supplies its own.
  virtual std::string_view className() const = 0;

  virtual bool hasFailed() const;
  virtual std::string failureReason() const;
  // Composites advance on this poll, hence not const.
  virtual bool isDone();

  void Start();
  void End();
  // A null-like (empty or blank) reason becomes "unknown". Does not end the node.
  void MarkFailed(std::string_view reason);

  const std::string& nodeName() const { return m_NodeName; }
  const std::string& tag() const { return m_Tag; }
  int64_t startTime() const { return m_StartTime; }

 protected:
  virtual void OnStart() {}
  virtual void OnEnd() {}
  // Upload hooks kept for nodes that report start and end data; none does yet.
  virtual std::string GetStartUploadData() { return {}; }
  virtual std::string GetEndStartUploadData() { return {}; }

  std::string m_NodeName;
  std::string m_Tag;
  int64_t m_StartTime = 0;   // local wall time in 100 ns ticks, set by Start
  double m_TraceStart = 0;   // engine monotonic seconds at Start, while tracing
  bool m_TraceOpen = false;  // started while tracing and not yet ended
  std::string m_FailureReason;
};

using EntranceNodeList = std::vector<std::unique_ptr<WorkEntranceNode>>;

// Builds a child list from owned nodes: MakeNodeList(std::make_unique<A>(), ...).
template <typename... Nodes>
EntranceNodeList MakeNodeList(std::unique_ptr<Nodes>... nodes) {
  EntranceNodeList list;
  list.reserve(sizeof...(Nodes));
  (list.push_back(std::move(nodes)), ...);
  return list;
}

namespace detail {
// "<class name>: <reason>" of a failed child.
std::string ChildFailureReason(const WorkEntranceNode& child);
// Composites refuse null children at once rather than crash at the first poll.
void RequireChild(const WorkEntranceNode* node, std::string_view owner);
}  // namespace detail

}  // namespace TovaCommon
