#pragma once
// TNAotManager: the receiver component on the first scene's object "TNAOTManager". The
// native host calls its methods by name with one string each: OnNativeMessage carries
// bridge envelopes, five older methods push single values into TNAOTBridge.
//
//   engine.CreateObject("TNAOTManager").AddComponent<TNAotManager>();
//   engine.PostMessage("TNAOTManager", "OnNativeMessage", R"({"id":1,"result":null})");
//
// Creating it attaches the start-up host and keeps its object across scene changes (the
// host may send at any time); destroying it detaches that host only; the app quitting
// cancels every pending request. Thread safety: main thread only.

#include <memory>
#include <string>

#include "bridge/tn_aot_unity_bridge_host.h"
#include "engine/object.h"

class TNAotManager : public tn::engine::Component {
 public:
  // The live receiver, or null.
  static TNAotManager* Instance();

  // Offered to the hot-update content.
  void AttachUnityBridgeHost(std::shared_ptr<Tovana::UnityBridge::IUnityBridgeHost> host);
  void DetachUnityBridgeHost(const std::shared_ptr<Tovana::UnityBridge::IUnityBridgeHost>& host);

  // Host-called methods.
  void OnNativeMessage(const std::string& envelopeJson);
  void OnNative_ReceiveAppVersion(const std::string& info);
  void FromNative_ReceivedTestVersionConfirm(const std::string& text);
  void FromNative_ReceivedAppChannel(const std::string& text);
  void FromNative_OnFasterCreatorDomainReceived(const std::string& text);
  void FromNative_OnFasterStaticDomainReceived(const std::string& text);

 protected:
  void Awake() override;
  void OnDestroy() override;
  void OnApplicationQuit() override;

 private:
  std::shared_ptr<TovaCommon::TNAOTUnityBridgeHost> m_AotUnityBridgeHost;
};
