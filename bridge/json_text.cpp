#include "bridge/json_text.h"

namespace Tovana::UnityBridge {

std::optional<std::string> ReadJsonText(const boost::json::value& value) {
  switch (value.kind()) {
    case boost::json::kind::null:
      return std::nullopt;
    case boost::json::kind::string:
      return std::string(value.get_string());
    case boost::json::kind::bool_:
      return std::string(tn::text::BoolText(value.get_bool()));
    case boost::json::kind::int64:
      return std::to_string(value.get_int64());
    case boost::json::kind::uint64:
      return std::to_string(value.get_uint64());
    case boost::json::kind::double_:
      return tn::text::DoubleText(value.get_double());
    case boost::json::kind::object:
      throw JsonTextError("a JSON object cannot be read as a string");
    case boost::json::kind::array:
      throw JsonTextError("a JSON array cannot be read as a string");
  }
  return std::nullopt;
}

}  // namespace Tovana::UnityBridge
