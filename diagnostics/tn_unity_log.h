#pragma once
// TNUnityLog: the module's structured logging towards the engine console and the host.
//
// Warning and Error write one-line JSON records {"message","eventName","attributes"} to
// the console, cut to fixed sizes and valid UTF-8 (bad bytes become U+FFFD) so that a
// host can parse them. Attributes are given as alternating keys and values. They never
// fail.
//
//   TNUnityLog::Warning("Failed to parse native bridge envelope", "unity_bridge_inbound_failed",
//                       {"failure", "parse_error", "envelopeLength", "0"});
//
// The class also holds the writers towards the host:
// - WriteRealtimeConsole mirrors a console line to the host's realtime console while the
//   host says capture is active (asked at most once per frame);
// - WriteCaptured sends one "logging.write" record to the host's persistent log, after
//   normalising the line by the rules of diagnostics/host_log_normalizer.h;
// - WriteRealtimeNetwork feeds the host's network log (offered to hot-update code).
//
//   if (HostLogNormalizer::IsPotentialLoganMessage(line))
//     TNUnityLog::WriteCaptured(TNUnityLogLevel::Info, line, realtimeCaptured);
//
// Thread safety: main thread only (the crash bridge guards re-entrancy). Nothing here
// throws.

#include <climits>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "bridge/wire_names.h"
#include "diagnostics/tn_unity_log_level.h"
#include "engine/hostcall.h"
#include "engine/log.h"

namespace tn::assets {
struct HttpTransfer;
}

namespace Tovana::UnityBridge {

class TNUnityLog {
 public:
  using Attributes = std::span<const std::string_view>;

  static void Warning(std::string_view message, std::string_view eventName,
                      std::initializer_list<std::string_view> attributes = {}) noexcept;
  static void Warning(std::string_view message, std::string_view eventName,
                      Attributes attributes) noexcept;
  static void Error(std::string_view message, std::string_view eventName,
                    std::initializer_list<std::string_view> attributes = {}) noexcept;
  static void Error(std::string_view message, std::string_view eventName,
                    Attributes attributes) noexcept;

  // Writes the structured line with the console channel of the kind.
  static void EmitStructured(tn::engine::LogType kind, std::string_view message,
                             std::string_view eventName, Attributes attributes) noexcept;
  // The first maxLength UTF-16 units of value (whole characters), or value when shorter.
  static std::string_view Short(std::string_view value, size_t maxLength) noexcept;

  // --- host log ("logging.write")
  // Sends one record; true when the bridge accepted it. realtimeCaptured: the same line
  // already reached the realtime console (the record then carries "_realtimeCaptured").
  static bool WriteCaptured(TNUnityLogLevel level, std::string_view json,
                            bool realtimeCaptured) noexcept;

  // --- realtime console and network log
  static bool WriteRealtimeConsole(tn::engine::LogType kind, std::string_view message,
                                   std::string_view stackTrace) noexcept;
  static bool IsRealtimeCaptureActive() noexcept;
  static bool WriteRealtimeNetwork(std::string_view payloadJson) noexcept;
  // For network log payloads: the bytes an in-memory download received (the engine's
  // memory transfer, tn::assets::HttpTransfer with its body), or -1 for any other kind of
  // handler, for none, and for a transfer that went to a file.
  template <typename Handler>
  static int32_t GetRealtimeResponseLength(const Handler* handler) noexcept {
    if constexpr (std::is_same_v<Handler, tn::assets::HttpTransfer>) {
      if (handler == nullptr) return -1;
      const auto& body = handler->body;
      if (body.empty() && handler->bytesReceived > 0) return -1;  // received into a file
      return body.size() > static_cast<size_t>(INT32_MAX) ? INT32_MAX
                                                          : static_cast<int32_t>(body.size());
    } else {
      return -1;
    }
  }
  // The prefix of value whose UTF-8 form fits in maxBytes, never splitting a character.
  // Bytes that are not valid UTF-8 come out as U+FFFD (three bytes each), so the result is
  // always valid UTF-8 for the host.
  static std::string RealtimeText(std::string_view value, size_t maxBytes);
  // value with invalid bytes replaced by U+FFFD (one UTF-16 unit each, so lengths
  // measured before stay right), for texts crossing to Java.
  static std::string ToHostText(std::string_view value);

  static constexpr size_t MaxMessageLength = 1024;
  static constexpr size_t MaxEventNameLength = 128;
  static constexpr size_t MaxAttributeKeyLength = 64;
  static constexpr size_t MaxAttributeValueLength = 512;
  static constexpr size_t MaxHostLogJsonLength = 4096;
  // Room left for ,"_realtimeCaptured":true} (the separator and the 24-unit member).
  static constexpr size_t MaxHostLogJsonLengthBeforeMarker = 4095 - 24;
  static constexpr size_t MaxRealtimeBytes = 4096;
  static constexpr std::string_view RealtimeBridgeClassName = HostClassName::RealtimeLog;

 private:
  static const tn::engine::HostClass* RealtimeBridge() noexcept;
  static bool QueryRealtimeCaptureActive() noexcept;
};

}  // namespace Tovana::UnityBridge
