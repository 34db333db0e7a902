#pragma once
// UnityBridgeException: the one failure type of the bridge. Code is the machine-readable
// snake_case error code ("timeout", "method_not_found", ...); what() is the message.
// It is both what callers of requests see and what becomes the "error" object of a
// response to an inbound request.
//
//   throw UnityBridgeException("method_not_found", "No Unity bridge registered for 'x.y'");
//   catch (const UnityBridgeException& e) { if (e.Code() == "timeout") ... }

#include <stdexcept>
#include <string>

namespace Tovana::UnityBridge {

// No stack is captured: these are everyday outcomes (a time-out, an unknown method), made
// far more often than a crash report wants a stack, and a symbolised stack costs
// milliseconds.
class UnityBridgeException : public std::runtime_error {
 public:
  UnityBridgeException(std::string code, const std::string& message)
      : std::runtime_error(message), m_Code(std::move(code)) {}

  const std::string& Code() const noexcept { return m_Code; }

 private:
  std::string m_Code;
};

}  // namespace Tovana::UnityBridge
