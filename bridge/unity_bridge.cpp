#include "bridge/unity_bridge.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>
#include <boost/json/parse.hpp>

#include "bridge/bridge_observer.h"
#include "bridge/envelope_arena.h"
#include "bridge/json_text.h"
#include "bridge/registry/unity_bridge_methods.h"
#include "bridge/wire_names.h"
#include "engine/engine.h"
#include "engine/failure.h"
#include "engine/hostcall.h"
#include "engine/json_writer.h"
#include "engine/log.h"
#include "engine/process_wide.h"
#include "engine/text.h"

namespace Tovana::UnityBridge {

namespace json = boost::json;
using tn::engine::Task;

namespace {

// The one notification kept for a later host.
constexpr std::string_view kPushTokenReceived = UnityBridgeMethods::PUSH_TOKEN_RECEIVED.Name;

struct BridgeState {
  std::unordered_map<int64_t, std::shared_ptr<UnityBridge::PendingRequest>> Pending;
  std::deque<json::object> BufferedInboundNotifications;
  int64_t s_Seq = 0;
  std::shared_ptr<IUnityBridgeHost> s_Host;
  std::shared_ptr<IUnityBridgeTransport> s_Transport =
      std::make_shared<DefaultUnityBridgeTransport>();
  bool s_FlushingBufferedNotifications = false;
};

// Guarded by SyncRoot, re-entrant: the "too_many_pending" callback runs under it and may
// call back in.
tn::engine::ProcessWide<BridgeState, std::recursive_mutex>& Store() {
  static tn::engine::ProcessWide<BridgeState, std::recursive_mutex> state(
      tn::engine::ResetRank::Bridge);
  return state;
}
BridgeState& State() { return Store().Unguarded(); }
std::recursive_mutex& SyncRoot() { return Store().mutex(); }

double RealtimeSeconds() { return tn::engine::Engine::Instance().realtimeSinceStartup(); }

std::string DecimalText(int64_t value) { return std::to_string(value); }

// Removes a request's id from the table on every way out of its waiting loop (result,
// failure, or the frame being abandoned at shutdown). Only its own entry goes: a frame kept
// alive by a caller's handle past the engine's end must not remove the request a new engine
// issued under the same id.
class PendingRemoval {
 public:
  PendingRemoval(int64_t id, const UnityBridge::PendingRequest* entry) : m_Id(id), m_Entry(entry) {}
  ~PendingRemoval() {
    BridgeState& s = State();
    std::lock_guard lock(SyncRoot());
    const auto it = s.Pending.find(m_Id);
    if (it != s.Pending.end() && it->second.get() == m_Entry) s.Pending.erase(it);
  }
  PendingRemoval(const PendingRemoval&) = delete;
  PendingRemoval& operator=(const PendingRemoval&) = delete;

