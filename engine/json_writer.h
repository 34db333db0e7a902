#pragma once
// The module's one JSON writer: compact text (no spaces, no line breaks), object members
// in insertion order, numbers in their shortest round-trip digits. A double always shows
// a fractional part, as the host's runtime writes it: plain digits from 1e-5 up to below
// 1e15 ("3.0", "0.25", "100000.0", "0.00001"), the exponent form outside ("1.0E+15",
// "1.5E-07"); NaN and the infinities, which JSON cannot hold, are written as null. Strings are
// escaped as JSON requires (quote, backslash, control characters) and otherwise copied byte for
// byte.
//
//   std::string text = tn::json::Serialize(value);
//   tn::json::AppendString(out, "a \"quoted\" text");

#include <string>
#include <string_view>

#include <boost/json/value.hpp>

namespace tn::json {

std::string Serialize(const boost::json::value& value);
void AppendValue(std::string& out, const boost::json::value& value);
void AppendString(std::string& out, std::string_view text);
void AppendDouble(std::string& out, double value);
void AppendInt(std::string& out, int64_t value);
void AppendUInt(std::string& out, uint64_t value);

}  // namespace tn::json
