/*
 * Checks the typed layer over the JSON bridge: a params record is written into an envelope, and
 * the answer is decoded into the result record that belongs to the method constant. Answers are
 * fed in by hand through DispatchInbound, matched to their request by id, and read after a frame
 * has run.
 */
#include <gtest/gtest.h>

#include "bridge/records/unity_bridge_records.h"
#include "bridge/registry/unity_bridge_methods.h"
#include "bridge/unity_bridge.h"
#include "diagnostics/tn_s3_report_param_enricher.h"
#include "tests/bridge/bridge_fixture.h"

namespace tn::test {

// The helpers use the names of what they test as its own code does.
using namespace Tovana::UnityBridge;
namespace {

class TypedRequestTest : public BridgeFixture {
 protected:
  TypedRequestTest() { Boot(); }

  Task<UnityBridgeConfigAppVersionResult> AskVersion() {
    return UnityBridge::Request(UnityBridgeMethods::CONFIG_GET_APP_VERSION, UnityBridgeEmpty{});
  }
};

TEST_F(TypedRequestTest, ResultRecordIsDecodedAndAbsentResultIsDefault) {
  Task<UnityBridgeConfigAppVersionResult> full = AskVersion();
  Task<UnityBridgeConfigAppVersionResult> empty = AskVersion();
  Task<UnityBridgeConfigAppVersionResult> null = AskVersion();
  // Ids count from 1 in the order of the requests, which the handwritten answers below depend on.
  EXPECT_EQ(sent[0], R"({"method":"config.getAppVersion","params":{},"id":1})");
  UnityBridge::DispatchInbound(R"({"id":1,"result":{"appVersion":"1.2.3","appVersionCode":7}})");
  UnityBridge::DispatchInbound(R"({"id":2})");
  UnityBridge::DispatchInbound(R"({"id":3,"result":null})");
  Frame();
  ASSERT_TRUE(full.IsDone() && empty.IsDone() && null.IsDone());
  EXPECT_EQ(full.Result().AppVersion, "1.2.3");
  EXPECT_EQ(full.Result().AppVersionCode, 7);
  // A missing or null result is not a failure: it gives a default record, with the optional text
  // unset and the number 0.
  EXPECT_FALSE(empty.Result().AppVersion.has_value());
  EXPECT_EQ(empty.Result().AppVersionCode, 0);
  EXPECT_FALSE(null.Result().AppVersion.has_value());
}

TEST_F(TypedRequestTest, UndecodableResultFailsWithInvalidResponse) {
  for (const char* result : {R"("text")", R"({"appVersionCode":"seven"})", R"([1])"}) {
    Task<UnityBridgeConfigAppVersionResult> request = AskVersion();
    // The id grows with each pass of the loop, so it is read back from the envelope sent last.
    const int64_t id = Sent(sent.size() - 1).at("id").as_int64();
    UnityBridge::DispatchInbound(R"({"id":)" + std::to_string(id) + R"(,"result":)" + result + "}");
    Frame();
    ASSERT_TRUE(request.IsDone());
    try {
      (void)request.Result();
      ADD_FAILURE() << "decoded " << result;
    } catch (const UnityBridgeException& e) {
      EXPECT_EQ(e.Code(), "invalid_response");
      // Searching backwards from position 0 can match only at the start, so this checks the prefix
      // and leaves the decoder's own wording open.
      EXPECT_EQ(std::string(e.what()).rfind("Cannot decode config.getAppVersion result: ", 0), 0u)
          << e.what();
    }
  }
}

TEST_F(TypedRequestTest, ErrorsPassThroughAndTypedRequestsAreNotObserved) {
  UnityBridgeLessonSetSessionParams params;
  params.LessonInstanceId = "L1";
  Task<UnityBridgeEmpty> session =
      UnityBridge::Request(UnityBridgeMethods::LESSON_SET_SESSION, params);
  EXPECT_EQ(Sent(0).at("params").at("lessonInstanceId"), "L1");
  Task<UnityBridgeConfigAppVersionResult> refused = AskVersion();
  UnityBridge::DispatchInbound(R"({"id":1,"result":{}})");
  UnityBridge::DispatchInbound(R"({"id":2,"error":{"code":"method_not_found","message":"m"}})");
  Frame();
  ASSERT_TRUE(session.IsDone());
  EXPECT_NO_THROW((void)session.Result());
  // The session request carried L1 and succeeded, yet the report enricher has not picked it up.
  EXPECT_EQ(TovaCommon::TNS3ReportParamEnricher::LessonInstanceId(), "");
  ASSERT_TRUE(refused.IsDone());
  EXPECT_THROW((void)refused.Result(), UnityBridgeException);

  // Typed notifications.
  UnityBridgeSystemUnityLifecycleParams lifecycle;
  EXPECT_TRUE(UnityBridge::TrySend(UnityBridgeMethods::SYSTEM_UNITY_LIFECYCLE, lifecycle));
  UnityBridge::Send(UnityBridgeMethods::SYSTEM_UNITY_LIFECYCLE, lifecycle);
  // Entries 0 and 1 are the two requests, 2 comes from TrySend and 3 from Send; both calls must
  // write the same text.
  EXPECT_EQ(Sent(3).at("method"), "system.unityLifecycle");
  EXPECT_EQ(sent[3], sent[2]);
  EXPECT_FALSE(Sent(3).as_object().contains("id"));
}

}  // namespace
}  // namespace tn::test
