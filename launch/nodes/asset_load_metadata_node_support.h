#pragma once
// Helpers the metadata node's parts share: the class-name prefix of its log lines, failure
// texts, and a stopwatch on the engine's monotonic clock (so manual-clock tests drive
// every budget).

#include <cmath>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "engine/engine.h"
#include "engine/failure.h"
#include "engine/task.h"

namespace TovaCommon::metadata_node {

// "AssetLoadMetadataNode: " + text.
inline std::string Prefixed(std::string_view text) {
  std::string line("AssetLoadMetadataNode: ");
  line += text;
  return line;
}

inline std::string FailureMessage(const std::exception_ptr& failure) {
  return tn::engine::FailureMessage(failure);
}

// Type, message and stack, as a failure prints in full.
inline std::string FailureFullText(const std::exception_ptr& failure) {
  return tn::engine::FailureFullText(tn::engine::DescribeFailure(failure));
}

// Resumes at the end of a frame later than `frame`: a step that ran in this frame's update
// phase is not followed by another in the same frame.
inline tn::engine::Task<void> YieldToTheEndOfALaterFrame(std::int64_t frame) {
  do {
    co_await tn::engine::EndOfFrame();
  } while (tn::engine::Engine::Instance().frameCount() == frame);
}

inline double MonotonicNow() { return tn::engine::Engine::Instance().realtimeSinceStartup(); }

// Whole milliseconds, truncated; the nudge keeps 0.4 s from reading as 399 ms.
inline std::int64_t WholeMilliseconds(double seconds) {
  return static_cast<std::int64_t>(std::floor(seconds * 1000.0 + 1e-6));
}

class Stopwatch {
 public:
  Stopwatch() : m_Start(MonotonicNow()) {}
  void Restart() { m_Start = MonotonicNow(); }
  double ElapsedMilliseconds() const { return (MonotonicNow() - m_Start) * 1000.0; }
  std::int64_t ElapsedWholeMilliseconds() const {
    return WholeMilliseconds(MonotonicNow() - m_Start);
  }

 private:
  double m_Start;
};

}  // namespace TovaCommon::metadata_node
