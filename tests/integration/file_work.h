#pragma once
// Whether the packages have file work in flight on their worker threads (verification,
// state and record writes, bundle reads). A frame run meanwhile may be one the launch
// spends waiting on the disk, and a busy machine makes many of them; the frames run
// without it are the launch's own steps and its waits on anything else, the network
// included, so a test of "the launch does not wait for the server" counts those.
//
//   if (!FileWorkInFlight()) ++framesOffFiles;
//   Frames(1);

#include "assets/asset_library.h"

namespace tn::test {

inline bool FileWorkInFlight() {
  return assets::AssetLibrary::initialized() && assets::AssetLibrary::FileWork() > 0;
}

}  // namespace tn::test
