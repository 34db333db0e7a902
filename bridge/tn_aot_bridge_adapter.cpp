/*
 * Translates launch-code events, each a name with a text payload, into raw bridge messages. The
 * entry point at the bottom passes an event to TrySendLegacyMapped, which picks a sender by name;
 * payloads go through ParseObject, and the typed message leaves through SendRawMessage. The
 * outcome comes back as a bool plus mappingRejected, and from these the entry point chooses the
 * warning to report. The adapter itself keeps no state between calls.
 */
#include "bridge/tn_aot_bridge_adapter.h"

#include <cmath>
#include <cstddef>
#include <string>

#include <fmt/format.h>
#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parse.hpp>

#include "bridge/bridge_observer.h"
#include "bridge/json_text.h"
#include "bridge/raw_messages.h"
#include "bridge/registry/unity_bridge_methods.h"
#include "bridge/unity_bridge.h"
#include "bridge/wire_names.h"
#include "engine/json_writer.h"
#include "engine/log.h"
#include "engine/number_text.h"
#include "engine/text.h"

namespace TovaCommon {

namespace json = boost::json;
using Tovana::UnityBridge::ReportBridgeWarning;
using Tovana::UnityBridge::ReportSetPrefMessage;
using Tovana::UnityBridge::UnityBridge;

namespace {

namespace LegacyEvent = Tovana::UnityBridge::LegacyEvent;
namespace LifecyclePhase = Tovana::UnityBridge::LifecyclePhase;
namespace RawMessages = Tovana::UnityBridge::RawMessages;
namespace LogEvent = Tovana::UnityBridge::LogEvent;

// This name and the next serve only the LogMapped lines. The name actually sent comes from the
// message type through RawMessages::MethodOf, so a change of method must be made in both places.
constexpr std::string_view kSetPrefMethod =
    Tovana::UnityBridge::UnityBridgeMethods::SYSTEM_SET_PREF.Name;
constexpr std::string_view kUnityLifecycleMethod =
    Tovana::UnityBridge::UnityBridgeMethods::SYSTEM_UNITY_LIFECYCLE.Name;

// A member as text, empty when missing or null; containers as their compact JSON, the
// same reading the report enricher caches the pair with.
std::string MemberText(const json::object& obj, std::string_view key) {
  const json::value* member = obj.if_contains(key);
  if (member == nullptr) return {};
  // Containers are taken out before ReadJsonText, which throws on an object or an array. A member
  // {"a": 1} gives the text {"a":1}.
  if (member->is_object() || member->is_array()) return tn::json::Serialize(*member);
  return Tovana::UnityBridge::ReadJsonText(*member).value_or(std::string());
}

// A message of the raw table, its params written straight into the envelope.
template <typename T>
bool SendRawMessage(const T& message) {
  return UnityBridge::TrySendRawAppending(
      RawMessages::MethodOf<T>().Name, 64,
      [&](std::string& out) { RawMessages::AppendParams(out, message); });
}

// Counts UTF-16 units, not bytes: a character of four UTF-8 bytes adds 2.
std::string LengthText(std::string_view content) {
  return std::to_string(tn::text::Utf16Length(content));
}

}  // namespace

// Must name the same events as the branches of TrySendLegacyMapped. An event mapped there but
// absent here would, after a refused send, be reported as dropped for want of a transport.
bool TNAOTBridgeAdapter::HandlesLegacyEvent(std::string_view eventName) {
  return eventName == LegacyEvent::SetLocalPrefsInfoInNative ||
         eventName == LegacyEvent::OnUnityLogoCompleted ||
         eventName == LegacyEvent::OnUnityLogoProgress;
}

std::optional<json::object> TNAOTBridgeAdapter::ParseObject(std::string_view content,
                                                            json::storage_ptr storage) {
  // No content is not an error: a preference then goes out with empty key and value, and progress
  // as 0.
  if (content.empty()) return json::object(std::move(storage));
  json::parse_options options;
  options.max_depth = UnityBridge::MaxInboundDepth;
  boost::system::error_code ec;
  json::value parsed = json::parse(content, ec, std::move(storage), options);
  // Valid JSON of another kind, such as 5 or [1], is refused like malformed text or nesting past
  // the limit.
  if (ec || !parsed.is_object()) return std::nullopt;
  // The moved object keeps its storage pointer, so its members stay in the caller's storage and no
  // copy is made.
  return std::move(parsed.get_object());
}

void TNAOTBridgeAdapter::Log(std::string_view message) {
  if (EnableDebugLog) tn::engine::Debug::Log(fmt::format("AOTBridgeAdapter: {}", message));
}

void TNAOTBridgeAdapter::LogMapped(std::string_view legacyEvent, std::string_view method,
                                   bool success) {
  // The same line as Log's, formatted once: it goes out with every progress change.
  if (EnableDebugLog) {
    tn::engine::Debug::Log(fmt::format("AOTBridgeAdapter: {} -> {}, success={}", legacyEvent,
                                       method, success ? "True" : "False"));
  }
}

// Two kinds of false: with mappingRejected set the content was not a JSON object, otherwise the
// bridge refused the send. The flag is only ever raised here, so a direct caller must clear it
// first.
bool TNAOTBridgeAdapter::TrySendSetPref(std::string_view content, bool& mappingRejected) {
  const std::optional<json::object> message = ParseObject(content);
  if (!message) {
    mappingRejected = true;
    return false;
  }
  // Runs before the send, so the preference is reported even when the bridge then refuses it.
  ReportSetPrefMessage(LegacyEvent::SetLocalPrefsInfoInNative, content);
  const RawMessages::UnityBridgeSystemSetPref pref{MemberText(*message, "key"),
                                                   MemberText(*message, "value")};
  const bool sent = SendRawMessage(pref);
  LogMapped(LegacyEvent::SetLocalPrefsInfoInNative, kSetPrefMethod, sent);
  return sent;
}

bool TNAOTBridgeAdapter::TrySendLogoProgress(std::string_view content) {
  double progress = 0;
  // The driver's {"progress":x} parses into a small arena on the stack, not the heap.
  alignas(std::max_align_t) unsigned char buffer[512];
  // Declared before the parsed object because that object points into it and must be destroyed
  // first. Content too large for the buffer still parses, with the rest taken from the heap.
  json::monotonic_resource arena(buffer, sizeof buffer);
  if (const std::optional<json::object> message = ParseObject(content, &arena)) {
    if (const json::value* member = message->if_contains("progress"); member != nullptr) {
      // Kept apart from progress so that a failed or non-finite reading cannot leak into the
      // message.
      double fromText = 0;
      if (member->is_number()) {
        progress = member->to_number<double>();
      } else if (member->is_string() &&
                 tn::text::ParseDouble(member->get_string(), fromText) ==
                     tn::text::NumberParse::Ok &&
                 std::isfinite(fromText)) {
        progress = fromText;  // numeric text reads as its number, as elsewhere
      }
    }
  }
  // Sent whatever the content held: {"progress":"0.5"} gives 0.5, while true, a missing member or
  // malformed text gives 0. Bad content therefore never counts as a mapping failure here.
  const bool sent = SendRawMessage(RawMessages::UnityBridgeLifecycleLogoProgress{progress});
  LogMapped(LegacyEvent::OnUnityLogoProgress, kUnityLifecycleMethod, sent);
  return sent;
}

bool TNAOTBridgeAdapter::TrySendLegacyMapped(std::string_view eventName, std::string_view content,
                                             bool& mappingRejected) {
  // Cleared on entry, so the caller reads the result of this call alone; of the three events only
  // the preference one can raise it.
  mappingRejected = false;
  if (eventName == LegacyEvent::SetLocalPrefsInfoInNative)
    return TrySendSetPref(content, mappingRejected);
  if (eventName == LegacyEvent::OnUnityLogoProgress) return TrySendLogoProgress(content);
  if (eventName == LegacyEvent::OnUnityLogoCompleted) {
    const bool sent = SendRawMessage(RawMessages::UnityBridgeLifecycleLogoCompleted{});
    LogMapped(LegacyEvent::OnUnityLogoCompleted, kUnityLifecycleMethod, sent);
    return sent;
  }
  // An unknown name looks the same as a refused send from here; the caller tells them apart with
  // HandlesLegacyEvent.
  return false;
}

void TNAOTNativeBridge::AOTSendMessageToHomeActivity(std::string_view eventName,
                                                     std::string_view content) {
  const bool handled = TNAOTBridgeAdapter::HandlesLegacyEvent(eventName);
  bool mappingRejected = false;
  if (TNAOTBridgeAdapter::TrySendLegacyMapped(eventName, content, mappingRejected)) return;

  const std::string contentLength = LengthText(content);
  // Only the length of the content is logged, and EnableDebugLog does not silence this line.
  tn::engine::Debug::Log(
      fmt::format("AOTBridgeAdapter: fallback legacy eventName={}, contentLength={}", eventName,
                  contentLength));
  // Must be tested before handled: a rejected preference is also a handled event and would
  // otherwise be reported as a transport failure.
  if (mappingRejected) {
    ReportBridgeWarning("AOT legacy bridge message could not be mapped", LogEvent::MappingFailed,
                        {"legacyEvent", eventName, "contentLength", contentLength});
  } else if (handled) {
    ReportBridgeWarning("AOT native bridge message could not be delivered",
                        LogEvent::TransportFailed,
                        {"legacyEvent", eventName, "contentLength", contentLength});
  } else {
    ReportBridgeWarning(
        "Legacy Android bridge message was dropped because reflection transport is disabled",
        LogEvent::MappingFailed,
        {"failure", "legacy_android_transport_disabled", "legacyEvent", eventName});
  }
}

}  // namespace TovaCommon
