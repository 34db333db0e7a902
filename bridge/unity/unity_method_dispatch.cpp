#include "bridge/unity/unity_method_dispatch.h"

#include <utility>

namespace Tovana::UnityBridge::Unity {

namespace json = boost::json;

namespace {

// A task that has already failed, so that callers see every failure the same way.
tn::engine::Task<json::value> Failed(UnityBridgeException failure) {
  throw std::move(failure);
  // Unreachable, but it makes the function a coroutine, so the throw is stored in the task instead
  // of leaving the call.
  co_return json::value();
}

const json::value& EmptyParams() {
  // Static because the invoker's frame keeps a reference to it.
  static const json::value empty(json::object_kind);
  return empty;
}

}  // namespace

tn::engine::Task<json::value> HandleUnityMethod(UnityBridgeApiBase& self,
                                                std::string_view className,
                                                std::span<const UnityMethodEntry> methods,
                                                std::string_view method,
                                                const json::value* parameters) {
  for (const UnityMethodEntry& entry : methods) {
    if (entry.Name == method) {
      const json::value& params =
          (parameters == nullptr || parameters->is_null()) ? EmptyParams() : *parameters;
      return entry.Invoke(self, params, entry.Name);
    }
  }
  std::string message = "unsupported method in ";
  message.append(className).append(": ").append(EchoedName(method));
  return Failed(UnityBridgeException(ErrorCode::MethodNotFound, message));
}

namespace detail {

void ThrowDecodeFailed(std::string_view method,
                       const UnityBridgeRecordConversionException& failure) {
  std::string message = "decode failed for ";
  message.append(method).append(": ").append(failure.what());
  throw UnityBridgeException(ErrorCode::InvalidParams, message);
}

void ThrowNoResultTask(std::string_view method) {
  // Not a bridge exception, so callers treat it as an internal failure.
  throw std::runtime_error("handler of " + std::string(method) + " returned no result task");
}

}  // namespace detail

}  // namespace Tovana::UnityBridge::Unity
