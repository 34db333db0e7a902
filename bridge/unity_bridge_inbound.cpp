// UnityBridge's inbound dispatch: one envelope parsed, classified (response, request or
// notification) and handed to the attached host, and the answer to a host request.

#include "bridge/unity_bridge.h"

#include <cmath>
#include <exception>
#include <optional>
#include <stdexcept>

#include <fmt/format.h>
#include <boost/json/parse.hpp>

#include "bridge/bridge_observer.h"
#include "bridge/envelope_arena.h"
#include "bridge/json_text.h"
#include "bridge/unity_bridge_internal.h"
#include "bridge/wire_names.h"
#include "engine/failure.h"
#include "engine/json_writer.h"
#include "engine/text.h"

namespace Tovana::UnityBridge {

namespace json = boost::json;
using namespace internal;
using tn::engine::Task;

namespace internal {

void LogHandlerFailure(std::string_view message, std::string_view method,
                       const std::exception_ptr& failure) {
  const tn::engine::FailureInfo info = tn::engine::DescribeFailure(failure);
  ReportBridgeError(message, LogEvent::InboundFailed,
                    {"failure", ErrorCode::InternalError, "method", method, "error", info.message,
                     "exceptionType", info.typeName, "stackTrace", info.stackTrace});
}

// The host's call of one method. A host that hands back no task at all fails the call as
// a broken handler does (a request is answered "internal_error"); awaiting it would crash.
Task<json::value> CallHost(IUnityBridgeHost& host, std::string_view method,
                           const json::value* parameters) {
  Task<json::value> call = host.HandleUnityBridgeMethod(method, parameters);
  if (!call.valid()) {
    throw std::logic_error("the host returned no task for '" + EchoedName(method) + "'");
  }
  return call;
}

}  // namespace internal

namespace {

// Parses one inbound text as a JSON object into an arena of its own: the DOM dies in one
// step, and a response's result keeps the arena alive for as long as it is held. Gives
// null with the reason in error when the text is not one JSON object.
json::value ParseEnvelope(std::string_view text, std::string& error) {
  if (text.size() > UnityBridge::MaxInboundEnvelopeBytes) {
    error = fmt::format("envelope of {} bytes exceeds the limit of {} bytes", text.size(),
                        UnityBridge::MaxInboundEnvelopeBytes);
    return nullptr;
  }
  json::parse_options options;
  options.max_depth = UnityBridge::MaxInboundDepth;
  boost::system::error_code ec;
  // Returned, never assigned: assigning a value to one on another resource deep-copies it.
  json::value parsed = json::parse(text, ec, EnvelopeArena(text.size()), options);
  if (ec) {
    error = ec.message();
    return nullptr;
  }
  if (!parsed.is_object()) {
    error = "envelope is not a JSON object";
    return nullptr;
  }
  return parsed;
}

// An envelope member as a failure message quotes it.
std::string ShownMember(const json::value& v) {
  switch (v.kind()) {
    case json::kind::string:
      return "\"" + EchoedName(v.get_string()) + "\"";
    case json::kind::double_:
      return std::isfinite(v.get_double()) ? tn::text::DoubleText(v.get_double())
                                           : "(a number beyond every double)";
    case json::kind::object:
      return "(an object)";
    case json::kind::array:
      return "(an array)";
    default:
      return tn::json::Serialize(v);
  }
}

// An "id" or "method" the bridge cannot read ends the dispatch as a failure in the
// module's words (the crash reporter shows it); nothing is answered.
[[noreturn]] void Unreadable(std::string_view member, const json::value& v,
                             std::string_view wanted) {
  throw std::invalid_argument(
      fmt::format("envelope {} {} is not {}", member, ShownMember(v), wanted));
}

// "id" read as a signed 64-bit integer (1.0 is 1); none when absent or null.
std::optional<int64_t> ReadId(const json::object& envelope) {
  const json::value* member = envelope.if_contains("id");
  if (member == nullptr || member->is_null()) return std::nullopt;
  boost::system::error_code ec;
  const int64_t id = member->to_number<int64_t>(ec);
  if (ec) Unreadable("id", *member, "a 64-bit integer");
  return id;
}

void ReportHandlerFailure(const std::exception_ptr& failure, const std::optional<int64_t>& id,
                          std::string_view method, const json::object& envelope) {
  try {
    std::rethrow_exception(failure);
  } catch (const UnityBridgeException& e) {
    if (id) {
      UnityBridge::SendResponse(*id, nullptr, &e);
    } else if (e.Code() == ErrorCode::MethodNotFound &&
               ShouldBufferInboundNotification(method, id)) {
      BufferInboundNotification(envelope, std::string(e.Code()) + " " + e.what());
    } else {
      ReportBridgeWarning("Native bridge notification failed", LogEvent::InboundFailed,
                          {"failure", e.Code(), "method", method, "error", e.what()});
    }
  } catch (...) {
    if (id) {
      const UnityBridgeException internal(ErrorCode::InternalError,
                                          tn::engine::DescribeFailure(failure).message);
      UnityBridge::SendResponse(*id, nullptr, &internal);
    } else {
      LogHandlerFailure("Native bridge notification handler failed", method, failure);
    }
  }
}

// The end of an inbound call: the answer to a request, or the report of a failure.
void FinishHostCall(const json::value* result, const std::exception_ptr& failure,
                    const std::optional<int64_t>& id, std::string_view method,
                    const json::object& envelope) {
  if (failure) {
    ReportHandlerFailure(failure, id, method, envelope);
  } else if (id) {
    UnityBridge::SendResponse(*id, result, nullptr);
  }
}

// A handler that did not finish at once: the envelope (and the arena its params live in)
// and the host stay with this frame until it does.
Task<void> FinishHostCallAsync(json::value root, std::optional<int64_t> id, std::string method,
                               std::shared_ptr<IUnityBridgeHost> host, Task<json::value> call) {
  json::value result;
  std::exception_ptr failure;
  try {
    result = co_await call;
  } catch (...) {
    failure = std::current_exception();
  }
  FinishHostCall(&result, failure, id, method, root.get_object());
  (void)host;
}

// Everything up to the host's handler, and the rest at once when the handler finishes
// without waiting (as most do): only a handler that waits costs a frame of its own. The
// text is only read here, so a view of the caller's text is enough.
void DispatchInboundNow(std::string_view envelopeJson) {
  std::string error;
  json::value root = ParseEnvelope(envelopeJson, error);
  if (!root.is_object()) {
    ReportBridgeWarning(
        "Failed to parse native bridge envelope", LogEvent::InboundFailed,
        {"failure", "parse_error", "envelopeLength",
         DecimalText(static_cast<int64_t>(tn::text::Utf16Length(envelopeJson))), "error", error});
    return;
  }
  json::object& envelope = root.get_object();
  const std::optional<int64_t> id = ReadId(envelope);
  std::string_view method;
  if (json::value* member = envelope.if_contains("method")) {
    if (!member->is_string()) {
      std::optional<std::string> text;
      if (!TryReadJsonText(*member, text)) Unreadable("method", *member, "a string");
      // Kept in the envelope as text: the host may hold the name until its task ends, and
      // the envelope lives that long.
      if (text) member->emplace_string().assign(*text);
    }
    if (member->is_string()) method = member->get_string();
  }

  if (id && method.empty()) {
    CompleteResponse(*id, envelope);
    return;
  }
  if (method.empty()) {
    ReportBridgeWarning("Native bridge envelope is missing method, result and error",
                        LogEvent::InboundFailed,
                        {"failure", "invalid_envelope", "envelopeLength",
                         DecimalText(static_cast<int64_t>(tn::text::Utf16Length(envelopeJson)))});
    return;
  }

  const std::shared_ptr<IUnityBridgeHost> host = State().s_Host;
  if (!host) {
    if (id) {
      const UnityBridgeException unavailable(ErrorCode::HostUnavailable,
                                             "no host attached for '" + EchoedName(method) + "'");
      UnityBridge::SendResponse(*id, nullptr, &unavailable);
    } else if (ShouldBufferInboundNotification(method, id)) {
      BufferInboundNotification(envelope, "no host attached");
    } else {
      ReportBridgeWarning("Native bridge notification dropped because host is unavailable",
                          LogEvent::InboundFailed,
                          {"failure", ErrorCode::HostUnavailable, "method", method});
    }
    return;
  }

  Task<json::value> call;
  std::exception_ptr failure;
  try {
    call = CallHost(*host, method, envelope.if_contains("params"));
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure && !call.IsDone()) {
    tn::engine::FireAndForget(
        FinishHostCallAsync(std::move(root), id, std::string(method), host, std::move(call)));
    return;
  }
  const json::value* result = nullptr;
  if (!failure) {
    try {
      result = &call.Result();
    } catch (...) {
      failure = std::current_exception();
    }
  }
  FinishHostCall(result, failure, id, method, envelope);
}

}  // namespace

void UnityBridge::DispatchInbound(std::string_view envelopeJson) {
  try {
    DispatchInboundNow(envelopeJson);
  } catch (...) {
    // Nothing is sent back; the failure is reported as any dropped task's would be.
    tn::engine::UnhandledFailures::RaiseUnobservedTask(std::current_exception());
  }
}

void UnityBridge::SendResponse(int64_t id, const json::value* result,
                               const UnityBridgeException* error) {
  std::string out;
  out.append(R"({"id":)");
  tn::json::AppendInt(out, id);
  if (error != nullptr) {
    out.append(R"(,"error":{"code":)");
    tn::json::AppendString(out, error->Code());
    out.append(R"(,"message":)");
    tn::json::AppendString(out, error->what());
    out.append("}}");
  } else {
    out.append(R"(,"result":)");
    if (result != nullptr) {
      tn::json::AppendValue(out, *result);
    } else {
      out.append("null");
    }
    out.push_back('}');
  }
  if (!SendEnvelope(out)) {
    ReportBridgeWarning(
        "Unity bridge response could not be delivered", LogEvent::ResponseFailed,
        {"requestId", DecimalText(id), "responseKind", error != nullptr ? "error" : "result",
         "errorCode", error != nullptr ? std::string_view(error->Code()) : std::string_view()});
  }
}

}  // namespace Tovana::UnityBridge
