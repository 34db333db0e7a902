// Requests and buffered notifications end to end: the module's bridge is driven the way
// hot-update content drives it (its C++ API, in the process of a host that speaks only the
// C ABI), and every envelope travels through the host's "onUnityMessage" and "TNAOTManager".

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "bridge/unity_bridge.h"
#include "bridge/unity_bridge_exception.h"
#include "tests/integration/module_harness.h"

namespace tn::test {
namespace {

using Tovana::UnityBridge::IUnityBridgeHost;
using Tovana::UnityBridge::UnityBridge;
using Tovana::UnityBridge::UnityBridgeException;

class BridgeRequestTest : public ModuleHarness {
 protected:
  void SetUp() override {
    ASSERT_NE(Create(), nullptr);
    Frames(1);
    ClearRecords();
  }
};

TEST_F(BridgeRequestTest, AnUnansweredRequestTimesOutOnTheManualClockAndALateAnswerIsStray) {
  tn::engine::Task<json::value> request =
      UnityBridge::RequestRaw("config.getAppVersion", json::value(), 1000);
  const auto sent = Envelopes("config.getAppVersion");
  ASSERT_EQ(sent.size(), 1u) << "sent at once";
  const int64_t id = sent[0].at("id").as_int64();

  Frames(1, 0.5);
  EXPECT_FALSE(request.IsDone());
  Frames(1, 0.5);  // one second of manual-clock time has passed
  ASSERT_TRUE(request.IsDone());
  try {
    (void)request.Result();
    FAIL() << "the request should have timed out";
  } catch (const UnityBridgeException& e) {
    EXPECT_EQ(e.Code(), "timeout");
    EXPECT_STREQ(e.what(), "request 'config.getAppVersion' timed out after 1000ms");
  }

  Reply(id, json::object{{"appVersion", "9.9.9"}});
  Frames(1);
  EXPECT_TRUE(HasConsole(R"("failure":"stray_response","requestId":")" + std::to_string(id), 1));
}

// Records the notifications it handles, in order.
class RecordingHost final : public IUnityBridgeHost {
 public:
  tn::engine::Task<json::value> HandleUnityBridgeMethod(std::string_view method,
                                                        const json::value* parameters) override {
    handled.push_back(std::string(method) + " " +
                      (parameters ? json::serialize(*parameters) : std::string("none")));
    co_return json::value();
  }
  std::vector<std::string> handled;
};

TEST_F(BridgeRequestTest, BufferedPushTokensAreReplayedToALaterHostOnePerFrameOldestFirst) {
  for (int i = 0; i < 3; ++i) {
    SendNative(R"({"method":"push.tokenReceived","params":{"token":"t)" + std::to_string(i) +
               "\"}}");
  }
  Frames(1);  // the start-up host answers method_not_found: all three are buffered
  ASSERT_EQ(UnityBridge::BufferedNotificationCount(), 3u);

  auto host = std::make_shared<RecordingHost>();
  UnityBridge::AttachHost(host);  // the flush starts at once with the oldest
  EXPECT_EQ(host->handled, std::vector<std::string>{R"(push.tokenReceived {"token":"t0"})"});
  Frames(1);
  EXPECT_EQ(host->handled.size(), 2u);
  Frames(1);
  EXPECT_EQ(host->handled, (std::vector<std::string>{R"(push.tokenReceived {"token":"t0"})",
                                                     R"(push.tokenReceived {"token":"t1"})",
                                                     R"(push.tokenReceived {"token":"t2"})"}));
  EXPECT_EQ(UnityBridge::BufferedNotificationCount(), 0u);
  UnityBridge::DetachHost(host.get());
}

}  // namespace
}  // namespace tn::test
