/*
 * Grants or refuses report slots. TryAcquire runs its checks first and writes state only on a
 * grant, so a refused call leaves both cooldown times and the count as they were. IsWithinCooldown
 * supplies the time rule for the global and the per-fingerprint check. Reset brings back the state
 * of a new limiter but keeps the limits.
 */
#include "diagnostics/tn_crashlytics_fingerprint_limiter.h"

#include <stdexcept>

namespace TovaCommon {

TNCrashlyticsFingerprintLimiter::TNCrashlyticsFingerprintLimiter(Duration fingerprintCooldown,
                                                                 Duration globalCooldown,
                                                                 int maxReportsPerSession)
    : m_FingerprintCooldown(fingerprintCooldown),
      m_GlobalCooldown(globalCooldown),
      m_MaxReportsPerSession(maxReportsPerSession) {
  if (fingerprintCooldown < Duration::zero()) {
    throw std::out_of_range("fingerprintCooldown must not be negative");
  }
  if (globalCooldown < Duration::zero())
    throw std::out_of_range("globalCooldown must not be negative");
  if (maxReportsPerSession < 1) throw std::out_of_range("maxReportsPerSession must be at least 1");
}

bool TNCrashlyticsFingerprintLimiter::IsWithinCooldown(
    std::optional<tn::engine::WallTime> previousUtc, tn::engine::WallTime nowUtc,
    Duration cooldown) {
  if (!previousUtc) return false;
  const auto elapsed = nowUtc - *previousUtc;
  if (elapsed < Duration::zero()) return true;
  // Strictly less: with a 10 minute cooldown a call exactly 10 minutes later passes, and a zero
  // cooldown blocks only when the clock went back.
  return elapsed < cooldown;
}

bool TNCrashlyticsFingerprintLimiter::TryAcquire(std::string_view fingerprint,
                                                 tn::engine::WallTime nowUtc) {
  if (fingerprint.empty() || m_ReportCount >= m_MaxReportsPerSession) return false;
  if (IsWithinCooldown(m_LastGlobalReportTimeUtc, nowUtc, m_GlobalCooldown)) return false;
  const std::string key(fingerprint);
  const auto it = m_LastReportTimeByFingerprint.find(key);
  if (it != m_LastReportTimeByFingerprint.end() &&
      IsWithinCooldown(it->second, nowUtc, m_FingerprintCooldown)) {
    return false;
  }
  // Replaces the time of an earlier grant, so the map holds one entry per granted fingerprint and
  // at most m_MaxReportsPerSession entries until Reset.
  m_LastReportTimeByFingerprint[key] = nowUtc;
  m_LastGlobalReportTimeUtc = nowUtc;
  ++m_ReportCount;
  return true;
}

void TNCrashlyticsFingerprintLimiter::Reset() {
  m_LastReportTimeByFingerprint.clear();
  m_ReportCount = 0;
  m_LastGlobalReportTimeUtc.reset();
}

}  // namespace TovaCommon
