#pragma once
// TNUnityLogLevel: the level of a host log record and its wire name.
//
//   TNUnityLogLevelWireName(TNUnityLogLevel::Warn)   // "warn"
//   TNUnityLogLevelMemberName(TNUnityLogLevel::Warn) // "Warn"

#include <cstdint>
#include <string_view>

namespace Tovana::UnityBridge {

enum class TNUnityLogLevel : int32_t { Verbose = 0, Debug = 1, Info = 2, Warn = 3, Error = 4 };

inline constexpr bool IsDefinedLevel(TNUnityLogLevel level) noexcept {
  const auto v = static_cast<int32_t>(level);
  return v >= 0 && v <= 4;
}

// The name the host log expects; empty for an undefined value.
inline constexpr std::string_view TNUnityLogLevelWireName(TNUnityLogLevel level) noexcept {
  constexpr std::string_view names[] = {"verbose", "debug", "info", "warn", "error"};
  return IsDefinedLevel(level) ? names[static_cast<int32_t>(level)] : std::string_view{};
}

// The member's own name, as diagnostics print it; empty for an undefined value.
inline constexpr std::string_view TNUnityLogLevelMemberName(TNUnityLogLevel level) noexcept {
  constexpr std::string_view names[] = {"Verbose", "Debug", "Info", "Warn", "Error"};
  return IsDefinedLevel(level) ? names[static_cast<int32_t>(level)] : std::string_view{};
}

}  // namespace Tovana::UnityBridge
