#include "launch/framework/work_entrance_node.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>

#include "engine/clock.h"
#include "engine/engine.h"
#include "engine/json_writer.h"
#include "engine/log.h"
#include "engine/number_text.h"
#include "engine/text.h"
#include "engine/trace.h"

namespace TovaCommon {

namespace {

constexpr int64_t kTicksPerMillisecond = 10000;

float FrameTime(const tn::engine::Engine& engine) { return static_cast<float>(engine.time()); }

}  // namespace

WorkEntranceNode::WorkEntranceNode(std::string name)
    : WorkEntranceNode(std::move(name), "WorkEntranceNode") {}

WorkEntranceNode::WorkEntranceNode(std::string name, std::string tag)
    : m_NodeName(std::move(name)), m_Tag(std::move(tag)) {}

WorkEntranceNode::~WorkEntranceNode() {
  // A node never ended (its driver was destroyed by Hide while it finished) still shows on
  // the timeline, up to the moment its tree went.
  if (!m_TraceOpen) return;
  if (tn::engine::TraceRecorder* trace = tn::engine::TraceRecorder::Active()) {
    std::string args = R"({"ended":false)";
    if (hasFailed()) {
      args += R"(,"error":)";
      tn::json::AppendString(args, m_FailureReason);
    }
    args += '}';
    trace->Complete("launch", m_NodeName, m_TraceStart, trace->Now(), args,
                    tn::engine::TraceRecorder::LaunchTrack);
  }
}

bool WorkEntranceNode::hasFailed() const { return !m_FailureReason.empty(); }

std::string WorkEntranceNode::failureReason() const { return m_FailureReason; }

bool WorkEntranceNode::isDone() { return false; }

void WorkEntranceNode::Start() {
  const tn::engine::Engine& engine = tn::engine::Engine::Instance();
  m_StartTime = tn::engine::LocalTicks(engine.clock().UtcNow());
  if (const tn::engine::TraceRecorder* trace = tn::engine::TraceRecorder::Active()) {
    m_TraceStart = trace->Now();
    m_TraceOpen = true;
  }
  tn::engine::Debug::Log(fmt::format("[{}::Start]{} time:{}", m_Tag, m_NodeName,
                                     tn::text::FloatText(FrameTime(engine))));
  OnStart();
}

void WorkEntranceNode::End() {
  OnEnd();
  const tn::engine::Engine& engine = tn::engine::Engine::Instance();
  const int64_t cost =
      (tn::engine::LocalTicks(engine.clock().UtcNow()) - m_StartTime) / kTicksPerMillisecond;
  tn::engine::Debug::Log(fmt::format("[{}::OnEnd]{} time:{} cost:{}", m_Tag, m_NodeName,
                                     tn::text::FloatText(FrameTime(engine)), cost));
  // One complete event per node on the launch timeline (nodes started before the
  // recorder opened start at its first instant).
  // Nodes have a track of their own: they span frames, which the main track's frame events
  // do not enclose.
  if (tn::engine::TraceRecorder* trace = tn::engine::TraceRecorder::Active();
      trace && m_TraceOpen) {
    trace->Complete("launch", m_NodeName, m_TraceStart, trace->Now(),
                    hasFailed() ? tn::engine::TraceErrorArgs(m_FailureReason) : std::string(),
                    tn::engine::TraceRecorder::LaunchTrack);
  }
  m_TraceOpen = false;
}

void WorkEntranceNode::MarkFailed(std::string_view reason) {
  m_FailureReason =
      tn::text::IsNullOrWhiteSpace(reason) ? std::string("unknown") : std::string(reason);
}

namespace detail {

std::string ChildFailureReason(const WorkEntranceNode& child) {
  std::string reason(child.className());
  reason += ": ";
  reason += child.failureReason();
  return reason;
}

void RequireChild(const WorkEntranceNode* node, std::string_view owner) {
  if (node == nullptr) {
    throw std::invalid_argument(fmt::format("{}: a child node must not be null", owner));
  }
}

}  // namespace detail

}  // namespace TovaCommon
