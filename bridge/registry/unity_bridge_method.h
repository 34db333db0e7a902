#pragma once
// A typed bridge method descriptor: the wire name plus the record types of its "params"
// (P) and of its result (R). Descriptors are shared constants of UnityBridgeMethods;
// senders pass them by reference and read only Name, so no text is built per call.
//
//   UnityBridge::Request(UnityBridgeMethods::CONFIG_GET_APP_VERSION, UnityBridgeEmpty{});
//
// Platform and Deprecated are carried for the hot-update content and the people who
// maintain the protocol; nothing in the module reads them. An empty view means "none".

#include <string_view>

namespace Tovana::UnityBridge {

// What every descriptor has, whatever its record types: lets AllSupportedMethods list
// them together.
struct UnityBridgeMethodInfo {
  std::string_view Name;
  std::string_view Platform;    // "android", "ios", or empty for all platforms
  std::string_view Deprecated;  // retirement note, or empty for current methods
  std::string_view ParamsTypeName;
  std::string_view ResultTypeName;
};

template <typename P, typename R>
struct UnityBridgeMethod : UnityBridgeMethodInfo {
  using Params = P;
  using Result = R;

  constexpr UnityBridgeMethod(std::string_view name, std::string_view platform,
                              std::string_view deprecated, std::string_view paramsTypeName = {},
                              std::string_view resultTypeName = {})
      : UnityBridgeMethodInfo{name, platform, deprecated, paramsTypeName, resultTypeName} {}

  // Descriptors are identities: copying one would defeat "the same object on every
  // access".
  UnityBridgeMethod(const UnityBridgeMethod&) = delete;
  UnityBridgeMethod& operator=(const UnityBridgeMethod&) = delete;
};

}  // namespace Tovana::UnityBridge
