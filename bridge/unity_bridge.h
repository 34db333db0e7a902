#pragma once
// UnityBridge: the single message channel between the module and the native host.
//
// Every exchange is one compact JSON envelope. Outbound: notifications ("method",
// "params"), requests ("method", "params", "id") whose responses are awaited once per
// frame until they arrive or time out. Inbound (DispatchInbound): responses complete
// pending requests, requests and notifications go to the attached host, and early
// "push.tokenReceived" notifications wait in a small buffer for a host that handles them.
//
//   bool sent = UnityBridge::TrySendRaw(UnityBridgeMethods::SYSTEM_UNITY_LIFECYCLE.Name, params);
//   boost::json::value r = co_await UnityBridge::RequestRaw("config.getAppVersion", {});
//   UnityBridgeConfigAppVersionResult v =
//       co_await UnityBridge::Request(UnityBridgeMethods::CONFIG_GET_APP_VERSION,
//       UnityBridgeEmpty{});
//   UnityBridge::DispatchInbound(R"({"id":1,"result":{"appVersion":"1.2.0"}})");
//
// State is process-wide and starts afresh with every engine. Thread safety: main thread
// only (SyncRoot guards the pending table, the buffer and the id counter besides).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "bridge/records/record_json.h"
#include "bridge/registry/unity_bridge_method.h"
#include "bridge/unity_bridge_exception.h"
#include "bridge/unity_bridge_host.h"
#include "bridge/wire_names.h"
#include "engine/json_writer.h"
#include "engine/task.h"

namespace Tovana::UnityBridge {

class UnityBridge {
 public:
  static constexpr std::string_view AndroidBridgeClass = HostClassName::Bridge;
  static constexpr size_t PayloadWarningSize = 1048576;  // UTF-16 units
  static constexpr size_t PayloadHardLimit = 5242880;    // UTF-16 units
  static constexpr size_t MaxPendingRequests = 1000;
  static constexpr int DefaultRequestTimeoutMs = 30000;
  static constexpr size_t MaxBufferedInboundNotifications = 16;

  // Inbound limits. Nesting deeper than any record needs is refused by the parser. The
  // byte cap is the largest UTF-8 text a peer keeping to PayloadHardLimit units can
  // produce (three bytes per unit), so no valid envelope is ever refused.
  static constexpr size_t MaxInboundDepth = 64;
  static constexpr size_t MaxInboundEnvelopeBytes = 3 * PayloadHardLimit;

  // One outstanding outbound request.
  class PendingRequest {
   public:
    bool Done = false;
    std::optional<boost::json::value> Result;
    std::optional<UnityBridgeException> Error;

    // A second answer before the waiter looks replaces the first entirely.
    void Succeed(std::optional<boost::json::value> result) {
      Result = std::move(result);
      Error.reset();
      Done = true;
    }
    void Fail(UnityBridgeException error) {
      Error = std::move(error);
      Result.reset();
      Done = true;
    }
  };

  // Receives exactly one of (result, null) on success, result never null (a missing
  // result is JSON null), or (null, error) on failure.
  using RawCallback =
      std::function<void(const boost::json::value* result, const UnityBridgeException* error)>;

  // --- host
  // Attaches the host and starts replaying buffered notifications (not awaited).
  static void AttachHost(std::shared_ptr<IUnityBridgeHost> host);
  // Clears the host only if it is the attached one.
  static void DetachHost(const std::shared_ptr<IUnityBridgeHost>& host);
  static void DetachHost(const IUnityBridgeHost* host);
  static std::shared_ptr<IUnityBridgeHost> AttachedHost();

  // --- transport
  // Replaces the outbound channel (null: DefaultUnityBridgeTransport again, as after a
  // module reset). Envelopes already handed over stay with the old one.
  static void SetTransport(std::shared_ptr<IUnityBridgeTransport> transport);

  // Fails every pending request with "cancelled" and empties the table.
  static void CancelAllPending();

  // --- notifications
  // True when the transport took the envelope. JSON null parameters are sent as null.
  static bool TrySendRaw(std::string_view method,
                         const boost::json::value& parameters = boost::json::value());
  // The same for an object, written in place (no value is made around it).
  static bool TrySendRaw(std::string_view method, const boost::json::object& parameters);
  // The same with the parameters written by writeParams(tn::json::Writer&) straight into
  // the envelope, nothing built or copied first. sizeHint: about how many bytes they take.
  template <typename WriteParams>
  static bool TrySendRawWith(std::string_view method, size_t sizeHint, WriteParams&& writeParams) {
    std::string out = EnvelopeHead(method, sizeHint);
    {
      tn::json::Writer w(out);
      writeParams(w);
    }
    FinishEnvelope(out, std::nullopt);
    return SendEnvelope(out);
  }

