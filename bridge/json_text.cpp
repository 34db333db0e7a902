/*
 * Converts one parsed JSON value into optional text or an optional boolean by switching on its
 * kind. The text conversion exists once, in the form that reports failure by its return value; the
 * throwing form wraps it and adds only the message.
 */
#include "bridge/json_text.h"

namespace Tovana::UnityBridge {

bool TryReadJsonText(const boost::json::value& value, std::optional<std::string>& out) {
  switch (value.kind()) {
    case boost::json::kind::null:
      out.reset();
      return true;
    case boost::json::kind::string:
      // Built from pointer and length, so a NUL character inside the string does not cut it short.
      out.emplace(value.get_string().data(), value.get_string().size());
      return true;
    case boost::json::kind::bool_:
      out.emplace(tn::text::BoolText(value.get_bool()));
      return true;
    case boost::json::kind::int64:
      out = std::to_string(value.get_int64());
      return true;
    case boost::json::kind::uint64:
      out = std::to_string(value.get_uint64());
      return true;
    case boost::json::kind::double_:
      out = tn::text::DoubleText(value.get_double());
      return true;
    case boost::json::kind::object:
    case boost::json::kind::array:
      break;
  }
  return false;
}

std::optional<std::string> ReadJsonText(const boost::json::value& value) {
  std::optional<std::string> text;
  if (TryReadJsonText(value, text)) return text;
  // Only an object or an array gets here, so one test is enough to choose the message.
  throw JsonTextError(value.is_object() ? "a JSON object cannot be read as a string"
                                        : "a JSON array cannot be read as a string");
}

std::optional<bool> ReadJsonBool(const boost::json::value& value) {
  switch (value.kind()) {
    case boost::json::kind::bool_:
      return value.get_bool();
    case boost::json::kind::int64:
      return value.get_int64() != 0;
    case boost::json::kind::uint64:
      return value.get_uint64() != 0;
    case boost::json::kind::double_:
      // A NaN compares unequal to zero and so reads as true; -0.0 reads as false.
      return value.get_double() != 0.0;
    case boost::json::kind::string: {
      bool parsed = false;
      if (tn::text::ParseBool(value.get_string(), parsed)) return parsed;
      // A text that does not parse gives nothing rather than false, so the caller can tell the two
      // apart.
      return std::nullopt;
    }
    case boost::json::kind::null:
    case boost::json::kind::object:
    case boost::json::kind::array:
      break;
  }
  return std::nullopt;
}

}  // namespace Tovana::UnityBridge
