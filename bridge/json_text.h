#pragma once
// Reading a JSON scalar "as a string", the way the bridge reads "method", an error's
// "code" and "message", and the enricher reads its members: a string is itself, a number
// its invariant text (shortest round-trip: "5", "2.5", "1E+20"), a boolean "True" or
// "False", null none. Objects and arrays cannot be read as a string.
//
//   std::optional<std::string> text = ReadJsonText(value);   // throws for an object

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

// The invariant text of a double (kept for the logger, which names it so).
inline std::string InvariantNumberText(double value) { return tn::text::DoubleText(value); }

}  // namespace Tovana::UnityBridge
