#pragma once
// NewGameHomeOfflineBundlePrefetch: the launch starts it (static "Start") once the
// hot-update assemblies are loaded, on devices with memory to spare. Starting twice is
// harmless.

namespace TovaCommon {

class NewGameHomeOfflineBundlePrefetch {
 public:
  static void Start();
  static bool Started();
};

}  // namespace TovaCommon
