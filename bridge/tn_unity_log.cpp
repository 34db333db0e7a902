#include "bridge/tn_unity_log.h"

#include <atomic>

#include <boost/json.hpp>
#include <boost/json/basic_parser_impl.hpp>

#include "bridge/registry/unity_bridge_methods.h"
#include "bridge/unity_bridge.h"
#include "engine/engine.h"
#include "engine/escaped_prefix_scanner.h"
#include "engine/json_null_handler.h"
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
  static tn::engine::ProcessWide<RealtimeState> state(tn::engine::ResetRank::Bridge);
  return state.Unguarded();
}

// Written by whichever thread wraps a line (breadcrumbs may come from any thread).
std::atomic<int> g_LastWrapRounds{0};

// The host log wants the caller's own text, so the parse only validates: there is no
// document to build.
using ValidatingHandler = tn::json::NullHandler;

bool IsValidJson(std::string_view text) noexcept {
  try {
    json::parse_options options;
    // The text is at most 4096 units long, so this admits every nesting it can hold; the
    // parser keeps its own stack, so depth costs no native stack.
    options.max_depth = 4096;
    json::basic_parser<ValidatingHandler> parser(options);
    json::error_code ec;
    const size_t used = parser.write_some(false, text.data(), text.size(), ec);
    return !ec && used == text.size() && parser.done();
  } catch (...) {
    return false;
  }
}

