#pragma once
// TNUnityErrorLogLimiter: lets an error line through at most once per window, and at most
// maxReportsPerWindow distinct lines per window. Lines are known by fingerprint.
//
//   TNUnityErrorLogLimiter limiter(std::chrono::seconds(1), 20);
//   if (limiter.TryAcquire(fingerprint, clock.UtcNow())) { ...write the breadcrumb... }
//
// Thread safety: every method may be called from any thread (it locks itself).

#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>

#include "engine/clock.h"

namespace TovaCommon {

class TNUnityErrorLogLimiter {
 public:
  using Duration = std::chrono::system_clock::duration;

  struct AcceptedError {
    std::string Fingerprint;
    tn::engine::WallTime ReportTimeUtc;
  };

  // Throws std::out_of_range naming "window" (not above zero) or "maxReportsPerWindow"
  // (below 1).
  TNUnityErrorLogLimiter(Duration window, int maxReportsPerWindow);

  bool TryAcquire(std::string_view fingerprint, tn::engine::WallTime nowUtc);
  void Reset();

 private:
  // Caller holds m_SyncRoot. A clock that went back forgets everything.
  void RemoveExpiredEntries(tn::engine::WallTime nowUtc);

  std::deque<AcceptedError> m_RecentErrors;  // oldest first
  std::mutex m_SyncRoot;
  Duration m_Window;
  int m_MaxReportsPerWindow;
};

}  // namespace TovaCommon
