#pragma once
// What the home page reads from the package and how it keeps the package up to date, as
// hot-update content does it through the SDK.
//
// ShowGreeting loads the package's greeting (and its news, when the version in use has
// them) and writes them to the console, so a newer package version visibly changes the
// home page.
//
// CheckForPackageUpdate runs once the home page has started, in host play mode only, and
// runs the module's check for a newer version (CheckForNewerPackageVersion, the one the
// launch also runs after a failed launch): a version that differs from the one in use and
// from the one already prepared is prepared and recorded for the next launch. Nothing
// waits on it: no server, a silent server or a failed download ends in one log line and
// records nothing.
//
//   StartRoutine([] { return CheckForPackageUpdate(); });   // dies with the component
//
// Every line starts with "[PackageUpdate] " (hosts pick them out for their summaries).
// Thread safety: main thread only.

#include "engine/task.h"

namespace TovaCommon {

inline constexpr const char* HomeGreetingLocation = "HomeGreeting";
inline constexpr const char* HomeNewsLocation = "HomeNews";

tn::engine::Task<void> ShowGreeting();
tn::engine::Task<void> CheckForPackageUpdate();

}  // namespace TovaCommon
