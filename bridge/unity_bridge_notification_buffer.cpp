// UnityBridge's buffer of notifications that arrived before a host could handle them, and
// their replay, one a frame, once a host is attached.

#include "bridge/unity_bridge.h"

#include <mutex>

#include <fmt/format.h>

#include "bridge/bridge_observer.h"
#include "bridge/json_text.h"
#include "bridge/registry/unity_bridge_methods.h"
#include "bridge/unity_bridge_internal.h"
#include "bridge/wire_names.h"
#include "engine/log.h"

namespace Tovana::UnityBridge {

namespace json = boost::json;
using namespace internal;
using tn::engine::Task;

namespace {

// The one notification kept for a later host.
constexpr std::string_view kPushTokenReceived = UnityBridgeMethods::PUSH_TOKEN_RECEIVED.Name;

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

void RequeueBufferedNotification(json::object envelope) {
  BridgeState& s = State();
  std::lock_guard lock(SyncRoot());
  s.BufferedInboundNotifications.push_front(std::move(envelope));
}

}  // namespace

namespace internal {

bool ShouldBufferInboundNotification(std::string_view method, const std::optional<int64_t>& id) {
  return !id && method == kPushTokenReceived;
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

}  // namespace internal

size_t UnityBridge::BufferedNotificationCount() {
  BridgeState& s = State();
  std::lock_guard lock(SyncRoot());
  return s.BufferedInboundNotifications.size();
}

}  // namespace Tovana::UnityBridge
