/*
 * Sends envelopes through a real BridgeRouter into one test handler per domain base and checks
 * what comes back. The table of inbound methods is the reference: it says which base owns a name,
 * which record the handler must receive and which record it answers with. A shared Recorder notes
 * the calls and lets a test choose the handler's result, delay or failure, while the fake host
 * collects the responses. Besides routing, the tests fix how failures are reported: record
 * conversion errors become invalid_params, bridge exceptions keep their own code, and other
 * exceptions become internal_error.
 */
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include "bridge/bridge_router.h"
#include "bridge/records/record_failure.h"
#include "bridge/registry/unity_bridge_methods.h"
#include "bridge/unity_bridge.h"
#include "bridge/unity_bridge_exception.h"
#include "engine/engine.h"
#include "tests/bridge/unity/test_domain_handlers.h"
#include "tests/support/engine_fixture.h"

namespace Tovana::UnityBridge::Unity {
namespace {

namespace json = boost::json;
using tn::test::AllTestHandlers;
using tn::test::Recorder;

// Every inbound method: wire name, the base that lists it, its params record and, for the
// handlers that answer, the result record. In list order within each base.
struct InboundMethod {
  const char* wire;
  // Names the owning base. It groups the rows, and it is also the class name that appears in the
  // base's own error text for an unsupported method.
  const char* base;
  // Given without its namespace; the test that uses it puts Tovana::UnityBridge:: in front before
  // comparing it with the recorded type.
  const char* params;
  const char* result;  // null: the handler returns nothing
};

// The order within a base is checked against SupportedMethods(), and the row of a base's first
// method is what ties a handler object to its base name. A new inbound method needs a row at the
// place where its base lists it, and the total of 95 below has to follow.
constexpr InboundMethod kInboundMethods[] = {
    {"auth.signInResult", "UnityBridgeAuthUnityApiBase", "UnityBridgeAuthThirdPartyResultParams",
     nullptr},
    {"auth.bindResult", "UnityBridgeAuthUnityApiBase", "UnityBridgeAuthThirdPartyResultParams",
     nullptr},
    {"auth.turnstileTokenReceived", "UnityBridgeAuthUnityApiBase",
     "UnityBridgeAuthTurnstileTokenParams", nullptr},
    {"auth.loginClosed", "UnityBridgeAuthUnityApiBase", "UnityBridgeAuthLoginClosedParams",
     nullptr},
    {"config.appVersionReceived", "UnityBridgeConfigUnityApiBase",
     "UnityBridgeConfigAppVersionReceivedParams", nullptr},
    {"config.changeLearningLanguage", "UnityBridgeConfigUnityApiBase",
     "UnityBridgeConfigChangeLearningLanguageParams", nullptr},
    {"config.fasterCreatorDomain", "UnityBridgeConfigUnityApiBase",
     "UnityBridgeConfigFasterDomainParams", nullptr},
    {"config.fasterStaticDomain", "UnityBridgeConfigUnityApiBase",
     "UnityBridgeConfigFasterDomainParams", nullptr},
    {"data.eventToServer", "UnityBridgeDataUnityApiBase", "UnityBridgeDataReportEventParams",
     nullptr},
    {"debug.configChanged", "UnityBridgeDebugUnityApiBase", "UnityBridgeDebugConfigChangedParams",
     nullptr},
    {"debug.getUnityConsoleVisible", "UnityBridgeDebugUnityApiBase", "UnityBridgeEmpty",
     "UnityBridgeDebugUnityConsoleVisibleResult"},
    {"debug.setUnityConsoleVisible", "UnityBridgeDebugUnityApiBase",
     "UnityBridgeDebugUnityConsoleVisibleParams", "UnityBridgeDebugUnityConsoleVisibleResult"},
    {"debug.openStudioLesson", "UnityBridgeDebugUnityApiBase",
     "UnityBridgeDebugOpenStudioLessonParams", "UnityBridgeDebugOpenStudioLessonResult"},
    {"dialog.notifyShow", "UnityBridgeDialogUnityApiBase", "UnityBridgeDialogParams", nullptr},
    {"dialog.dismiss", "UnityBridgeDialogUnityApiBase", "UnityBridgeDialogParams", nullptr},
    {"lesson.directEnterClassroom", "UnityBridgeLessonUnityApiBase", "UnityBridgeLessonIdRef",
     nullptr},
    {"lesson.closeSession", "UnityBridgeLessonUnityApiBase", "UnityBridgeLessonCloseSessionParams",
     nullptr},
    {"lesson.closeStorybook", "UnityBridgeLessonUnityApiBase",
     "UnityBridgeLessonCloseStorybookParams", nullptr},
    {"lesson.closeStorybookPreload", "UnityBridgeLessonUnityApiBase",
     "UnityBridgeLessonCloseStorybookPreloadParams", nullptr},
    {"lesson.webglEnded", "UnityBridgeLessonUnityApiBase", "UnityBridgeLessonWebglEndedParams",
     nullptr},
    {"lesson.webglLoadCompleted", "UnityBridgeLessonUnityApiBase",
     "UnityBridgeLessonWebglLoadCompletedParams", nullptr},
    {"lesson.nativeReady", "UnityBridgeLessonUnityApiBase", "UnityBridgeLessonIdRef", nullptr},
    {"lesson.nativeLoadFailed", "UnityBridgeLessonUnityApiBase",
     "UnityBridgeLessonNativeLoadFailedParams", nullptr},
    {"lesson.refreshStorybookMyFollows", "UnityBridgeLessonUnityApiBase", "UnityBridgeEmpty",
     nullptr},
    {"lesson.downloadProgress", "UnityBridgeLessonUnityApiBase",
     "UnityBridgeLessonDownloadProgressParams", nullptr},
    {"lesson.quizResultReceived", "UnityBridgeLessonUnityApiBase",
     "UnityBridgeLessonQuizResultReceivedParams", "UnityBridgeEmpty"},
    {"lesson.cloudLessonInfoReceived", "UnityBridgeLessonUnityApiBase",
     "UnityBridgeLessonCloudLessonInfoParams", nullptr},
    {"lesson.homeButtonTakeover", "UnityBridgeLessonUnityApiBase", "UnityBridgeEmpty", nullptr},
    {"lesson.classroomLoginQrResult", "UnityBridgeLessonUnityApiBase",
     "UnityBridgeLessonClassroomLoginQrResultParams", nullptr},
    {"navigation.callJumpTo", "UnityBridgeNavigationUnityApiBase",
     "UnityBridgeNavigationCallJumpToParams", nullptr},
    {"navigation.backFromAiTutor", "UnityBridgeNavigationUnityApiBase",
     "UnityBridgeNavigationBackFromAiTutorParams", nullptr},
    {"navigation.showVoiceClone", "UnityBridgeNavigationUnityApiBase",
     "UnityBridgeNavigationShowVoiceCloneParams", nullptr},
    {"navigation.nativePageVisibilityChanged", "UnityBridgeNavigationUnityApiBase",
     "UnityBridgeNavigationNativePageVisibilityParams", nullptr},
    {"offline.getUnityStorageUsage", "UnityBridgeOfflineUnityApiBase", "UnityBridgeEmpty",
     "UnityBridgeOfflineUnityStorageUsageResult"},
    {"offline.deleteUnityCategory", "UnityBridgeOfflineUnityApiBase",
     "UnityBridgeOfflineUnityCategoryParams", "UnityBridgeOfflineDeleteUnityCategoryResult"},
    {"offline.requestList", "UnityBridgeOfflineUnityApiBase", "UnityBridgeOfflineListRequestParams",
     nullptr},
    {"offline.getCachedList", "UnityBridgeOfflineUnityApiBase",
     "UnityBridgeOfflineListRequestParams", nullptr},
    {"offline.openLesson", "UnityBridgeOfflineUnityApiBase", "UnityBridgeOfflineOpenLessonParams",
     nullptr},
    {"offline.storageUsageReady", "UnityBridgeOfflineUnityApiBase",
     "UnityBridgeOfflineStorageUsageReadyParams", nullptr},
    {"offline.deleteResourceResult", "UnityBridgeOfflineUnityApiBase",
     "UnityBridgeOfflineDeleteResourceResultParams", nullptr},
    {"offline.resourceManagementClosed", "UnityBridgeOfflineUnityApiBase",
     "UnityBridgeOfflineCategoryParams", nullptr},
    {"offline.bookDownloadResult", "UnityBridgeOfflineUnityApiBase",
     "UnityBridgeOfflineBookDownloadResultParams", nullptr},
    {"offline.bookDeleteResult", "UnityBridgeOfflineUnityApiBase",
     "UnityBridgeOfflineBookDeleteResultParams", nullptr},
    {"offline.bookResourceSizeResult", "UnityBridgeOfflineUnityApiBase",
     "UnityBridgeOfflineBookResourceSizeResultParams", nullptr},
    {"offline.bookDownloadSizeResult", "UnityBridgeOfflineUnityApiBase",
     "UnityBridgeOfflineBookDownloadSizeResultParams", nullptr},
    {"offline.getDownloadTasks", "UnityBridgeOfflineUnityApiBase", "UnityBridgeEmpty",
     "UnityBridgeOfflineDownloadTasksParams"},
    {"offline.pauseDownload", "UnityBridgeOfflineUnityApiBase",
     "UnityBridgeOfflineDownloadTaskIdsParams", "UnityBridgeEmpty"},
    {"offline.resumeDownload", "UnityBridgeOfflineUnityApiBase",
     "UnityBridgeOfflineDownloadTaskIdsParams", "UnityBridgeEmpty"},
    {"offline.downloadHoldChanged", "UnityBridgeOfflineUnityApiBase",
     "UnityBridgeOfflineDownloadHoldParams", nullptr},
    {"offline.cancelDownload", "UnityBridgeOfflineUnityApiBase",
     "UnityBridgeOfflineDownloadTaskIdsParams", "UnityBridgeEmpty"},
    {"offline.retryDownload", "UnityBridgeOfflineUnityApiBase",
     "UnityBridgeOfflineDownloadTaskIdsParams", "UnityBridgeEmpty"},
    {"offline.clearDownloadHistory", "UnityBridgeOfflineUnityApiBase", "UnityBridgeEmpty",
     "UnityBridgeEmpty"},
    {"permission.notificationPermissionResult", "UnityBridgePermissionUnityApiBase",
     "UnityBridgePermissionNotificationResultParams", nullptr},
    {"push.tokenReceived", "UnityBridgePushUnityApiBase", "UnityBridgePushTokenParams", nullptr},
    {"push.notificationTapped", "UnityBridgePushUnityApiBase",
     "UnityBridgePushNotificationTappedParams", nullptr},
    {"readAloud.result", "UnityBridgeReadAloudUnityApiBase", "UnityBridgeReadAloudResultParams",
     nullptr},
    {"readAloud.score", "UnityBridgeReadAloudUnityApiBase", "UnityBridgeReadAloudScoreParams",
     nullptr},
    {"readAloud.fail", "UnityBridgeReadAloudUnityApiBase", "UnityBridgeReadAloudFailParams",
     nullptr},
    {"readAloud.recordingStarted", "UnityBridgeReadAloudUnityApiBase", "UnityBridgeEmpty", nullptr},
    {"readAloud.recordingStopped", "UnityBridgeReadAloudUnityApiBase", "UnityBridgeEmpty", nullptr},
    {"readAloud.pronounceStarted", "UnityBridgeReadAloudUnityApiBase", "UnityBridgeEmpty", nullptr},
    {"readAloud.lessonMuted", "UnityBridgeReadAloudUnityApiBase", "UnityBridgeEmpty", nullptr},
    {"readAloud.lessonUnmuted", "UnityBridgeReadAloudUnityApiBase", "UnityBridgeEmpty", nullptr},
    {"readAloud.leaveButtonTapped", "UnityBridgeReadAloudUnityApiBase", "UnityBridgeEmpty",
     nullptr},
    {"readAloud.resumeButtonTapped", "UnityBridgeReadAloudUnityApiBase", "UnityBridgeEmpty",
     nullptr},
    {"readAloud.exit", "UnityBridgeReadAloudUnityApiBase", "UnityBridgeReadAloudExitParams",
     nullptr},
    {"readAloud.playbackStateChanged", "UnityBridgeReadAloudUnityApiBase",
     "UnityBridgeReadAloudPlaybackStateChangedParams", nullptr},
    {"reward.gachaResultReceived", "UnityBridgeRewardUnityApiBase",
     "UnityBridgeRewardGachaResultReceivedParams", nullptr},
    {"system.webRequestErrorAction", "UnityBridgeSystemUnityApiBase",
     "UnityBridgeSystemWebRequestErrorActionParams", nullptr},
    {"system.appUpdateProgress", "UnityBridgeSystemUnityApiBase",
     "UnityBridgeSystemAppUpdateProgressParams", nullptr},
    {"system.screenMarginsChanged", "UnityBridgeSystemUnityApiBase",
     "UnityBridgeSystemScreenMarginsChangedParams", nullptr},
    {"system.appChannel", "UnityBridgeSystemUnityApiBase", "UnityBridgeSystemAppChannelResult",
     nullptr},
    {"system.hideLoaders", "UnityBridgeSystemUnityApiBase", "UnityBridgeSystemHideLoadersParams",
     nullptr},
    {"system.flutterResumed", "UnityBridgeSystemUnityApiBase",
     "UnityBridgeSystemFlutterResumedParams", nullptr},
    {"system.testVersionConfirm", "UnityBridgeSystemUnityApiBase",
     "UnityBridgeSystemTestVersionConfirmParams", nullptr},
    {"system.screenshotTaken", "UnityBridgeSystemUnityApiBase",
     "UnityBridgeSystemScreenshotTakenParams", nullptr},
    {"system.deeplinkReceived", "UnityBridgeSystemUnityApiBase", "UnityBridgeSystemDeeplinkParams",
     nullptr},
    {"system.audioInterruption", "UnityBridgeSystemUnityApiBase",
     "UnityBridgeSystemAudioInterruptionParams", nullptr},
    {"system.localeChanged", "UnityBridgeSystemUnityApiBase",
     "UnityBridgeSystemLocaleChangedParams", nullptr},
    {"system.appStateChanged", "UnityBridgeSystemUnityApiBase",
     "UnityBridgeSystemAppStateChangedParams", nullptr},
    {"system.coldStart", "UnityBridgeSystemUnityApiBase", "UnityBridgeSystemColdStartParams",
     nullptr},
    {"system.networkStatusChanged", "UnityBridgeSystemUnityApiBase",
     "UnityBridgeSystemNetworkStatusParams", nullptr},
    {"system.nativeAnimationCompleted", "UnityBridgeSystemUnityApiBase", "UnityBridgeEmpty",
     nullptr},
    {"system.externalMediaAudioSuppressed", "UnityBridgeSystemUnityApiBase",
     "UnityBridgeSystemExternalMediaAudioSuppressedParams", nullptr},
    {"system.rebuildAudioOutput", "UnityBridgeSystemUnityApiBase",
     "UnityBridgeSystemRebuildAudioOutputParams", nullptr},
    {"task.notifyComplete", "UnityBridgeTaskUnityApiBase", "UnityBridgeEmpty", nullptr},
    {"task.rewardClaimed", "UnityBridgeTaskUnityApiBase", "UnityBridgeTaskRewardClaimedParams",
     nullptr},
    {"task.switchPanel", "UnityBridgeTaskUnityApiBase", "UnityBridgeTaskSwitchPanelParams",
     nullptr},
    {"task.backDialogClose", "UnityBridgeTaskUnityApiBase", "UnityBridgeEmpty", nullptr},
    {"task.notifyHasTask", "UnityBridgeTaskUnityApiBase", "UnityBridgeTaskNotifyHasTaskParams",
     nullptr},
    {"voice.skipTriggered", "UnityBridgeVoiceUnityApiBase", "UnityBridgeVoiceSkipTriggeredParams",
     nullptr},
    {"voice.recordingVolume", "UnityBridgeVoiceUnityApiBase",
     "UnityBridgeVoiceRecordingVolumeParams", nullptr},
    {"voice.recordingResult", "UnityBridgeVoiceUnityApiBase",
     "UnityBridgeVoiceRecordingResultParams", nullptr},
    {"voice.recognitionScore", "UnityBridgeVoiceUnityApiBase",
     "UnityBridgeVoiceRecognitionScoreParams", nullptr},
    {"voice.recognizedText", "UnityBridgeVoiceUnityApiBase", "UnityBridgeVoiceRecognizedTextParams",
     nullptr},
};

// A booted engine whose fake host has every class; the router answers through it.
class DomainBasesTest : public tn::test::EngineFixture {
 protected:
  DomainBasesTest() : EngineFixture(NoEngineYet{}) {
    // The host is given its classes before the engine starts, which is why the fixture is built
    // with NoEngineYet. The router is then made from the finished handlers and attached last, so
    // that the first envelope already finds its domain.
    host.AllClasses();
    StartEngine();
    m_Handlers = AllTestHandlers(m_Recorder);
    m_Router = std::make_shared<BridgeRouter>(m_Handlers);
    UnityBridge::AttachHost(m_Router);
  }
  // The handlers keep the recorder: the engine ends first.
  ~DomainBasesTest() override { EndEngine(); }

