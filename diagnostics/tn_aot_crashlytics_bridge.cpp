/*
 * Turns console lines, uncaught failures and scene changes into crash-reporter breadcrumbs,
 * host-log lines and limited non-fatal reports. OnEnable subscribes the handlers; OnUnityLog and
 * ReportFailure go through LogBreadcrumbSafe, scene handlers through LogCrashContext, and both
 * paths meet in WriteBreadcrumb, while ReportNonFatalLimited leads to RecordNonFatal. State shared
 * by all threads lives in one process-wide BridgeState, part atomic and part under StateLock, with
 * thread-local flags that cut off recursion when a host call logs again. ResetBootState clears
 * that state and ties the breadcrumb cache to the engine's quitting event, and Boot then creates
 * the one object that carries the component. The reporting methods swallow exceptions around their
 * host calls, so a failing reporter does not disturb the code that logged.
 */
#include "diagnostics/tn_aot_crashlytics_bridge.h"

#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <unordered_map>

#include <fmt/format.h>

#include "bridge/wire_names.h"
#include "diagnostics/host_log_normalizer.h"
#include "diagnostics/tn_crashlytics_fingerprint_limiter.h"
#include "diagnostics/tn_crashlytics_non_fatal_policy.h"
#include "diagnostics/tn_unity_error_log_limiter.h"
#include "diagnostics/tn_unity_log.h"
#include "engine/engine.h"
#include "engine/failure.h"
#include "engine/process_wide.h"
#include "engine/text.h"

namespace TovaCommon {

using tn::engine::Engine;
using tn::engine::LogType;
using Tovana::UnityBridge::TNUnityLog;
namespace HostLogNormalizer = Tovana::UnityBridge::HostLogNormalizer;
using Tovana::UnityBridge::TNUnityLogLevel;
using Policy = TNCrashlyticsNonFatalPolicy;

namespace {

using namespace std::chrono_literals;

// The returned factory opens a new handle at each call, so no handle is shared between callers.
AndroidBreadcrumbClassCache::HandleFactory DefaultFactory() {
  return [] {
    return std::make_unique<EngineHostClassHandle>(AndroidBreadcrumbClassCache::ClassName);
  };
}

struct BridgeState {
  // Report times are written from any thread that logs; atomics keep that defined.
  std::atomic<double> lastNormalLogReportTime{-1};    // _lastNormalLogReportTime
  // -1 means nothing written yet: readers test last >= 0 first, so the first line passes whatever
  // the clock says.
  std::atomic<double> lastNormalLoganReportTime{-1};  // _lastNormalLoganReportTime
  bool booted = false;                                // _booted (main thread)

  TNCrashlyticsFingerprintLimiter nonFatalLimiter{10min, 1s, 20};
  TNUnityErrorLogLimiter errorLogLimiter{1s, 20};

  // Engine time of the last context line written under each throttle key. Read and changed under
  // StateLock, and emptied only as a whole, by ResetCounters.
  std::unordered_map<std::string, double> crashContextLastLogTimeByKey;

  // Atomic so that a logging thread can take its own reference while ResetBootState swaps in a new
  // cache. The old cache may be closed during such a call, but it is not destroyed until that
  // reference is gone.
  std::atomic<std::shared_ptr<AndroidBreadcrumbClassCache>> breadcrumbClassCache{
      std::make_shared<AndroidBreadcrumbClassCache>()};

  AndroidBreadcrumbClassCache::HandleFactory factory = DefaultFactory();

