#include "bridge/bridge_router.h"

#include "bridge/unity_bridge_exception.h"

namespace Tovana::UnityBridge {

namespace {
// The co_return is never reached, but it makes this a coroutine, so the throw goes to the task's
// promise instead of straight out of the call.
tn::engine::Task<boost::json::value> Failed(UnityBridgeException error) {
  throw error;
  co_return boost::json::value();
}
}  // namespace

BridgeRouter::BridgeRouter(std::vector<std::shared_ptr<UnityBridgeApiBase>> bridges)
    : m_Bridges(std::move(bridges)) {
  for (const auto& bridge : m_Bridges) {
    if (!bridge) continue;
    for (const std::string& name : bridge->SupportedMethods()) {
      if (!_methodToBridge.emplace(name, bridge.get()).second) {
        throw UnityBridgeException(ErrorCode::DuplicateMethod,
                                   "Bridge method '" + name + "' registered more than once");
      }
    }
  }
}

tn::engine::Task<boost::json::value> BridgeRouter::HandleUnityBridgeMethod(
    std::string_view method, const boost::json::value* parameters) {
  const auto it = _methodToBridge.find(method);
  if (it == _methodToBridge.end()) {
    return Failed(UnityBridgeException(
        ErrorCode::MethodNotFound, "No Unity bridge registered for '" + EchoedName(method) + "'"));
  }
  return it->second->Handle(method, parameters);
}

}  // namespace Tovana::UnityBridge
