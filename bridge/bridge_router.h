#pragma once
// BridgeRouter: the host that routes every inbound method to the domain handler listing
// it. Built once over the handlers; a name listed twice refuses the construction.
//
//   auto router = std::make_shared<BridgeRouter>(
//       std::vector<std::shared_ptr<UnityBridgeApiBase>>{auth, lesson, system});
//   UnityBridge::AttachHost(router);
//
// Thread safety: main thread only.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bridge/unity_bridge_api_base.h"
#include "bridge/unity_bridge_host.h"

namespace Tovana::UnityBridge {

class BridgeRouter final : public IUnityBridgeHost {
 public:
  // Throws UnityBridgeException "duplicate_method" when two handlers (or one, twice) list
  // the same wire name.
  explicit BridgeRouter(std::vector<std::shared_ptr<UnityBridgeApiBase>> bridges);

  // "method_not_found" (before any wait) for a method no handler lists; otherwise the
  // handler's Handle, its result and failures unchanged.
  tn::engine::Task<boost::json::value> HandleUnityBridgeMethod(
      std::string_view method, const boost::json::value* parameters) override;

 private:
  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept {
      return std::hash<std::string_view>{}(s);
    }
  };

  std::vector<std::shared_ptr<UnityBridgeApiBase>> m_Bridges;  // keeps the handlers alive
  std::unordered_map<std::string, UnityBridgeApiBase*, NameHash, std::equal_to<>> _methodToBridge;
};

}  // namespace Tovana::UnityBridge
