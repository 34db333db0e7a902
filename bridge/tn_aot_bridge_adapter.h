#pragma once
// TNAOTBridgeAdapter: turns the three legacy events of the launch code into bridge
// notifications. TNAOTNativeBridge::AOTSendMessageToHomeActivity is the launch code's
// one way to send such an event; events without a mapping are only logged.
//
//   TNAOTNativeBridge::AOTSendMessageToHomeActivity("OnUnityLogoProgress", R"({"progress":0.5})");
//   // -> "system.unityLifecycle" {"phase":"logoProgress","progress":0.5}
//
// Thread safety: main thread only.

#include <optional>
#include <string_view>

#include <boost/json/object.hpp>

namespace TovaCommon {

class TNAOTBridgeAdapter {
 public:
  static constexpr bool EnableDebugLog = true;

  // True for "SetLocalPrefsInfoInNative", "OnUnityLogoCompleted", "OnUnityLogoProgress".
  static bool HandlesLegacyEvent(std::string_view eventName);
  // Sends the mapped notification; false for an unmapped event, a refused send, or
  // content that cannot be mapped (then mappingRejected is set).
  static bool TrySendLegacyMapped(std::string_view eventName, std::string_view content,
                                  bool& mappingRejected);
  static bool TrySendSetPref(std::string_view content, bool& mappingRejected);
  static bool TrySendLogoProgress(std::string_view content);
  // Empty content gives an empty object; text that is not a JSON object gives none. The
  // object lives in storage (the default heap unless given).
  static std::optional<boost::json::object> ParseObject(
      std::string_view content, boost::json::storage_ptr storage = boost::json::storage_ptr());
  static void LogMapped(std::string_view legacyEvent, std::string_view method, bool success);
  static void Log(std::string_view message);
};

class TNAOTNativeBridge {
 public:
  // Sends one legacy event to the host; logs what it could not send.
  static void AOTSendMessageToHomeActivity(std::string_view eventName, std::string_view content);
};

}  // namespace TovaCommon
