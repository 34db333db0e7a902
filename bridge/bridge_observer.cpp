/*
 * Holds one process-wide observer pointer and forwards the bridge's notices to it. Each Report
 * function loads the pointer once, so the null check and the call use the same observer even if
 * another thread swaps it in between.
 */
#include "bridge/bridge_observer.h"

#include <atomic>

namespace Tovana::UnityBridge {

namespace {
// Wiring set once at start-up, read from any thread.
std::atomic<BridgeObserver*> g_Observer{nullptr};
}  // namespace

void SetBridgeObserver(BridgeObserver* observer) noexcept {
  // Pairs with the acquire load below: a thread that sees the pointer also sees the observer fully
  // built.
  g_Observer.store(observer, std::memory_order_release);
}

BridgeObserver* CurrentBridgeObserver() noexcept {
  return g_Observer.load(std::memory_order_acquire);
}

void ReportBridgeWarning(std::string_view message, std::string_view eventName,
                         std::initializer_list<std::string_view> attributes) noexcept {
  if (BridgeObserver* o = CurrentBridgeObserver()) {
    // The attributes are a view of the caller's initializer list, which ends with the caller's
    // statement, so an observer must copy what it keeps.
    o->OnFailure(false, message, eventName,
                 BridgeObserver::Attributes(attributes.begin(), attributes.size()));
  }
}

void ReportBridgeError(std::string_view message, std::string_view eventName,
                       std::initializer_list<std::string_view> attributes) noexcept {
  if (BridgeObserver* o = CurrentBridgeObserver()) {
    o->OnFailure(true, message, eventName,
                 BridgeObserver::Attributes(attributes.begin(), attributes.size()));
  }
}

void ReportRequestCompleted(std::string_view method, const boost::json::value& params) noexcept {
  if (BridgeObserver* o = CurrentBridgeObserver()) o->OnRequestCompleted(method, params);
}

void ReportSetPrefMessage(std::string_view eventName, std::string_view content) noexcept {
  if (BridgeObserver* o = CurrentBridgeObserver()) o->OnSetPrefMessage(eventName, content);
}

}  // namespace Tovana::UnityBridge
