/*
 * Passes every notice straight to a static diagnostics call on the notifying thread, so one shared
 * observer object is enough and nothing needs locking here.
 */
#include "diagnostics/diagnostics_bridge_observer.h"

#include "diagnostics/tn_s3_report_param_enricher.h"
#include "diagnostics/tn_unity_log.h"

namespace TovaCommon {

using Tovana::UnityBridge::TNUnityLog;

DiagnosticsBridgeObserver& DiagnosticsBridgeObserver::Instance() noexcept {
  // Stateless, so a plain static serves every engine.
  static DiagnosticsBridgeObserver observer;
  return observer;
}

void DiagnosticsBridgeObserver::Install() noexcept {
  // The bridge gets a bare pointer to a function-local static, so nobody owns or frees it, and
  // installing again hands over the same object.
  Tovana::UnityBridge::SetBridgeObserver(&Instance());
}

void DiagnosticsBridgeObserver::OnFailure(bool error, std::string_view message,
                                          std::string_view eventName,
                                          Attributes attributes) noexcept {
  if (error) {
    TNUnityLog::Error(message, eventName, attributes);
  } else {
    TNUnityLog::Warning(message, eventName, attributes);
  }
}

void DiagnosticsBridgeObserver::OnRequestCompleted(std::string_view method,
                                                   const boost::json::value& params) noexcept {
  // The override is noexcept, so a failure leaving it would end the process through
  // std::terminate; it has to be caught here.
  try {
    TNS3ReportParamEnricher::ObserveCompletedRequest(method, params);
  } catch (...) {
    // Diagnostics never fail their callers: the lesson context stays as it was.
  }
}

void DiagnosticsBridgeObserver::OnSetPrefMessage(std::string_view eventName,
                                                 std::string_view content) noexcept {
  try {
    TNS3ReportParamEnricher::CachePrefFromSetPrefMessage(eventName, content);
  } catch (...) {
  }
}

}  // namespace TovaCommon