  // Delivers one envelope and returns the one response it caused (null if none).
  json::value Exchange(const std::string& envelope) {
    // Clearing first limits the answer to what this one envelope caused. It also drops earlier
    // responses, so a test that waits for delayed ones must let them arrive after its last
    // Exchange.
    m_Sent.clear();
    UnityBridge::DispatchInbound(envelope);
    return LastResponse();
  }
  json::value LastResponse() {
    // Null stands for silence, as after a notification or while a result is still pending. It
    // cannot be confused with a null result, because that arrives inside a response object.
    if (m_Sent.empty()) return nullptr;
    EXPECT_EQ(m_Sent.size(), 1u);
    return json::parse(m_Sent.back());
  }
  static std::string Request(int64_t id, std::string_view method, std::string_view params) {
    // Params are inserted as raw JSON text, so a test can send arrays, bare numbers or wrong
    // types. An empty string leaves the member out: id 1 with debug.getUnityConsoleVisible gives
    // {"id":1,"method":"debug.getUnityConsoleVisible"}.
    std::string out =
        "{\"id\":" + std::to_string(id) + ",\"method\":\"" + std::string(method) + "\"";
    if (!params.empty()) out += ",\"params\":" + std::string(params);
    return out + "}";
  }
  static std::string ErrorCode(const json::value& response) {
    // A response without an error yields a marker text rather than an exception, so a comparison
    // with an expected code fails with a readable message and the test goes on.
    const json::value* code =
        response.is_object() ? response.as_object().if_contains("error") : nullptr;
    return code ? std::string(code->at("code").as_string()) : std::string("<no error>");
  }
  static std::string ErrorMessage(const json::value& response) {
    // Needs an error response: at() throws when the member is not there, unlike ErrorCode.
    return std::string(response.at("error").at("message").as_string());
  }
  // Handle on one base, run to completion now (handlers here answer at once).
  static std::exception_ptr HandleFailure(UnityBridgeApiBase& base, std::string_view method,
                                          const json::value* params) {
    // Calls the base directly and so skips the router, which would refuse an unlisted name before
    // the base could see it. The returned pointer is null when the call succeeded.
    tn::engine::Task<json::value> task = base.Handle(method, params);
    EXPECT_TRUE(task.IsDone());
    return task.IsFaulted() ? task.Error() : nullptr;
  }
  UnityBridgeApiBase& Base(std::string_view className) {
    // A handler does not give its base name, so it is found through the table: its first supported
    // method is looked up, and the base in that row is compared with the wanted one. For
    // UnityBridgeVoiceUnityApiBase, the handler whose list begins with voice.skipTriggered
    // matches.
    for (const auto& h : m_Handlers) {
      for (const InboundMethod& m : kInboundMethods) {
        if (m.base == className && m.wire == h->SupportedMethods().front()) return *h;
      }
    }
    throw std::logic_error("no handler for " + std::string(className));
  }

