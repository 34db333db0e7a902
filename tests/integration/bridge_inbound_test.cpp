// The bridge through the C ABI: envelopes the host delivers to "TNAOTManager" and what
// the module answers.

#include <gtest/gtest.h>

#include <string>

#include "tests/integration/module_harness.h"

namespace tn::test {
namespace {

// Plays the host's side of the bridge: raw envelope text goes in through SendNative, a frame
// delivers it, and the recorded envelopes and console lines show what came of it. SetUp runs the
// first frame and clears the records, so that frame's own traffic is not counted. The launch keeps
// sending envelopes of its own, so an answer is told from them by having an id and no method;
// Answers narrows that to one integer id.
class BridgeInboundTest : public ModuleHarness {
 protected:
  void SetUp() override {
    ASSERT_NE(Create(), nullptr);
    Frames(1);
    ClearRecords();
  }
  // The responses the module sent (the launch's own notifications run beside them).
  std::vector<json::object> Responses() const {
    std::vector<json::object> out;
    for (const json::object& e : Envelopes())
      if (e.contains("id") && !e.contains("method")) out.push_back(e);
    return out;
  }
  // The envelopes answering this id.
  std::vector<json::object> Answers(int64_t id) const {
    std::vector<json::object> out;
    for (const json::object& e : Envelopes()) {
      const json::value* v = e.if_contains("id");
      if (v != nullptr && v->is_int64() && v->as_int64() == id && !e.contains("method"))
        out.push_back(e);
    }
    return out;
  }
};

TEST_F(BridgeInboundTest, AnInboundRequestIsAnsweredWithTheSameId) {
  SendNative(R"({"id":77,"method":"system.getPref","params":{"key":"k"}})");
  SendNative(R"({"id":78,"method":"system.testVersionConfirm","params":{"versionTag":"qa"}})");
  EXPECT_TRUE(Answers(77).empty()) << "delivered at the next frame";
  Frames(1);
  // A request without a handler still gets an answer under its own id, an error in place of a
  // result; a handled one carries a result member even when it is null.
  const auto refused = Answers(77);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(
      json::serialize(refused[0]),
      R"({"id":77,"error":{"code":"method_not_found","message":"No AOT Unity bridge registered for 'system.getPref'"}})");
  const auto answered = Answers(78);
  ASSERT_EQ(answered.size(), 1u);
  EXPECT_EQ(json::serialize(answered[0]), R"({"id":78,"result":null})");
  // 56 is the length of the first envelope, the one with id 77.
  EXPECT_TRUE(HasConsole("AOTBridgeReceiver: OnNativeMessage envelopeLength=56", 0));
}

TEST_F(BridgeInboundTest, StrayResponsesAndBadTextAreWarnedAboutAndNeverAnswered) {
  SendNative(R"({"id":4242,"result":{"late":true}})");
  SendNative("[not an envelope]");
  SendNative(R"({"params":{}})");
  Frames(1);
  EXPECT_TRUE(HasConsole(R"("attributes":{"failure":"stray_response","requestId":"4242"})", 1));
  // The length ties each warning to its text: the bracketed text has 17 characters, the object
  // holding only params 13.
  EXPECT_TRUE(HasConsole(R"("failure":"parse_error","envelopeLength":"17")", 1));
  EXPECT_TRUE(HasConsole(R"("failure":"invalid_envelope","envelopeLength":"13")", 1));
  EXPECT_TRUE(Responses().empty());
}

TEST_F(BridgeInboundTest, EarlyPushTokensAreKeptForALaterHost) {
  for (int i = 0; i < 3; ++i) {
    SendNative(R"({"method":"push.tokenReceived","params":{"token":"t)" + std::to_string(i) +
               "\"}}");
  }
  Frames(1);
  const auto lines = ConsoleLines();
  // The tokens differ but the warning text does not, so three equal lines are expected, one for
  // each notification.
  int buffered = 0;
  for (const ConsoleLine& line : lines) {
    buffered += line.channel == 1 &&
                line.text ==
                    "UnityBridge: buffer notification 'push.tokenReceived': method_not_found "
                    "No AOT Unity bridge registered for 'push.tokenReceived'";
  }
  EXPECT_EQ(buffered, 3);
  EXPECT_TRUE(Responses().empty());
}

}  // namespace
}  // namespace tn::test
