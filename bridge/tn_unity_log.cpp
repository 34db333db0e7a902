#include "bridge/tn_unity_log.h"

#include <boost/json.hpp>

#include "engine/json_writer.h"
#include "engine/text.h"

namespace Tovana::UnityBridge {

namespace json = boost::json;
using tn::engine::LogType;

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
  EmitStructured(LogType::Warning, message, eventName, Attributes(attributes.begin(), attributes.size()));
}

void TNUnityLog::Warning(std::string_view message, std::string_view eventName,
                         Attributes attributes) noexcept {
  EmitStructured(LogType::Warning, message, eventName, attributes);
}

void TNUnityLog::Error(std::string_view message, std::string_view eventName,
                       std::initializer_list<std::string_view> attributes) noexcept {
  EmitStructured(LogType::Error, message, eventName, Attributes(attributes.begin(), attributes.size()));
}

void TNUnityLog::Error(std::string_view message, std::string_view eventName,
                       Attributes attributes) noexcept {
  EmitStructured(LogType::Error, message, eventName, attributes);
}

}  // namespace Tovana::UnityBridge
