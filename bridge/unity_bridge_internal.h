#pragma once
// What the parts of UnityBridge share; nothing outside bridge/ includes this.
//   unity_bridge.cpp                      host, transport, outbound envelopes
//   unity_bridge_requests.cpp             outbound requests, their pending table and time-outs
//   unity_bridge_inbound.cpp              inbound dispatch and the answers to host requests
//   unity_bridge_notification_buffer.cpp  notifications kept for a later host, and their replay

#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "bridge/unity_bridge.h"
#include "engine/process_wide.h"
#include "engine/task.h"

namespace Tovana::UnityBridge::internal {

struct BridgeState {
  std::unordered_map<int64_t, std::shared_ptr<UnityBridge::PendingRequest>> Pending;
  std::deque<boost::json::object> BufferedInboundNotifications;
  int64_t s_Seq = 0;
  std::shared_ptr<IUnityBridgeHost> s_Host;
  std::shared_ptr<IUnityBridgeTransport> s_Transport =
      std::make_shared<DefaultUnityBridgeTransport>();
  bool s_FlushingBufferedNotifications = false;
};

// Guarded by SyncRoot, re-entrant: the "too_many_pending" callback runs under it and may
// call back in.
inline tn::engine::ProcessWide<BridgeState, std::recursive_mutex>& Store() {
  static tn::engine::ProcessWide<BridgeState, std::recursive_mutex> state(
      tn::engine::ResetRank::Bridge);
  return state;
}
inline BridgeState& State() { return Store().Unguarded(); }
inline std::recursive_mutex& SyncRoot() { return Store().mutex(); }

inline std::string DecimalText(int64_t value) { return std::to_string(value); }

// --- requests
// Completes the pending request a response names; a response nobody waits for is reported.
void CompleteResponse(int64_t id, boost::json::object& envelope);

// --- inbound
// The host's call of one method; throws when the host hands back no task.
tn::engine::Task<boost::json::value> CallHost(IUnityBridgeHost& host, std::string_view method,
                                              const boost::json::value* parameters);
void LogHandlerFailure(std::string_view message, std::string_view method,
                       const std::exception_ptr& failure);

// --- notification buffer
bool ShouldBufferInboundNotification(std::string_view method, const std::optional<int64_t>& id);
void BufferInboundNotification(const boost::json::object& envelope, std::string_view reason);
// Replays the buffer into the attached host, one notification a frame; one replay at a time.
tn::engine::Task<void> FlushBufferedInboundNotifications();

}  // namespace Tovana::UnityBridge::internal
