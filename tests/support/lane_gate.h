#pragma once
// LaneGate: holds a durable-write lane in a write of its own until Open(), so a test can
// queue writes behind it and look at them before any runs.
//
//   LaneGate gate;
//   gate.Hold(lane);       // returns once the lane runs the holding write
//   ... post writes, look at lane.pending() ...
//   gate.Open();
//
// Thread safety: Hold and Open on the test's thread.

#include <future>

#include "engine/durable_write_lane.h"

namespace tn::test {

class LaneGate {
 public:
  void Hold(engine::DurableWriteLane& lane) {
    lane.Post([this] {
      m_Entered.set_value();
      m_Open.get_future().wait();
    });
    m_Entered.get_future().wait();
  }
  void Open() { m_Open.set_value(); }

 private:
  std::promise<void> m_Entered;
  std::promise<void> m_Open;
};

}  // namespace tn::test
