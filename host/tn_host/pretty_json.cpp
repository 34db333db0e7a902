/*
 * Turns a JSON value into indented text by walking it recursively and appending to one string,
 * laying out objects, arrays and doubles itself and leaving other kinds to Boost.JSON.
 */
#include "host/tn_host/pretty_json.h"

#include <cmath>
#include <iterator>

#include <fmt/format.h>
#include <boost/json/serialize.hpp>

namespace tn::host {

namespace json = boost::json;

namespace {
void Write(std::string& out, const json::value& v, int depth) {
  // The caller has already placed the cursor, so only children and the closing bracket are
  // indented: at depth 1 by 4 and 2 spaces.
  const std::string indent(static_cast<size_t>(depth + 1) * 2, ' ');
  const std::string close(static_cast<size_t>(depth) * 2, ' ');
  switch (v.kind()) {
    case json::kind::object: {
      const json::object& o = v.get_object();
      if (o.empty()) {
        out += "{}";
        return;
      }
      out += "{\n";
      bool first = true;
      for (const auto& member : o) {
        if (!first) out += ",\n";
        first = false;
        // Serializing the key adds the quotes and escapes it needs.
        out += indent + json::serialize(json::string_view(member.key())) + ": ";
        Write(out, member.value(), depth + 1);
      }
      out += "\n" + close + "}";
      return;
    }
    case json::kind::array: {
      const json::array& a = v.get_array();
      if (a.empty()) {
        out += "[]";
        return;
      }
      out += "[\n";
      for (size_t i = 0; i < a.size(); ++i) {
        if (i > 0) out += ",\n";
        out += indent;
        Write(out, a[i], depth + 1);
      }
      out += "\n" + close + "]";
      return;
    }
    case json::kind::double_: {
      const double d = v.get_double();
      if (!std::isfinite(d)) {
        out += "null";  // JSON has no NaN
      } else {
        fmt::format_to(std::back_inserter(out), "{}", d);
      }
      return;
    }
    default:
      out += json::serialize(v);
  }
}
}  // namespace

std::string PrettyJson(const json::value& value) {
  std::string out;
  Write(out, value, 0);
  // Added here and not in Write, which also runs for nested values.
  out += "\n";
  return out;
}

}  // namespace tn::host
