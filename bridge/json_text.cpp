#include "bridge/json_text.h"

#include <charconv>
#include <cmath>

namespace Tovana::UnityBridge {

std::string InvariantNumberText(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  char buf[32];
  const auto result = std::to_chars(buf, buf + sizeof buf, value);
  std::string text(buf, result.ptr);
  for (char& c : text) {
    if (c == 'e') c = 'E';
  }
  return text;
}

std::optional<std::string> ReadJsonText(const boost::json::value& value) {
  switch (value.kind()) {
    case boost::json::kind::null:
      return std::nullopt;
    case boost::json::kind::string:
      return std::string(value.get_string());
    case boost::json::kind::bool_:
      return std::string(value.get_bool() ? "True" : "False");
    case boost::json::kind::int64:
      return std::to_string(value.get_int64());
    case boost::json::kind::uint64:
      return std::to_string(value.get_uint64());
    case boost::json::kind::double_:
      return InvariantNumberText(value.get_double());
    case boost::json::kind::object:
      throw JsonTextError("a JSON object cannot be read as a string");
    case boost::json::kind::array:
      throw JsonTextError("a JSON array cannot be read as a string");
  }
  return std::nullopt;
}

}  // namespace Tovana::UnityBridge
