#pragma once
// UnityBridgeNativeApi: the stateless facade through which module and hot-update code
// call the host for configuration, offline content, offline sync and home-screen widgets.
// Every operation is one line over the typed send or request of UnityBridge, with the
// descriptor of its method.
//
//   UnityBridgeConfigAppVersionResult v =
//       co_await UnityBridgeNativeApi::Config::getAppVersion(UnityBridgeEmpty{});
//   UnityBridgeNativeApi::Offline::downloadBook(params);             // fire and forget
//   co_await UnityBridgeNativeApi::Widget::acquireGuide(params, 5000); // own time-out, ms
//
// Requests fail exactly as UnityBridge::Request fails (UnityBridgeException with
// "too_many_pending", "transport_error", "timeout", "invalid_response" or the host's
// code); notifications never report whether the envelope reached the host.

#include <cstdint>
#include <type_traits>

#include "bridge/records/record_json.h"
#include "bridge/records/unity_bridge_records.h"
#include "bridge/registry/unity_bridge_methods.h"
#include "bridge/unity_bridge.h"
#include "engine/task.h"

namespace Tovana::UnityBridge::Native {

class UnityBridgeNativeApi {
  template <const auto& Method>
  using ParamsOf = typename std::remove_cvref_t<decltype(Method)>::Params;
  template <const auto& Method>
  using ResultOf = typename std::remove_cvref_t<decltype(Method)>::Result;

 public:
#define TN_NATIVE_GROUP_BEGIN(Group) struct Group {
#define TN_NATIVE_GROUP_END(Group) \
  }                                \
  ;
#define TN_NATIVE_REQUEST(Operation, Descriptor)                                    \
  static tn::engine::Task<ResultOf<UnityBridgeMethods::Descriptor>> Operation(      \
      const ParamsOf<UnityBridgeMethods::Descriptor>& params) {                     \
    return UnityBridge::Request(UnityBridgeMethods::Descriptor, params);            \
  }                                                                                 \
  static tn::engine::Task<ResultOf<UnityBridgeMethods::Descriptor>> Operation(      \
      const ParamsOf<UnityBridgeMethods::Descriptor>& params, int32_t timeoutMs) {  \
    return UnityBridge::Request(UnityBridgeMethods::Descriptor, params, timeoutMs); \
  }
#define TN_NATIVE_NOTIFY(Operation, Descriptor)                                   \
  static void Operation(const ParamsOf<UnityBridgeMethods::Descriptor>& params) { \
    UnityBridge::Send(UnityBridgeMethods::Descriptor, params);                    \
  }
#include "bridge/native_api/unity_bridge_native_api.def"
};

}  // namespace Tovana::UnityBridge::Native
