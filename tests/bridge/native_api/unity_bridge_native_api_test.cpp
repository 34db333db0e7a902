/*
 * Drives the typed native API against the fake host and checks both directions of the traffic. A
 * call leaves an envelope in the fixture's sent list, the test answers a request by dispatching a
 * response with the same id, and a frame on the manual clock then lets the task finish. Timeouts
 * are reached by moving that clock, so no test really waits. Notifications carry no id and give
 * back no task, so for them only the envelope and the lack of side effects can be checked.
 */
#include "bridge/native_api/unity_bridge_native_api.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/bridge/bridge_fixture.h"

namespace tn::test {

// The helpers use the names of what they test as its own code does.
using namespace Tovana::UnityBridge;
namespace {

using Native::UnityBridgeNativeApi;

// Adds a running engine and a way to answer requests to the bridge fixture. The fixture leaves
// booting to its user, and these tests need no scene first, so the constructor does it.
class NativeApiTest : public BridgeFixture {
 protected:
  NativeApiTest() { Boot(); }

  // Answers the last request sent with the given response members after "id".
  void Answer(const std::string& members) {
    // The last envelope must be a request, since a notification has no "id" and the lookup would
    // throw. The members are pasted straight after the number, so they bring their own leading
    // comma: ,"result":null after request 1 gives {"id":1,"result":null}, and an empty string
    // gives {"id":1}.
    const auto id = Sent(sent.size() - 1).at("id").as_int64();
    UnityBridge::DispatchInbound("{\"id\":" + std::to_string(id) + members + "}");
  }
};

TEST_F(NativeApiTest, EveryOperationSendsItsMethodAsRequestOrNotification) {
  // One row for each operation: the method name expected in the envelope, whether it must carry an
  // id, and the call itself with default parameters.
  struct Op {
    const char* wire;
    bool request;
    std::function<void()> call;
  };
  std::vector<std::shared_ptr<void>> held;  // the request tasks, kept alive
  // The tasks have different result types, so each is moved into a shared pointer of its own type
  // and stored as void; the pointer still destroys it as the type it was made with.
  auto hold = [&](auto task) { held.push_back(std::make_shared<decltype(task)>(std::move(task))); };
  using Api = UnityBridgeNativeApi;
  const std::vector<Op> ops = {
      {"config.changeAppLocalization", true, [&] { hold(Api::Config::changeAppLocalization({})); }},
      {"config.switchEndpoint", true, [&] { hold(Api::Config::switchEndpoint({})); }},
      {"config.refreshFasterDomains", false, [&] { Api::Config::refreshFasterDomains({}); }},
      {"config.getAppVersion", true, [&] { hold(Api::Config::getAppVersion({})); }},
      {"config.setResourceVersion", true, [&] { hold(Api::Config::setResourceVersion({})); }},
      {"config.requestDomainRetest", true, [&] { hold(Api::Config::requestDomainRetest({})); }},
      {"offline.downloadBook", false, [&] { Api::Offline::downloadBook({}); }},
      {"offline.deleteBook", false, [&] { Api::Offline::deleteBook({}); }},
      {"offline.getBookResourceSize", false, [&] { Api::Offline::getBookResourceSize({}); }},
      {"offline.estimateBookDownloadSize", false,
       [&] { Api::Offline::estimateBookDownloadSize({}); }},
      {"offline.listReady", false, [&] { Api::Offline::listReady({}); }},
      {"offline.hideNativeUI", false, [&] { Api::Offline::hideNativeUI({}); }},
      {"offline.showNativeUI", false, [&] { Api::Offline::showNativeUI({}); }},
      {"offline.openOfflineMode", false, [&] { Api::Offline::openOfflineMode({}); }},
      {"offline.getStorageUsage", false, [&] { Api::Offline::getStorageUsage({}); }},
      {"offline.openResourceManagement", false, [&] { Api::Offline::openResourceManagement({}); }},
      {"offline.deleteResource", false, [&] { Api::Offline::deleteResource({}); }},
      {"offline.unityStorageUsageChanged", false,
       [&] { Api::Offline::unityStorageUsageChanged({}); }},
      {"offline.downloadTasksChanged", false, [&] { Api::Offline::downloadTasksChanged({}); }},
      {"offline.getDeviceStorageInfo", true, [&] { hold(Api::Offline::getDeviceStorageInfo({})); }},
      {"offline.isH5GameCached", true, [&] { hold(Api::Offline::isH5GameCached({})); }},
      {"offline.deleteH5Games", true, [&] { hold(Api::Offline::deleteH5Games({})); }},
      {"offline.getH5GameSize", true, [&] { hold(Api::Offline::getH5GameSize({})); }},
      {"offlineSync.pullLearningEvents", true,
       [&] { hold(Api::OfflineSync::pullLearningEvents({})); }},
      {"offlineSync.ackLearningEvents", true,
       [&] { hold(Api::OfflineSync::ackLearningEvents({})); }},
      {"widget.acquireGuide", true, [&] { hold(Api::Widget::acquireGuide({})); }},
      {"widget.openAddGuide", true, [&] { hold(Api::Widget::openAddGuide({})); }},
      {"widget.getInstalledCards", true, [&] { hold(Api::Widget::getInstalledCards({})); }},
  };
  for (const Op& op : ops) {
    SCOPED_TRACE(op.wire);
    const size_t before = sent.size();
    op.call();
    // Exactly one envelope for each call. The check has to stop the test, because reading the
    // envelope at the old size would throw if nothing had been sent.
    ASSERT_EQ(sent.size(), before + 1);
    const json::object envelope = Sent(before).as_object();
    EXPECT_EQ(envelope.at("method").as_string(), op.wire);
    EXPECT_TRUE(envelope.at("params").is_object());
    // The id is what separates the two kinds: a request needs it to match its answer, and a
    // notification must not have one.
    EXPECT_EQ(envelope.contains("id"), op.request);
  }
}

TEST_F(NativeApiTest, GetAppVersionReadsTheResultRecord) {
  Task<UnityBridgeConfigAppVersionResult> task = UnityBridgeNativeApi::Config::getAppVersion({});
  // The whole text is compared, which also fixes the order of the members and the first id of a
  // fresh engine as 1.
  EXPECT_EQ(LastSent(), R"({"method":"config.getAppVersion","params":{},"id":1})");
  // The version code comes as the string "12" and is read as the number 12, and the unknown member
  // "extra" is ignored.
  Answer(
      R"(,"result":{"appVersion":"1.2.0","appVersionCode":"12","BuildType":"release","extra":[]})");
  Frame();
  ASSERT_TRUE(task.IsDone());
  const auto& result = task.Result();
  EXPECT_EQ(result.AppVersion, "1.2.0");
  EXPECT_EQ(result.AppVersionCode, 12);
  EXPECT_EQ(result.BuildType, "release");
}

TEST_F(NativeApiTest, DefaultTimeoutIsThirtySeconds) {
  Task<UnityBridgeConfigAppVersionResult> task = UnityBridgeNativeApi::Config::getAppVersion({});
  // Just short of the limit the task must still be open; the next 0.1 seconds bring the clock to
  // 30 and end it.
  Frame(29.9);
  EXPECT_FALSE(task.IsDone());
  Frame(0.1);
  ASSERT_TRUE(task.IsDone());
  EXPECT_EQ(FailureOf(task),
            std::make_pair(std::string("timeout"),
                           std::string("request 'config.getAppVersion' timed out after 30000ms")));
}

TEST_F(NativeApiTest, ExplicitTimeoutIsPassedOn) {
  UnityBridgeWidgetAcquireGuideParams params;
  params.Source = "home";
  // The second argument is in milliseconds while the frames count seconds, so 5000 runs out after
  // 4.99 and 0.01.
  Task<UnityBridgeWidgetAcquireGuideResult> task =
      UnityBridgeNativeApi::Widget::acquireGuide(params, 5000);
  EXPECT_EQ(LastSent(), R"({"method":"widget.acquireGuide","params":{"source":"home"},"id":1})");
  Frame(4.99);
  EXPECT_FALSE(task.IsDone());
  Frame(0.01);
  ASSERT_TRUE(task.IsDone());
  EXPECT_EQ(FailureOf(task).second, "request 'widget.acquireGuide' timed out after 5000ms");
}

TEST_F(NativeApiTest, EmptyResultsGiveADefaultRecord) {
  // Any object, an absent result and a null result all complete with an empty record.
  for (const char* answer : {R"(,"result":{"anything":[1]})", "", R"(,"result":null)"}) {
    SCOPED_TRACE(answer);
    UnityBridgeOfflineSyncAckParams params;
    params.EventIds = {{"e1", "e2"}};
    Task<UnityBridgeEmpty> task = UnityBridgeNativeApi::OfflineSync::ackLearningEvents(params);
    EXPECT_EQ(Sent(sent.size() - 1).at("params"), json::parse(R"({"eventIds":["e1","e2"]})"));
    Answer(answer);
    Frame();
    ASSERT_TRUE(task.IsDone());
    // An empty code means the task succeeded, as FailureOf fills it only from a bridge exception.
    EXPECT_EQ(FailureOf(task).first, "");
  }
  // A record with fields answered with null gets its defaults.
  Task<UnityBridgeOfflineDeviceStorageResult> storage =
      UnityBridgeNativeApi::Offline::getDeviceStorageInfo({});
  // Here null must not fail the decoding, unlike the wrong shapes in the next test.
  Answer(R"(,"result":null)");
  Frame();
  ASSERT_TRUE(storage.IsDone());
  EXPECT_EQ(storage.Result(), UnityBridgeOfflineDeviceStorageResult{});
}

TEST_F(NativeApiTest, UnreadableResultsAndHostErrorsFailTheRequest) {
  struct Case {
    const char* answer;
    const char* code;
    const char* messageStart;
  };
  // Three results of the wrong shape (a field that is no number, an array, a bare string) become
  // invalid_response with the method named, while an error sent by the host keeps its own code and
  // message.
  const Case cases[] = {
      {R"(,"result":{"appVersionCode":"abc"})", "invalid_response",
       "Cannot decode config.getAppVersion result: "},
      {R"(,"result":[1])", "invalid_response", "Cannot decode config.getAppVersion result: "},
      {R"(,"result":"1.2.0")", "invalid_response", "Cannot decode config.getAppVersion result: "},
      {R"(,"error":{"code":"denied","message":"not now"})", "denied", "not now"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    Task<UnityBridgeConfigAppVersionResult> task =
        UnityBridgeNativeApi::Config::getAppVersion({}, 1000);
    Answer(c.answer);
    Frame();
    ASSERT_TRUE(task.IsDone());
    const auto [code, message] = FailureOf(task);
    EXPECT_EQ(code, c.code);
    // Only the start is compared, since the decoder's own detail follows the colon; rfind from
    // position 0 matches nowhere but at the front.
    EXPECT_EQ(message.rfind(c.messageStart, 0), 0u) << message;
  }
}

TEST_F(NativeApiTest, NotificationsReturnAtOnceWhetherOrNotDelivered) {
  UnityBridgeOfflineBookDownloadParams params;
  params.RequestId = "r1";
  params.BookId = "b7";
  UnityBridgeNativeApi::Offline::downloadBook(params);
  // There is no "id", and the play mode left unset is still sent, as null.
  EXPECT_EQ(
      LastSent(),
      R"({"method":"offline.downloadBook","params":{"requestId":"r1","bookId":"b7","playMode":null}})");

  // From here on nothing can be delivered: first the host's method fails, then its class is
  // missing as well. The caller has no task that could report this, so the calls must return
  // without throwing, and the count of envelopes stays as it was.
  const size_t before = sent.size();
  SetCallFails(true);
  EXPECT_NO_THROW(UnityBridgeNativeApi::Offline::downloadBook(params));
  SetClassPresent(false);
  EXPECT_NO_THROW(UnityBridgeNativeApi::Offline::deleteBook({}));
  EXPECT_EQ(sent.size(), before);
  // A notification, delivered or not, leaves no entry waiting for an answer.
  EXPECT_EQ(UnityBridge::PendingCount(), 0u);
}

}  // namespace
}  // namespace tn::test
