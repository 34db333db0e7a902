/*
 * Gathers the registry's descriptors into one array of pointers, in table order, and answers
 * listing and lookup from it. The array holds addresses rather than copies, so a descriptor found
 * by wire name is the same object as the named constant. Deriving a field name from a wire name is
 * separate text work that doesn't consult the table.
 */
#include "bridge/registry/unity_bridge_methods.h"

#include <algorithm>
#include <array>

namespace Tovana::UnityBridge {

namespace {

constexpr std::array<const UnityBridgeMethodInfo*, UnityBridgeMethods::Count> kAll = {
#define TN_BRIDGE_METHOD(Field, Wire, Params, Result, Platform, Note) &UnityBridgeMethods::Field,
#include "bridge/registry/unity_bridge_methods.def"
};

bool IsLower(char c) { return c >= 'a' && c <= 'z'; }
bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
char ToUpper(char c) { return IsLower(c) ? static_cast<char>(c - 'a' + 'A') : c; }

// "getHTTPUrl" becomes "GET_HTTP_URL": H follows a lower-case letter, and U ends a capital run
// because "r" follows it.
void AppendWords(std::string& out, std::string_view part) {
  for (std::size_t i = 0; i < part.size(); ++i) {
    const char c = part[i];
    if (i > 0 && IsUpper(c)) {
      const char prev = part[i - 1];
      const bool afterLowerOrDigit = IsLower(prev) || IsDigit(prev);
      const bool endsCapitalRun = IsUpper(prev) && i + 1 < part.size() && IsLower(part[i + 1]);
      if (afterLowerOrDigit || endsCapitalRun) out += '_';
    }
    out += ToUpper(c);
  }
}

}  // namespace

std::span<const UnityBridgeMethodInfo* const> UnityBridgeMethods::AllSupportedMethods() {
  return kAll;
}

const UnityBridgeMethodInfo* UnityBridgeMethods::FindByName(std::string_view wireName) {
  const auto it = std::find_if(kAll.begin(), kAll.end(),
                               [&](const UnityBridgeMethodInfo* m) { return m->Name == wireName; });
  return it == kAll.end() ? nullptr : *it;
}

std::string UnityBridgeMethodFieldName(std::string_view wireName) {
  std::string out;
  const std::size_t dot = wireName.find('.');
  // Without a dot, substr takes the whole name and no second part is added.
  AppendWords(out, wireName.substr(0, dot));
  if (dot != std::string_view::npos) {
    out += '_';
    AppendWords(out, wireName.substr(dot + 1));
  }
  return out;
}

}  // namespace Tovana::UnityBridge
