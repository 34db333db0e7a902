#pragma once
// IUnityBridgeHost: the object that executes inbound methods (the start-up host, later a
// BridgeRouter). IUnityBridgeTransport: the outbound channel of envelopes to the native
// host; DefaultUnityBridgeTransport hands each envelope to the host's Java class.
//
//   class MyHost : public IUnityBridgeHost {
//     Task<boost::json::value> HandleUnityBridgeMethod(std::string_view method,
//                                                      const boost::json::value* params) override;
//   };
//   UnityBridge::AttachHost(std::make_shared<MyHost>());

#include <string_view>

#include <boost/json/value.hpp>

#include "engine/task.h"

namespace Tovana::UnityBridge {

class IUnityBridgeHost {
 public:
  virtual ~IUnityBridgeHost() = default;
  // Executes one inbound request or notification. parameters is the envelope's "params"
  // member, null when the envelope has none. method and parameters stay valid until the
  // returned task completes. The task's value is the result (JSON null for "nothing");
  // a failure is a UnityBridgeException (its code travels to the host) or any other
  // failure (sent as "internal_error"). Throwing synchronously counts the same.
  virtual tn::engine::Task<boost::json::value> HandleUnityBridgeMethod(
      std::string_view method, const boost::json::value* parameters) = 0;
};

class IUnityBridgeTransport {
 public:
  virtual ~IUnityBridgeTransport() = default;
  // True when the envelope was handed to the host.
  virtual bool Send(std::string_view envelopeJson) = 0;
};

// Calls the static method "onUnityMessage" of the host's class
// "com.tovana.app.unity.bridge.UnityBridge" with the envelope, through a new class
// handle per envelope. A missing class or a failed call is logged and gives false.
class DefaultUnityBridgeTransport final : public IUnityBridgeTransport {
 public:
  bool Send(std::string_view envelopeJson) override;
};

}  // namespace Tovana::UnityBridge