  // The envelopes the bridge sent (one thread: read directly).
  std::vector<std::string>& m_Sent = host.envelopes;
  Recorder m_Recorder;
  std::vector<std::shared_ptr<UnityBridgeApiBase>> m_Handlers;
  std::shared_ptr<BridgeRouter> m_Router;
};

TEST_F(DomainBasesTest, EveryInboundMethodReachesItsHandlerWithItsRecord) {
  int64_t id = 0;
  // Each method is sent with an empty object, so this also shows that the params records can be
  // read with their members absent.
  for (const InboundMethod& m : kInboundMethods) {
    SCOPED_TRACE(m.wire);
    m_Recorder.calls.clear();
    m_Recorder.resultType.clear();
    const json::value response = Exchange(Request(++id, m.wire, "{}"));
    ASSERT_TRUE(response.is_object());
    EXPECT_EQ(response.at("id"), json::value(id));
    // Exactly one call: a method that reached two handlers, or none, would fail here even if the
    // response looked right.
    ASSERT_EQ(m_Recorder.calls.size(), 1u);
    const std::string_view wire = m.wire;
    // The handler name is the part after the first dot, so lesson.nativeReady must arrive at
    // nativeReady.
    EXPECT_EQ(m_Recorder.calls[0].handler, wire.substr(wire.find('.') + 1));
    EXPECT_EQ(m_Recorder.calls[0].paramsType, std::string("Tovana::UnityBridge::") + m.params);
    // The member has to be present even when its value is null; that is how the sender learns that
    // a handler without a result has finished.
    ASSERT_TRUE(response.as_object().contains("result")) << json::serialize(response);
    if (m.result == nullptr) {
      EXPECT_TRUE(response.at("result").is_null());
    } else {
      EXPECT_EQ(m_Recorder.resultType, std::string("Tovana::UnityBridge::") + m.result);
      EXPECT_TRUE(response.at("result").is_object());
      EXPECT_EQ(response.at("result"), m_Recorder.result);  // the handler's record, written
    }
  }
}

TEST_F(DomainBasesTest, EachBaseListsItsMethodsInOrderAndNoOthers) {
  std::map<std::string, std::vector<std::string>> expected;
  // Rebuilds the expected list of each base from the rows in table order. The two counts after it,
  // 15 bases and 95 methods, guard the table itself, so that a row lost or added by accident does
  // not go unnoticed.
  for (const InboundMethod& m : kInboundMethods) expected[m.base].push_back(m.wire);
  ASSERT_EQ(expected.size(), 15u);
  ASSERT_EQ(std::size(kInboundMethods), 95u);
  std::set<std::string> seen;
  for (const auto& handler : m_Handlers) {
    const std::vector<std::string>& names = handler->SupportedMethods();
    ASSERT_FALSE(names.empty());
    // The first name of the handler's list leads to its base; the whole list is then compared, in
    // order, with the rows of that base.
    const auto owner =
        std::find_if(std::begin(kInboundMethods), std::end(kInboundMethods),
                     [&](const InboundMethod& m) { return m.wire == names.front(); });
    ASSERT_NE(owner, std::end(kInboundMethods));
    EXPECT_EQ(names, expected[owner->base]) << owner->base;
    // The insert fails when two handlers belong to the same base.
    EXPECT_TRUE(seen.insert(owner->base).second);
    EXPECT_EQ(&names, &handler->SupportedMethods());  // one fixed list
  }
  // The registry's other methods belong to no base.
  std::set<std::string> inbound;
  // What remains of the registry after these names are taken out must be refused by the router,
  // and no handler may have run by the end of the loop.
  for (const InboundMethod& m : kInboundMethods) inbound.insert(m.wire);
  int64_t id = 1000;
  for (const UnityBridgeMethodInfo* info : UnityBridgeMethods::AllSupportedMethods()) {
    if (inbound.count(std::string(info->Name))) continue;
    const json::value response = Exchange(Request(++id, info->Name, "{}"));
    EXPECT_EQ(ErrorCode(response), "method_not_found") << info->Name;
  }
  EXPECT_TRUE(m_Recorder.calls.empty());
}

TEST_F(DomainBasesTest, UnknownAndCaseDifferentNamesAreNotFound) {
  // An array does not convert to a params record, so it would give invalid_params for a known
  // name. The unknown names below must still fail as method_not_found, which shows that the name
  // is decided before the params are read.
  const json::value arrayParams = json::parse("[1,2]");
  struct Case {
    const char* base;
    const char* method;
  };
  // Names are compared as they stand: no trimming of blanks, no folding of case, and a method
  // owned by another base is as unknown as one that does not exist.
  const Case cases[] = {
      {"UnityBridgeAuthUnityApiBase", "auth.logout"},
      {"UnityBridgeAuthUnityApiBase", "auth.loginclosed"},
      {"UnityBridgeAuthUnityApiBase", " auth.loginClosed"},
      {"UnityBridgeAuthUnityApiBase", "auth.loginClosed "},
      {"UnityBridgeAuthUnityApiBase", "lesson.nativeReady"},  // another base's method
      {"UnityBridgeReadAloudUnityApiBase", "readaloud.result"},
      {"UnityBridgeVoiceUnityApiBase", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    UnityBridgeApiBase& base = Base(c.base);
    // A null pointer stands for an envelope without params. The outcome must be the same for both
    // values.
    for (const json::value* params : {static_cast<const json::value*>(nullptr), &arrayParams}) {
      const std::exception_ptr failure = HandleFailure(base, c.method, params);
      ASSERT_TRUE(failure);
      try {
        std::rethrow_exception(failure);
      } catch (const UnityBridgeException& e) {
        EXPECT_EQ(e.Code(), "method_not_found");
        // The text quotes the name as received, blanks included, so that a stray space can be seen
        // between the colon and the name.
        EXPECT_EQ(std::string(e.what()),
                  std::string("unsupported method in ") + c.base + ": " + c.method);
      }
    }
  }
  EXPECT_TRUE(m_Recorder.calls.empty());
  // Through the router, the case-different name is not routed at all.
  const json::value response = Exchange(Request(1, "auth.loginclosed", "{}"));
  // The code is the same as from the base, but here it comes from the router, whose lookup is
  // exact too.
  EXPECT_EQ(ErrorCode(response), "method_not_found");
  EXPECT_TRUE(m_Recorder.calls.empty());
}

TEST_F(DomainBasesTest, AbsentOrNullParamsReadAsEmptyObject) {
  for (const char* envelope : {R"({"id":1,"method":"auth.loginClosed"})",
                               R"({"id":1,"method":"auth.loginClosed","params":null})"}) {
    SCOPED_TRACE(envelope);
    m_Recorder.calls.clear();
    const json::value response = Exchange(envelope);
    EXPECT_EQ(response, json::parse(R"({"id":1,"result":null})"));
    ASSERT_EQ(m_Recorder.calls.size(), 1u);
    // The recorded params are the record written back as JSON, so the defaults become visible:
    // scene is an unset text and loggedIn is false, although the envelope held neither.
    EXPECT_EQ(m_Recorder.calls[0].params, json::parse(R"({"scene":null,"loggedIn":false})"));
  }
  m_Recorder.calls.clear();
  Exchange(Request(2, "auth.loginClosed", R"({"scene":"home","loggedIn":true})"));
  ASSERT_EQ(m_Recorder.calls.size(), 1u);
  // The counterpart with real values, without which a handler that was handed a default record
  // each time would pass.
  EXPECT_EQ(m_Recorder.calls[0].params, json::parse(R"({"scene":"home","loggedIn":true})"));
}

TEST_F(DomainBasesTest, ResultsAreWrittenBack) {
  // Results are keyed by the handler name, without the domain in front.
  m_Recorder.results["getUnityConsoleVisible"] = json::parse(R"({"visible":true})");
  EXPECT_EQ(Exchange(Request(1, "debug.getUnityConsoleVisible", "")),
            json::parse(R"({"id":1,"result":{"visible":true}})"));

  // No result is set for this handler, so it answers with a default record. That record has no
  // members and is written as {}, not as null, which is kept for handlers that return nothing.
  EXPECT_EQ(Exchange(Request(2, "offline.pauseDownload", R"({"taskIds":["a","b"]})")),
            json::parse(R"({"id":2,"result":{}})"));
  ASSERT_FALSE(m_Recorder.calls.empty());
  EXPECT_EQ(m_Recorder.calls.back().params, json::parse(R"({"taskIds":["a","b"]})"));

  m_Recorder.results["openStudioLesson"] = json::parse(R"({"accepted":true})");
  const json::value response = Exchange(Request(3, "debug.openStudioLesson", R"({"url":"u"})"));
  // Only this member is compared, so the record may write further members without breaking the
  // test.
  EXPECT_EQ(response.at("result").at("accepted"), json::value(true));
}

TEST_F(DomainBasesTest, ResultsThatCompleteLaterAreSentWhenTheyComplete) {
  // With this set, a handler's task stays open until a frame runs, so Exchange finds no response
  // yet.
  m_Recorder.deferResult = true;
  m_Recorder.results["setUnityConsoleVisible"] = json::parse(R"({"visible":true})");
  // Two calls in flight at once, on the same base.
  EXPECT_TRUE(
      Exchange(Request(7, "debug.setUnityConsoleVisible", R"({"visible":true})")).is_null());
  // This call clears the list of sent envelopes, but loses nothing, since the answer to 7 is still
  // pending.
  EXPECT_TRUE(Exchange(Request(8, "debug.getUnityConsoleVisible", "")).is_null());
  engine->RunFrame();
  // One frame completes both calls, and the responses leave in the order of the requests, each
  // with its own id. The second reads false because no result was set for that handler and the
  // record's default is written.
  ASSERT_EQ(m_Sent.size(), 2u);
  EXPECT_EQ(json::parse(m_Sent[0]), json::parse(R"({"id":7,"result":{"visible":true}})"));
  EXPECT_EQ(json::parse(m_Sent[1]), json::parse(R"({"id":8,"result":{"visible":false}})"));
}

TEST_F(DomainBasesTest, ConversionFailuresAreInvalidParams) {
  struct Case {
    const char* method;
    const char* params;
  };
  // The rows cover two kinds of mismatch: params that are not an object at all, and an object with
  // a member of the wrong kind, here null for a number and a text for a list.
  const Case cases[] = {
      {"lesson.downloadProgress", R"({"lessonId":"a","progress":null})"},
      {"lesson.downloadProgress", "[1,2]"},
      {"readAloud.recordingStarted", "[]"},  // even a record without fields needs an object
      {"auth.loginClosed", "\"text\""},
      {"auth.loginClosed", "5"},
      {"offline.pauseDownload", R"({"taskIds":"a"})"},
  };
  int64_t id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.params);
    const json::value response = Exchange(Request(++id, c.method, c.params));
    EXPECT_EQ(ErrorCode(response), "invalid_params");
    // Only the prefix is fixed; what follows comes from the converter and differs from case to
    // case. Searching backwards from position 0 can match nowhere but at the start.
    EXPECT_EQ(ErrorMessage(response).rfind(std::string("decode failed for ") + c.method + ": ", 0),
              0u)
        << ErrorMessage(response);
  }
  EXPECT_TRUE(m_Recorder.calls.empty());  // no handler ran with a broken record
}

TEST_F(DomainBasesTest, ConversionFailuresInsideTheHandlerAreInvalidParams) {
  // While answering: the result record does not convert.
  m_Recorder.results["getUnityConsoleVisible"] = json::parse(R"({"visible":null})");
  // The params are fine here. The failure arises while the handler turns the prepared JSON into
  // its result record, and it is reported under the same code as bad params.
  json::value response = Exchange(Request(1, "debug.getUnityConsoleVisible", "{}"));
  EXPECT_EQ(ErrorCode(response), "invalid_params");
  EXPECT_EQ(ErrorMessage(response).rfind("decode failed for debug.getUnityConsoleVisible: ", 0),
            0u);

  // Raised by a handler without result.
  m_Recorder.action = [] {
    throw UnityBridgeRecordConversionException("Cannot convert null to bool.", "", "bool");
  };
  response = Exchange(Request(2, "system.coldStart", "{}"));
  EXPECT_EQ(ErrorCode(response), "invalid_params");
  // The exception's own text follows the prefix unchanged, so the sender sees both the method and
  // the reason.
  EXPECT_EQ(ErrorMessage(response),
            "decode failed for system.coldStart: Cannot convert null to bool.");
}

TEST_F(DomainBasesTest, OtherFailuresPassThroughUnchanged) {
  // A reader failure of the params record.
  json::value response =
      Exchange(Request(1, "lesson.downloadProgress", R"({"lessonId":"a","progress":"seven"})"));
  // Text that is no number raises a reader failure, not a conversion failure, so it is not renamed
  // to invalid_params. Compare the row with null for the same member in the conversion test: null
  // gives invalid_params, "seven" gives internal_error.
  EXPECT_EQ(ErrorCode(response), "internal_error");
  EXPECT_EQ(ErrorMessage(response).find("decode failed"), std::string::npos);
  EXPECT_NE(ErrorMessage(response).find("progress"), std::string::npos) << ErrorMessage(response);

  struct Case {
    std::function<void()> action;
    const char* code;
    const char* message;
  };
  // A bridge exception keeps its code and message, even when the code is one the base uses itself:
  // invalid_params with "mine" gets no decode prefix. Exceptions without a bridge code, the record
  // reader's included, become internal_error with their own text.
  const Case cases[] = {
      {[] { throw UnityBridgeException("timeout", "too slow"); }, "timeout", "too slow"},
      {[] { throw UnityBridgeException("invalid_params", "mine"); }, "invalid_params", "mine"},
      {[] { throw UnityBridgeException("method_not_found", "nested"); }, "method_not_found",
       "nested"},
      {[] { throw UnityBridgeRecordReaderException("Cannot read", "x", "int32"); },
       "internal_error", "Cannot read"},
      {[] { throw std::runtime_error("boom"); }, "internal_error", "boom"},
  };
  int64_t id = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    m_Recorder.action = c.action;
    // One handler without a result and one with a result, because the two kinds must treat a
    // thrown exception alike. Five cases with two methods each use the ids 11 to 20.
    for (const char* method : {"voice.recordingVolume", "offline.clearDownloadHistory"}) {
      response = Exchange(Request(++id, method, "{}"));
      EXPECT_EQ(ErrorCode(response), c.code) << method;
      EXPECT_EQ(ErrorMessage(response), c.message) << method;
    }
  }
}

