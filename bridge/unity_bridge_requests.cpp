// UnityBridge's outbound requests: the pending table, the waits once per frame until the
// response or the time-out, and the completion of a request by its response.

#include "bridge/unity_bridge.h"

#include <memory>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "bridge/bridge_observer.h"
#include "bridge/json_text.h"
#include "bridge/unity_bridge_internal.h"
#include "bridge/wire_names.h"
#include "engine/engine.h"

namespace Tovana::UnityBridge {

namespace json = boost::json;
using namespace internal;
using tn::engine::Task;

namespace {

double RealtimeSeconds() { return tn::engine::Engine::Instance().realtimeSinceStartup(); }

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

namespace internal {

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

}  // namespace internal

void UnityBridge::CancelAllPending() {
  BridgeState& s = State();
  std::lock_guard lock(SyncRoot());
  for (auto& [id, entry] : s.Pending) {
    entry->Fail(UnityBridgeException(ErrorCode::Cancelled, "bridge cancelled"));
  }
  s.Pending.clear();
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

size_t UnityBridge::PendingCount() {
  BridgeState& s = State();
  std::lock_guard lock(SyncRoot());
  return s.Pending.size();
}

}  // namespace Tovana::UnityBridge
