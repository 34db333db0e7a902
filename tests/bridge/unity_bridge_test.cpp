/*
 * Drives the bridge through its static calls and checks what leaves it (the envelope texts in
 * `sent`, console lines, report records, unobserved failures) and what callers get back. Outbound
 * tests send or request, feed an answer with DispatchInbound, then run Frame, because a waiting
 * request sees its answer, time-out or cancellation at the next frame. Inbound tests feed an
 * envelope with or without a host attached and read the response or the log record. Ids count up
 * within one engine, so literal ids such as 1 or 500 depend on how many requests the test has
 * already made.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "bridge/bridge_observer.h"
#include "bridge/unity_bridge.h"
#include "diagnostics/tn_s3_report_param_enricher.h"
#include "engine/static_reset.h"
#include "tests/bridge/bridge_fixture.h"
#include "tests/support/fake_host_transport.h"

namespace tn::test {

// The helpers use the names of what they test as its own code does.
using namespace Tovana::UnityBridge;
namespace {

class UnityBridgeTest : public BridgeFixture {
 protected:
  // Boot runs in the constructor, so a test body starts with a bridge it can call; tests that need
  // a new engine reset and create it themselves.
  UnityBridgeTest() { Boot(); }
};

// --- outbound envelopes and ids

TEST_F(UnityBridgeTest, EnvelopesAreCompactWithKeysInOrderAndIdsCountFromOne) {
  // Four notifications go out before the first request, yet that request gets id 1: a send without
  // an answer takes no number. The expected texts also fix the form: method, params, then id;
  // missing params become null while an empty object stays {}; and 3.0 keeps its fraction, as 1
  // stays an integer.
  EXPECT_TRUE(UnityBridge::TrySendRaw("system.unityLifecycle", json::object{{"phase", "x"}}));
  EXPECT_TRUE(UnityBridge::TrySendRaw("system.ping"));
  const json::object lvalue{{"b", json::array{1, "x"}}, {"a", nullptr}};
  EXPECT_TRUE(UnityBridge::TrySendRaw("system.obj", lvalue));
  EXPECT_TRUE(UnityBridge::TrySendRaw("system.obj", json::object()));
  Task<json::value> first = UnityBridge::RequestRaw("config.getAppVersion");
  // The last argument is a time-out of 0 ms, so this request is already over when the call
  // returns, though its envelope went out as number 2.
  Task<json::value> second =
      UnityBridge::RequestRaw("a.b", json::object{{"z", 1}, {"a", 0.5}, {"m", 3.0}}, 0);
  ASSERT_EQ(sent.size(), 6u);
  EXPECT_EQ(sent[0], R"({"method":"system.unityLifecycle","params":{"phase":"x"}})");
  EXPECT_EQ(sent[1], R"({"method":"system.ping","params":null})");
  EXPECT_EQ(sent[2], R"({"method":"system.obj","params":{"b":[1,"x"],"a":null}})");
  EXPECT_EQ(sent[3], R"({"method":"system.obj","params":{}})");
  EXPECT_EQ(sent[4], R"({"method":"config.getAppVersion","params":null,"id":1})");
  EXPECT_EQ(sent[5], R"({"method":"a.b","params":{"z":1,"a":0.5,"m":3.0},"id":2})");
  // Ids are never reused, also after a time-out.
  ASSERT_TRUE(second.IsDone());
  EXPECT_EQ(FailureOf(second).first, "timeout");
  // The timed-out request keeps number 2 to itself, so this one gets 3. If a number came back into
  // use, a late answer to the old request could complete the new one.
  Task<json::value> third = UnityBridge::RequestRaw("a.c");
  EXPECT_EQ(Sent(6).at("id"), 3);
}

TEST_F(UnityBridgeTest, ANewEngineStartsIdsAndStateAfresh) {
  // Leaves one waiting request and one buffered push token behind, so the zero counts after the
  // restart show that both were cleared and were not empty from the start.
  Task<json::value> pending = UnityBridge::RequestRaw("a.b");
  UnityBridge::DispatchInbound(R"({"method":"push.tokenReceived","params":{}})");
  EXPECT_EQ(UnityBridge::PendingCount(), 1u);
  EXPECT_EQ(UnityBridge::BufferedNotificationCount(), 1u);
  engine.reset();
  // Emptied so that Sent(0) below is the first envelope of the new engine and not the request made
  // above.
  sent.clear();
  CreateEngine();
  EXPECT_EQ(UnityBridge::PendingCount(), 0u);
  EXPECT_EQ(UnityBridge::BufferedNotificationCount(), 0u);
  EXPECT_EQ(UnityBridge::AttachedHost(), nullptr);
  Task<json::value> fresh = UnityBridge::RequestRaw("a.b");
  EXPECT_EQ(Sent(0).at("id"), 1);
}

TEST_F(UnityBridgeTest, ARequestOfAnEndedEngineLeavesTheNewEnginesRequestAlone) {
  // The caller still holds the old request when the module is created anew.
  std::optional<Task<json::value>> old(UnityBridge::RequestRaw("a.b"));
  engine.reset();
  CreateEngine();
  Task<json::value> fresh = UnityBridge::RequestRaw("a.b");
  ASSERT_EQ(Sent(sent.size() - 1).at("id"), 1) << "the same id as the old request";
  // Destroys the old caller's task while the new engine has a request under the same id 1. If the
  // old task removed its entry by id alone, it would take the new request away and the count would
  // fall to 0.
  old.reset();
  EXPECT_EQ(UnityBridge::PendingCount(), 1u);
  // The answer must reach the request of the current engine, which shows that its entry is still
  // whole and not just counted.
  UnityBridge::DispatchInbound(R"({"id":1,"result":"mine"})");
  Frame();
  ASSERT_TRUE(fresh.IsDone());
  EXPECT_EQ(fresh.Result(), "mine");
}

// --- responses

TEST_F(UnityBridgeTest, ResponsesCompleteTheirRequest) {
  // One row is one request with its answers. A response may hold several envelopes, split by a
  // newline, and an empty expectedCode means that the request succeeds.
  struct Case {
    const char* name;
    std::string response;  // %d is the id
    std::string expectedResult;
    std::string expectedCode;
    std::string expectedMessage;
  };
  // The rows fix how an answer is read: a missing result is null, an error counts only when it is
  // an object, a missing code becomes "unknown", and a numeric code 7 is read as the text "7". An
  // id such as 5.0 is taken as 5.
  const std::vector<Case> cases = {
      {"result object", R"({"id":%d,"result":{"appVersion":"1.2"}})", R"({"appVersion":"1.2"})", "",
       ""},
      {"only id", R"({"id":%d})", "null", "", ""},
      {"empty method counts as none", R"({"id":%d,"method":"","result":5})", "5", "", ""},
      {"error string is a success", R"({"id":%d,"error":"bad","result":[1]})", "[1]", "", ""},
      {"error object", R"({"id":%d,"error":{"code":"denied","message":"no"}})", "", "denied", "no"},
      {"error without code", R"({"id":%d,"error":{"message":"oops"}})", "", "unknown", "oops"},
      {"error without message", R"({"id":%d,"error":{"code":7}})", "", "7", ""},
      {"second answer wins",
       R"({"id":%d,"error":{"code":"x"}})"
       "\n"
       R"({"id":%d,"result":2})",
       "2", "", ""},
      {"id as integral double", R"({"id":%d.0,"result":true})", "true", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Task<json::value> request = UnityBridge::RequestRaw("a.b");
    // The id is read back from the envelope just sent, because all rows share one engine and the
    // number rises with each row.
    const std::string id = std::to_string(Sent(sent.size() - 1).at("id").as_int64());
    std::string text = c.response;
    // Replaces each %d, as the row with two answers has two. The loop ends because the digits put
    // in can never form a new %d.
    for (size_t at; (at = text.find("%d")) != std::string::npos;) text.replace(at, 2, id);
    // Feeds the text line by line. Without a newline, end is the text size and start becomes size
    // + 1, which ends the loop after one pass; with two lines both answers arrive before the
    // frame, and the later one replaces the earlier.
    for (size_t start = 0; start <= text.size();) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      UnityBridge::DispatchInbound(std::string_view(text).substr(start, end - start));
      start = end + 1;
    }
    EXPECT_FALSE(request.IsDone()) << "seen only at the next check";
    Frame();
    ASSERT_TRUE(request.IsDone());
    const auto [code, message] = FailureOf(request);
    EXPECT_EQ(code, c.expectedCode);
    EXPECT_EQ(message, c.expectedMessage);
    if (c.expectedCode.empty()) {
      EXPECT_EQ(json::serialize(request.Result()), c.expectedResult);
    }
    EXPECT_EQ(UnityBridge::PendingCount(), 0u);
  }
  // Failed rows were read through their tasks, so none of their errors may also turn up as
  // unobserved.
  EXPECT_TRUE(unobserved.empty());
}

TEST_F(UnityBridgeTest, AnswersAfterCompletionAreStray) {
  Task<json::value> request = UnityBridge::RequestRaw("a.b");
  UnityBridge::DispatchInbound(R"({"id":1,"result":1})");
  Frame();
  ASSERT_TRUE(request.IsDone());
  // Number 1 was given out but is already complete, and 99 was never given out. Both are treated
  // alike: one log record each, with the id as text.
  UnityBridge::DispatchInbound(R"({"id":1,"result":2})");
  UnityBridge::DispatchInbound(R"({"id":99})");
  const auto records = Records("Native bridge response has no pending request");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(
      json::serialize(records[0]),
      R"({"message":"Native bridge response has no pending request","eventName":"unity_bridge_inbound_failed","attributes":{"failure":"stray_response","requestId":"1"}})");
  EXPECT_EQ(records[1].at("attributes").at("requestId"), "99");
  EXPECT_EQ(sent.size(), 1u) << "nothing is sent back for a stray response";
}

// --- time-outs

TEST_F(UnityBridgeTest, RequestsTimeOutAgainstRealTimeOncePerFrame) {
  // The limit is 1000 ms and the frames add up to it: 0.5 + 0.499 = 0.999 s is still too short,
  // and the last 0.001 s reaches 1 s, which is enough to time out.
  Task<json::value> request = UnityBridge::RequestRaw("config.getAppVersion", {}, 1000);
  Frame(0.5);
  Frame(0.499);
  EXPECT_FALSE(request.IsDone());
  Frame(0.001);
  ASSERT_TRUE(request.IsDone());
  EXPECT_EQ(FailureOf(request),
            std::make_pair(std::string("timeout"),
                           std::string("request 'config.getAppVersion' timed out after 1000ms")));
  EXPECT_EQ(UnityBridge::PendingCount(), 0u);
  // The request has left the table with its time-out, so an answer that comes late is stray and
  // does not change the failure the caller has seen.
  UnityBridge::DispatchInbound(R"({"id":1,"result":{}})");
  EXPECT_EQ(OnlyRecord("Native bridge response has no pending request").at("requestId"), "1");
}

TEST_F(UnityBridgeTest, ZeroOrNegativeTimeOutStillSendsThenFailsAtOnce) {
  // The envelope goes out before the time-out is looked at, so the host does receive the call. No
  // Frame is needed for the failure, and the message repeats the limit as given, "-5ms" included.
  for (int timeoutMs : {0, -5}) {
    Task<json::value> request = UnityBridge::RequestRaw("a.b", {}, timeoutMs);
    EXPECT_EQ(Sent(sent.size() - 1).at("method"), "a.b");
    ASSERT_TRUE(request.IsDone());
    EXPECT_EQ(FailureOf(request).second,
              "request 'a.b' timed out after " + std::to_string(timeoutMs) + "ms");
  }
  EXPECT_EQ(UnityBridge::PendingCount(), 0u);
}

// --- pending limit and cancellation

TEST_F(UnityBridgeTest, ThousandPendingRefuseTheNextUntilOneCompletes) {
  std::vector<Task<json::value>> requests;
  // Fills the table with ids 1 to 1000. None is answered, so all of them stay pending.
  for (size_t i = 0; i < UnityBridge::MaxPendingRequests; ++i) {
    requests.push_back(UnityBridge::RequestRaw("a.b"));
  }
  const size_t sentBefore = sent.size();
  Task<json::value> refused = UnityBridge::RequestRaw("a.b");
  ASSERT_TRUE(refused.IsDone());
  EXPECT_EQ(FailureOf(refused), std::make_pair(std::string("too_many_pending"),
                                               std::string("too many pending bridge requests")));
  std::string callbackCode;
  // The refusal is told twice: the call returns false, and the callback has run before it returns,
  // with a null result and the error. A caller must therefore be ready for its callback inside the
  // call itself.
  EXPECT_FALSE(UnityBridge::RequestRawCallback(
      "a.b", {}, [&](const json::value* result, const UnityBridgeException* error) {
        EXPECT_EQ(result, nullptr);
        callbackCode = error->Code();
      }));
  EXPECT_EQ(callbackCode, "too_many_pending");
  // A refused request is turned away before sending, so the host never sees a call whose answer
  // nobody waits for.
  EXPECT_EQ(sent.size(), sentBefore);

  // Any answered request frees a place, not just the oldest. The Frame is needed so that the
  // completion is seen before the next request.
  UnityBridge::DispatchInbound(R"({"id":500,"result":null})");
  Frame();
  Task<json::value> accepted = UnityBridge::RequestRaw("a.b");
  EXPECT_FALSE(accepted.IsDone());
  // The two refusals took no numbers: after 1 to 1000 the next accepted request is 1001.
  EXPECT_EQ(Sent(sent.size() - 1).at("id"), 1001);
}

TEST_F(UnityBridgeTest, CancelAllPendingFailsEveryRequestAndLaterAnswersAreStray) {
  Task<json::value> a = UnityBridge::RequestRaw("a.b");
  std::string callbackMessage;
  ASSERT_TRUE(UnityBridge::RequestRawCallback(
      "a.c", {},
      [&](const json::value*, const UnityBridgeException* e) { callbackMessage = e->what(); }));
  // The table is empty as soon as the call returns, but the waiting task and the callback are
  // checked after a frame, when they learn of the cancellation.
  UnityBridge::CancelAllPending();
  EXPECT_EQ(UnityBridge::PendingCount(), 0u);
  Frame();
  ASSERT_TRUE(a.IsDone());
  EXPECT_EQ(FailureOf(a),
            std::make_pair(std::string("cancelled"), std::string("bridge cancelled")));
  EXPECT_EQ(callbackMessage, "bridge cancelled");
  // Number 2 was the callback request. Its entry is gone, so the answer is logged as stray and the
  // callback does not run again.
  UnityBridge::DispatchInbound(R"({"id":2,"result":1})");
  EXPECT_EQ(Records("Native bridge response has no pending request").size(), 1u);
}

// --- callback requests and the report enricher

TEST_F(UnityBridgeTest, CallbackRequestsReportExactlyOneOutcome) {
  std::vector<std::string> outcomes;
  // Shared by three requests. The first check demands that exactly one of the two pointers is
  // null, so a callback can tell success from failure by either of them.
  auto record = [&](const json::value* result, const UnityBridgeException* error) {
    EXPECT_NE(result == nullptr, error == nullptr);
    outcomes.push_back(result ? json::serialize(*result) : error->Code());
  };
  ASSERT_TRUE(UnityBridge::RequestRawCallback("a.b", json::object{{"k", 1}}, record));
  ASSERT_TRUE(UnityBridge::RequestRawCallback("a.c", {}, record));
  ASSERT_TRUE(UnityBridge::RequestRawCallback("a.d", {}, record, 100));
  // A request without a callback is allowed. It still waits and times out, and its failure must
  // not show up as unobserved.
  ASSERT_TRUE(UnityBridge::RequestRawCallback("a.e", {}, nullptr, 100));
  EXPECT_EQ(sent[0], R"({"method":"a.b","params":{"k":1},"id":1})");
  UnityBridge::DispatchInbound(R"({"id":1})");
  UnityBridge::DispatchInbound(R"({"id":2,"error":{"code":"nope"}})");
  // 0.2 s is past the 100 ms of requests 3 and 4, while 1 and 2 already have their answers. Three
  // outcomes are recorded for four requests because the fourth has no callback, and a missing
  // result arrives as a JSON null, not as a null pointer.
  Frame(0.2);
  EXPECT_EQ(outcomes, (std::vector<std::string>{"null", "nope", "timeout"}));
  EXPECT_EQ(UnityBridge::PendingCount(), 0u);
  EXPECT_TRUE(unobserved.empty());
}

TEST_F(UnityBridgeTest, OnlySuccessfulRawRequestsFeedTheLessonSnapshot) {
  using TovaCommon::TNS3ReportParamEnricher;
  const json::object session{
      {"lessonInstanceId", "L1"}, {"branchCode", "B"}, {"branchLevelNumber", "3"}};
  // Sends the very params that succeed below, so the empty lesson id after the error comes from
  // the failed answer and not from bad input.
  Task<json::value> failed = UnityBridge::RequestRaw("lesson.setSession", session);
  UnityBridge::DispatchInbound(R"({"id":1,"error":{"code":"x"}})");
  Frame();
  EXPECT_EQ(TNS3ReportParamEnricher::LessonInstanceId(), "");

  Task<json::value> ok = UnityBridge::RequestRaw("lesson.setSession", session);
  // The answer has no result, and that is enough: the snapshot is taken from the params of the
  // request once it has succeeded.
  UnityBridge::DispatchInbound(R"({"id":2})");
  EXPECT_EQ(TNS3ReportParamEnricher::LessonInstanceId(), "") << "observed at completion";
  Frame();
  EXPECT_EQ(TNS3ReportParamEnricher::LessonInstanceId(), "L1");
  EXPECT_EQ(TNS3ReportParamEnricher::LessonBranchLevelNumber(), "3");

  // The callback form feeds the snapshot too, even with no callback given. The params name the
  // lesson set above, and the id is empty once this request completes.
  ASSERT_TRUE(UnityBridge::RequestRawCallback("lesson.clearSession",
                                              json::object{{"lessonInstanceId", "L1"}}, nullptr));
  UnityBridge::DispatchInbound(R"({"id":3,"result":{}})");
  Frame();
  EXPECT_EQ(TNS3ReportParamEnricher::LessonInstanceId(), "");
}

// --- size limits and transport failures

// A notification envelope of exactly `units` UTF-16 units; `wide` fills with a
// three-byte character so that bytes and units differ.
std::string ParamsFor(size_t units, bool wide) {
  // The envelope around an empty string, 26 units long. It holds for the method "m" alone; another
  // method name would shift every size in the test.
  const size_t overhead = std::string_view(R"({"method":"m","params":""})").size();
  // units must be at least the overhead, or this unsigned subtraction wraps to a huge count. For
  // 1048577 units the fill is 1048577 - 26 = 1048551.
  const size_t fill = units - overhead;
  // Neither fill character is escaped in JSON, so one character of fill adds exactly one unit to
  // the envelope.
  if (!wide) return std::string(fill, 'x');
  std::string s;
  s.reserve(fill * 3);
  for (size_t i = 0; i < fill; ++i) s += "\xE2\x82\xAC";  // U+20AC, one unit, three bytes
  return s;
}

TEST_F(UnityBridgeTest, SizeLimitsAreMeasuredInUtf16UnitsAndAreLongerThan) {
  struct Case {
    size_t units;
    bool wide;
    bool sent;
    const char* warning;
  };
  // Both limits are inclusive: 1048576 units pass silently and 5242880 still go out, with a
  // warning; one unit more changes the outcome. The wide row has the same 5242880 units but about
  // 15.7 million bytes, so a limit counted in bytes would drop it.
  const std::vector<Case> cases = {
      {UnityBridge::PayloadWarningSize, false, true, nullptr},
      {UnityBridge::PayloadWarningSize + 1, false, true, "UnityBridge: large payload size=1048577"},
      {UnityBridge::PayloadHardLimit, false, true, "UnityBridge: large payload size=5242880"},
      {UnityBridge::PayloadHardLimit, true, true, "UnityBridge: large payload size=5242880"},
      {UnityBridge::PayloadHardLimit + 1, false, false,
       "UnityBridge: payload exceeded hard limit and was dropped; payloadLength=5242881, "
       "hardLimit=5242880"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.units);
    // Both are emptied for each row, so the counts below belong to this payload alone.
    sent.clear();
    console.clear();
    EXPECT_EQ(UnityBridge::TrySendRaw("m", json::string(ParamsFor(c.units, c.wide))), c.sent);
    EXPECT_EQ(sent.size(), c.sent ? 1u : 0u);
    if (c.warning) {
      ASSERT_EQ(console.size(), 1u);
      EXPECT_EQ(console[0].text, c.warning);
      EXPECT_EQ(console[0].channel, 1);
    } else {
      EXPECT_TRUE(console.empty());
    }
  }
  // A request over the hard limit fails without waiting.
  Task<json::value> request =
      UnityBridge::RequestRaw("m", json::string(std::string(UnityBridge::PayloadHardLimit, 'x')));
  // The string alone has as many units as the hard limit, so the envelope around it goes over. The
  // request ends as a transport error with no entry left behind, instead of waiting for an answer
  // to something never sent.
  ASSERT_TRUE(request.IsDone());
  EXPECT_EQ(FailureOf(request), std::make_pair(std::string("transport_error"),
                                               std::string("failed to send bridge request")));
  EXPECT_EQ(UnityBridge::PendingCount(), 0u);
}

TEST_F(UnityBridgeTest, TransportFailuresAreLoggedAndReturnFalse) {
  // First the host class cannot be found, then below it is found but the call into it fails.
  // Callers see the same result both times; the log line tells the two apart.
  SetClassPresent(false);
  EXPECT_FALSE(UnityBridge::TrySendRaw("a.b"));
  EXPECT_EQ(console.back().text,
            "UnityBridge: Android transport failed: HostClassNotFound: host class not found: "
            "com.tovana.app.unity.bridge.UnityBridge");
  SetClassPresent(true);
  SetCallFails(true);
  Task<json::value> request = UnityBridge::RequestRaw("a.b");
  ASSERT_TRUE(request.IsDone());
  EXPECT_EQ(FailureOf(request).first, "transport_error");
  // Counted before the callback request below, which fails in the same way.
  EXPECT_EQ(Logged("UnityBridge: Android transport failed: HostCallFailed: host call failed: "
                   "com.tovana.app.unity.bridge.UnityBridge.onUnityMessage"),
            1u);
  std::string code;
  EXPECT_FALSE(UnityBridge::RequestRawCallback(
      "a.b", {}, [&](const json::value*, const UnityBridgeException* e) { code = e->Code(); }));
  EXPECT_EQ(code, "transport_error");
  EXPECT_EQ(UnityBridge::PendingCount(), 0u);

  // An answer to an inbound request that cannot be delivered is logged.
  UnityBridge::DispatchInbound(R"({"id":4,"method":"system.getPref"})");
  // No host is attached, so the bridge answers with an error, and that answer cannot go out
  // either. The record keeps the code of the undelivered answer and not the reason for the failed
  // send.
  const json::object attributes = OnlyRecord("Unity bridge response could not be delivered");
  EXPECT_EQ(json::serialize(attributes),
            R"({"requestId":"4","responseKind":"error","errorCode":"host_unavailable"})");
}

// A transport of the embedding's own: it gets every envelope; a refusal is a transport
// failure; without it the host class carries them again, as it does for a new module.
TEST_F(UnityBridgeTest, ATransportSetInPlaceOfTheHostClassCarriesEveryEnvelope) {
  // A second fake host, apart from the fixture's own, so that `sent` stays empty while the set
  // transport is in use and shows which way an envelope took.
  FakeHost embedding;  // behind the embedding's own transport
  UnityBridge::SetTransport(std::make_shared<tn::test::FakeHostTransport>(embedding));
  EXPECT_TRUE(UnityBridge::TrySendRaw("system.ping"));
  Task<json::value> request = UnityBridge::RequestRaw("a.b");
  ASSERT_EQ(embedding.envelopes.size(), 2u);
  EXPECT_EQ(embedding.envelopes[1], R"({"method":"a.b","params":null,"id":1})");
  EXPECT_TRUE(sent.empty());
  // The transport still takes the call but its host refuses it, which must look to the caller like
  // any failed send.
  embedding.SetMethodFails(FakeHost::BridgeClass, FakeHost::BridgeMethod);
  Task<json::value> refused = UnityBridge::RequestRaw("a.c");
  ASSERT_TRUE(refused.IsDone());
  EXPECT_EQ(FailureOf(refused).first, "transport_error");

  // A null transport does not mute the bridge but puts the host class back, so the next envelope
  // lands in `sent`.
  UnityBridge::SetTransport(nullptr);
  EXPECT_TRUE(UnityBridge::TrySendRaw("system.ping"));
  EXPECT_EQ(sent.size(), 1u);
  UnityBridge::SetTransport(std::make_shared<tn::test::FakeHostTransport>(embedding));
  // The transport is set again just before this, so the reset itself has to remove it. If it
  // stayed, the last send would reach the embedding and raise its call count to 4.
  tn::engine::StaticResets::RunAll();
  // The host class again (and after the reset it has no host to call).
  EXPECT_FALSE(UnityBridge::TrySendRaw("system.ping"));
  EXPECT_EQ(embedding.calls.size(), 3u) << "the two taken and the refused one";
}

// --- inbound text that is not a usable envelope

TEST_F(UnityBridgeTest, TextThatIsNotAnObjectIsDroppedWithAParseWarning) {
  // 200 levels of array, 400 characters, well formed: it fails for its depth and for not being an
  // object.
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  // A real envelope whose params are too deep: 70 arrays inside the object make 71 levels. This
  // shows that the depth rule also holds below a valid top level.
  const std::string deepObject =
      R"({"method":"a.b","params":)" + std::string(70, '[') + std::string(70, ']') + "}";
  struct Case {
    std::string text;
    std::string length;
  };
  // The lengths are in UTF-16 units and not bytes: the text with \xC3\xA9 has 9 bytes but is
  // reported as 8. The invalid byte \xFF counts as one, which gives 15.
  const std::vector<Case> cases = {
      {"", "0"},
      {"[1,2]", "5"},
      {"42", "2"},
      {"\"text\"", "6"},
      {"{\"id\":", "6"},
      {"{} {}", "5"},
      {"nul", "3"},
      {"{\"a\":\"\xC3\xA9\"", "8"},
      {deep, "400"},
      {deepObject, std::to_string(deepObject.size())},
      {"{\"method\":\"a\xFF\"}", "15"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    console.clear();
    UnityBridge::DispatchInbound(c.text);
    const json::object attributes = OnlyRecord("Failed to parse native bridge envelope");
    EXPECT_EQ(attributes.at("failure"), "parse_error");
    EXPECT_EQ(attributes.at("envelopeLength").as_string(), c.length);
    EXPECT_FALSE(attributes.at("error").as_string().empty());
  }
  // No id could be read from these texts, so there is nobody to answer.
  EXPECT_TRUE(sent.empty());
  EXPECT_TRUE(unobserved.empty());
}

// Records what the bridge tells its observer.
struct RecordingObserver final : BridgeObserver {
  // Owned copies of what one OnFailure call was given, so a test can read them after the call has
  // returned. The attributes are one flat list in which each name is followed by its value.
  struct Failure {
    bool error;
    std::string message, eventName;
    std::vector<std::string> attributes;
  };
  std::vector<Failure> failures;
  std::vector<std::string> completed;
  void OnFailure(bool error, std::string_view message, std::string_view eventName,
                 Attributes attributes) noexcept override {
    failures.push_back({error, std::string(message), std::string(eventName),
                        std::vector<std::string>(attributes.begin(), attributes.end())});
  }
  void OnRequestCompleted(std::string_view method, const json::value&) noexcept override {
    completed.emplace_back(method);
  }
  void OnSetPrefMessage(std::string_view, std::string_view) noexcept override {}
};

TEST_F(UnityBridgeTest, FailuresGoToTheInstalledObserverAndNowhereWithoutOne) {
  // Kept so that the test can put it back; the observer set below is a local object and must not
  // be used by the bridge after the test.
  BridgeObserver* const before = CurrentBridgeObserver();
  RecordingObserver observer;
  SetBridgeObserver(&observer);
  console.clear();
  UnityBridge::DispatchInbound("{");
  ASSERT_EQ(observer.failures.size(), 1u);
  EXPECT_FALSE(observer.failures[0].error);
  EXPECT_EQ(observer.failures[0].message, "Failed to parse native bridge envelope");
  EXPECT_EQ(observer.failures[0].eventName, "unity_bridge_inbound_failed");
  ASSERT_GE(observer.failures[0].attributes.size(), 2u);
  EXPECT_EQ(observer.failures[0].attributes[0], "failure");
  EXPECT_EQ(observer.failures[0].attributes[1], "parse_error");
  EXPECT_TRUE(Records("Failed to parse native bridge envelope").empty());  // the observer's own
  // With no observer the failure is dropped silently: the bridge does not fall back to the earlier
  // one.
  SetBridgeObserver(nullptr);
  UnityBridge::DispatchInbound("{");
  EXPECT_TRUE(Records("Failed to parse native bridge envelope").empty());
  // The earlier observer is back and gets the third bad text, which is why exactly one record
  // exists and none from the two before.
  SetBridgeObserver(before);
  UnityBridge::DispatchInbound("{");
  EXPECT_EQ(Records("Failed to parse native bridge envelope").size(), 1u);
}

TEST_F(UnityBridgeTest, NestingUpToTheDepthLimitIsAccepted) {
  // The envelope takes one level, so depth - 1 arrays are put inside it: a depth of 3 gives params
  // of [[]]. A depth of 0 would wrap the unsigned count.
  auto nested = [](size_t depth) {  // the envelope object counts as the first level
    return R"({"method":"a.b","params":)" + std::string(depth - 1, '[') +
           std::string(depth - 1, ']') + "}";
  };
  UnityBridge::DispatchInbound(nested(UnityBridge::MaxInboundDepth));
  // Reaching the step that looks for a host proves that the text was parsed, since no host is
  // attached and a parse failure would have ended earlier.
  EXPECT_EQ(Records("Native bridge notification dropped because host is unavailable").size(), 1u);
  EXPECT_TRUE(Records("Failed to parse native bridge envelope").empty());
  UnityBridge::DispatchInbound(nested(UnityBridge::MaxInboundDepth + 1));
  EXPECT_EQ(Records("Failed to parse native bridge envelope").size(), 1u);
}

TEST_F(UnityBridgeTest, OversizedInboundTextIsRefusedBeforeParsing) {
  std::string huge = R"({"method":"a.b","params":")";
  // The filler alone is as long as the limit, so the text around it takes the whole over it.
  huge.append(UnityBridge::MaxInboundEnvelopeBytes, 'x');
  huge.append("\"}");
  UnityBridge::DispatchInbound(huge);
  const json::object attributes = OnlyRecord("Failed to parse native bridge envelope");
  EXPECT_EQ(attributes.at("failure"), "parse_error");
  // The JSON is well formed, so this wording shows that the size check refused it and not the
  // parser.
  EXPECT_NE(attributes.at("error").as_string().find("exceeds the limit"), json::string::npos);
  EXPECT_TRUE(sent.empty());
}

TEST_F(UnityBridgeTest, EnvelopesWithoutIdAndMethodAreInvalid) {
  // A null id or method and an empty method count as absent. The second text has a result and an
  // error, but without an id they belong to no request.
  for (std::string_view text : {R"({})", R"({"result":1,"error":{}})",
                                R"({"id":null,"method":null})", R"({"method":"","params":{}})"}) {
    console.clear();
    UnityBridge::DispatchInbound(text);
    const json::object attributes =
        OnlyRecord("Native bridge envelope is missing method, result and error");
    EXPECT_EQ(attributes.at("failure"), "invalid_envelope");
    EXPECT_EQ(attributes.at("envelopeLength").as_string(), std::to_string(text.size()));
  }
  EXPECT_TRUE(sent.empty());
}

TEST_F(UnityBridgeTest, UnreadableIdOrMethodEndsAsUnobservedFailureWithNothingSent) {
  // Gets id 1, the id that several of the unreadable envelopes below carry, so that the test can
  // show it is left waiting.
  Task<json::value> pending = UnityBridge::RequestRaw("a.b");
  sent.clear();
  // What the crash reporter reads: the module's words, never the JSON library's.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"id":"1","result":1})", "envelope id \"1\" is not a 64-bit integer"},
      {R"({"id":1.5})", "envelope id 1.5 is not a 64-bit integer"},
      {R"({"id":1e30,"method":"a.b"})", "envelope id 1E+30 is not a 64-bit integer"},
      {R"({"id":18446744073709551615})",
       "envelope id 18446744073709551615 is not a 64-bit integer"},
      {R"({"id":1e300})", "envelope id 1E+300 is not a 64-bit integer"},
      {R"({"id":1e400,"method":"a.b"})",
       "envelope id (a number beyond every double) is not a 64-bit integer"},
      {R"({"id":-1e400})", "envelope id (a number beyond every double) is not a 64-bit integer"},
      {R"({"id":true})", "envelope id true is not a 64-bit integer"},
      {R"({"id":{},"method":"a.b"})", "envelope id (an object) is not a 64-bit integer"},
      {R"({"method":{"x":1}})", "envelope method (an object) is not a string"},
      {R"({"method":[],"id":1})", "envelope method (an array) is not a string"},
      {R"({"id":1,"error":{"code":{}}})", "a JSON object cannot be read as a string"},
  };
  // The values lie around the edge of a signed 64-bit integer: 18446744073709551615 is 2^64 - 1
  // and too large, 1.5 is not whole, and 1e400 does not fit a double at all. An object or array is
  // named by its kind and its content is not repeated.
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    const size_t before = unobserved.size();
    UnityBridge::DispatchInbound(text);
    // Exactly one failure for each text: the dispatch call itself returns normally and the error
    // appears in the list of unobserved ones.
    ASSERT_EQ(unobserved.size(), before + 1);
    EXPECT_EQ(unobserved.back(), message);
  }
  EXPECT_TRUE(sent.empty());
  Frame();
  // Even the last text, which has the right id and an error object, does not complete the request,
  // because its code cannot be read.
  EXPECT_FALSE(pending.IsDone());
}

TEST_F(UnityBridgeTest, AnErrorAboutAHugeMethodNameEchoesItCutAndStillReachesTheHost) {
  // 6291458 characters, more than the hard limit for an outbound payload. An answer that repeated
  // the whole name would be dropped and the host would wait in vain.
  const std::string name = "a." + std::string(6 << 20, 'x');
  json::object envelope{{"id", 7}, {"method", name}};
  UnityBridge::DispatchInbound(json::serialize(envelope));
  ASSERT_EQ(sent.size(), 1u) << "the answer was dropped";
  const json::value answer = Sent(0);
  EXPECT_EQ(answer.at("id"), 7);
  EXPECT_EQ(answer.at("error").at("code"), "host_unavailable");
  EXPECT_EQ(answer.at("error").at("message").as_string(),
            "no host attached for '" + name.substr(0, EchoedNameUnits) + "\u2026'");
  // Short names are echoed whole; a cut never splits a character.
  EXPECT_EQ(EchoedName("lesson.exit"), "lesson.exit");
  EXPECT_EQ(EchoedName(std::string(255, 'a') + "\u00e9\u00e9"),
            std::string(255, 'a') + "\u00e9\u2026");
  // The emoji takes two units, 256 and 257. Cutting between them would leave half a surrogate
  // pair, so it goes as a whole and just 255 letters remain.
  EXPECT_EQ(EchoedName(std::string(255, 'a') + "\U0001F600"), std::string(255, 'a') + "\u2026");
}

// --- inbound requests and notifications

TEST_F(UnityBridgeTest, WithoutAHostRequestsAreAnsweredAndNotificationsDropped) {
  // A request carries an id, so its sender waits and must get an error. The notification further
  // down has none and leaves a log record instead.
  UnityBridge::DispatchInbound(R"({"id":9,"method":"system.getPref","params":{}})");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(
      sent[0],
      R"({"id":9,"error":{"code":"host_unavailable","message":"no host attached for 'system.getPref'"}})");
  // A scalar method is read in its text form.
  UnityBridge::DispatchInbound(R"({"id":10,"method":5})");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(
      sent[1],
      R"({"id":10,"error":{"code":"host_unavailable","message":"no host attached for '5'"}})");
  UnityBridge::DispatchInbound(R"({"method":"system.appStateChanged"})");
  EXPECT_EQ(
      json::serialize(OnlyRecord("Native bridge notification dropped because host is unavailable")),
      R"({"failure":"host_unavailable","method":"system.appStateChanged"})");
  EXPECT_EQ(sent.size(), 2u);
}

Task<json::value> AfterFrames(int frames, json::value result) {
  // result is taken by value, so the coroutine keeps its own copy over the waits; a reference to
  // the caller's temporary would be dead after the first frame.
  for (int i = 0; i < frames; ++i) co_await tn::engine::NextFrame();
  co_return result;
}

TEST_F(UnityBridgeTest, HostOutcomesBecomeResponses) {
  auto host = std::make_shared<ScriptedHost>(
      [](std::string_view method, const json::value* params) -> Task<json::value> {
        // A null pointer means that the envelope had no params, which differs from params given as
        // JSON null. The host can tell them apart, as the last checks on calls show.
        if (method == "a.result") return Returns(params ? *params : json::value("none"));
        if (method == "a.nothing") return Returns(nullptr);
        if (method == "a.bridgeError")
          return Throws(UnityBridgeException("invalid_params", "bad \"x\""));
        if (method == "a.otherError") return Throws(std::runtime_error("boom"));
        // Thrown from the call itself, before any task exists. It must end in the same kind of
        // response as an error stored in a task.
        if (method == "a.sync") throw UnityBridgeException("sync_code", "thrown at once");
        if (method == "a.slow") return AfterFrames(2, "slow");
        return AfterFrames(1, "quick");
      });
  UnityBridge::AttachHost(host);
  UnityBridge::DispatchInbound(R"({"id":1,"method":"a.result","params":{"k":[1,2]}})");
  UnityBridge::DispatchInbound(R"({"id":2,"method":"a.result"})");
  UnityBridge::DispatchInbound(R"({"id":3,"method":"a.nothing","params":null})");
  UnityBridge::DispatchInbound(R"({"id":4,"method":"a.bridgeError"})");
  UnityBridge::DispatchInbound(R"({"id":5,"method":"a.otherError"})");
  UnityBridge::DispatchInbound(R"({"id":6,"method":"a.sync"})");
  UnityBridge::DispatchInbound(R"({"id":7,"method":"a.slow"})");
  UnityBridge::DispatchInbound(R"({"id":8,"method":"a.quick"})");
  // All six are sent inside DispatchInbound, with no frame run: a task that is already done is
  // answered at once.
  EXPECT_EQ(sent, (std::vector<std::string>{
                      R"({"id":1,"result":{"k":[1,2]}})",
                      R"({"id":2,"result":"none"})",
                      R"({"id":3,"result":null})",
                      R"({"id":4,"error":{"code":"invalid_params","message":"bad \"x\""}})",
                      R"({"id":5,"error":{"code":"internal_error","message":"boom"}})",
                      R"({"id":6,"error":{"code":"sync_code","message":"thrown at once"}})",
                  }));
  // The quick host task needs one frame and the slow one two, so id 8 is answered before id 7
  // although it came later.
  Frame();
  Frame();
  // Responses leave in completion order.
  ASSERT_EQ(sent.size(), 8u);
  EXPECT_EQ(sent[6], R"({"id":8,"result":"quick"})");
  EXPECT_EQ(sent[7], R"({"id":7,"result":"slow"})");
  EXPECT_EQ(host->calls[2].second, "null");
  EXPECT_EQ(host->calls[1].second, "<none>");
  EXPECT_TRUE(unobserved.empty());
}

Task<json::value> NameAfterAFrame(std::string_view method) {
  // The view is read after the wait on purpose. The coroutine keeps the view and not the text, so
  // the bridge has to own the name until the task is over.
  co_await tn::engine::NextFrame();
  co_return json::value(method);
}

// The name a host is given stays valid until its task ends, also one read from a scalar.
TEST_F(UnityBridgeTest, AHostThatWaitsStillHasTheMethodItWasGiven) {
  auto host = std::make_shared<ScriptedHost>(
      [](std::string_view method, const json::value*) { return NameAfterAFrame(method); });
  UnityBridge::AttachHost(host);
  // The names 12345 and true are not strings in the envelope, so their text has to be made by the
  // bridge: "12345" and "True". A temporary that ended with the dispatch would leave the host's
  // view dangling.
  UnityBridge::DispatchInbound(R"({"id":1,"method":12345})");
  UnityBridge::DispatchInbound(R"({"id":2,"method":true})");
  UnityBridge::DispatchInbound(R"({"id":3,"method":"a.b"})");
  Frame();
  EXPECT_EQ(sent, (std::vector<std::string>{
                      R"({"id":1,"result":"12345"})",
                      R"({"id":2,"result":"True"})",
                      R"({"id":3,"result":"a.b"})",
                  }));
}

// Content code that returns an empty task breaks like any failing handler.
TEST_F(UnityBridgeTest, AHostThatReturnsNoTaskFailsTheCall) {
  // Both tokens arrive before a host exists and are buffered; the first is the one the host will
  // break on.
  UnityBridge::DispatchInbound(R"({"method":"push.tokenReceived","params":{"token":"a"}})");
  UnityBridge::DispatchInbound(R"({"method":"push.tokenReceived","params":{"token":"b"}})");
  auto host = std::make_shared<ScriptedHost>([](std::string_view, const json::value* params) {
    if (params != nullptr && params->is_object() && params->at("token") == "b") {
      return Returns(nullptr);
    }
    // An empty task, which can never be awaited. The bridge has to notice this and turn it into a
    // failure that names the method.
    return Task<json::value>();
  });
  // The attach replays token a at once, and the frame after it brings token b.
  UnityBridge::AttachHost(host);
  Frame();
  // The replay drops the broken one and goes on with the next.
  EXPECT_EQ(host->calls.size(), 2u);
  EXPECT_EQ(UnityBridge::BufferedNotificationCount(), 0u);
  EXPECT_EQ(OnlyRecord("Buffered native bridge notification handler failed").at("error"),
            "the host returned no task for 'push.tokenReceived'");

  // The same broken host on the two direct paths: a request gets an internal_error response, a
  // notification just a log record.
  UnityBridge::DispatchInbound(R"({"id":1,"method":"a.b"})");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(
      sent[0],
      R"({"id":1,"error":{"code":"internal_error","message":"the host returned no task for 'a.b'"}})");
  UnityBridge::DispatchInbound(R"({"method":"a.c"})");
  EXPECT_EQ(OnlyRecord("Native bridge notification handler failed").at("error"),
            "the host returned no task for 'a.c'");
  EXPECT_TRUE(unobserved.empty());
}

TEST_F(UnityBridgeTest, NotificationOutcomesAreLoggedNeverAnswered) {
  auto host = std::make_shared<ScriptedHost>(
      [](std::string_view method, const json::value*) -> Task<json::value> {
        // The kind of exception decides the record: a UnityBridgeException is logged with its own
        // code as the failure, any other one as internal_error with its type name added.
        if (method == "a.bridgeError")
          return Throws(UnityBridgeException("method_not_found", "none here"));
        if (method == "a.otherError") return Throws(std::logic_error("broken"));
        // A notification has no id to answer to, so the value returned here goes nowhere.
        return Returns("ignored");
      });
  UnityBridge::AttachHost(host);
  UnityBridge::DispatchInbound(R"({"method":"a.fine","params":{}})");
  UnityBridge::DispatchInbound(R"({"method":"a.bridgeError"})");
  UnityBridge::DispatchInbound(R"({"method":"a.otherError"})");
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(json::serialize(OnlyRecord("Native bridge notification failed")),
            R"({"failure":"method_not_found","method":"a.bridgeError","error":"none here"})");
  const auto errors = Records("Native bridge notification handler failed");
  ASSERT_EQ(errors.size(), 1u);
  const json::object& attributes = errors[0].at("attributes").as_object();
  EXPECT_EQ(attributes.at("failure"), "internal_error");
  EXPECT_EQ(attributes.at("method"), "a.otherError");
  EXPECT_EQ(attributes.at("error"), "broken");
  EXPECT_EQ(attributes.at("exceptionType"), "std::logic_error");
  EXPECT_EQ(console.back().channel, 2);
  EXPECT_EQ(host->calls.size(), 3u);
}

TEST_F(UnityBridgeTest, DetachHostOnlyClearsTheAttachedHost) {
  auto attached = std::make_shared<ScriptedHost>(
      [](std::string_view, const json::value*) { return Returns(1); });
  auto other = std::make_shared<ScriptedHost>(
      [](std::string_view, const json::value*) { return Returns(2); });
  UnityBridge::AttachHost(attached);
  // Detaching a host that is not the attached one, or null, changes nothing. A former host that
  // detaches late can thus not remove the one that followed it.
  UnityBridge::DetachHost(other);
  UnityBridge::DetachHost(nullptr);
  EXPECT_EQ(UnityBridge::AttachedHost(), attached);
  UnityBridge::DetachHost(attached);
  EXPECT_EQ(UnityBridge::AttachedHost(), nullptr);
}

// --- the push-token buffer

TEST_F(UnityBridgeTest, EarlyPushTokensAreBufferedNewestSixteenAndReplayedOnePerFrame) {
  // One token more than the buffer holds. t1 is pushed out when t17 comes, but the log counts 17
  // because each arrival was buffered at first.
  for (int i = 1; i <= 17; ++i) {
    UnityBridge::DispatchInbound(R"({"method":"push.tokenReceived","params":{"token":"t)" +
                                 std::to_string(i) + "\"}}");
  }
  EXPECT_EQ(UnityBridge::BufferedNotificationCount(), 16u);
  EXPECT_EQ(Logged("UnityBridge: buffer notification 'push.tokenReceived': no host attached"), 17u);
  // Only notifications of that one method are kept.
  UnityBridge::DispatchInbound(R"({"id":3,"method":"push.tokenReceived"})");
  UnityBridge::DispatchInbound(R"({"method":"push.notificationTapped"})");
  EXPECT_EQ(UnityBridge::BufferedNotificationCount(), 16u);

  auto host = std::make_shared<ScriptedHost>(
      [](std::string_view, const json::value*) { return Returns(nullptr); });
  UnityBridge::AttachHost(host);
  // The first replay happens inside AttachHost, before any frame, and begins with t2, the oldest
  // one left.
  ASSERT_EQ(host->calls.size(), 1u);
  EXPECT_EQ(host->calls[0],
            std::make_pair(std::string("push.tokenReceived"), std::string(R"({"token":"t2"})")));
  Frame();
  ASSERT_EQ(host->calls.size(), 2u);
  EXPECT_EQ(host->calls[1].second, R"({"token":"t3"})");
  // A second attach while the replay runs starts no second replay.
  UnityBridge::AttachHost(host);
  EXPECT_EQ(host->calls.size(), 2u);
  // Two of the 16 have been delivered, so 14 frames would do. The six extra ones show that nothing
  // is delivered twice.
  for (int i = 0; i < 20; ++i) Frame();
  ASSERT_EQ(host->calls.size(), 16u);
  EXPECT_EQ(host->calls[15].second, R"({"token":"t17"})");
  EXPECT_EQ(UnityBridge::BufferedNotificationCount(), 0u);
}

TEST_F(UnityBridgeTest, AHostWithoutThePushHandlerKeepsTheBufferInOrder) {
  // Both are captured by reference, so the test can reset the count and later let the same host
  // accept the method.
  int attempts = 0;
  bool handles = false;
  auto host = std::make_shared<ScriptedHost>([&](std::string_view method, const json::value*) {
    ++attempts;
    if (!handles)
      return Throws(
          UnityBridgeException("method_not_found", "No handler for '" + std::string(method) + "'"));
    return Returns(nullptr);
  });
  UnityBridge::AttachHost(host);
  // Arriving while the host cannot handle it: buffered with the host's reason.
  UnityBridge::DispatchInbound(R"({"method":"push.tokenReceived","params":{"token":"a"}})");
  UnityBridge::DispatchInbound(R"({"method":"push.tokenReceived","params":{"token":"b"}})");
  EXPECT_EQ(Logged("UnityBridge: buffer notification 'push.tokenReceived': method_not_found "
                   "No handler for 'push.tokenReceived'"),
            2u);
  EXPECT_EQ(UnityBridge::BufferedNotificationCount(), 2u);
  // A replay to the same host keeps everything and stops at the first refusal.
  attempts = 0;
  // Attaching the same host again starts a new replay. It stops at token a, so b is not tried and
  // the order is kept for a later attach.
  UnityBridge::AttachHost(host);
  EXPECT_EQ(attempts, 1);
  EXPECT_EQ(Logged("UnityBridge: keep buffered notification 'push.tokenReceived': method_not_found "
                   "No handler for 'push.tokenReceived'"),
            1u);
  EXPECT_EQ(UnityBridge::BufferedNotificationCount(), 2u);
  handles = true;
  host->calls.clear();
  // The host now handles the method: a goes out with the attach and b one frame later, in the
  // order of arrival.
  UnityBridge::AttachHost(host);
  Frame();
  ASSERT_EQ(host->calls.size(), 2u);
  EXPECT_EQ(host->calls[0].second, R"({"token":"a"})");
  EXPECT_EQ(host->calls[1].second, R"({"token":"b"})");
}

TEST_F(UnityBridgeTest, ReplayedNotificationsThatFailOtherwiseAreDropped) {
  UnityBridge::DispatchInbound(R"({"method":"push.tokenReceived","params":1})");
  UnityBridge::DispatchInbound(R"({"method":"push.tokenReceived","params":2})");
  UnityBridge::DispatchInbound(R"({"method":"push.tokenReceived","params":3})");
  auto host = std::make_shared<ScriptedHost>([](std::string_view, const json::value* params) {
    // Both kinds of failure drop their notification, unlike method_not_found, which keeps it. The
    // third one is there to show that the replay goes on after them.
    if (params->as_int64() == 1) return Throws(UnityBridgeException("invalid_params", "bad token"));
    if (params->as_int64() == 2) return Throws(std::runtime_error("crash"));
    return Returns(nullptr);
  });
  UnityBridge::AttachHost(host);
  // The attach delivers 1 and the two frames deliver 2 and 3, one each.
  Frame();
  Frame();
  EXPECT_EQ(host->calls.size(), 3u);
  EXPECT_EQ(UnityBridge::BufferedNotificationCount(), 0u);
  EXPECT_EQ(json::serialize(OnlyRecord("Buffered native bridge notification failed")),
            R"({"failure":"invalid_params","method":"push.tokenReceived","error":"bad token"})");
  // An exception that is not the bridge's own gets the "handler failed" record with the type name,
  // as it would for a notification that is not replayed.
  EXPECT_EQ(OnlyRecord("Buffered native bridge notification handler failed").at("exceptionType"),
            "std::runtime_error");
}

}  // namespace
}  // namespace tn::test
