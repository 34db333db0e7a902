/*
 * Supplies a real clock and a hand-advanced one, and turns wall times into 100 ns ticks or text.
 * ManualClock derives its monotonic and wall readings from one atomic nanosecond count, so Advance
 * moves both together.
 */
#include "engine/clock.h"

#include <algorithm>
#include <ctime>
#include <limits>

#include <fmt/format.h>

namespace tn::engine {

namespace {
// Ticks between 0001-01-01 and 1970-01-01.
constexpr int64_t kUnixEpochTicks = 621355968000000000LL;
constexpr int64_t kTicksPerSecond = 10'000'000LL;

int64_t UnixTicks(WallTime t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count() / 100;
}
}  // namespace

SteadyClock::SteadyClock() : m_Start(std::chrono::steady_clock::now()) {}

double SteadyClock::MonotonicSeconds() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_Start).count();
}

WallTime SteadyClock::UtcNow() const { return std::chrono::system_clock::now(); }

ManualClock::ManualClock(WallTime start) : m_WallStart(start) {
  // The wall clock is the start plus the nanoseconds: both must stay representable.
  const int64_t startNs =
      std::chrono::duration_cast<std::chrono::nanoseconds>(start.time_since_epoch()).count();
  // A start at or before 1970 cannot push the sum past the int64 maximum, so the full range is
  // allowed.
  m_MaxNanos = startNs > 0 ? std::numeric_limits<int64_t>::max() - startNs
                           : std::numeric_limits<int64_t>::max();
}

WallTime ManualClock::DefaultStart() {
  return WallTime{} + std::chrono::seconds(1767225600);  // 2026-01-01T00:00:00Z
}

double ManualClock::MonotonicSeconds() const {
  return static_cast<double>(m_Nanos.load(std::memory_order_acquire)) / 1e9;
}

WallTime ManualClock::UtcNow() const {
  return m_WallStart + std::chrono::duration_cast<WallTime::duration>(
                           std::chrono::nanoseconds(m_Nanos.load(std::memory_order_acquire)));
}

void ManualClock::Advance(double seconds) {
  // The negated test also refuses NaN, which a plain "seconds <= 0" would let through.
  if (!(seconds > 0)) return;
  // In range before the conversion: a double beyond int64 has no defined conversion.
  const auto step = static_cast<int64_t>(std::min(seconds, MaxAdvanceSeconds) * 1e9);
  int64_t now = m_Nanos.load(std::memory_order_acquire);
  int64_t next = 0;
  do {
    // Comparing by subtraction avoids overflow, and time stops at the limit: with a limit of 100,
    // now 95 and step 10, 95 > 90 gives 100. A failed exchange reloads now, so concurrent advances
    // add up.
    next = now > m_MaxNanos - step ? m_MaxNanos : now + step;
  } while (!m_Nanos.compare_exchange_weak(now, next, std::memory_order_acq_rel));
}

int64_t LocalTicks(WallTime t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm local{};
  localtime_r(&secs, &local);
  // The offset is the one in force at t, not today's. It is in seconds east of UTC, so 3600 adds
  // 36,000,000,000 ticks.
  return UnixTicks(t) + kUnixEpochTicks + static_cast<int64_t>(local.tm_gmtoff) * kTicksPerSecond;
}

std::string FormatUtcRoundTrip(WallTime t) {
  const int64_t ticks = UnixTicks(t);
  int64_t secs = ticks / kTicksPerSecond;
  int64_t frac = ticks % kTicksPerSecond;
  // Before 1970 the remainder can be negative: -1 tick gives second 0 and fraction -1, which
  // becomes second -1 and 9999999, printed as 1969-12-31T23:59:59.9999999Z.
  if (frac < 0) {
    frac += kTicksPerSecond;
    --secs;
  }
  const std::time_t tt = static_cast<std::time_t>(secs);
  std::tm utc{};
  gmtime_r(&tt, &utc);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:07}Z", utc.tm_year + 1900,
                     utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, frac);
}

}  // namespace tn::engine
