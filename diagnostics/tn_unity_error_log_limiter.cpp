/*
 * Remembers the accepted lines in a deque ordered by acceptance time. TryAcquire drops expired
 * ones from the front, then looks for the fingerprint and checks the count, all under one lock.
 */
#include "diagnostics/tn_unity_error_log_limiter.h"

#include <stdexcept>

namespace TovaCommon {

TNUnityErrorLogLimiter::TNUnityErrorLogLimiter(Duration window, int maxReportsPerWindow)
    : m_Window(window), m_MaxReportsPerWindow(maxReportsPerWindow) {
  if (window <= Duration::zero()) throw std::out_of_range("window must be greater than zero");
  if (maxReportsPerWindow < 1) throw std::out_of_range("maxReportsPerWindow must be at least 1");
}

bool TNUnityErrorLogLimiter::TryAcquire(std::string_view fingerprint, tn::engine::WallTime nowUtc) {
  if (fingerprint.empty()) return false;
  std::lock_guard lock(m_SyncRoot);
  RemoveExpiredEntries(nowUtc);
  for (const AcceptedError& e : m_RecentErrors) {
    // A refused repeat does not renew its entry: with a one-second window, a line accepted at 0.0
    // s and refused at 0.9 s passes at 1.0 s.
    if (e.Fingerprint == fingerprint) return false;
  }
  if (m_RecentErrors.size() >= static_cast<size_t>(m_MaxReportsPerWindow)) return false;
  m_RecentErrors.push_back(AcceptedError{std::string(fingerprint), nowUtc});
  return true;
}

void TNUnityErrorLogLimiter::RemoveExpiredEntries(tn::engine::WallTime nowUtc) {
  while (!m_RecentErrors.empty()) {
    const auto age = nowUtc - m_RecentErrors.front().ReportTimeUtc;
    // A negative age would otherwise pass as recent and block its line until the clock caught up.
    if (age < Duration::zero()) {
      m_RecentErrors.clear();
      return;
    }
    if (age < m_Window) return;
    m_RecentErrors.pop_front();
  }
}

void TNUnityErrorLogLimiter::Reset() {
  std::lock_guard lock(m_SyncRoot);
  m_RecentErrors.clear();
}

}  // namespace TovaCommon
