/*
 * Drives the bridge from both ends. Host strings are posted to the TNAOTManager object and show up
 * as envelopes in `sent`, values in the TNAOTBridge store, console lines or completed tasks; in
 * the other direction, legacy event names go through the native bridge and must leave as method
 * envelopes. A posted string needs a frame before its effect can be checked, so the receiver tests
 * go through Deliver. The start-up host that comes with the receiver serves until a BridgeRouter
 * is attached in its place, and what happens to a notification or a request depends on which of
 * the two is there.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "bridge/bridge_router.h"
#include "bridge/tn_aot_bridge.h"
#include "bridge/tn_aot_bridge_adapter.h"
#include "bridge/tn_aot_manager.h"
#include "bridge/tn_aot_unity_bridge_host.h"
#include "bridge/unity_bridge.h"
#include "tests/bridge/bridge_fixture.h"

namespace tn::test {

// The helpers use the names of what they test as its own code does.
using namespace Tovana::UnityBridge;
namespace {

using TovaCommon::TNAOTBridgeAdapter;
using TovaCommon::TNAOTNativeBridge;
using TovaCommon::TNAOTUnityBridgeHost;

// The first scene with the receiver, as the module boots it.
class ReceiverTest : public BridgeFixture {
 protected:
  // The object name matters: PostMessage and Find address the receiver by the string
  // "TNAOTManager", so the two must stay the same.
  ReceiverTest() {
    Boot([](tn::engine::Engine& e, tn::engine::Scene&) {
      e.CreateObject("TNAOTManager").AddComponent<TNAotManager>();
    });
  }
  // Delivers a host string the way the host does: queued, delivered next frame.
  void Deliver(const char* method, const std::string& argument) {
    // This only queues the string. Without the frame after it, the checks that follow a Deliver
    // would see the state from before the message.
    engine->PostMessage("TNAOTManager", method, argument);
    Frame();
  }
};

// Three envelopes show three outcomes: a request the host does not know is refused under its id, a
// request it knows is answered under its id, and a notification it does not know is kept instead
// of refused, since without an id there is nothing to answer.
TEST_F(ReceiverTest, StartUpHostAnswersItsTwoMethodsAndRefusesTheRest) {
  ASSERT_NE(TNAotManager::Instance(), nullptr);
  int animationsCompleted = 0;
  TNAOTUnityBridgeHost::SetNativeAnimationCompletedListener([&] { ++animationsCompleted; });

  Deliver("OnNativeMessage", R"({"id":9,"method":"system.getPref","params":{"key":"k"}})");
  // The log gives the length of the whole envelope: 33 characters up to the end of the method
  // name, 21 for the params member with its comma, and the closing brace make 55.
  EXPECT_EQ(Logged("AOTBridgeReceiver: OnNativeMessage envelopeLength=55"), 1u);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(
      sent[0],
      R"({"id":9,"error":{"code":"method_not_found","message":"No AOT Unity bridge registered for 'system.getPref'"}})");

  Deliver("OnNativeMessage", R"({"id":10,"method":"system.nativeAnimationCompleted"})");
  // A method without a value still answers its id, with a null result.
  EXPECT_EQ(sent.back(), R"({"id":10,"result":null})");
  EXPECT_EQ(animationsCompleted, 1);
  EXPECT_EQ(Logged("AOTBridgeReceiver/N2U: system.nativeAnimationCompleted"), 1u);

  // A push token at start-up waits for a host that handles it.
  Deliver("OnNativeMessage", R"({"method":"push.tokenReceived","params":{"token":"abc"}})");
  EXPECT_EQ(UnityBridge::BufferedNotificationCount(), 1u);
  EXPECT_TRUE(unobserved.empty());
}

// A host answers through the receiver, as the native app does: the answer comes with the
// next frame's messages and completes its request; an error answer fails it with the
// host's code and message.
TEST_F(ReceiverTest, HostAnswersThroughTheReceiverCompleteRequestsAtTheNextFrame) {
  host.Respond("config.getAppVersion", [](const json::value&) {
    return json::value(json::object{{"appVersion", "1.2.0"}});
  });
  // The params are echoed into the error message, so the failure check below also proves that they
  // reached the host: {"v":"2"} comes back as no {"v":"2"}.
  host.Respond("config.setResourceVersion", [](const json::value& params) {
    return FakeHost::Answer::Error("denied", "no " + json::serialize(params));
  });
  Task<json::value> version = UnityBridge::RequestRaw("config.getAppVersion");
  Task<json::value> refused =
      UnityBridge::RequestRaw("config.setResourceVersion", json::object{{"v", "2"}});
  // The requests are still open here because an answer travels through the receiver's message
  // queue, which is emptied by the next frame.
  EXPECT_FALSE(version.IsDone());
  EXPECT_FALSE(refused.IsDone());
  Frame();
  ASSERT_TRUE(version.IsDone());
  ASSERT_TRUE(refused.IsDone());
  EXPECT_EQ(json::serialize(version.Result()), R"({"appVersion":"1.2.0"})");
  EXPECT_EQ(FailureOf(refused),
            std::make_pair(std::string("denied"), std::string(R"(no {"v":"2"})")));
}

// The tag is stored when params is an object with a versionTag; the other shapes tried here, a
// missing params member included, store an empty text and are not treated as errors.
TEST_F(ReceiverTest, TestVersionConfirmStoresTheVersionTag) {
  struct Case {
    // A null pointer leaves the params member out of the envelope, while the text null sends a
    // JSON null.
    const char* params;
    const char* stored;
  };
  for (const Case& c : std::vector<Case>{{R"({"versionTag":"qa-7"})", "qa-7"},
                                         {R"({"other":1})", ""},
                                         {R"("qa")", ""},
                                         {R"(null)", ""},
                                         {nullptr, ""}}) {
    // Seeded so that an empty text afterwards proves a write. A key that was never set reads as
    // empty too, and would hide a handler that did nothing.
    TNAOTBridge::SetData("AOT_DEBUG_CONSOLE_ENABLE", "before");
    std::string envelope = R"({"method":"system.testVersionConfirm")";
    if (c.params) envelope += std::string(R"(,"params":)") + c.params;
    envelope += "}";
    Deliver("OnNativeMessage", envelope);
    EXPECT_EQ(TNAOTBridge::GetData("AOT_DEBUG_CONSOLE_ENABLE"), c.stored) << envelope;
  }
  EXPECT_EQ(Logged("AOTBridgeReceiver/N2U: system.testVersionConfirm versionTag=qa-7"), 1u);
  EXPECT_TRUE(sent.empty()) << "notifications are not answered";
}

// These entry points take the raw argument as the value. They do not parse it, so text that is
// broken JSON is stored as it came.
TEST_F(ReceiverTest, ValueSettersStoreTheirTextUnchanged) {
  Deliver("FromNative_ReceivedAppChannel", "store");
  Deliver("FromNative_ReceivedTestVersionConfirm", "");
  Deliver("FromNative_OnFasterCreatorDomainReceived", "https://c.example");
  Deliver("FromNative_OnFasterStaticDomainReceived", "{not json}");
  EXPECT_EQ(TNAOTBridge::GetData("AOT_APP_CHANNEL"), "store");
  EXPECT_EQ(TNAOTBridge::GetData("AOT_DEBUG_CONSOLE_ENABLE"), "");
  EXPECT_EQ(TNAOTBridge::GetData("AOT_DATA_FASTER_CREATOR_DOMAIN"), "https://c.example");
  EXPECT_EQ(TNAOTBridge::GetData("AOT_DATA_FASTER_STATIC_DOMAIN"), "{not json}");
  EXPECT_EQ(Logged("FromNative_ReceivedAppChannel store"), 1u);
  EXPECT_EQ(Logged("FromNative_OnFasterStaticDomainReceived {not json}"), 1u);
}

// Two cases must stay apart: input that cannot be read keeps the stored version, while a readable
// object without app_version replaces it with an empty text.
TEST_F(ReceiverTest, AppVersionIsStoredFromItsObjectAndMalformedInputIsIgnored) {
  Deliver("OnNative_ReceiveAppVersion", R"({"app_version":"3.4.5","x":1})");
  EXPECT_EQ(TNAOTBridge::GetData("AOT_APP_VERSION"), "3.4.5");
  EXPECT_EQ(Logged("OnNative_ReceiveAppVersion 3.4.5"), 1u);
  const size_t lines = console.size();
  // The first three are not JSON objects; the last two are objects whose app_version has the wrong
  // type, a number and an object.
  for (const char* bad : {"3.4.5", "", "[1]", R"({"app_version":7})", R"({"app_version":{}})"}) {
    Deliver("OnNative_ReceiveAppVersion", bad);
    EXPECT_EQ(TNAOTBridge::GetData("AOT_APP_VERSION"), "3.4.5") << bad;
  }
  EXPECT_EQ(console.size(), lines) << "malformed input is swallowed without a log";
  Deliver("OnNative_ReceiveAppVersion", R"({"other":1})");
  EXPECT_EQ(TNAOTBridge::GetData("AOT_APP_VERSION"), "");
}

// A domain that supports the names it is given and answers with the method and params it received,
// so that a router test can read from the response what arrived.
class EchoDomain : public UnityBridgeApiBase {
 public:
  explicit EchoDomain(std::vector<std::string> names) : m_Names(std::move(names)) {}
  const std::vector<std::string>& SupportedMethods() const override { return m_Names; }
  Task<json::value> Handle(std::string_view method, const json::value* parameters) override {
    // Recorded before the coroutine can suspend, so a call is visible in `handled` while its
    // answer is still pending. The replay check in the router test relies on this, as it runs no
    // frame after attaching.
    handled.emplace_back(method);
    if (method == "push.tokenReceived") co_await tn::engine::NextFrame();
    co_return json::object{{"echo", std::string(method)},
                           {"params", parameters ? *parameters : nullptr}};
  }
  std::vector<std::string> handled;

 private:
  std::vector<std::string> m_Names;
};

// The order is the point: the notification comes before the router exists and is buffered,
// attaching the router hands it over, and destroying the receiver afterwards must not take the
// router away.
TEST_F(ReceiverTest, ARouterTakesOverAndOutlivesTheReceiver) {
  Deliver("OnNativeMessage", R"({"method":"push.tokenReceived","params":{"token":"early"}})");
  auto push = std::make_shared<EchoDomain>(std::vector<std::string>{"push.tokenReceived"});
  auto lesson =
      std::make_shared<EchoDomain>(std::vector<std::string>{"lesson.nativeReady", "lesson.exit"});
  auto router = std::make_shared<BridgeRouter>(
      std::vector<std::shared_ptr<UnityBridgeApiBase>>{push, lesson});
  TNAotManager::Instance()->AttachUnityBridgeHost(router);
  EXPECT_EQ(push->handled, std::vector<std::string>{"push.tokenReceived"})
      << "the buffer is replayed";

  Deliver("OnNativeMessage", R"({"id":3,"method":"lesson.nativeReady","params":{"id":"L"}})");
  EXPECT_EQ(sent.back(), R"({"id":3,"result":{"echo":"lesson.nativeReady","params":{"id":"L"}}})");
  // Names are matched by exact case. The text also lacks the word AOT that the start-up host's
  // refusal has, which shows that the router is the one answering.
  Deliver("OnNativeMessage", R"({"id":4,"method":"Lesson.NativeReady"})");
  EXPECT_EQ(
      sent.back(),
      R"({"id":4,"error":{"code":"method_not_found","message":"No Unity bridge registered for 'Lesson.NativeReady'"}})");
  // 6 << 20 is 6,291,456 characters. The refusal quotes the first 256 of them and an ellipsis, so
  // the size of a bad name does not carry over into the response.
  const std::string huge(6 << 20, 'n');
  Deliver("OnNativeMessage", R"({"id":5,"method":")" + huge + R"("})");
  EXPECT_EQ(sent.back(), R"({"id":5,"error":{"code":"method_not_found","message":"No Unity bridge )"
                         R"(registered for ')" +
                             huge.substr(0, 256) + "\u2026'\"}}");

  engine->Destroy(*engine->Find("TNAOTManager"));
  Frame();
  EXPECT_EQ(TNAotManager::Instance(), nullptr);
  // The receiver takes down the host it brought itself, not one attached later; compare the test
  // that destroys it without a router.
  EXPECT_EQ(UnityBridge::AttachedHost(), router);
}

TEST_F(ReceiverTest, ReceiverAndItsHostOutliveASingleModeSceneLoad) {
  // The start scene replaces the first scene; the host keeps talking to the receiver.
  engine->LoadScene(tn::engine::SceneData{"HomePage", {{"Page", {}}}},
                    tn::engine::LoadSceneMode::Single);
  // No frame runs between the load and these lookups: the first scene is already gone, while the
  // receiver that was created in it is still found.
  EXPECT_EQ(engine->FindScene("Entrance"), nullptr);
  ASSERT_NE(engine->Find("TNAOTManager"), nullptr);
  EXPECT_NE(TNAotManager::Instance(), nullptr);
  Deliver("OnNativeMessage", R"({"id":5,"method":"system.nativeAnimationCompleted"})");
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back(), R"({"id":5,"result":null})");
}

TEST_F(ReceiverTest, DestroyingTheReceiverDetachesItsOwnHostAndQuitCancelsRequests) {
  // No answer is set up for this method, so it is the quit that ends the request, with an
  // exception in place of a result.
  Task<json::value> request = UnityBridge::RequestRaw("config.getAppVersion");
  engine->Quit();
  Frame();
  ASSERT_TRUE(request.IsDone());
  EXPECT_THROW((void)request.Result(), UnityBridgeException);
  // Quitting leaves the host attached; it goes when the receiver object is destroyed.
  ASSERT_NE(UnityBridge::AttachedHost(), nullptr);
  engine->Destroy(*engine->Find("TNAOTManager"));
  Frame();
  EXPECT_EQ(UnityBridge::AttachedHost(), nullptr);
}

TEST(BridgeRouterTest, ANameListedTwiceRefusesTheRouter) {
  auto a = std::make_shared<EchoDomain>(std::vector<std::string>{"a.one", "a.two"});
  auto b = std::make_shared<EchoDomain>(std::vector<std::string>{"b.one", "a.two"});
  try {
    BridgeRouter router({a, b});
    FAIL() << "constructed";
  } catch (const UnityBridgeException& e) {
    EXPECT_EQ(e.Code(), "duplicate_method");
    EXPECT_STREQ(e.what(), "Bridge method 'a.two' registered more than once");
  }
  // A name repeated inside one domain's list counts as a duplicate as well, not just one shared by
  // two domains.
  auto twice = std::make_shared<EchoDomain>(std::vector<std::string>{"c.x", "c.x"});
  EXPECT_THROW(BridgeRouter({twice}), UnityBridgeException);
}

// --- legacy events

class LegacyEventTest : public BridgeFixture {
 protected:
  LegacyEventTest() { Boot(); }
};

TEST_F(LegacyEventTest, KnownEventsBecomeNotifications) {
  struct Case {
    const char* event;
    const char* content;
    const char* envelope;
  };
  // Progress is written as a double, so 1 becomes 1.0, and what cannot be read as a finite number
  // becomes 0.0. A pair is written key first whatever the order of the input, and its value as
  // text, so 12 becomes "12".
  const std::vector<Case> cases = {
      {"OnUnityLogoProgress", R"({"progress":0.5})",
       R"({"method":"system.unityLifecycle","params":{"phase":"logoProgress","progress":0.5}})"},
      {"OnUnityLogoProgress", "",
       R"({"method":"system.unityLifecycle","params":{"phase":"logoProgress","progress":0.0}})"},
      {"OnUnityLogoProgress", "not json",
       R"({"method":"system.unityLifecycle","params":{"phase":"logoProgress","progress":0.0}})"},
      {"OnUnityLogoProgress", R"({"progress":1})",
       R"({"method":"system.unityLifecycle","params":{"phase":"logoProgress","progress":1.0}})"},
      // Numbers in text are numbers, as elsewhere; other texts stay 0.
      {"OnUnityLogoProgress", R"({"progress":"0.5"})",
       R"({"method":"system.unityLifecycle","params":{"phase":"logoProgress","progress":0.5}})"},
      {"OnUnityLogoProgress", R"({"progress":" 1 "})",
       R"({"method":"system.unityLifecycle","params":{"phase":"logoProgress","progress":1.0}})"},
      {"OnUnityLogoProgress", R"({"progress":"half"})",
       R"({"method":"system.unityLifecycle","params":{"phase":"logoProgress","progress":0.0}})"},
      {"OnUnityLogoProgress", R"({"progress":"NaN"})",
       R"({"method":"system.unityLifecycle","params":{"phase":"logoProgress","progress":0.0}})"},
      {"OnUnityLogoProgress", R"({"progress":"1e400"})",
       R"({"method":"system.unityLifecycle","params":{"phase":"logoProgress","progress":0.0}})"},
      {"OnUnityLogoProgress", R"({"progress":true})",
       R"({"method":"system.unityLifecycle","params":{"phase":"logoProgress","progress":0.0}})"},
      {"OnUnityLogoCompleted", "ignored",
       R"({"method":"system.unityLifecycle","params":{"phase":"logoCompleted"}})"},
      {"SetLocalPrefsInfoInNative", R"({"value":"v","key":"k"})",
       R"({"method":"system.setPref","params":{"key":"k","value":"v"}})"},
      {"SetLocalPrefsInfoInNative", "",
       R"({"method":"system.setPref","params":{"key":"","value":""}})"},
      {"SetLocalPrefsInfoInNative", R"({"key":"n","value":12})",
       R"({"method":"system.setPref","params":{"key":"n","value":"12"}})"},
  };
  for (const Case& c : cases) {
    sent.clear();
    TNAOTNativeBridge::AOTSendMessageToHomeActivity(c.event, c.content);
    ASSERT_EQ(sent.size(), 1u) << c.event << " " << c.content;
    EXPECT_EQ(sent[0], c.envelope);
  }
  // Ten rows of the table are progress events, those with unreadable content included: they count
  // as sent, not as failed.
  EXPECT_EQ(Logged("AOTBridgeAdapter: OnUnityLogoProgress -> system.unityLifecycle, success=True"),
            10u);
  EXPECT_EQ(Logged("fallback"), 0u);
  // The pair sent is also cached for report enrichment.
  EXPECT_EQ(TNAOTBridge::GetData("k"), "v");
  EXPECT_EQ(TNAOTBridge::GetData("n"), "12");
}

TEST_F(LegacyEventTest, WhatCannotBeSentIsLoggedOnce) {
  // The same broken text that gives progress 0.0 makes a pair unmappable, while empty content
  // still yields a pair of empty texts, as the table above shows.
  TNAOTNativeBridge::AOTSendMessageToHomeActivity("SetLocalPrefsInfoInNative", "not json");
  EXPECT_EQ(
      Logged(
          "AOTBridgeAdapter: fallback legacy eventName=SetLocalPrefsInfoInNative, contentLength=8"),
      1u);
  EXPECT_EQ(json::serialize(OnlyRecord("AOT legacy bridge message could not be mapped")),
            R"({"legacyEvent":"SetLocalPrefsInfoInNative","contentLength":"8"})");

  TNAOTNativeBridge::AOTSendMessageToHomeActivity("OnSomethingElse", "abc");
  EXPECT_EQ(
      json::serialize(OnlyRecord(
          "Legacy Android bridge message was dropped because reflection transport is disabled")),
      R"({"failure":"legacy_android_transport_disabled","legacyEvent":"OnSomethingElse"})");
  EXPECT_EQ(TNAOTBridgeAdapter::HandlesLegacyEvent("onunitylogocompleted"), false);

  // The event still maps to its method, but with the class missing the send itself fails, which
  // gives a success=False line and then the fallback.
  SetClassPresent(false);
  TNAOTNativeBridge::AOTSendMessageToHomeActivity("OnUnityLogoCompleted", "");
  EXPECT_EQ(
      Logged("AOTBridgeAdapter: OnUnityLogoCompleted -> system.unityLifecycle, success=False"), 1u);
  EXPECT_EQ(json::serialize(OnlyRecord("AOT native bridge message could not be delivered")),
            R"({"legacyEvent":"OnUnityLogoCompleted","contentLength":"0"})");
  EXPECT_TRUE(sent.empty());
  // Three events with a fallback line and a warning each make six; the other two are send lines,
  // the success=False one among them.
  EXPECT_EQ(console.size(), 8u) << "one fallback line and one warning each, plus the send lines";
}

// A key that was never set, or was ignored, reads like one holding an empty text, so a reader
// cannot tell these cases apart.
TEST(TNAOTBridgeTest, StoreReadsMissingKeysAsEmptyAndIgnoresEmptyKeys) {
  tn::engine::Engine engine{tn::engine::EngineOptions{}};
  EXPECT_EQ(TNAOTBridge::GetData("never"), "");
  TNAOTBridge::SetData("", "x");
  EXPECT_EQ(TNAOTBridge::GetData(""), "");
  TNAOTBridge::SetData("k", "1");
  TNAOTBridge::SetData("k", "2");
  EXPECT_EQ(TNAOTBridge::GetData("k"), "2");
  TNAOTBridge::SetPlayMode(2);
  EXPECT_EQ(TNAOTBridge::PlayMode(), 2);
}

}  // namespace
}  // namespace tn::test
