/*
 * Maps success flags, a play mode and two version strings to launch decisions, keeping no state
 * between calls.
 */
#include "launch/policy/launch_fallback_policy.h"

#include "engine/text.h"

namespace TovaCommon {

namespace {
constexpr int32_t kHostPlayMode = 2;
}

LaunchInitializationDecision LaunchFallbackPolicy::ResolveInitialization(bool succeeded) {
  return succeeded ? LaunchInitializationDecision::Continue : LaunchInitializationDecision::Stop;
}

LaunchManifestFailureAction LaunchFallbackPolicy::ResolveManifestResult(int32_t playMode,
                                                                        bool succeeded) {
  // Success is settled first, so the play mode matters only after a failure.
  if (succeeded) return LaunchManifestFailureAction::None;
  return playMode == kHostPlayMode ? LaunchManifestFailureAction::SwitchToOffline
                                   : LaunchManifestFailureAction::Stop;
}

std::string LaunchFallbackPolicy::ResolveManifestFallbackVersion(std::string_view failedVersion,
                                                                 std::string_view builtinVersion) {
  const std::string_view builtin = tn::text::Trim(builtinVersion);
  if (builtin.empty()) return {};
  if (tn::text::Trim(failedVersion) == builtin) return {};
  // Failed "5" with built-in " 4 " returns "4", copied because builtin is only a view into the
  // argument.
  return std::string(builtin);
}

}  // namespace TovaCommon
