#pragma once
// TNAOTMemoryBridge: the memory query offered to the hot-update content. No platform
// answer is wired yet, so it reports that no value is available.

#include <cstdint>

class TNAOTMemoryBridge {
 public:
  // Available memory in bytes, or -1 when unknown (always, for now).
  static int64_t GetAvailableMemoryBytes() { return -1; }
};