TEST_F(DomainBasesTest, AFailureOfTheAwaitedResultPassesThrough) {
  m_Recorder.deferResult = true;
  // This runs when the delayed result completes, so the exception comes out of the awaited task
  // and not out of the handler call itself.
  m_Recorder.deferredAction = [] { throw UnityBridgeException("cancelled", "gone"); };
  // Nothing is sent yet: the handler has started and its result is still open.
  EXPECT_TRUE(Exchange(Request(1, "offline.retryDownload", R"({"taskIds":[]})")).is_null());
  engine->RunFrame();
  // Read without another Exchange, which would clear the response that the frame has just sent.
  const json::value response = LastResponse();
  EXPECT_EQ(ErrorCode(response), "cancelled");
  EXPECT_EQ(ErrorMessage(response), "gone");
}

TEST_F(DomainBasesTest, AHandlerThatReturnsNoResultFails) {
  // The handler hands back no task to wait for. This must end as an error response that names the
  // method, so that the sender is not left without an answer.
  m_Recorder.returnNoTask = true;
  const json::value response = Exchange(Request(1, "offline.getDownloadTasks", "{}"));
  EXPECT_EQ(ErrorCode(response), "internal_error");
  EXPECT_NE(ErrorMessage(response).find("offline.getDownloadTasks"), std::string::npos);
}

TEST_F(DomainBasesTest, NotificationsRunTheirHandlersWithoutAResponse) {
  // Without an id there is no response, but the handler still has to run, which the recorder
  // confirms.
  EXPECT_TRUE(Exchange(R"({"method":"system.localeChanged","params":{}})").is_null());
  ASSERT_EQ(m_Recorder.calls.size(), 1u);
  EXPECT_EQ(m_Recorder.calls[0].handler, "localeChanged");
}

}  // namespace
}  // namespace Tovana::UnityBridge::Unity