  // The quitting subscription of CloseAndroidBreadcrumbClassCache.
  Engine* quitEngine = nullptr;
  // Has a meaning only while quitEngine is set; the two are written and cleared together.
  int quitSubscription = 0;
};

BridgeState& State();
std::recursive_mutex& StateLock();

// Re-entrancy guards, one set per thread: a host call that logs again on the same thread
// is cut off without dropping what other threads write meanwhile.
thread_local bool t_IsReporting = false;
thread_local bool t_IsLoggingBreadcrumb = false;
// Guards only the WriteRealtimeConsole call in OnUnityLog. A line logged from inside that call
// skips the realtime write but still goes on to the breadcrumb path.
thread_local bool t_IsWritingRealtimeLog = false;

// Raises a flag for a scope and lowers it on every way out, exceptions included. It writes false
// rather than the earlier value, so the caller must test the flag first: a nested scope on the
// same flag would lower it too early for the outer one.
struct FlagScope {
  bool& flag;
  explicit FlagScope(bool& f) : flag(f) { flag = true; }
  ~FlagScope() { flag = false; }
  FlagScope(const FlagScope&) = delete;
  FlagScope& operator=(const FlagScope&) = delete;
};

// Seconds on the engine's clock. The 0.0 given without an engine counts as a real time to the
// interval checks, unlike the -1 that marks no report.
double RealtimeNow() {
  const Engine* engine = Engine::Current();
  return engine != nullptr ? engine->realtimeSinceStartup() : 0.0;
}

tn::engine::WallTime UtcNow() {
  const Engine* engine = Engine::Current();
  // Without an engine there is no module clock; failures reported then still get a time.
  return engine != nullptr ? engine->clock().UtcNow() : std::chrono::system_clock::now();
}

int64_t FrameNumber() {
  const Engine* engine = Engine::Current();
  return engine != nullptr ? engine->frameCount() : 0;
}

// Gives the caller a handle of its own, or null when the factory returns none.
std::unique_ptr<IHostClassHandle> OpenHostClass() {
  AndroidBreadcrumbClassCache::HandleFactory factory;
  {
    BridgeState& s = State();
    std::lock_guard lock(StateLock());
    // The factory is copied under the lock and called after it is released, so opening the host
    // class does not hold up other threads that need the state.
    factory = s.factory;
  }
  return factory ? factory() : nullptr;
}

// Builds a cache on the factory set at this moment. ResetBootState is where a factory given to
// SetHostClassFactory reaches the breadcrumb path.
std::shared_ptr<AndroidBreadcrumbClassCache> NewCache() {
  BridgeState& s = State();
  std::lock_guard lock(StateLock());
  return std::make_shared<AndroidBreadcrumbClassCache>(s.factory);
}

void UnsubscribeQuit(BridgeState& s) {
  // The stored pointer may outlive its engine, so it is only compared, and followed only when it
  // is still the current engine. Otherwise the subscription is just forgotten.
  if (s.quitEngine != nullptr && s.quitEngine == Engine::Current()) {
    s.quitEngine->quitting.Unsubscribe(s.quitSubscription);
  }
  s.quitEngine = nullptr;
  s.quitSubscription = 0;
}

// The report times, flags, limiters and context throttle, as a new process has them.
void ResetCounters(BridgeState& s) {
  s.lastNormalLogReportTime = -1;
  s.lastNormalLoganReportTime = -1;
  s.booted = false;
  // These are thread-local, so only the calling thread's guards are lowered; a host call in
  // progress on another thread keeps its own.
  t_IsReporting = t_IsLoggingBreadcrumb = t_IsWritingRealtimeLog = false;
  {
    std::lock_guard lock(StateLock());
    s.nonFatalLimiter.Reset();
  }
  s.errorLogLimiter.Reset();
  std::lock_guard lock(StateLock());
  s.crashContextLastLogTimeByKey.clear();
}

// A module torn down is an app unloaded: the cache closes, then everything starts over
// as in a new process.
void CloseCache(BridgeState& old) {
  t_IsReporting = t_IsLoggingBreadcrumb = t_IsWritingRealtimeLog = false;
  if (auto cache = old.breadcrumbClassCache.load()) cache->Close();
}

// The limiters, the context throttle and the factory are guarded by the state's lock; it
// is re-entrant because closing the cache on a reset may log, and logging reads the state.
tn::engine::ProcessWide<BridgeState, std::recursive_mutex>& Store() {
  // A function-local static is built on first use, so a line logged early, before other globals
  // are ready, still finds a state.
  static tn::engine::ProcessWide<BridgeState, std::recursive_mutex> state(
      tn::engine::ResetRank::Diagnostics, &CloseCache);
  return state;
}
// Hands out the state without locking. Callers take StateLock themselves around the factory, the
// non-fatal limiter and the context throttle map.
BridgeState& State() { return Store().Unguarded(); }
std::recursive_mutex& StateLock() { return Store().mutex(); }

// A failure nobody catches on any thread ends the process through std::terminate. Raise
// the unhandled-failure event first (as terminating), so the crash reporter gets its
// breadcrumb and report before the previous handler (by default abort) runs.
std::atomic<std::terminate_handler> g_PreviousTerminate{nullptr};
// The hook must go in once per process. A second set_terminate would return RaiseThenTerminate
// itself as the previous handler, and it would then call itself without end.
std::once_flag g_TerminateInstalled;

[[noreturn]] void RaiseThenTerminate() {
  // Lets a single call raise the event. Another thread that terminates meanwhile, or a failure
  // while raising, goes straight to the previous handler instead of raising again.
  static std::atomic<bool> raising{false};
  // std::terminate can also run with no exception in flight, for instance when a joinable
  // std::thread is destroyed. Then there is nothing to describe and no event is raised.
  if (const std::exception_ptr failure = std::current_exception();
      failure && !raising.exchange(true)) {
    tn::engine::UnhandledFailures::RaiseUnhandled(failure, true);
  }
  // A terminate handler must not return to its caller, so abort follows when there is no previous
  // handler or when it comes back.
  if (const std::terminate_handler previous = g_PreviousTerminate.load()) previous();
  std::abort();
}

void InstallTerminateHook() {
  std::call_once(g_TerminateInstalled,
                 [] { g_PreviousTerminate = std::set_terminate(&RaiseThenTerminate); });
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Start-up

void TNAOTCrashlyticsBridge::ResetBootState() {
  BridgeState& s = State();
  // The old subscription goes first, because its id is overwritten below and could not be removed
  // afterwards.
  UnsubscribeQuit(s);
  // The new cache is in place before the old one closes, so a line logged during the close finds
  // the new cache.
  if (auto old = s.breadcrumbClassCache.exchange(NewCache())) old->Close();
  if (Engine* engine = Engine::Current()) {
    s.quitEngine = engine;
    // The callback captures nothing and looks the cache up when it runs, so it closes whichever
    // cache is current at quitting.
    s.quitSubscription = engine->quitting.Subscribe([] { CloseAndroidBreadcrumbClassCache(); });
  }
  // Also clears booted, so the next Boot creates an object again.
  ResetCounters(s);
}

void TNAOTCrashlyticsBridge::Boot() {
  BridgeState& s = State();
  if (s.booted) return;
  Engine* engine = Engine::Current();
  // Leaves booted false, so a later call can still boot once an engine exists.
  if (engine == nullptr) return;
  // Set before anything is created, so a call to Boot from within the steps below returns at once.
  s.booted = true;
  InstallTerminateHook();
  tn::engine::GameObject& object = engine->CreateObject(std::string(ObjectName));
  // The object must outlive scene changes, since its component holds the subscriptions that report
  // them.
  engine->DontDestroyOnLoad(object);
  object.AddComponent<TNAOTCrashlyticsBridge>();
  tn::engine::Debug::Log("CrashlyticsBridge booted");
}

void TNAOTCrashlyticsBridge::OnEnable() {
  // A second pass would overwrite the stored ids, and the first set of subscriptions could then no
  // longer be removed.
  if (m_Subscribed) return;
  m_Subscribed = true;
  m_LogCallback =
      tn::engine::Console::AddCallback([](std::string_view condition, std::string_view stack,
                                          LogType type) { OnUnityLog(condition, stack, type); });
  m_UnhandledSubscription = tn::engine::UnhandledFailures::Subscribe(
      [](const std::exception_ptr& e, bool terminating) { OnUnhandledException(e, terminating); });
  m_UnobservedSubscription = tn::engine::UnhandledFailures::SubscribeUnobservedTask(
      [](const std::exception_ptr& e) { OnUnobservedTaskException(e); });
  Engine& engine = gameObject().engine();
  m_ActiveChangedSubscription =
      engine.activeSceneChanged.Subscribe([](tn::engine::Scene* previous, tn::engine::Scene& next) {
        OnActiveSceneChanged(previous, next);
      });
  m_LoadedSubscription = engine.sceneLoaded.Subscribe(
      [](tn::engine::Scene& scene, tn::engine::LoadSceneMode mode) { OnSceneLoaded(scene, mode); });
  m_UnloadedSubscription =
      engine.sceneUnloaded.Subscribe([](tn::engine::Scene& scene) { OnSceneUnloaded(scene); });
}

// Removes what OnEnable added, using the stored ids. The terminate hook and the quitting
// subscription are not tied to the component and stay.
void TNAOTCrashlyticsBridge::OnDisable() {
  if (!m_Subscribed) return;
  m_Subscribed = false;
  tn::engine::Console::RemoveCallback(m_LogCallback);
  tn::engine::UnhandledFailures::Unsubscribe(m_UnhandledSubscription);
  tn::engine::UnhandledFailures::UnsubscribeUnobservedTask(m_UnobservedSubscription);
  Engine& engine = gameObject().engine();
  engine.activeSceneChanged.Unsubscribe(m_ActiveChangedSubscription);
  engine.sceneLoaded.Unsubscribe(m_LoadedSubscription);
  engine.sceneUnloaded.Unsubscribe(m_UnloadedSubscription);
}

// OpenHostClass uses the new factory from its next call on, while the present breadcrumb cache
// stays in use until ResetBootState replaces it. An empty factory brings back the default.
void TNAOTCrashlyticsBridge::SetHostClassFactory(
    AndroidBreadcrumbClassCache::HandleFactory factory) {
  BridgeState& s = State();
  std::lock_guard lock(StateLock());
  s.factory = factory ? std::move(factory) : DefaultFactory();
}

void TNAOTCrashlyticsBridge::CloseAndroidBreadcrumbClassCache() {
  // The closed cache stays in the state; only ResetBootState puts a new one there.
  if (auto cache = State().breadcrumbClassCache.load()) cache->Close();
}

// ---------------------------------------------------------------------------------------
// Texts

std::string TNAOTCrashlyticsBridge::LimitLength(std::string_view value, size_t maxLength) {
  if (value.empty()) return {};
  // maxLength counts UTF-16 units of the text kept, and the marker comes on top. With maxLength 8,
  // "abcdefghij" becomes "abcdefgh...(truncated)", 22 units long.
  const std::string_view head = tn::text::Utf16Prefix(value, maxLength);
  // head is a prefix of value, so equal byte sizes mean that nothing was cut and no marker is due.
  if (head.size() == value.size()) return std::string(value);
  std::string out;
  out.reserve(head.size() + HostLogNormalizer::TruncatedMarker.size());
  out.append(head).append(HostLogNormalizer::TruncatedMarker);
  return out;
}

std::string TNAOTCrashlyticsBridge::ShortForCrashContext(std::string_view value, int maxLength) {
  if (value.empty()) return {};
  std::string single(value);
  for (char& c : single) {
    // Each break or tab becomes one space, which keeps a context entry on a single line without
    // changing its length.
    if (c == '\r' || c == '\n' || c == '\t') c = ' ';
  }
  // The floor of 8 is applied while the value is still signed. A maxLength of -1 therefore gives
  // 8, where a direct conversion to size_t would give a huge limit.
  return LimitLength(single, static_cast<size_t>(std::max(8, maxLength)));
}

std::string_view TNAOTCrashlyticsBridge::LogTypeName(LogType type) {
  switch (type) {
    case LogType::Error:
      return "Error";
    case LogType::Assert:
      return "Assert";
    case LogType::Warning:
      return "Warning";
    case LogType::Log:
      return "Log";
    case LogType::Exception:
      return "Exception";
  }
  // Reached only by a value outside the enumerators, which a cast can produce.
  return "Log";
}

int64_t TNAOTCrashlyticsBridge::ManagedHeapBytes() {
  const struct mallinfo2 info = mallinfo2();
  // Native heap in use as malloc counts it. Blocks that malloc serves through mmap are counted
  // apart in hblkhd, so both figures are needed for the total.
  return static_cast<int64_t>(info.uordblks + info.hblkhd);
}

// ---------------------------------------------------------------------------------------
// Breadcrumbs and the host log

void TNAOTCrashlyticsBridge::LogCrashlyticsBreadcrumb(std::string_view message) {
  try {
    if (auto cache = State().breadcrumbClassCache.load())
      cache->Log(TNUnityLog::ToHostText(message));
  } catch (...) {
    // The crash reporter is best effort; its failure never reaches the logging caller.
  }
}

void TNAOTCrashlyticsBridge::TryWriteUnityLog(Level level, std::string_view message,
                                              bool realtimeCaptured) {
  try {
    // Tested before the interval, so a line that cannot qualify does not use up the slot of one
    // that can.
    if (!HostLogNormalizer::IsPotentialLoganMessage(message)) return;
    BridgeState& s = State();
    const double now = RealtimeNow();
    if (level != TNUnityLogLevel::Error) {
      const double last = s.lastNormalLoganReportTime.load(std::memory_order_relaxed);
      if (last >= 0 && now - last < NORMAL_LOG_REPORT_INTERVAL) return;
    }
    // Errors skip the interval check but still store their time, so a normal line soon after an
    // error is held back.
    s.lastNormalLoganReportTime.store(now, std::memory_order_relaxed);
    TNUnityLog::WriteCaptured(level, message, realtimeCaptured);
  } catch (...) {
  }
}

void TNAOTCrashlyticsBridge::WriteBreadcrumb(std::string_view message, Level level,
                                             std::string_view /*logType*/,
                                             std::string_view /*stackTrace*/,
                                             std::optional<std::string_view> loganCandidateMessage,
                                             bool writeCrashlyticsBreadcrumb,
                                             bool realtimeCaptured) {
  // Covers both outputs: a line that either host call logs on this thread ends here instead of
  // recursing.
  if (t_IsLoggingBreadcrumb) return;
  FlagScope guard(t_IsLoggingBreadcrumb);
  // Guarded separately: a failing crash reporter must not cost the host-log line.
  if (writeCrashlyticsBreadcrumb) LogCrashlyticsBreadcrumb(message);
  if (loganCandidateMessage) TryWriteUnityLog(level, *loganCandidateMessage, realtimeCaptured);
}

void TNAOTCrashlyticsBridge::LogBreadcrumbSafe(
    std::string_view message, Level level, std::string_view logType, std::string_view stackTrace,
    std::optional<std::string_view> errorFingerprintMessage,
    std::optional<std::string_view> loganCandidateMessage, bool writeCrashlyticsBreadcrumb,
    bool realtimeCaptured) {
  try {
    const tn::engine::WallTime now = UtcNow();
    if (level == TNUnityLogLevel::Error) {
      // Both texts are cut before the fingerprint is built, so errors that differ only beyond
      // those limits count as the same one. Callers can pass a message without its display prefix;
      // otherwise the message itself is used.
      const std::string fingerprint = Policy::BuildUnityLogFingerprint(
          LimitLength(errorFingerprintMessage.value_or(message), MAX_BREADCRUMB_LENGTH),
          LimitLength(stackTrace, MAX_STACK_LENGTH));
      // A refused error loses its breadcrumb and its host-log line together. OnUnityLog and
      // ReportFailure still go on to the non-fatal report, which has a limiter of its own.
      if (!State().errorLogLimiter.TryAcquire(fingerprint, now)) return;
    }
    // The time stamp opens with '[', so this line would no longer show the caller's own tag first.
    // That is why the host-log candidate travels separately, as the unstamped text.
    std::string line = "[";
    line += tn::engine::FormatUtcRoundTrip(now);
    line += "] ";
    line += message;
    WriteBreadcrumb(LimitLength(line, MAX_BREADCRUMB_LENGTH), level, logType, stackTrace,
                    loganCandidateMessage, writeCrashlyticsBreadcrumb, realtimeCaptured);
  } catch (...) {
  }
}

void TNAOTCrashlyticsBridge::LogBreadcrumb(std::string_view message) {
  if (t_IsLoggingBreadcrumb) return;
  // Raises the guard itself and calls the two writers directly, because WriteBreadcrumb would see
  // the flag up and return. The message goes out without a time stamp or a length limit here.
  FlagScope guard(t_IsLoggingBreadcrumb);
  LogCrashlyticsBreadcrumb(message);
  TryWriteUnityLog(TNUnityLogLevel::Info, message, false);
}

void TNAOTCrashlyticsBridge::LogCrashContext(std::string_view area, std::string_view detail,
                                             std::string_view throttleKey,
                                             float minIntervalSeconds) {
  try {
    // The check records the time before the line is written, so a write that fails still uses up
    // its interval.
    if (CrashContextDue(area, throttleKey, minIntervalSeconds)) WriteCrashContext(area, detail);
  } catch (...) {
  }
}

bool TNAOTCrashlyticsBridge::CrashContextDue(std::string_view area, std::string_view throttleKey,
                                             float minIntervalSeconds) {
  // No interval means always due, and nothing is stored under the key. The scene handlers pass 0
  // and rely on this.
  if (minIntervalSeconds <= 0) return true;
  const std::string key =
      throttleKey.empty() ? ShortForCrashContext(area, 32) : std::string(throttleKey);
  // Area and throttle key are both empty here, so there is nothing to throttle by.
  if (key.empty()) return true;
  const double now = RealtimeNow();
  BridgeState& s = State();
  // Held over lookup and update together, so of two threads that arrive with the same key at the
  // same moment only one passes.
  std::lock_guard lock(StateLock());
  auto [it, inserted] = s.crashContextLastLogTimeByKey.try_emplace(key, now);
  if (inserted) return true;
  // A refused call leaves the stored time alone, so a steady stream still gets through. With an
  // interval of 5, calls at 10, 12 and 15 give true, false (2 < 5) and true (5 is not below 5),
  // and 15 is then stored.
  if (now - it->second < minIntervalSeconds) return false;
  it->second = now;
  return true;
}

void TNAOTCrashlyticsBridge::WriteCrashContext(std::string_view area, std::string_view detail) {
  const std::string line =
      LimitLength("[CrashCtx][" + ShortForCrashContext(area, 32) + "] " + std::string(detail),
                  MAX_CRASH_CONTEXT_LENGTH);
  // Area "Scene" with detail "op=loaded" gives "[CrashCtx][Scene] op=loaded", whose leading
  // bracket tag makes it a host-log candidate as it stands. Going past LogBreadcrumbSafe leaves
  // out the time stamp, but TryWriteUnityLog still applies its interval to the host-log half.
  WriteBreadcrumb(line, TNUnityLogLevel::Info, {}, {}, std::string_view(line), true, false);
}

// ---------------------------------------------------------------------------------------
// Non-fatal reports and the user id

void TNAOTCrashlyticsBridge::RecordNonFatal(std::string_view tag, std::string_view message,
                                            std::string_view stack) {
  try {
    const std::unique_ptr<IHostClassHandle> host = OpenHostClass();
    // Without a host class the report is dropped quietly; nothing is kept for a later try.
    if (!host || !host->HasClass()) return;
    host->CallStatic(Tovana::UnityBridge::HostMethod::RecordNonFatal,
                     {TNUnityLog::ToHostText(tag), TNUnityLog::ToHostText(message),
                      TNUnityLog::ToHostText(stack)});
  } catch (...) {
  }
}

void TNAOTCrashlyticsBridge::SetUserId(std::optional<std::string_view> userId) {
  try {
    const std::unique_ptr<IHostClassHandle> host = OpenHostClass();
    if (!host || !host->HasClass()) return;
    // Only an absent id becomes "unknown". An empty string counts as present and is passed on.
    host->CallStatic(Tovana::UnityBridge::HostMethod::SetUserId,
                     {TNUnityLog::ToHostText(userId.value_or("unknown"))});
  } catch (...) {
  }
}

void TNAOTCrashlyticsBridge::ReportNonFatalLimited(std::string_view tag, std::string_view message,
                                                   std::string_view stack) {
  if (t_IsReporting) return;
  try {
    const tn::engine::WallTime now = UtcNow();
    // Built from the uncut texts; the length limits below apply only to what is sent.
    const std::string fingerprint = Policy::BuildFingerprint(tag, message, stack);
    BridgeState& s = State();
    {
      // The lock covers the limiter alone and is released before the host call, which may be slow
      // or log again.
      std::lock_guard lock(StateLock());
      if (!s.nonFatalLimiter.TryAcquire(fingerprint, now)) return;
    }
    // Raised only once the limiter has agreed, and held over the host call: an exception line
    // logged from there reaches OnUnityLog but starts no second report.
    FlagScope guard(t_IsReporting);
    RecordNonFatal(
        std::string(tag) + "#" + fingerprint,
        fmt::format("[fingerprint={}] [{}] {}", fingerprint, tn::engine::FormatUtcRoundTrip(now),
                    LimitLength(message, MAX_MESSAGE_LENGTH)),
        LimitLength(stack, MAX_STACK_LENGTH));
  } catch (...) {
  }
}

// ---------------------------------------------------------------------------------------
// Handlers

void TNAOTCrashlyticsBridge::OnUnityLog(std::string_view condition, std::string_view stackTrace,
                                        LogType type) {
  try {
    bool realtimeCaptured = false;
    if (!t_IsWritingRealtimeLog) {
      FlagScope guard(t_IsWritingRealtimeLog);
      // The result travels with the line down to WriteCaptured, which is told whether the realtime
      // path has already taken it.
      realtimeCaptured = TNUnityLog::WriteRealtimeConsole(type, condition, stackTrace);
    }
    const std::string_view kindName = LogTypeName(type);
    switch (type) {
      case LogType::Error:
      case LogType::Assert:
      case LogType::Exception: {
        // condition is passed three ways: prefixed for the breadcrumb, and bare both for the
        // fingerprint and for the host log, where "Unity Error: " in front would hide a leading
        // tag such as "[Net]".
        LogBreadcrumbSafe(fmt::format("Unity {}: {}", kindName, condition), TNUnityLogLevel::Error,
                          kindName, stackTrace, condition, condition, true, realtimeCaptured);
        // Errors and asserts stop at the breadcrumb. An expected cancellation does too, even
        // though it arrives as an exception.
        if (type == LogType::Exception && !Policy::IsExpectedCancellation(condition)) {
          ReportNonFatalLimited("UnityException", condition, stackTrace);
        }
        return;
      }
      case LogType::Warning:
      case LogType::Log: {
        BridgeState& s = State();
        const double now = RealtimeNow();
        const bool logan = HostLogNormalizer::IsPotentialLoganMessage(condition);
        bool crashBreadcrumb = true;
        const double last = s.lastNormalLogReportTime.load(std::memory_order_relaxed);
        if (last >= 0 && now - last < NORMAL_LOG_REPORT_INTERVAL) {
          // Inside the flood window only host-log candidates go on, without a breadcrumb.
          if (!logan) return;
          crashBreadcrumb = false;
        } else {
          // Only a line outside the window moves the time, so a constant flood still lets one
          // breadcrumb through per interval. Host-log candidates are timed separately in
          // TryWriteUnityLog.
          s.lastNormalLogReportTime.store(now, std::memory_order_relaxed);
        }
        LogBreadcrumbSafe(fmt::format("Unity {}: {}", kindName, condition),
                          type == LogType::Warning ? TNUnityLogLevel::Warn : TNUnityLogLevel::Debug,
                          kindName, stackTrace, std::nullopt,
                          logan ? std::optional<std::string_view>(condition) : std::nullopt,
                          crashBreadcrumb, realtimeCaptured);
        return;
      }
    }
  } catch (...) {
  }
}

namespace {

// Shared by the unhandled and unobserved handlers, with logType as the breadcrumb prefix and
// report tag. A null failure leaves a breadcrumb but no non-fatal report.
void ReportFailure(const std::exception_ptr& failure, std::string_view logType) {
  const std::string prefix = std::string(logType) + ": ";
  if (!failure) {
    TNAOTCrashlyticsBridge::LogBreadcrumbSafe(prefix, TNUnityLogLevel::Error, logType, {},
                                              std::nullopt, std::nullopt, true, false);
    return;
  }
  const tn::engine::FailureInfo info = tn::engine::DescribeFailure(failure);
  // Leaves logType out, so the same failure arriving through both handlers gives the error limiter
  // the same message to compare.
  const std::string fingerprintSource = info.shortTypeName + ": " + info.message;
  TNAOTCrashlyticsBridge::LogBreadcrumbSafe(prefix + info.message, TNUnityLogLevel::Error, logType,
                                            info.stackTrace, fingerprintSource, std::nullopt, true,
                                            false);
  const std::string full = tn::engine::FailureFullText(info);
  // The policy judges the full text, not just the message, and can turn down the report after the
  // breadcrumb has been handled.
  if (Policy::ShouldReportExplicitException(full)) {
    TNAOTCrashlyticsBridge::ReportNonFatalLimited(logType, full, info.stackTrace);
  }
}
}  // namespace

void TNAOTCrashlyticsBridge::OnUnhandledException(const std::exception_ptr& failure,
                                                  bool /*isTerminating*/) {
  try {
    if (failure) {
      ReportFailure(failure, "UnhandledException");
      return;
    }
    LogBreadcrumbSafe("UnhandledException without Exception object", TNUnityLogLevel::Error,
                      "UnhandledException", {}, std::nullopt, std::nullopt, true, false);
    // There is no failure text for the policy to judge, so this goes straight to the limiter. With
    // fixed texts, all such events share one fingerprint.
    ReportNonFatalLimited("UnhandledException", "Unhandled without Exception object", {});
  } catch (...) {
  }
}

void TNAOTCrashlyticsBridge::OnUnobservedTaskException(const std::exception_ptr& failure) {
  try {
    ReportFailure(failure, "UnobservedTaskException");
  } catch (...) {
  }
}

void TNAOTCrashlyticsBridge::OnActiveSceneChanged(tn::engine::Scene* previous,
                                                  tn::engine::Scene& next) {
  // With no previous scene, "from=" is left empty. Names are flattened and shortened so that one
  // long name cannot crowd out the fields after it.
  LogCrashContext("Scene",
                  fmt::format("op=active_changed from={} to={} frame={}",
                              ShortForCrashContext(previous != nullptr ? previous->name() : "", 64),
                              ShortForCrashContext(next.name(), 64), FrameNumber()),
                  "Scene:active_changed", 0);
}

void TNAOTCrashlyticsBridge::OnSceneLoaded(tn::engine::Scene& scene,
                                           tn::engine::LoadSceneMode mode) {
  // The heap figure is read as the line is built, so it can be compared with the one in the
  // matching unloaded entry.
  LogCrashContext("Scene",
                  fmt::format("op=loaded scene={} mode={} frame={} managed={}",
                              ShortForCrashContext(scene.name(), 64),
                              mode == tn::engine::LoadSceneMode::Single ? "Single" : "Additive",
                              FrameNumber(), ManagedHeapBytes()),
                  "Scene:loaded", 0);
}

void TNAOTCrashlyticsBridge::OnSceneUnloaded(tn::engine::Scene& scene) {
  // The interval of 0 lets every unload through, even when several scenes go in the same frame.
  LogCrashContext(
      "Scene",
      fmt::format("op=unloaded scene={} frame={} managed={}",
                  ShortForCrashContext(scene.name(), 64), FrameNumber(), ManagedHeapBytes()),
      "Scene:unloaded", 0);
}

}  // namespace TovaCommon
