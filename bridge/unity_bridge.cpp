// UnityBridge's channel: the attached host, the transport and the outbound envelopes.
// Requests, inbound dispatch and the notification buffer are in unity_bridge_requests.cpp,
// unity_bridge_inbound.cpp and unity_bridge_notification_buffer.cpp.

#include "bridge/unity_bridge.h"

#include <exception>
#include <mutex>

#include <fmt/format.h>

#include "bridge/unity_bridge_internal.h"
#include "bridge/wire_names.h"
#include "engine/failure.h"
#include "engine/hostcall.h"
#include "engine/json_writer.h"
#include "engine/log.h"
#include "engine/text.h"

namespace Tovana::UnityBridge {

namespace json = boost::json;
using namespace internal;

namespace {

// The length is in UTF-16 units, as measured by SendEnvelope, not in bytes.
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

}  // namespace

// Shortens names from outside before they go into messages. If EchoedNameUnits were 4, "abcdef"
// would become "abcd" plus an ellipsis, while "abcd" would stay as it is.
std::string EchoedName(std::string_view name) {
  const std::string_view head = tn::text::Utf16Prefix(name, EchoedNameUnits);
  return head.size() == name.size() ? std::string(name) : std::string(head) + "\u2026";
}

bool DefaultUnityBridgeTransport::Send(std::string_view envelopeJson) {
  try {
    // A new handle per envelope (the class looked up, then called), kept for no longer.
    static const std::string className(UnityBridge::AndroidBridgeClass);
    tn::engine::HostClass::CallStaticOnce(className, HostMethod::OnUnityMessage, {envelopeJson});
    return true;
  } catch (...) {
    LogTransportFailure("Android", std::current_exception());
    return false;
  }
}

// Replaces the previous host, then offers it the buffered notifications. With null the flush puts
// its envelope back and ends.
void UnityBridge::AttachHost(std::shared_ptr<IUnityBridgeHost> host) {
  State().s_Host = std::move(host);
  tn::engine::FireAndForget(FlushBufferedInboundNotifications());
}

void UnityBridge::DetachHost(const std::shared_ptr<IUnityBridgeHost>& host) {
  DetachHost(host.get());
}

void UnityBridge::DetachHost(const IUnityBridgeHost* host) {
  BridgeState& s = State();
  // Acts only if the given host is still the attached one, so a late detach by an old host does
  // not remove its successor.
  if (host != nullptr && s.s_Host.get() == host) s.s_Host.reset();
}

std::shared_ptr<IUnityBridgeHost> UnityBridge::AttachedHost() { return State().s_Host; }

// For method "a.b", params {"x":1} and id 7 this gives {"method":"a.b","params":{"x":1},"id":7};
// without an id that member is left out.
std::string UnityBridge::BuildOutboundEnvelopeRaw(std::string_view method,
                                                  const json::value& parameters,
                                                  std::optional<int64_t> id) {
  // The caller's parameters are serialised in place, never copied into a new DOM.
  std::string out = EnvelopeHead(method);
  tn::json::AppendValue(out, parameters);
  FinishEnvelope(out, id);
  return out;
}

// Leaves the text open after the params key. The caller has to append exactly one JSON value and
// then call FinishEnvelope, or the text is not valid JSON.
std::string UnityBridge::EnvelopeHead(std::string_view method, size_t paramsSize) {
  std::string out;
  out.reserve(method.size() + 64 + paramsSize);
  out.append(R"({"method":)");
  tn::json::AppendString(out, method);
  out.append(R"(,"params":)");
  return out;
}

// The id comes last so that the params can be serialised before the request has a number, as
// RequestRaw does.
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
    // Over the hard limit the envelope is dropped and false returned; between the two limits it is
    // logged and still sent.
    if (length > PayloadHardLimit) {
      LogPayloadRejected(length);
      return false;
    }
    if (length > PayloadWarningSize) LogLargePayload(length);
  }
  std::shared_ptr<IUnityBridgeTransport> transport;
  {
    // Only the pointer is copied under the lock. The send runs outside it, so a slow transport
    // does not block other threads, and the copy survives a SetTransport made meanwhile.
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

// Writes the object member by member, which spares wrapping it in a json::value. An empty object
// gives "params":{}.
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
  // The first brace closes params, the second the envelope.
  out.append("}}");
  return SendEnvelope(out);
}

}  // namespace Tovana::UnityBridge
