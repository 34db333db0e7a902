#pragma once
// UnityBridgeException: the one failure type of the bridge. Code is the machine-readable
// snake_case error code ("timeout", "method_not_found", ...); what() is the message.
// It is both what callers of requests see and what becomes the "error" object of a
// response to an inbound request.
//
//   throw UnityBridgeException(ErrorCode::MethodNotFound, "No Unity bridge registered for 'x.y'");
//   catch (const UnityBridgeException& e) { if (e.Code() == ErrorCode::Timeout) ... }

#include <stdexcept>
#include <string>
#include <string_view>

#include "bridge/wire_names.h"

namespace Tovana::UnityBridge {

// No stack is captured: these are everyday outcomes (a time-out, an unknown method), made
// far more often than a crash report wants a stack, and a symbolised stack costs
// milliseconds.
class UnityBridgeException : public std::runtime_error {
 public:
  // code: one of ErrorCode (bridge/wire_names.h), or what a peer sent.
  UnityBridgeException(std::string_view code, const std::string& message)
      : std::runtime_error(message), m_Code(code) {}

  const std::string& Code() const noexcept { return m_Code; }

 private:
  std::string m_Code;
};

// A method name as an error message echoes it: at most EchoedNameUnits UTF-16 units of
// it, then "…" when cut, so an answer about a name of megabytes still fits an envelope.
inline constexpr size_t EchoedNameUnits = 256;
std::string EchoedName(std::string_view name);

}  // namespace Tovana::UnityBridge
