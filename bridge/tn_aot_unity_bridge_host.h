#pragma once
// TNAOTUnityBridgeHost: the small host the receiver attaches at start-up, before the
// hot-update content attaches its router. It answers two methods and reports
// "method_not_found" for every other one, which keeps early push tokens buffered.
//
//   UnityBridge::AttachHost(std::make_shared<TovaCommon::TNAOTUnityBridgeHost>());
//   TNAOTUnityBridgeHost::SetNativeAnimationCompletedListener([] {
//   driver.TimeEvent_PlayIconAniFinish(); });
//
// Thread safety: main thread only.

#include <functional>

#include "bridge/unity_bridge_host.h"

namespace TovaCommon {

class TNAOTUnityBridgeHost final : public Tovana::UnityBridge::IUnityBridgeHost {
 public:
  tn::engine::Task<boost::json::value> HandleUnityBridgeMethod(
      std::string_view method, const boost::json::value* parameters) override;

  // The launch driver sits above the bridge: while it lives it registers what
  // "system.nativeAnimationCompleted" should tell it (none: nothing is told).
  static void SetNativeAnimationCompletedListener(std::function<void()> listener);
};

}  // namespace TovaCommon
