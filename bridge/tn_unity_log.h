#pragma once
// TNUnityLog: the module's structured logging towards the engine console and the host.
//
// Warning and Error write one-line JSON records {"message","eventName","attributes"} to
// the console, cut to fixed sizes so that a host can parse them. Attributes are given as
// alternating keys and values. They never fail.
//
//   TNUnityLog::Warning("Failed to parse native bridge envelope", "unity_bridge_inbound_failed",
//                       {"failure", "parse_error", "envelopeLength", "0"});

#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "engine/log.h"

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

  static constexpr size_t MaxMessageLength = 1024;
  static constexpr size_t MaxEventNameLength = 128;
  static constexpr size_t MaxAttributeKeyLength = 64;
  static constexpr size_t MaxAttributeValueLength = 512;
};

}  // namespace Tovana::UnityBridge
