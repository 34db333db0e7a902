#pragma once
// Reading a JSON scalar "as a string", the way the bridge reads "method", an error's
// "code" and "message", and the enricher reads its members: a string is itself, a number
// its invariant text (shortest round-trip: "5", "2.5", "1E+20"), a boolean "True" or
// "False", null none. Objects and arrays cannot be read as a string. The same readings
// as a boolean and as an integer serve the records, the enricher and the launch's
// parameter lookups.
//
//   std::optional<std::string> text = ReadJsonText(value);   // throws for an object
//   int32_t level = 0;
//   if (ReadJsonInteger(value, level) == JsonIntegerRead::Value) ...

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

#include <boost/json/value.hpp>

#include "engine/number_text.h"

namespace Tovana::UnityBridge {

class JsonTextError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// Throws JsonTextError for an object or an array.
std::optional<std::string> ReadJsonText(const boost::json::value& value);
// The same without throwing: false for an object or an array (out untouched).
bool TryReadJsonText(const boost::json::value& value, std::optional<std::string>& out);
// A value as the runtime converts it to a boolean: a boolean is itself, a number true
// when not zero, a text "true" or "false" in any case (white space around allowed).
// Nothing for other texts, null, objects and arrays.
std::optional<bool> ReadJsonBool(const boost::json::value& value);

// How a value reads as an integer of type T (ReadJsonInteger).
enum class JsonIntegerRead { Value, Absent, Malformed, OutOfRange };

// A value as the host's runtime converts it to an integer of type T: an integer is itself,
// a double is rounded half to even, a boolean is 1 or 0, a text is read by
// tn::text::ParseInteger (ASCII white space around the digits only). Null and the empty
// text are Absent; objects, arrays and other texts Malformed; what T cannot hold
// OutOfRange. out is set only for Value. Callers that refuse booleans check first.
template <typename T>
JsonIntegerRead ReadJsonInteger(const boost::json::value& value, T& out) {
  using Limits = std::numeric_limits<T>;
  const auto fits = [](int64_t n) {
    return n >= static_cast<int64_t>(Limits::min()) && n <= static_cast<int64_t>(Limits::max());
  };
  switch (value.kind()) {
    case boost::json::kind::null:
      return JsonIntegerRead::Absent;
    case boost::json::kind::int64:
      if (!fits(value.get_int64())) return JsonIntegerRead::OutOfRange;
      out = static_cast<T>(value.get_int64());
      return JsonIntegerRead::Value;
    case boost::json::kind::uint64:
      if (value.get_uint64() > static_cast<uint64_t>(Limits::max())) {
        return JsonIntegerRead::OutOfRange;
      }
      out = static_cast<T>(value.get_uint64());
      return JsonIntegerRead::Value;
    case boost::json::kind::double_: {
      const double rounded = std::nearbyint(value.get_double());  // ties to even
      // T's max + 1 is a power of two, exact as a double; NaN fails both tests.
      const double lowest = static_cast<double>(Limits::min());
      if (!(rounded >= lowest && rounded < -lowest)) return JsonIntegerRead::OutOfRange;
      out = static_cast<T>(rounded);
      return JsonIntegerRead::Value;
    }
    case boost::json::kind::bool_:
      out = value.get_bool() ? 1 : 0;
      return JsonIntegerRead::Value;
    case boost::json::kind::string: {
      const boost::json::string& text = value.get_string();
      if (text.empty()) return JsonIntegerRead::Absent;
      int64_t n = 0;
      switch (tn::text::ParseInteger(text, n)) {
        case tn::text::NumberParse::Ok:
          break;
        case tn::text::NumberParse::OutOfRange:
          return JsonIntegerRead::OutOfRange;
        case tn::text::NumberParse::Malformed:
          return JsonIntegerRead::Malformed;
      }
      if (!fits(n)) return JsonIntegerRead::OutOfRange;
      out = static_cast<T>(n);
      return JsonIntegerRead::Value;
    }
    case boost::json::kind::object:
    case boost::json::kind::array:
      break;
  }
  return JsonIntegerRead::Malformed;
}

// The invariant text of a double (kept for the logger, which names it so).
inline std::string InvariantNumberText(double value) { return tn::text::DoubleText(value); }

}  // namespace Tovana::UnityBridge