 private:
  int64_t m_Id;
  const UnityBridge::PendingRequest* m_Entry;
};

// Takes a number for the new request, or returns the refusal.
std::optional<UnityBridgeException> RegisterRequest(
    int64_t& id, std::shared_ptr<UnityBridge::PendingRequest>& entry) {
  BridgeState& s = State();
  std::lock_guard lock(SyncRoot());
  if (s.Pending.size() >= UnityBridge::MaxPendingRequests) {
    return UnityBridgeException(ErrorCode::TooManyPending, "too many pending bridge requests");
  }
  id = ++s.s_Seq;
  entry = std::make_shared<UnityBridge::PendingRequest>();
  s.Pending.emplace(id, entry);
  return std::nullopt;
}

UnityBridgeException TransportError() {
  return UnityBridgeException(ErrorCode::TransportError, "failed to send bridge request");
}

UnityBridgeException TimeoutError(std::string_view method, int timeoutMs) {
  return UnityBridgeException(ErrorCode::Timeout,
                              fmt::format("request '{}' timed out after {}ms", method, timeoutMs));
}

bool TimedOut(double start, int timeoutMs) {
  return (RealtimeSeconds() - start) * 1000.0 >= static_cast<double>(timeoutMs);
}

void LogPayloadRejected(size_t length) {
  tn::engine::Debug::LogWarning(
      fmt::format("UnityBridge: payload exceeded hard limit and was dropped; "
                  "payloadLength={}, hardLimit={}",
                  length, UnityBridge::PayloadHardLimit));
}

void LogLargePayload(size_t length) {
  tn::engine::Debug::LogWarning(fmt::format("UnityBridge: large payload size={}", length));
}

void LogTransportFailure(std::string_view platform, const std::exception_ptr& failure) {
  const tn::engine::FailureInfo info = tn::engine::DescribeFailure(failure);
  tn::engine::Debug::LogWarning(fmt::format("UnityBridge: {} transport failed: {}: {}", platform,
                                            info.shortTypeName, info.message));
}

bool ShouldBufferInboundNotification(std::string_view method, const std::optional<int64_t>& id) {
  return !id && method == kPushTokenReceived;
}

// The envelope's "method" as text, empty when absent, null or unreadable.
std::string MethodOf(const json::object& envelope) {
  const json::value* member = envelope.if_contains("method");
  if (member == nullptr) return {};
  try {
    return ReadJsonText(*member).value_or(std::string());
  } catch (const JsonTextError&) {
    return {};
  }
}

void BufferInboundNotification(const json::object& envelope, std::string_view reason) {
  const std::string name = MethodOf(envelope);
  BridgeState& s = State();
  {
    std::lock_guard lock(SyncRoot());
    auto& buffer = s.BufferedInboundNotifications;
    if (buffer.size() >= UnityBridge::MaxBufferedInboundNotifications) buffer.pop_front();
    // A deep copy on the default resource: the parsed envelope's arena dies with the dispatch.
    buffer.emplace_back(envelope, json::storage_ptr());
  }
  tn::engine::Debug::LogWarning(
      fmt::format("UnityBridge: buffer notification '{}': {}", name, reason));
}

void RequeueBufferedNotification(json::object envelope) {
  BridgeState& s = State();
  std::lock_guard lock(SyncRoot());
  s.BufferedInboundNotifications.push_front(std::move(envelope));
}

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

Task<void> FlushBufferedInboundNotifications() {
  BridgeState& s = State();
  if (s.s_FlushingBufferedNotifications) co_return;
  s.s_FlushingBufferedNotifications = true;
  struct ClearFlag {
    ~ClearFlag() { State().s_FlushingBufferedNotifications = false; }
  } clearFlag;

  for (;;) {
    json::object envelope;
    {
      std::lock_guard lock(SyncRoot());
      if (s.BufferedInboundNotifications.empty()) co_return;
      envelope = std::move(s.BufferedInboundNotifications.front());
      s.BufferedInboundNotifications.pop_front();
    }
    const std::string method = MethodOf(envelope);
    const std::shared_ptr<IUnityBridgeHost> host = s.s_Host;
    if (!host || method.empty()) {
      RequeueBufferedNotification(std::move(envelope));
      co_return;
    }

    std::exception_ptr failure;
    try {
      (void)co_await CallHost(*host, method, envelope.if_contains("params"));
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      bool keep = false;
      try {
        std::rethrow_exception(failure);
      } catch (const UnityBridgeException& e) {
        if (e.Code() == ErrorCode::MethodNotFound &&
            ShouldBufferInboundNotification(method, std::nullopt)) {
          keep = true;
          tn::engine::Debug::LogWarning(fmt::format(
              "UnityBridge: keep buffered notification '{}': {} {}", method, e.Code(), e.what()));
        } else {
          ReportBridgeWarning("Buffered native bridge notification failed", LogEvent::InboundFailed,
                              {"failure", e.Code(), "method", method, "error", e.what()});
        }
      } catch (...) {
        LogHandlerFailure("Buffered native bridge notification handler failed", method, failure);
      }
      if (keep) {
        RequeueBufferedNotification(std::move(envelope));
        co_return;
      }
    }
    co_await tn::engine::NextFrame();
  }
}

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

void CompleteResponse(int64_t id, json::object& envelope) {
  std::shared_ptr<UnityBridge::PendingRequest> entry;
  {
    BridgeState& s = State();
    std::lock_guard lock(SyncRoot());
    const auto it = s.Pending.find(id);
    if (it != s.Pending.end()) entry = it->second;
  }
  if (!entry) {
    ReportBridgeWarning("Native bridge response has no pending request", LogEvent::InboundFailed,
                        {"failure", "stray_response", "requestId", DecimalText(id)});
    return;
  }
  if (const json::value* error = envelope.if_contains("error"); error && error->is_object()) {
    const json::object& err = error->get_object();
    const json::value* code = err.if_contains("code");
    const json::value* message = err.if_contains("message");
    std::optional<std::string> codeText = code ? ReadJsonText(*code) : std::nullopt;
    std::optional<std::string> messageText = message ? ReadJsonText(*message) : std::nullopt;
    entry->Fail(UnityBridgeException(codeText.value_or("unknown"), messageText.value_or("")));
    return;
  }
  if (json::value* result = envelope.if_contains("result")) {
    entry->Succeed(std::move(*result));
  } else {
    entry->Succeed(std::nullopt);
  }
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

Task<void> WaitRawCallback(int64_t id, std::string method, json::value parameters,
                           std::shared_ptr<UnityBridge::PendingRequest> pending,
                           UnityBridge::RawCallback callback, int timeoutMs) {
  PendingRemoval removal(id, pending.get());
  const double start = RealtimeSeconds();
  for (;;) {
    if (pending->Done) {
      if (pending->Error) {
        if (callback) callback(nullptr, &*pending->Error);
        co_return;
      }
      ReportRequestCompleted(method, parameters);
      const json::value null;
      if (callback) callback(pending->Result ? &*pending->Result : &null, nullptr);
      co_return;
    }
    if (TimedOut(start, timeoutMs)) {
      const UnityBridgeException timeout = TimeoutError(method, timeoutMs);
      if (callback) callback(nullptr, &timeout);
      co_return;
    }
    co_await tn::engine::NextFrame();
  }
}

}  // namespace

std::string EchoedName(std::string_view name) {
  const std::string_view head = tn::text::Utf16Prefix(name, EchoedNameUnits);
  return head.size() == name.size() ? std::string(name) : std::string(head) + "\u2026";
}

bool DefaultUnityBridgeTransport::Send(std::string_view envelopeJson) {
  try {
    // A new handle per envelope, released when it goes out of scope.
    const tn::engine::HostClass bridgeClass{std::string(UnityBridge::AndroidBridgeClass)};
    bridgeClass.CallStatic(HostMethod::OnUnityMessage, {envelopeJson});
    return true;
  } catch (...) {
    LogTransportFailure("Android", std::current_exception());
    return false;
  }
}

void UnityBridge::AttachHost(std::shared_ptr<IUnityBridgeHost> host) {
  State().s_Host = std::move(host);
  tn::engine::FireAndForget(FlushBufferedInboundNotifications());
}

void UnityBridge::DetachHost(const std::shared_ptr<IUnityBridgeHost>& host) {
  DetachHost(host.get());
}

void UnityBridge::DetachHost(const IUnityBridgeHost* host) {
  BridgeState& s = State();
  if (host != nullptr && s.s_Host.get() == host) s.s_Host.reset();
}

std::shared_ptr<IUnityBridgeHost> UnityBridge::AttachedHost() { return State().s_Host; }

void UnityBridge::CancelAllPending() {
  BridgeState& s = State();
  std::lock_guard lock(SyncRoot());
  for (auto& [id, entry] : s.Pending) {
    entry->Fail(UnityBridgeException(ErrorCode::Cancelled, "bridge cancelled"));
  }
  s.Pending.clear();
}

std::string UnityBridge::BuildOutboundEnvelopeRaw(std::string_view method,
                                                  const json::value& parameters,
                                                  std::optional<int64_t> id) {
  // The caller's parameters are serialised in place, never copied into a new DOM.
  std::string out = EnvelopeHead(method);
  tn::json::AppendValue(out, parameters);
  FinishEnvelope(out, id);
  return out;
}

std::string UnityBridge::EnvelopeHead(std::string_view method, size_t paramsSize) {
  std::string out;
  out.reserve(method.size() + 64 + paramsSize);
  out.append(R"({"method":)");
  tn::json::AppendString(out, method);
  out.append(R"(,"params":)");
  return out;
}

void UnityBridge::FinishEnvelope(std::string& head, std::optional<int64_t> id) {
  if (id) {
    head.append(R"(,"id":)");
    tn::json::AppendInt(head, *id);
  }
  head.push_back('}');
}

bool UnityBridge::SendEnvelope(std::string_view envelopeJson) {
  // A UTF-8 text never has more UTF-16 units than bytes: short texts need no measuring.
  if (envelopeJson.size() > PayloadWarningSize) {
    const size_t length = tn::text::Utf16Length(envelopeJson);
    if (length > PayloadHardLimit) {
      LogPayloadRejected(length);
      return false;
    }
    if (length > PayloadWarningSize) LogLargePayload(length);
  }
  std::shared_ptr<IUnityBridgeTransport> transport;
  {
    std::lock_guard lock(SyncRoot());
    transport = State().s_Transport;
  }
  return transport->Send(envelopeJson);
}

void UnityBridge::SetTransport(std::shared_ptr<IUnityBridgeTransport> transport) {
  if (!transport) transport = std::make_shared<DefaultUnityBridgeTransport>();
  std::lock_guard lock(SyncRoot());
  State().s_Transport = std::move(transport);
}

bool UnityBridge::TrySendRaw(std::string_view method, const json::value& parameters) {
  return SendEnvelope(BuildOutboundEnvelopeRaw(method, parameters, std::nullopt));
}

bool UnityBridge::TrySendRaw(std::string_view method, const json::object& parameters) {
  std::string out;
  out.reserve(method.size() + 64);
  out.append(R"({"method":)");
  tn::json::AppendString(out, method);
  out.append(R"(,"params":{)");
  bool first = true;
  for (const json::key_value_pair& member : parameters) {
    if (!first) out.push_back(',');
    first = false;
    tn::json::AppendString(out, member.key());
    out.push_back(':');
    tn::json::AppendValue(out, member.value());
  }
  out.append("}}");
  return SendEnvelope(out);
}

Task<json::value> UnityBridge::AwaitResponse(std::string method, std::string head,
                                             std::optional<json::value> observed, int timeoutMs) {
  int64_t id = 0;
  std::shared_ptr<PendingRequest> pending;
  if (std::optional<UnityBridgeException> refused = RegisterRequest(id, pending)) throw *refused;
  PendingRemoval removal(id, pending.get());
  FinishEnvelope(head, id);
  if (!SendEnvelope(head)) throw TransportError();
  const double start = RealtimeSeconds();
  for (;;) {
    if (pending->Done) {
      if (pending->Error) throw *pending->Error;
      if (observed) ReportRequestCompleted(method, *observed);
      co_return pending->Result ? std::move(*pending->Result) : json::value();
    }
    if (TimedOut(start, timeoutMs)) throw TimeoutError(method, timeoutMs);
    co_await tn::engine::NextFrame();
  }
}

Task<json::value> UnityBridge::RequestRaw(std::string method, json::value parameters,
                                          int timeoutMs) {
  std::string head = EnvelopeHead(method);
  tn::json::AppendValue(head, parameters);
  return AwaitResponse(std::move(method), std::move(head), std::move(parameters), timeoutMs);
}

bool UnityBridge::RequestRawCallback(std::string method, json::value parameters,
                                     RawCallback callback, int timeoutMs) {
  int64_t id = 0;
  std::shared_ptr<PendingRequest> pending;
  {
    // Held across registration and the refusal callback, as callers of this lock expect.
    std::lock_guard lock(SyncRoot());
    if (std::optional<UnityBridgeException> refused = RegisterRequest(id, pending)) {
      if (callback) callback(nullptr, &*refused);
      return false;
    }
  }
  if (!SendEnvelope(BuildOutboundEnvelopeRaw(method, parameters, id))) {
    {
      BridgeState& s = State();
      std::lock_guard lock(SyncRoot());
      s.Pending.erase(id);
    }
    const UnityBridgeException error = TransportError();
    if (callback) callback(nullptr, &error);
    return false;
  }
  tn::engine::FireAndForget(WaitRawCallback(id, std::move(method), std::move(parameters),
                                            std::move(pending), std::move(callback), timeoutMs));
  return true;
}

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

size_t UnityBridge::PendingCount() {
  BridgeState& s = State();
  std::lock_guard lock(SyncRoot());
  return s.Pending.size();
}

size_t UnityBridge::BufferedNotificationCount() {
  BridgeState& s = State();
  std::lock_guard lock(SyncRoot());
  return s.BufferedInboundNotifications.size();
}

}  // namespace Tovana::UnityBridge
