#pragma once
// BridgeObserver: what the bridge tells whoever watches it, so that the bridge needs no
// logging or reporting of its own and does not reach up into diagnostics.
//
// diagnostics/ implements it (structured console lines, the report parameter context)
// and host/module_startup.cpp installs that implementation before anything runs. With
// none installed, the bridge's notices go nowhere.
//
//   SetBridgeObserver(&TovaCommon::DiagnosticsBridgeObserver::Instance());
//   ReportBridgeWarning("Native bridge notification failed", "unity_bridge_inbound_failed",
//                       {"method", method});
//
// The installed observer is wiring, not state: static resets leave it in place. Install
// it from the main thread before the bridge is used; the notices come from the main
// thread. The observer's members must not throw.

#include <initializer_list>
#include <span>
#include <string_view>

#include <boost/json/value.hpp>

namespace Tovana::UnityBridge {

class BridgeObserver {
 public:
  using Attributes = std::span<const std::string_view>;

  virtual ~BridgeObserver() = default;
  // A failure the bridge has no caller to hand to (a bad inbound envelope, a failed
  // handler, an undeliverable response or legacy message): a message, an event name and
  // alternating attribute keys and values; error: an error rather than a warning.
  virtual void OnFailure(bool error, std::string_view message, std::string_view eventName,
                         Attributes attributes) noexcept = 0;
  // A raw request the host answered without error, with its own method and params.
  virtual void OnRequestCompleted(std::string_view method,
                                  const boost::json::value& params) noexcept = 0;
  // A legacy set-preference message the content sent (its event name and JSON content).
  virtual void OnSetPrefMessage(std::string_view eventName, std::string_view content) noexcept = 0;
};

// Installs observer (null: none).
void SetBridgeObserver(BridgeObserver* observer) noexcept;
BridgeObserver* CurrentBridgeObserver() noexcept;

// Tell the installed observer, if any.
void ReportBridgeWarning(std::string_view message, std::string_view eventName,
                         std::initializer_list<std::string_view> attributes = {}) noexcept;
void ReportBridgeError(std::string_view message, std::string_view eventName,
                       std::initializer_list<std::string_view> attributes = {}) noexcept;
void ReportRequestCompleted(std::string_view method, const boost::json::value& params) noexcept;
void ReportSetPrefMessage(std::string_view eventName, std::string_view content) noexcept;

}  // namespace Tovana::UnityBridge
