#pragma once
// TNCrashlyticsFingerprintLimiter: rate limits for non-fatal reports - a cooldown per
// fingerprint, a global cooldown between any two reports, and a cap per process run.
//
//   TNCrashlyticsFingerprintLimiter limiter(std::chrono::minutes(10), std::chrono::seconds(1), 20);
//   if (limiter.TryAcquire(fingerprint, clock.UtcNow())) RecordNonFatal(...);
//
// Thread safety: none of its own; the crash bridge uses it under its lock.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "engine/clock.h"

namespace TovaCommon {

class TNCrashlyticsFingerprintLimiter {
 public:
  using Duration = std::chrono::system_clock::duration;

  // Throws std::out_of_range naming "fingerprintCooldown", "globalCooldown" (negative) or
  // "maxReportsPerSession" (below 1).
  TNCrashlyticsFingerprintLimiter(Duration fingerprintCooldown, Duration globalCooldown,
                                  int maxReportsPerSession);

  bool TryAcquire(std::string_view fingerprint, tn::engine::WallTime nowUtc);
  void Reset();
  int reportCount() const { return m_ReportCount; }

  // previous none means "never": not within any cooldown. A clock that went back counts
  // as within it.
  static bool IsWithinCooldown(std::optional<tn::engine::WallTime> previousUtc,
                               tn::engine::WallTime nowUtc, Duration cooldown);

 private:
  std::unordered_map<std::string, tn::engine::WallTime> m_LastReportTimeByFingerprint;
  Duration m_FingerprintCooldown;
  Duration m_GlobalCooldown;
  int m_MaxReportsPerSession;
  std::optional<tn::engine::WallTime> m_LastGlobalReportTimeUtc;
  int m_ReportCount = 0;
};

}  // namespace TovaCommon
