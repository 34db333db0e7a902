#pragma once
// LiveModule: what a tn_module handle stands for while the module lives. The C ABI hands
// out numbers, not this object's address (host/abi_call.h), so a stale handle can never
// reach freed memory; AbiCall admits a call and gives it the live module.

#include <cstddef>
#include <memory>
#include <thread>

#include "engine/clock.h"
#include "engine/data_folder_lock.h"
#include "engine/engine.h"

namespace tn::host {

struct LiveModule {
  // First, so it is released last: held until the engine has saved its last file.
  std::unique_ptr<engine::DataFolderLock> dataLock;
  std::thread::id mainThread;                        // the thread that created it
  std::shared_ptr<engine::ManualClock> manualClock;  // null with the steady clock
  std::unique_ptr<engine::Engine> engine;
  // Main thread only: the call that runs module code and may call the host back (frame,
  // quit, destroy), or null. Its callbacks may not start another such call.
  const char* runningCall = nullptr;
};

}  // namespace tn::host
