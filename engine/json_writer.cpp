#include "engine/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include <boost/json.hpp>

namespace tn::json {

namespace {
constexpr char kHex[] = "0123456789abcdef";

// 0: copy as is; otherwise the escape letter, or 'u' for \u00XX.
constexpr auto kEscape = [] {
  struct Table {
    char c[256];
  } t{};
  for (int i = 0; i < 0x20; ++i) t.c[i] = 'u';
  t.c[static_cast<unsigned char>('\b')] = 'b';
  t.c[static_cast<unsigned char>('\f')] = 'f';
  t.c[static_cast<unsigned char>('\n')] = 'n';
  t.c[static_cast<unsigned char>('\r')] = 'r';
  t.c[static_cast<unsigned char>('\t')] = 't';
  t.c[static_cast<unsigned char>('"')] = '"';
  t.c[static_cast<unsigned char>('\\')] = '\\';
  return t;
}();
}  // namespace

void AppendString(std::string& out, std::string_view text) {
  out.push_back('"');
  const char* p = text.data();
  const size_t n = text.size();
  size_t start = 0;
  for (size_t i = 0; i < n; ++i) {
    const char e = kEscape.c[static_cast<unsigned char>(p[i])];
    if (e == 0) continue;
    out.append(p + start, i - start);
    out.push_back('\\');
    out.push_back(e);
    if (e == 'u') {
      const auto c = static_cast<unsigned char>(p[i]);
      out.append("00");
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
    start = i + 1;
  }
  out.append(p + start, n - start);
  out.push_back('"');
}

void AppendDouble(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out.append("null");
    return;
  }
  char buf[32];
  const auto result = std::to_chars(buf, buf + sizeof buf, value);
  const size_t len = static_cast<size_t>(result.ptr - buf);
  out.append(buf, len);
  if (std::memchr(buf, '.', len) == nullptr && std::memchr(buf, 'e', len) == nullptr) {
    out.append(".0");
  }
}

void AppendInt(std::string& out, int64_t value) {
  char buf[24];
  const auto result = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, static_cast<size_t>(result.ptr - buf));
}

void AppendUInt(std::string& out, uint64_t value) {
  char buf[24];
  const auto result = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, static_cast<size_t>(result.ptr - buf));
}

void AppendValue(std::string& out, const boost::json::value& value) {
  switch (value.kind()) {
    case boost::json::kind::null:
      out.append("null");
      return;
    case boost::json::kind::bool_:
      out.append(value.get_bool() ? "true" : "false");
      return;
    case boost::json::kind::int64:
      AppendInt(out, value.get_int64());
      return;
    case boost::json::kind::uint64:
      AppendUInt(out, value.get_uint64());
      return;
    case boost::json::kind::double_:
      AppendDouble(out, value.get_double());
      return;
    case boost::json::kind::string:
      AppendString(out, value.get_string());
      return;
    case boost::json::kind::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& element : value.get_array()) {
        if (!first) out.push_back(',');
        first = false;
        AppendValue(out, element);
      }
      out.push_back(']');
      return;
    }
    case boost::json::kind::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& member : value.get_object()) {
        if (!first) out.push_back(',');
        first = false;
        AppendString(out, member.key());
        out.push_back(':');
        AppendValue(out, member.value());
      }
      out.push_back('}');
      return;
    }
  }
}

std::string Serialize(const boost::json::value& value) {
  std::string out;
  // Strings and containers dominate; a small head start avoids most early regrowth.
  out.reserve(64);
  AppendValue(out, value);
  return out;
}

}  // namespace tn::json
