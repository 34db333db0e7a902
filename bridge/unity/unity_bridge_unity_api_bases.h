#pragma once
// The fifteen inbound domain bases: one abstract UnityBridgeApiBase per domain, with one
// pure virtual handler per inbound method. Content code derives from a base, overrides
// the handlers by name and hands the object to a BridgeRouter:
//
//   class AuthHandler final : public Unity::UnityBridgeAuthUnityApiBase {
//     void signInResult(UnityBridgeAuthThirdPartyResultParams) override {}
//     void bindResult(UnityBridgeAuthThirdPartyResultParams) override {}
//     void turnstileTokenReceived(UnityBridgeAuthTurnstileTokenParams) override {}
//     void loginClosed(UnityBridgeAuthLoginClosedParams p) override { ShowHome(p.LoggedIn); }
//   };
//   class DebugHandler final : public Unity::UnityBridgeDebugUnityApiBase {
//     Task<UnityBridgeDebugUnityConsoleVisibleResult> getUnityConsoleVisible(
//         UnityBridgeEmpty) override { co_return {.Visible = m_Visible}; }
//     ...
//   };
//   UnityBridge::AttachHost(std::make_shared<BridgeRouter>(
//       std::vector<std::shared_ptr<UnityBridgeApiBase>>{auth, debug, ...}));
//
// The domains, their methods in list order, the records and which handlers return a
// result are declared once in unity_bridge_unity_api_bases.def. Each base's
// SupportedMethods lists its wire names (from the registry's descriptors) in that order;
// Handle behaves as unity_method_dispatch.h describes. A handler without result must
// finish its work, or start it, before returning. A handler with result returns a task
// whose record becomes the response's result; it receives its params by value, so a
// coroutine handler may keep using them after it suspends.
//
// The bases hold no state besides their names; several Handle calls may be pending at
// once. Thread safety: main thread only, as all inbound dispatch.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

#include "bridge/records/unity_bridge_records.h"
#include "bridge/unity/unity_method_dispatch.h"
#include "bridge/unity_bridge_api_base.h"
#include "engine/task.h"

namespace Tovana::UnityBridge::Unity {

#define TN_UNITY_DOMAIN(Domain)                                                                  \
  class UnityBridge##Domain##UnityApiBase : public UnityBridgeApiBase {                          \
   public:                                                                                       \
    static constexpr std::string_view ClassName = "UnityBridge" #Domain "UnityApiBase";          \
    UnityBridge##Domain##UnityApiBase();                                                         \
    const std::vector<std::string>& SupportedMethods() const override {                          \
      return m_SupportedMethods;                                                                 \
    }                                                                                            \
    tn::engine::Task<boost::json::value> Handle(std::string_view method,                         \
                                                const boost::json::value* parameters) override { \
      return HandleUnityMethod(*this, ClassName, Methods(), method, parameters);                 \
    }                                                                                            \
    /* The handlers, in list order. */
#define TN_UNITY_METHOD(Domain, handler, Descriptor, Params) \
  virtual void handler(Params params) = 0;
#define TN_UNITY_METHOD_RESULT(Domain, handler, Descriptor, Params, Result) \
  virtual tn::engine::Task<Result> handler(Params params) = 0;
#define TN_UNITY_DOMAIN_END(Domain)                   \
                                                      \
 private:                                             \
  static std::span<const UnityMethodEntry> Methods(); \
  const std::vector<std::string> m_SupportedMethods;  \
  }                                                   \
  ;
#include "bridge/unity/unity_bridge_unity_api_bases.def"

}  // namespace Tovana::UnityBridge::Unity
