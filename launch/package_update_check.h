#pragma once
// CheckForNewerPackageVersion: asks the server for the newest version of a package and,
// when it differs from the version in use and from the one already prepared, has the
// package prepare it (signed manifest and every bundle verified into the cache, the
// running version untouched); only a preparation that succeeded is recorded as the next
// version (K_NextDefaultPackageVersion), which the next launch adopts on trial. The
// package's own rules apply: a rejected version or one lacking a location the launch
// loads is refused.
//
// The content runs it once its home page has started; the launch runs it after a launch
// that stopped, so a device whose launch fails keeps looking for the fix.
//
//   std::string prepared = co_await CheckForNewerPackageVersion(package);
//
// Every line starts with "[PackageUpdate] " (hosts pick them out for their summaries);
// no server, a silent one or a failed download ends in one line and records nothing.
// Thread safety: main thread only.

#include <memory>
#include <string>

#include "assets/resource_package.h"
#include "engine/task.h"

namespace TovaCommon {

inline constexpr int PackageVersionTimeoutSeconds = 20;
inline constexpr int PackagePrepareTimeoutSeconds = 60;
inline constexpr int PackagePrepareMaxParallel = 4;

// The version prepared and recorded for the next launch; empty when none was.
tn::engine::Task<std::string> CheckForNewerPackageVersion(
    std::shared_ptr<tn::assets::ResourcePackage> package);

}  // namespace TovaCommon
