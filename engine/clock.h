#pragma once
// Clock: the one source of time for the platform layer and the module.
//
// Nothing reads the system clocks directly; the engine is created with a Clock. In
// production it is SteadyClock; tests use ManualClock, which moves the monotonic and the
// wall clock together so a 30 s time-out costs no real time.
//
//   auto clock = std::make_shared<tn::engine::ManualClock>();
//   clock->Advance(30.0);   // both clocks move 30 s
//
// Thread safety: every method may be called from any thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

namespace tn::engine {

using WallTime = std::chrono::system_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  // Seconds since the clock was created; never goes backwards.
  virtual double MonotonicSeconds() const = 0;
  // Wall-clock time (UTC).
  virtual WallTime UtcNow() const = 0;
};

class SteadyClock final : public Clock {
 public:
  SteadyClock();
  double MonotonicSeconds() const override;
  WallTime UtcNow() const override;

 private:
  std::chrono::steady_clock::time_point m_Start;
};

class ManualClock final : public Clock {
 public:
  // Starts at monotonic 0 and the given wall time (default: 2026-01-01T00:00:00Z).
  explicit ManualClock(WallTime start = DefaultStart());
  double MonotonicSeconds() const override;
  WallTime UtcNow() const override;
  // The largest step Advance takes whole: longer steps, and steps that would carry the
  // wall clock past what 64-bit nanoseconds hold (the year 2262), stop there.
  static constexpr double MaxAdvanceSeconds = 86400.0;
  // Moves both clocks forward; negative values and NaN are ignored. Never wraps.
  void Advance(double seconds);

  static WallTime DefaultStart();

 private:
  WallTime m_WallStart;
  int64_t m_MaxNanos;
  std::atomic<int64_t> m_Nanos{0};
};

// 100-nanosecond ticks of the given time in the machine's local time zone, counted from
// 0001-01-01T00:00:00 (the epoch launch logs print).
int64_t LocalTicks(WallTime t);

// ISO 8601 UTC with seven fractional digits: 2026-12-23T05:00:00.1234567Z
std::string FormatUtcRoundTrip(WallTime t);

}  // namespace tn::engine
