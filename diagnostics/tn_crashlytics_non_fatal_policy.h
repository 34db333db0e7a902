#pragma once
// TNCrashlyticsNonFatalPolicy: the pure rules of crash reporting - which lines become
// non-fatal reports, and the fingerprints that de-duplicate them.
//
// Fingerprints hash UTF-16 code units with FNV-1a 64 (each unit folded whole), so they
// match what a host computes over the same texts; bytes that are not valid UTF-8 hash as
// U+FFFD.
//
//   if (TNCrashlyticsNonFatalPolicy::ShouldReportUnityLog(LogType::Exception, condition))
//     fp = TNCrashlyticsNonFatalPolicy::BuildFingerprint("UnityException", condition, stack);

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/log.h"

namespace TovaCommon {

class TNCrashlyticsNonFatalPolicy {
 public:
  static constexpr uint64_t Fnv1A64OffsetBasis = 14695981039346656037ULL;
  static constexpr uint64_t Fnv1A64Prime = 1099511628211ULL;
  static constexpr size_t MaxSignaturePartLength = 256;

  // Exception lines, unless they are an expected cancellation.
  static bool ShouldReportUnityLog(tn::engine::LogType type, std::string_view condition);
  static bool ShouldReportExplicitException(std::string_view exceptionText);
  // 16 lower-case hexadecimal digits of the signature tag|kind|first frame.
  static std::string BuildFingerprint(std::string_view tag, std::string_view message,
                                      std::string_view stack);
  // 16 lower-case hexadecimal digits over message, a line feed and stack.
  static std::string BuildUnityLogFingerprint(std::string_view message, std::string_view stack);
  static bool IsExpectedCancellation(std::string_view value);
  static std::string ExtractExceptionKind(std::string_view message);
  static std::string_view ExtractFirstMeaningfulLine(std::string_view value);
  static std::string NormalizeSignaturePart(std::string_view value);
  static uint64_t ComputeFnv1A64(std::string_view value);
  static uint64_t AppendFnv1A64(uint64_t hash, std::string_view value);
  static std::string Hex16(uint64_t value);
};

}  // namespace TovaCommon
