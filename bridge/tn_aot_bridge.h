#pragma once
// TNAOTBridge: the process-wide string store through which host-pushed values and launch
// results reach later code, and the asset-package play mode shared with that code.
//
//   TNAOTBridge::SetData("AOT_APP_CHANNEL", "store");
//   std::string channel = TNAOTBridge::GetData("AOT_APP_CHANNEL");  // "" when never set
//
// Values are never removed while the process lives. Thread safety: main thread only.

#include <cstdint>
#include <string>
#include <string_view>

class TNAOTBridge {
 public:
  // The play mode as the asset-package library numbers its modes.
  static int32_t PlayMode();
  static void SetPlayMode(int32_t mode);

  // The stored value; the empty text for an empty key or one never set.
  static std::string GetData(std::string_view key);
  // Replaces the key's value; an empty key is ignored.
  static void SetData(std::string_view key, std::string_view value);
};
