#include "diagnostics/tn_unity_log.h"

#include <boost/json.hpp>

#include "bridge/raw_messages.h"
#include "bridge/registry/unity_bridge_methods.h"
#include "bridge/unity_bridge.h"
#include "diagnostics/host_log_normalizer.h"
#include "engine/engine.h"
#include "engine/json_writer.h"
#include "engine/process_wide.h"
#include "engine/text.h"

namespace Tovana::UnityBridge {

namespace json = boost::json;
using tn::engine::HostClass;
using tn::engine::LogType;

namespace {

// --- process-wide state of the realtime writers (main thread only)
struct RealtimeState {
  std::optional<HostClass> bridge;  // s_RealtimeBridge
  bool bridgeMissing = false;       // s_RealtimeBridgeMissing
  bool stackUnsupported = false;    // s_RealtimeConsoleStackUnsupported
  int32_t statusFrame = -1;         // s_RealtimeStatusFrame
  bool active = false;              // s_RealtimeActive
};

RealtimeState& Realtime() {
  static tn::engine::ProcessWide<RealtimeState> state(tn::engine::ResetRank::Diagnostics);
  return state.Unguarded();
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Structured lines

std::string_view TNUnityLog::Short(std::string_view value, size_t maxLength) noexcept {
  return tn::text::Utf16Prefix(value, maxLength);
}

void TNUnityLog::EmitStructured(LogType kind, std::string_view message, std::string_view eventName,
                                Attributes attributes) noexcept {
  try {
    // The line is valid UTF-8 whatever the texts hold (bad bytes become U+FFFD, one unit
    // each as they were counted): the crash bridge forwards it to the host log, which
    // takes only valid JSON, so one bad byte would lose the whole failure line there.
    const auto text = [](std::string_view value, size_t maxLength, std::string& storage) {
      const std::string_view cut = Short(value, maxLength);
      if (tn::text::IsValidUtf8(cut)) return cut;
      storage = tn::text::SanitizeUtf8(cut);
      return std::string_view(storage);
    };
    // A repeated key keeps its first position and takes the later value: an object's
    // assignment does exactly that.
    json::object attrs;
    std::string key;
    std::string value;
    for (size_t i = 1; i < attributes.size(); i += 2) {
      attrs[text(attributes[i - 1], MaxAttributeKeyLength, key)] =
          text(attributes[i], MaxAttributeValueLength, value);
    }
    json::object root;
    root.reserve(3);
    root.emplace("message", text(message, MaxMessageLength, value));
    root.emplace("eventName", text(eventName, MaxEventNameLength, key));
    root.emplace("attributes", std::move(attrs));
    // Structured lines use their own channel mapping: anything but warning and the error
    // kinds is plain.
    LogType channelKind = LogType::Log;
    if (kind == LogType::Warning) channelKind = LogType::Warning;
    if (kind == LogType::Error || kind == LogType::Assert || kind == LogType::Exception) {
      channelKind = LogType::Error;
    }
    tn::engine::Console::Write(channelKind, tn::json::Serialize(root));
  } catch (...) {
    // Diagnostics never fail their callers.
  }
}

void TNUnityLog::Warning(std::string_view message, std::string_view eventName,
                         std::initializer_list<std::string_view> attributes) noexcept {
  EmitStructured(LogType::Warning, message, eventName,
                 Attributes(attributes.begin(), attributes.size()));
}

void TNUnityLog::Warning(std::string_view message, std::string_view eventName,
                         Attributes attributes) noexcept {
  EmitStructured(LogType::Warning, message, eventName, attributes);
}

void TNUnityLog::Error(std::string_view message, std::string_view eventName,
                       std::initializer_list<std::string_view> attributes) noexcept {
  EmitStructured(LogType::Error, message, eventName,
                 Attributes(attributes.begin(), attributes.size()));
}

void TNUnityLog::Error(std::string_view message, std::string_view eventName,
                       Attributes attributes) noexcept {
  EmitStructured(LogType::Error, message, eventName, attributes);
}

// ---------------------------------------------------------------------------------------
// Host-safe text

std::string TNUnityLog::ToHostText(std::string_view value) {
  return tn::text::IsValidUtf8(value) ? std::string(value) : tn::text::SanitizeUtf8(value);
}

std::string TNUnityLog::RealtimeText(std::string_view value, size_t maxBytes) {
  if (value.empty()) return {};
  if (tn::text::IsValidUtf8(value)) return std::string(tn::text::Utf8BytePrefix(value, maxBytes));
  // Every input byte gives at least one output byte, so maxBytes input bytes (plus one
  // character's tail) are all the cut can reach; a character cut off there lands past the
  // limit and is dropped by the final cut.
  const std::string sanitized = tn::text::SanitizeUtf8(value.substr(0, maxBytes + 3));
  return std::string(tn::text::Utf8BytePrefix(sanitized, maxBytes));
}

// ---------------------------------------------------------------------------------------
// Host log

bool TNUnityLog::WriteCaptured(TNUnityLogLevel level, std::string_view json,
                               bool realtimeCaptured) noexcept {
  try {
    if (tn::text::IsNullOrWhiteSpace(json)) {
      tn::engine::Debug::LogWarning("TNUnityLog: Empty JSON was not sent to Native.");
      return false;
    }
    const size_t limit = realtimeCaptured ? MaxHostLogJsonLengthBeforeMarker : MaxHostLogJsonLength;
    HostLogNormalizer::NormalizedJson normalized;
    if (!HostLogNormalizer::TryNormalize(json, limit, normalized)) {
      // A JSON object that only fits without the marker still goes, unmarked.
      if (!realtimeCaptured ||
          !HostLogNormalizer::TryNormalize(json, MaxHostLogJsonLength, normalized)) {
        return false;
      }
    }
    // A wrapper takes the marker as it is written; the caller's own object (or a wrapper
    // whose strings name the marker) is marked by looking at its text, built first.
    std::string marked;
    const bool mark = realtimeCaptured && normalized.length <= MaxHostLogJsonLengthBeforeMarker &&
                      !HostLogNormalizer::TryMarkRealtimeCaptured(normalized);
    if (mark) {
      marked = normalized.Text();
      HostLogNormalizer::AppendRealtimeCapturedMarkerInPlace(marked);
    }
    if (!IsDefinedLevel(level)) {
      tn::engine::Debug::LogWarning(
          "TNUnityLog: Unsupported level: " + std::to_string(static_cast<int32_t>(level)) + ".");
      return false;
    }
    // {"level":..,"json":..}: the level's wire name needs no escapes.
    using Tovana::UnityBridge::RawMessages::MemberKey;
    using Tovana::UnityBridge::RawMessages::UnityBridgeLoggingWrite;
    static_assert(MemberKey<UnityBridgeLoggingWrite, 0>() == "level" &&
                      MemberKey<UnityBridgeLoggingWrite, 1>() == "json",
                  "the text below writes the members of the raw message table");
    const std::string_view wireName = TNUnityLogLevelWireName(level);
    const size_t size = mark ? marked.size() : normalized.size();
    return UnityBridge::TrySendRawWith(UnityBridgeMethods::LOGGING_WRITE.Name,
                                       wireName.size() + size + size / 8 + 32,
                                       [&](tn::json::Writer& w) {
                                         w.Raw(R"({"level":")");
                                         w.Raw(wireName);
                                         w.Raw(R"(","json":")");
                                         mark ? w.Escaped(marked) : normalized.WriteEscaped(w);
                                         w.Raw(R"("})");
                                       });
  } catch (...) {
    return false;
  }
}

// ---------------------------------------------------------------------------------------
// Realtime console and network log

const HostClass* TNUnityLog::RealtimeBridge() noexcept {
  RealtimeState& s = Realtime();
  if (!s.bridge && !s.bridgeMissing) {
    // Asked rather than caught where possible: most hosts without the class say so.
    const std::string name(RealtimeBridgeClassName);
    try {
      if (HostClass::Exists(name)) s.bridge.emplace(name);
    } catch (...) {
    }
    s.bridgeMissing = !s.bridge;
  }
  return s.bridge ? &*s.bridge : nullptr;
}

bool TNUnityLog::QueryRealtimeCaptureActive() noexcept {
  const HostClass* bridge = RealtimeBridge();
  if (bridge == nullptr) return false;
  try {
    return bridge->CallStaticBool(HostMethod::IsActive, {});
  } catch (...) {
    return false;
  }
}

bool TNUnityLog::IsRealtimeCaptureActive() noexcept {
  RealtimeState& s = Realtime();
  const tn::engine::Engine* engine = tn::engine::Engine::Current();
  const auto frame = static_cast<int32_t>(engine != nullptr ? engine->frameCount() : 0);
  if (s.statusFrame != frame) {
    s.statusFrame = frame;
    s.active = QueryRealtimeCaptureActive();
  }
  return s.active;
}

namespace {
std::string_view RealtimeLevelName(LogType kind) noexcept {
  switch (kind) {
    case LogType::Error:
    case LogType::Assert:
    case LogType::Exception:
      return "error";
    case LogType::Warning:
      return "warn";
    case LogType::Log:
      break;
  }
  return "info";
}
}  // namespace

bool TNUnityLog::WriteRealtimeConsole(LogType kind, std::string_view message,
                                      std::string_view stackTrace) noexcept {
  try {
    if (message.empty()) return false;
    if (!IsRealtimeCaptureActive()) return false;
    const std::string_view level = RealtimeLevelName(kind);
    const HostClass* bridge = RealtimeBridge();
    if (bridge == nullptr) return false;
    const std::string text = RealtimeText(message, MaxRealtimeBytes);
    RealtimeState& s = Realtime();
    if (!s.stackUnsupported) {
      try {
        bridge->CallStatic(HostMethod::LogConsole,
                           {level, text, RealtimeText(stackTrace, MaxRealtimeBytes)});
        return true;
      } catch (...) {
        // Older hosts only know the two-argument form; use it from now on.
        s.stackUnsupported = true;
      }
    }
    bridge->CallStatic(HostMethod::LogConsole, {level, text});
    return true;
  } catch (...) {
    return false;
  }
}

bool TNUnityLog::WriteRealtimeNetwork(std::string_view payloadJson) noexcept {
  try {
    const HostClass* bridge = RealtimeBridge();
    if (bridge == nullptr || payloadJson.empty()) return false;
    bridge->CallStatic(HostMethod::LogNetwork, {ToHostText(payloadJson)});
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace Tovana::UnityBridge
