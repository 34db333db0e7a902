#pragma once
// NewGameHomeOfflineBundlePrefetch: the launch starts it (static "Start") once the
// hot-update assemblies are loaded, on devices with memory to spare. It downloads, two at
// a time in the background, every bundle of "DefaultPackage" that is neither cached nor
// built in, so the home page keeps working offline (a package that plays offline has
// nothing to fetch). Starting again while it runs or after
// it ran does nothing; a start before the package is ready is skipped and may be retried.

namespace TovaCommon {

class NewGameHomeOfflineBundlePrefetch {
 public:
  static constexpr int MaxParallelDownloads = 2;
  static void Start();
};

}  // namespace TovaCommon
