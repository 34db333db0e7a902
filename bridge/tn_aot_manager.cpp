/*
 * Connects names the host can call to member functions, and through them to the bridge and the
 * string store. Awake publishes the instance, exposes the methods and then attaches a host of its
 * own; OnDestroy undoes the attachment and the publishing. Envelopes go on to UnityBridge unread,
 * while the other calls end as one TNAOTBridge value each, where later code can read it at any
 * time.
 */
#include "bridge/tn_aot_manager.h"

#include <optional>

#include <fmt/format.h>
#include <boost/json/parse.hpp>

#include "bridge/tn_aot_bridge.h"
#include "bridge/unity_bridge.h"
#include "bridge/wire_names.h"
#include "engine/engine.h"
#include "engine/log.h"
#include "engine/process_wide.h"
#include "engine/text.h"

namespace json = boost::json;
using Tovana::UnityBridge::UnityBridge;
namespace Receiver = Tovana::UnityBridge::Receiver;

namespace {

// Main thread only.
TNAotManager*& InstanceSlot() {
  // Built on first use; callers get a reference to the slot, so Awake and OnDestroy assign through
  // it.
  static tn::engine::ProcessWide<TNAotManager*> instance(tn::engine::ResetRank::Bridge);
  return instance.Unguarded();
}

// The text is stored exactly as received. An empty text replaces an earlier value, and GetData
// then answers as if the key had never been set.
void StoreAndLog(std::string_view key, std::string_view logName, const std::string& text) {
  TNAOTBridge::SetData(key, text);
  tn::engine::Debug::Log(fmt::format("{} {}", logName, text));
}

}  // namespace

TNAotManager* TNAotManager::Instance() { return InstanceSlot(); }

void TNAotManager::Awake() {
  // The latest receiver to wake wins the slot, without a check for an earlier one.
  InstanceSlot() = this;
  // The host may address "TNAOTManager" at any time: a single-mode scene load (the start
  // scene's) must not take the receiver, and the start-up host with it, away.
  gameObject().engine().DontDestroyOnLoad(gameObject());
  // Each callback holds a bare this, so it may run only while the component lives.
  ExposeMethod(std::string(Receiver::OnNativeMessage),
               [this](const std::string& s) { OnNativeMessage(s); });
  ExposeMethod(std::string(Receiver::OnNativeReceiveAppVersion),
               [this](const std::string& s) { OnNative_ReceiveAppVersion(s); });
  ExposeMethod(std::string(Receiver::FromNativeReceivedTestVersionConfirm),
               [this](const std::string& s) { FromNative_ReceivedTestVersionConfirm(s); });
  ExposeMethod(std::string(Receiver::FromNativeReceivedAppChannel),
               [this](const std::string& s) { FromNative_ReceivedAppChannel(s); });
  ExposeMethod(std::string(Receiver::FromNativeOnFasterCreatorDomainReceived),
               [this](const std::string& s) { FromNative_OnFasterCreatorDomainReceived(s); });
  ExposeMethod(std::string(Receiver::FromNativeOnFasterStaticDomainReceived),
               [this](const std::string& s) { FromNative_OnFasterStaticDomainReceived(s); });
  // Kept as a member so that OnDestroy can detach exactly this host and leave one attached by
  // other code alone.
  m_AotUnityBridgeHost = std::make_shared<TovaCommon::TNAOTUnityBridgeHost>();
  UnityBridge::AttachHost(m_AotUnityBridgeHost);
}

void TNAotManager::OnDestroy() {
  if (m_AotUnityBridgeHost) {
    UnityBridge::DetachHost(m_AotUnityBridgeHost);
    m_AotUnityBridgeHost.reset();
  }
  // Cleared only by the current owner: if A wakes and then B, destroying A must leave B published.
  if (InstanceSlot() == this) InstanceSlot() = nullptr;
}

void TNAotManager::OnApplicationQuit() { UnityBridge::CancelAllPending(); }

// Leaves m_AotUnityBridgeHost untouched, so the component still owns its start-up host and
// detaches it in OnDestroy.
void TNAotManager::AttachUnityBridgeHost(
    std::shared_ptr<Tovana::UnityBridge::IUnityBridgeHost> host) {
  UnityBridge::AttachHost(std::move(host));
}

void TNAotManager::DetachUnityBridgeHost(
    const std::shared_ptr<Tovana::UnityBridge::IUnityBridgeHost>& host) {
  UnityBridge::DetachHost(host);
}

void TNAotManager::OnNativeMessage(const std::string& envelopeJson) {
  // Logs the length only, which keeps the envelope's content out of the log.
  tn::engine::Debug::Log(fmt::format("AOTBridgeReceiver: OnNativeMessage envelopeLength={}",
                                     tn::text::Utf16Length(envelopeJson)));
  UnityBridge::DispatchInbound(envelopeJson);
}

void TNAotManager::OnNative_ReceiveAppVersion(const std::string& info) {
  // Malformed input is ignored without a word and leaves the store as it was.
  try {
    json::parse_options options;
    options.max_depth = UnityBridge::MaxInboundDepth;
    boost::system::error_code ec;
    const json::value parsed = json::parse(info, ec, json::storage_ptr(), options);
    if (ec || !parsed.is_object()) return;
    // {"app_version":"1.2"} stores 1.2. A missing or null member stores the empty text over any
    // earlier version, whereas a number such as 12 returns below and leaves the earlier one.
    const json::value* member = parsed.get_object().if_contains("app_version");
    std::string version;
    if (member != nullptr && !member->is_null()) {
      if (!member->is_string()) return;
      version = member->get_string();
    }
    TNAOTBridge::SetData("AOT_APP_VERSION", version);
    tn::engine::Debug::Log("OnNative_ReceiveAppVersion " + version);
  } catch (...) {
  }
}

// The start-up host writes the same key for system.testVersionConfirm, so whichever arrives last
// decides the value.
void TNAotManager::FromNative_ReceivedTestVersionConfirm(const std::string& text) {
  StoreAndLog("AOT_DEBUG_CONSOLE_ENABLE", "FromNative_ReceivedTestVersionConfirm", text);
}

void TNAotManager::FromNative_ReceivedAppChannel(const std::string& text) {
  StoreAndLog("AOT_APP_CHANNEL", "FromNative_ReceivedAppChannel", text);
}

void TNAotManager::FromNative_OnFasterCreatorDomainReceived(const std::string& text) {
  StoreAndLog("AOT_DATA_FASTER_CREATOR_DOMAIN", "FromNative_OnFasterCreatorDomainReceived", text);
}

void TNAotManager::FromNative_OnFasterStaticDomainReceived(const std::string& text) {
  StoreAndLog("AOT_DATA_FASTER_STATIC_DOMAIN", "FromNative_OnFasterStaticDomainReceived", text);
}
