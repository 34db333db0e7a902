#pragma once
// LaunchFallbackPolicy: what the asset initialization does after a failure, as pure
// decisions. A failed package initialization stops the launch; a failed manifest update
// switches to offline play in host play mode and stops in every other mode; before that
// switch the version built into the app is tried once, unless it is blank or is the very
// version that just failed.
//
//   if (LaunchFallbackPolicy::ResolveManifestResult(mode, ok) ==
//       LaunchManifestFailureAction::SwitchToOffline) { ... }
//   std::string retry = LaunchFallbackPolicy::ResolveManifestFallbackVersion("5", " 5 ");  // ""
//
// Thread safety: pure functions.

#include <cstdint>
#include <string>
#include <string_view>

namespace TovaCommon {

enum class LaunchInitializationDecision : int32_t { Continue = 0, Stop = 1 };

enum class LaunchManifestFailureAction : int32_t { None = 0, SwitchToOffline = 1, Stop = 2 };

class LaunchFallbackPolicy {
 public:
  static LaunchInitializationDecision ResolveInitialization(bool succeeded);
  // playMode as the asset-package library numbers it (2 = host play mode).
  static LaunchManifestFailureAction ResolveManifestResult(int32_t playMode, bool succeeded);
  // The built-in version, trimmed, to retry with; empty when it is blank or equals the
  // failed version once both are trimmed.
  static std::string ResolveManifestFallbackVersion(std::string_view failedVersion,
                                                    std::string_view builtinVersion);
};

}  // namespace TovaCommon
