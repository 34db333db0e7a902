#pragma once
// UnityBridgeApiBase: a domain handler of inbound methods. A BridgeRouter routes each
// method to the one handler that lists it in SupportedMethods.
//
//   class MyDomain : public UnityBridgeApiBase {
//     const std::vector<std::string>& SupportedMethods() const override { return m_Names; }
//     Task<boost::json::value> Handle(std::string_view method,
//                                     const boost::json::value* parameters) override;
//   };

#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

#include "engine/task.h"

namespace Tovana::UnityBridge {

class UnityBridgeApiBase {
 public:
  virtual ~UnityBridgeApiBase() = default;
  // The wire names this handler executes, in the handler's own order; fixed for its life.
  virtual const std::vector<std::string>& SupportedMethods() const = 0;
  // Executes one method with its "params" (null when absent; valid until the task
  // completes). Completes with the result (JSON null for none) or fails with
  // UnityBridgeException or any other failure.
  virtual tn::engine::Task<boost::json::value> Handle(std::string_view method,
                                                      const boost::json::value* parameters) = 0;
};

}  // namespace Tovana::UnityBridge
