#pragma once
// DiagnosticsBridgeObserver: the bridge's notices, handled by diagnostics. Failures become
// TNUnityLog's structured console lines; completed requests and set-preference messages
// feed TNS3ReportParamEnricher's lesson context. host/module_startup.cpp installs it.
//
//   Tovana::UnityBridge::SetBridgeObserver(&DiagnosticsBridgeObserver::Instance());
//
// Stateless; never throws.

#include "bridge/bridge_observer.h"

namespace TovaCommon {

class DiagnosticsBridgeObserver final : public Tovana::UnityBridge::BridgeObserver {
 public:
  static DiagnosticsBridgeObserver& Instance() noexcept;
  // Installs Instance() as the bridge's observer (a start-up hook).
  static void Install() noexcept;

  void OnFailure(bool error, std::string_view message, std::string_view eventName,
                 Attributes attributes) noexcept override;
  void OnRequestCompleted(std::string_view method,
                          const boost::json::value& params) noexcept override;
  void OnSetPrefMessage(std::string_view eventName, std::string_view content) noexcept override;
};

}  // namespace TovaCommon
