#pragma once
// TNAOTCrashlyticsBridge: feeds the host's crash reporter (breadcrumbs, non-fatal
// reports, user id), its realtime console and its persistent log from every engine log
// line, unhandled failure, unobserved task failure and scene change.
//
// Start-up: ResetBootState runs in the earliest phase (fresh limiters and class cache),
// Boot before the first scene (creates the persistent "[CrashlyticsBridge]" object whose
// component listens while enabled). Launch code leaves context lines:
//
//   TNAOTCrashlyticsBridge::LogCrashContext("Shader", "op=warmup_begin ...", "Shader:warmup_begin",
//   0.5f);
//
// What reaches the host, and how often:
// - error lines: one breadcrumb per distinct line per second, at most 20 per second;
// - warning and plain lines: one breadcrumb per 0.3 s (host-log candidates still go on);
// - the host log: one non-error line per 0.3 s, every error line that passes the above;
// - non-fatal reports: once per signature per 10 minutes, 1 s apart, 20 per process.
// Texts are cut to fixed sizes (breadcrumb 1024, context 768, message 4096, stack 12000
// UTF-16 units) and made valid UTF-8 before they cross to the host.
//
// Thread safety: the log line and scene handlers run on the main thread; failure events
// and the public breadcrumb, report and user-id calls may come from any thread. The
// limiters lock, the class cache counts leases atomically, and the re-entrancy guards are
// per thread (a host call that logs again on its own thread is cut off; another thread's
// line is not lost).

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "diagnostics/android_breadcrumb_class_cache.h"
#include "diagnostics/tn_unity_log_level.h"
#include "engine/log.h"
#include "engine/object.h"
#include "engine/scene.h"

namespace TovaCommon {

class TNAOTCrashlyticsBridge : public tn::engine::Component {
 public:
  using Level = Tovana::UnityBridge::TNUnityLogLevel;

  static constexpr size_t MAX_MESSAGE_LENGTH = 4096;
  static constexpr size_t MAX_STACK_LENGTH = 12000;
  static constexpr size_t MAX_BREADCRUMB_LENGTH = 1024;
  static constexpr size_t MAX_CRASH_CONTEXT_LENGTH = 768;
  static constexpr double NORMAL_LOG_REPORT_INTERVAL = 0.3;
  static constexpr std::string_view ObjectName = "[CrashlyticsBridge]";

  // --- start-up hooks
  static void ResetBootState();
  static void Boot();

  // --- context and text helpers
  static void LogCrashContext(std::string_view area, std::string_view detail,
                              std::string_view throttleKey = {}, float minIntervalSeconds = 0);
  // The same, with the detail made only when the throttle lets the line through: a detail
  // with the heap size walks the allocator's free lists, milliseconds in a large process.
  template <typename MakeDetail>
  requires std::is_invocable_r_v<std::string, MakeDetail&>
  static void LogCrashContextMade(std::string_view area, MakeDetail&& makeDetail,
                                  std::string_view throttleKey, float minIntervalSeconds) {
    try {
      if (CrashContextDue(area, throttleKey, minIntervalSeconds))
        WriteCrashContext(area, makeDetail());
    } catch (...) {
    }
  }
  static std::string ShortForCrashContext(std::string_view value, int maxLength);
  // value, or its first maxLength units followed by "...(truncated)".
  static std::string LimitLength(std::string_view value, size_t maxLength);

  // --- offered to hot-update code (any thread)
  static void LogBreadcrumb(std::string_view message);
  static void SetUserId(std::optional<std::string_view> userId);
  static void ReportNonFatalLimited(std::string_view tag, std::string_view message,
                                    std::string_view stack);
  static void RecordNonFatal(std::string_view tag, std::string_view message,
                             std::string_view stack);

  // --- internal steps, public for the tests that pin their rules
  static void LogBreadcrumbSafe(std::string_view message, Level level, std::string_view logType,
                                std::string_view stackTrace,
                                std::optional<std::string_view> errorFingerprintMessage,
                                std::optional<std::string_view> loganCandidateMessage,
                                bool writeCrashlyticsBreadcrumb, bool realtimeCaptured);
  static void WriteBreadcrumb(std::string_view message, Level level, std::string_view logType,
                              std::string_view stackTrace,
                              std::optional<std::string_view> loganCandidateMessage,
                              bool writeCrashlyticsBreadcrumb, bool realtimeCaptured);
  static void TryWriteUnityLog(Level level, std::string_view message, bool realtimeCaptured);
  static void LogCrashlyticsBreadcrumb(std::string_view message);
  static void CloseAndroidBreadcrumbClassCache();

  // --- handlers (static bodies: failure events may outlive the component on other threads)
  static void OnUnityLog(std::string_view condition, std::string_view stackTrace,
                         tn::engine::LogType type);
  static void OnUnhandledException(const std::exception_ptr& failure, bool isTerminating);
  static void OnUnobservedTaskException(const std::exception_ptr& failure);
  static void OnActiveSceneChanged(tn::engine::Scene* previous, tn::engine::Scene& next);
  static void OnSceneLoaded(tn::engine::Scene& scene, tn::engine::LoadSceneMode mode);
  static void OnSceneUnloaded(tn::engine::Scene& scene);

  // Bytes of heap in use, the module's stand-in for the managed heap size in context
  // lines (read without any collection or trimming).
  static int64_t ManagedHeapBytes();

 private:
  // LogCrashContext's throttle (true: the line goes out now) and its write.
  static bool CrashContextDue(std::string_view area, std::string_view throttleKey,
                              float minIntervalSeconds);
  static void WriteCrashContext(std::string_view area, std::string_view detail);

 public:
  // Where host class handles come from (breadcrumb cache, non-fatal reports, user id).
  // Tests install a counting double; the default uses the embedding's host calls. Takes
  // effect for the cache at the next ResetBootState.
  static void SetHostClassFactory(AndroidBreadcrumbClassCache::HandleFactory factory);

  // Engine log kind names as the lines print them ("Error", "Assert", ...).
  static std::string_view LogTypeName(tn::engine::LogType type);

 protected:
  void OnEnable() override;
  void OnDisable() override;

 private:
  int m_LogCallback = 0;
  int m_UnhandledSubscription = 0;
  int m_UnobservedSubscription = 0;
  int m_ActiveChangedSubscription = 0;
  int m_LoadedSubscription = 0;
  int m_UnloadedSubscription = 0;
  bool m_Subscribed = false;
};

}  // namespace TovaCommon
