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

#include "engine/failure.h"

namespace Tovana::UnityBridge {

class UnityBridgeException : public std::runtime_error, public tn::engine::TracedFailure {
 public:
  UnityBridgeException(std::string code, const std::string& message)
      : std::runtime_error(message), m_Code(std::move(code)) {}

  const std::string& Code() const noexcept { return m_Code; }

 private:
  std::string m_Code;
};

}  // namespace Tovana::UnityBridge