  // The same with the parameters' text appended by appendParams(std::string&).
  template <typename AppendParams>
  static bool TrySendRawAppending(std::string_view method, size_t sizeHint,
                                  AppendParams&& appendParams) {
    std::string out = EnvelopeHead(method, sizeHint);
    appendParams(out);
    FinishEnvelope(out, std::nullopt);
    return SendEnvelope(out);
  }

  template <typename P, typename R>
  static bool TrySend(const UnityBridgeMethod<P, R>& descriptor, const P& parameters) {
    return SendEnvelope(BuildOutboundEnvelope(descriptor.Name, parameters, std::nullopt));
  }
  template <typename P, typename R>
  static void Send(const UnityBridgeMethod<P, R>& descriptor, const P& parameters) {
    (void)TrySend(descriptor, parameters);
  }

  // --- requests
  // Fails with UnityBridgeException: "too_many_pending", "transport_error", "timeout",
  // "cancelled" or the host's code. Parameters are moved into the request, not copied.
  // The result lives in the response's own arena (copies of it share that arena): to keep
  // a small part of a large result for long, copy it onto a resource of your own
  // (boost::json::value(part, boost::json::storage_ptr())).
  static tn::engine::Task<boost::json::value> RequestRaw(
      std::string method, boost::json::value parameters = boost::json::value(),
      int timeoutMs = DefaultRequestTimeoutMs);

  // False when the request was refused or not sent (the callback has been told why).
  static bool RequestRawCallback(std::string method, boost::json::value parameters,
                                 RawCallback callback, int timeoutMs = DefaultRequestTimeoutMs);

  // A typed request: an absent or null result gives a default R; a result that does not
  // convert fails with "invalid_response".
  template <typename P, typename R>
  static tn::engine::Task<R> Request(const UnityBridgeMethod<P, R>& descriptor, const P& parameters,
                                     int timeoutMs = DefaultRequestTimeoutMs) {
    std::string name(descriptor.Name);
    // Written before the first wait: the caller's record need not outlive the call.
    std::string head = EnvelopeHead(name);
    AppendRecordJson(head, parameters);
    boost::json::value result =
        co_await AwaitResponse(name, std::move(head), std::nullopt, timeoutMs);
    if (result.is_null()) co_return R{};
    std::optional<R> decoded;
    try {
      decoded.emplace(RecordFromJson<R>(result));
    } catch (const std::exception& e) {
      throw UnityBridgeException(ErrorCode::InvalidResponse,
                                 "Cannot decode " + name + " result: " + e.what());
    }
    co_return std::move(*decoded);
  }

  // --- inbound
  // Entry point of every envelope from the host. Runs at once up to the host's handler;
  // the response (for requests) follows when the handler completes.
  static void DispatchInbound(std::string_view envelopeJson);
  // Answers an inbound request: error set gives an "error" object, else "result" (JSON
  // null when result is null).
  static void SendResponse(int64_t id, const boost::json::value* result,
                           const UnityBridgeException* error);

  // --- observation (diagnostics and tests)
  static size_t PendingCount();
  static size_t BufferedNotificationCount();

 private:
  // Envelopes are written straight to text in their key order: {"method":..,"params":..
  // is the head; the id (for requests) and the closing brace follow.
  // paramsSize: room to reserve for the parameters.
  static std::string EnvelopeHead(std::string_view method, size_t paramsSize = 0);
  static void FinishEnvelope(std::string& head, std::optional<int64_t> id);
  // Typed parameters are written from the record itself, without a DOM in between.
  template <typename P>
  static std::string BuildOutboundEnvelope(std::string_view method, const P& parameters,
                                           std::optional<int64_t> id) {
    std::string out = EnvelopeHead(method);
    AppendRecordJson(out, parameters);
    FinishEnvelope(out, id);
    return out;
  }
  static std::string BuildOutboundEnvelopeRaw(std::string_view method,
                                              const boost::json::value& parameters,
                                              std::optional<int64_t> id);
  static bool SendEnvelope(std::string_view envelopeJson);

  // Registers, finishes the envelope head with the new id, sends and waits. Parameters
  // given as observed tell the report enricher about a success.
  static tn::engine::Task<boost::json::value> AwaitResponse(
      std::string method, std::string head, std::optional<boost::json::value> observed,
      int timeoutMs);
};

}  // namespace Tovana::UnityBridge
