#pragma once
// The one Handle of every inbound domain base: match the method by exact name, read its
// params record, call the handler, write its result record.
//
// A domain base keeps a constant table of UnityMethodEntry, one per method in its list
// order, and forwards Handle to HandleUnityMethod with it:
//
//   Task<json::value> Handle(std::string_view method, const json::value* params) override {
//     return HandleUnityMethod(*this, ClassName, Methods, method, params);
//   }
//
// Outcomes:
//   - a name not in the table (case and spaces count): UnityBridgeException
//     "method_not_found", "unsupported method in <ClassName>: <method>", before the
//     params are looked at;
//   - absent or JSON null params read as {};
//   - a conversion failure (UnityBridgeRecordConversionException) while reading the params
//     or anywhere in the handler: UnityBridgeException "invalid_params",
//     "decode failed for <method>: <failure message>";
//   - every other failure (reader failures, the handler's own, bridge failures) unchanged;
//   - a handler without result completes with JSON null when it returns; a handler with
//     result is awaited and its record written as the result; a handler that returns no
//     task at all fails (a non-bridge failure, so a request is answered "internal_error").
// Failures are always delivered through the returned task, never thrown by the call.

#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "bridge/records/record_failure.h"
#include "bridge/records/record_json.h"
#include "bridge/unity_bridge_api_base.h"
#include "bridge/unity_bridge_exception.h"
#include "engine/task.h"

namespace Tovana::UnityBridge::Unity {

struct UnityMethodEntry {
  // Runs the handler of the entry on self with the params to read (never null here).
  using Invoker = tn::engine::Task<boost::json::value> (*)(UnityBridgeApiBase& self,
                                                           const boost::json::value& params,
                                                           std::string_view method);
  std::string_view Name;  // the descriptor's wire name (static storage)
  Invoker Invoke;
};

tn::engine::Task<boost::json::value> HandleUnityMethod(UnityBridgeApiBase& self,
                                                       std::string_view className,
                                                       std::span<const UnityMethodEntry> methods,
                                                       std::string_view method,
                                                       const boost::json::value* parameters);

namespace detail {

[[noreturn]] void ThrowDecodeFailed(std::string_view method,
                                    const UnityBridgeRecordConversionException& failure);
[[noreturn]] void ThrowNoResultTask(std::string_view method);

// method is the entry's own name (static storage), so it outlives every suspension.
template <typename Base, typename P, void (Base::*Handler)(P)>
tn::engine::Task<boost::json::value> InvokeWithoutResult(UnityBridgeApiBase& self,
                                                         const boost::json::value& params,
                                                         std::string_view method) {
  try {
    (static_cast<Base&>(self).*Handler)(RecordFromJson<P>(params));
  } catch (const UnityBridgeRecordConversionException& failure) {
    ThrowDecodeFailed(method, failure);
  }
  co_return boost::json::value();
}

template <typename Base, typename P, typename R, tn::engine::Task<R> (Base::*Handler)(P)>
tn::engine::Task<boost::json::value> InvokeWithResult(UnityBridgeApiBase& self,
                                                      const boost::json::value& params,
                                                      std::string_view method) {
  try {
    tn::engine::Task<R> pending = (static_cast<Base&>(self).*Handler)(RecordFromJson<P>(params));
    if (!pending.valid()) ThrowNoResultTask(method);
    const R result = co_await pending;
    co_return RecordToJson(result);
  } catch (const UnityBridgeRecordConversionException& failure) {
    ThrowDecodeFailed(method, failure);
  }
}

}  // namespace detail

}  // namespace Tovana::UnityBridge::Unity
