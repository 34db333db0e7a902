#pragma once
// The names the module and the native host agree on, besides the method names (those are
// the registry's: UnityBridgeMethods::SYSTEM_UNITY_LIFECYCLE.Name). Every file that sends,
// compares or logs one of these takes it from here, so a peer's name changes in one place.
//
//   UnityBridge::TrySendRaw(UnityBridgeMethods::SYSTEM_UNITY_LIFECYCLE.Name,
//                           json::object{{"phase", LifecyclePhase::LogoCompleted}});
//   if (e.Code() == ErrorCode::MethodNotFound) ...
//   TNUnityLog::Error("Failed to load start scene", LogEvent::StartupFailed, {...});

#include <string_view>

namespace Tovana::UnityBridge {

// The receiver object the host delivers to, and the methods it exposes.
namespace Receiver {
inline constexpr std::string_view ObjectName = "TNAOTManager";
inline constexpr std::string_view OnNativeMessage = "OnNativeMessage";
inline constexpr std::string_view OnNativeReceiveAppVersion = "OnNative_ReceiveAppVersion";
inline constexpr std::string_view FromNativeReceivedTestVersionConfirm =
    "FromNative_ReceivedTestVersionConfirm";
inline constexpr std::string_view FromNativeReceivedAppChannel = "FromNative_ReceivedAppChannel";
inline constexpr std::string_view FromNativeOnFasterCreatorDomainReceived =
    "FromNative_OnFasterCreatorDomainReceived";
inline constexpr std::string_view FromNativeOnFasterStaticDomainReceived =
    "FromNative_OnFasterStaticDomainReceived";
}  // namespace Receiver

// The host's Android classes and the static methods the module calls on them.
namespace HostClassName {
inline constexpr std::string_view Bridge = "com.tovana.app.unity.bridge.UnityBridge";
inline constexpr std::string_view RealtimeLog =
    "com.tovana.app.unity.bridge.UnityRealtimeLogBridge";
inline constexpr std::string_view Crashlytics = "com.tovana.app.utils.UnityCrashlyticsBridge";
}  // namespace HostClassName

// Null-terminated: the host-class calls take C strings.
namespace HostMethod {
inline constexpr const char* OnUnityMessage = "onUnityMessage";  // Bridge
inline constexpr const char* IsActive = "isActive";              // RealtimeLog
inline constexpr const char* LogConsole = "logConsole";          // RealtimeLog
inline constexpr const char* LogNetwork = "logNetwork";          // RealtimeLog
inline constexpr const char* Log = "log";                        // Crashlytics
inline constexpr const char* RecordNonFatal = "recordNonFatal";  // Crashlytics
inline constexpr const char* SetUserId = "setUserId";            // Crashlytics
}  // namespace HostMethod

// Events of the older native channel, still sent by the launch code; the adapter maps
// them onto bridge methods.
namespace LegacyEvent {
inline constexpr std::string_view SetLocalPrefsInfoInNative = "SetLocalPrefsInfoInNative";
inline constexpr std::string_view OnUnityLogoCompleted = "OnUnityLogoCompleted";
inline constexpr std::string_view OnUnityLogoProgress = "OnUnityLogoProgress";
}  // namespace LegacyEvent

// The "phase" of a "system.unityLifecycle" notification.
namespace LifecyclePhase {
inline constexpr std::string_view LogoProgress = "logoProgress";
inline constexpr std::string_view LogoCompleted = "logoCompleted";
// After the driver's stop line: the launch failed, and the module's check for a newer
// version (when one runs) has ended.
inline constexpr std::string_view LaunchFailed = "launchFailed";
inline constexpr std::string_view UpdateCheckEnded = "updateCheckEnded";
}  // namespace LifecyclePhase

// UnityBridgeException codes, as the "code" of an error response carries them.
namespace ErrorCode {
inline constexpr std::string_view Timeout = "timeout";
inline constexpr std::string_view TooManyPending = "too_many_pending";
inline constexpr std::string_view TransportError = "transport_error";
inline constexpr std::string_view InvalidResponse = "invalid_response";
inline constexpr std::string_view Cancelled = "cancelled";
inline constexpr std::string_view HostUnavailable = "host_unavailable";
inline constexpr std::string_view InternalError = "internal_error";
inline constexpr std::string_view MethodNotFound = "method_not_found";
inline constexpr std::string_view DuplicateMethod = "duplicate_method";
inline constexpr std::string_view InvalidParams = "invalid_params";
}  // namespace ErrorCode

// Event names of the structured failure lines the host log receives.
namespace LogEvent {
inline constexpr std::string_view InboundFailed = "unity_bridge_inbound_failed";
inline constexpr std::string_view MappingFailed = "unity_bridge_mapping_failed";
inline constexpr std::string_view TransportFailed = "unity_bridge_transport_failed";
inline constexpr std::string_view ResponseFailed = "unity_bridge_response_failed";
inline constexpr std::string_view StartupFailed = "unity_startup_failed";
}  // namespace LogEvent

}  // namespace Tovana::UnityBridge