bool IsAsciiSpace(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

// ---------------------------------------------------------------------------------------
// Structured lines

std::string_view TNUnityLog::Short(std::string_view value, size_t maxLength) noexcept {
  return tn::text::Utf16Prefix(value, maxLength);
}

void TNUnityLog::EmitStructured(LogType kind, std::string_view message, std::string_view eventName,
                                Attributes attributes) noexcept {
  try {
    // A repeated key keeps its first position and takes the later value: an object's
    // assignment does exactly that.
    json::object attrs;
    for (size_t i = 1; i < attributes.size(); i += 2) {
      attrs[Short(attributes[i - 1], MaxAttributeKeyLength)] =
          Short(attributes[i], MaxAttributeValueLength);
    }
    json::object root;
    root.reserve(3);
    root.emplace("message", Short(message, MaxMessageLength));
    root.emplace("eventName", Short(eventName, MaxEventNameLength));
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
// Normalising

bool TNUnityLog::TryStripPrefix(std::string_view message, std::string_view& content) noexcept {
  for (std::string_view prefix :
       {std::string_view("[LOGAN]"), std::string_view("[LOG]"), std::string_view("[L]")}) {
    if (message.starts_with(prefix)) {
      content = tn::text::Trim(message.substr(prefix.size()));
      return true;
    }
  }
  content = {};
  return false;
}

bool TNUnityLog::TryGetBracketTag(std::string_view message, std::string_view& tag) noexcept {
  tag = {};
  if (message.size() < 3 || message[0] != '[') return false;
  const size_t close = message.find(']', 1);
  if (close == std::string_view::npos || close < 2) return false;
  const std::string_view inner = message.substr(1, close - 1);
  bool hasLetter = false;
  for (size_t i = 0; i < inner.size();) {
    char32_t cp;
    i += tn::text::DecodeUtf8(inner, i, cp);
    if (tn::text::IsControl(cp)) return false;
    switch (cp) {
      case '"':
      case '\'':
      case ',':
      case '[':
      case '{':
      case '}':
        return false;
      default:
        break;
    }
    if (!hasLetter && tn::text::IsUtf16UnitLetter(cp)) hasLetter = true;
  }
  if (!hasLetter) return false;
  const std::string_view trimmed = tn::text::Trim(inner);
  if (trimmed.empty()) return false;
  tag = trimmed;
  return true;
}

bool TNUnityLog::LooksLikeJsonObject(std::string_view message) noexcept {
  const std::string_view t = tn::text::Trim(message);
  return t.size() >= 2 && t.front() == '{' && t.back() == '}';
}

bool TNUnityLog::TryNormalizeJsonObject(std::string_view message,
                                        std::string_view& messageJson) noexcept {
  messageJson = {};
  const std::string_view t = tn::text::Trim(message);
  if (!LooksLikeJsonObject(t) || !IsValidJson(t)) return false;
  messageJson = t;
  return true;
}

bool TNUnityLog::IsPotentialLoganMessage(std::string_view message) noexcept {
  const std::string_view t = tn::text::Trim(message);
  if (t.empty()) return false;
  std::string_view ignored;
  return TryStripPrefix(t, ignored) || TryGetBracketTag(t, ignored) || LooksLikeJsonObject(t);
}

std::string TNUnityLog::TruncateMarkedMessage(std::string_view message, size_t maxLength) {
  if (maxLength == 0) return {};
  if (maxLength <= TruncatedMarker.size()) return std::string(TruncatedMarker.substr(0, maxLength));
  // The cut stops before a character that would not fit whole, so a surrogate pair is
  // never split.
  const std::string_view kept = tn::text::Utf16Prefix(message, maxLength - TruncatedMarker.size());
  std::string out;
  out.reserve(kept.size() + TruncatedMarker.size());
  out.append(kept).append(TruncatedMarker);
  return out;
}

std::string TNUnityLog::WrapDefaultMessage(std::string_view message,
                                           std::optional<std::string_view> eventName,
                                           size_t maxLength) {
  return WrapDefaultMessage(message, tn::text::Utf16Length(message), eventName, maxLength);
}

std::string TNUnityLog::WrapDefaultMessage(std::string_view message, size_t messageLength,
                                           std::optional<std::string_view> eventName,
                                           size_t maxLength) {
  // The wrapper is the compact form of {"message","eventName","attributes":{}}. Each
  // round only measures it (the escaped length is known without writing it); the text is
  // written once, for the budget that fits.
  constexpr std::string_view head = "{\"message\":";
  const std::string event =
      ToHostText(Short(eventName.value_or(std::string_view{}), MaxWrapperEventNameLength));
  std::string tail = ",\"eventName\":";
  tn::json::AppendString(tail, event);
  tail += ",\"attributes\":{}}";
  const size_t tailLength = tn::text::Utf16Length(tail);
  const size_t base = head.size() + 2 + tailLength;

  tn::text::EscapedPrefixScanner scanner(message);
  if (messageLength == UnknownLength) {
    // Measured no further than the limit: any longer message reads as maxLength + 1,
    // which every comparison below treats the same.
    const tn::text::EscapedPrefixScanner::Measure m = scanner.Prefix(maxLength + 1);
    messageLength = m.prefix.size() < message.size() ? maxLength + 1 : m.units;
  }
  size_t budget = std::min(messageLength, maxLength > base ? maxLength - base : 0);
  // What "message" shows for a budget: the kept prefix (with its escaped length) and
  // the marker, if any, which needs no escapes.
  size_t keptEscaped = 0;
  bool keptValid = true;
  auto shownFor = [&](size_t b, std::string_view& kept) -> std::string_view {
    tn::text::EscapedPrefixScanner::Measure m;
    std::string_view marker;
    if (b >= messageLength) {
      m = scanner.Prefix(messageLength);
    } else if (b <= TruncatedMarker.size()) {
      marker = TruncatedMarker.substr(0, b);
    } else {
      m = scanner.Prefix(b - TruncatedMarker.size());
      marker = TruncatedMarker;
    }
    kept = m.prefix;
    keptEscaped = m.escaped;
    keptValid = m.valid;
    return marker;
  };
  int rounds = 0;
  std::string_view kept;
  std::string_view marker;
  for (;;) {
    ++rounds;
    marker = shownFor(budget, kept);
    const size_t length = base + keptEscaped + marker.size();
    if (length <= maxLength || budget == 0) break;
    // Shrink in proportion to the overflow: escapes make the text grow faster than the
    // message, so a fixed step would take many rounds for long messages.
    const uint64_t over = length - maxLength;
    const uint64_t grown = std::max<uint64_t>(1, length - base);
    const uint64_t step = std::max<uint64_t>(1, (over * budget + grown - 1) / grown);
    budget = step >= budget ? 0 : budget - static_cast<size_t>(step);
  }
  g_LastWrapRounds.store(rounds, std::memory_order_relaxed);

  std::string sanitized;
  if (!keptValid) {
    // U+FFFD is one unit, as the invalid byte counted: the measured length still holds.
    sanitized = tn::text::SanitizeUtf8(kept);
    kept = sanitized;
  }
  std::string text;
  // Escapes only lengthen ASCII, where a unit is a byte: the measure sizes the text.
  text.reserve(head.size() + std::max(kept.size(), keptEscaped) + marker.size() + tail.size() + 2);
  text.append(head);
  tn::json::AppendString(text, kept);
  if (!marker.empty()) {
    text.pop_back();  // the closing quote: the marker goes inside the string
    text.append(marker).push_back('"');
  }
  text.append(tail);
  return text;
}

int TNUnityLog::LastWrapRounds() noexcept {
  return g_LastWrapRounds.load(std::memory_order_relaxed);
}

bool TNUnityLog::TryNormalizeMessageJson(std::string_view message, size_t maxLength,
                                         std::string& messageJson) {
  messageJson.clear();
  std::string_view text = tn::text::Trim(message);
  std::string_view content;
  const bool prefixed = TryStripPrefix(text, content);
  if (prefixed) text = content;
  if (tn::text::IsNullOrWhiteSpace(text)) return false;
  std::string_view tag;
  const bool tagged = TryGetBracketTag(text, tag);
  // The JSON path needs the length, and only how it compares with maxLength, so a long
  // line is measured no further than that; the wrapper measures for itself.
  if ((!prefixed && !tagged) || LooksLikeJsonObject(text)) {
    const std::string_view head = tn::text::Utf16Prefix(text, maxLength + 1);
    const bool fits = head.size() == text.size() && tn::text::Utf16Length(head) <= maxLength;
    if (!prefixed && !tagged && !fits) return false;
    std::string_view object;
    if (fits && TryNormalizeJsonObject(text, object)) {
      messageJson.assign(object);
      return true;
    }
  }
  if (prefixed || tagged) {
    messageJson = WrapDefaultMessage(text, UnknownLength,
                                     tagged ? std::optional(tag) : std::nullopt, maxLength);
    return true;
  }
  return false;
}

std::string TNUnityLog::AppendRealtimeCapturedMarker(std::string_view messageJson) {
  if (messageJson.find("\"_realtimeCaptured\"") != std::string_view::npos) {
    return std::string(messageJson);
  }
  const size_t close = messageJson.rfind('}');
  if (close == std::string_view::npos) return std::string(messageJson);
  size_t i = close;
  while (i > 0 && IsAsciiSpace(messageJson[i - 1])) --i;
  const bool empty = i > 0 && messageJson[i - 1] == '{';
  std::string out;
  out.reserve(close + 26);
  out.append(messageJson.substr(0, close));
  if (!empty) out.push_back(',');
  out.append("\"_realtimeCaptured\":true}");
  return out;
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
    std::string normalized;
    if (!TryNormalizeMessageJson(json, limit, normalized)) {
      // A JSON object that only fits without the marker still goes, unmarked.
      if (!realtimeCaptured || !TryNormalizeMessageJson(json, MaxHostLogJsonLength, normalized)) {
        return false;
      }
    }
    if (realtimeCaptured && tn::text::Utf16Length(normalized) <= MaxHostLogJsonLengthBeforeMarker) {
      normalized = AppendRealtimeCapturedMarker(normalized);
    }
    if (!IsDefinedLevel(level)) {
      tn::engine::Debug::LogWarning(
          "TNUnityLog: Unsupported level: " + std::to_string(static_cast<int32_t>(level)) + ".");
      return false;
    }
    json::object params;
    params.reserve(2);
    params.emplace("level", TNUnityLogLevelWireName(level));
    params.emplace("json", std::move(normalized));
    return UnityBridge::TrySendRaw(UnityBridgeMethods::LOGGING_WRITE.Name, params);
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
    return bridge->CallStaticBool("isActive", {});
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
        bridge->CallStatic("logConsole", {level, text, RealtimeText(stackTrace, MaxRealtimeBytes)});
        return true;
      } catch (...) {
        // Older hosts only know the two-argument form; use it from now on.
        s.stackUnsupported = true;
      }
    }
    bridge->CallStatic("logConsole", {level, text});
    return true;
  } catch (...) {
    return false;
  }
}

bool TNUnityLog::WriteRealtimeNetwork(std::string_view payloadJson) noexcept {
  try {
    const HostClass* bridge = RealtimeBridge();
    if (bridge == nullptr || payloadJson.empty()) return false;
    bridge->CallStatic("logNetwork", {ToHostText(payloadJson)});
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace Tovana::UnityBridge
