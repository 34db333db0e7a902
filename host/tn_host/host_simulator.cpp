/*
 * Plays the app side of the module's callbacks: static entry points recover the simulator from the
 * user pointer, take its mutex and pass the call to a handler. Handlers update flags and counters,
 * feed the launch summary and print what the verbosity allows; requests are also answered through
 * the attached module. The private handlers expect the mutex to be held already, while the public
 * getters and frame hooks take it themselves. As the mutex is not recursive, neither a handler nor
 * the write callback may call those public methods.
 */
#include "host/tn_host/host_simulator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include <fmt/format.h>
#include <boost/json.hpp>

namespace tn::host {

namespace json = boost::json;

namespace {
constexpr std::string_view kBridgeClass = "com.tovana.app.unity.bridge.UnityBridge";
constexpr std::string_view kRealtimeClass = "com.tovana.app.unity.bridge.UnityRealtimeLogBridge";
constexpr std::string_view kCrashClass = "com.tovana.app.utils.UnityCrashlyticsBridge";
constexpr int kBarWidth = 30;
// The driver's one line when a launch node fails; the launch goes no further.
constexpr std::string_view kLaunchStopped = "[EntranceLaunch] launch flow stopped: ";
// The content's package update check: "checking" and "preparing" lines while it runs,
// any other line of the tag when it has ended.
constexpr std::string_view kPackageUpdate = "[PackageUpdate] ";
// The line must already start with kPackageUpdate, as Console checks; substr throws on a line
// shorter than the prefix.
bool PackageUpdateRunning(std::string_view line) {
  const std::string_view rest = line.substr(kPackageUpdate.size());
  return rest.starts_with("checking ") || rest.starts_with("preparing ");
}

// A missing argument, a null array and a null entry all read as empty text, so handlers can
// compare and format the result without null checks.
std::string_view Arg(int argc, const char* const* argv, int i) {
  return i < argc && argv != nullptr && argv[i] != nullptr ? std::string_view(argv[i]) : "";
}

std::string_view ChannelName(int channel) {
  switch (channel) {
    case 1:
      return "warning";
    case 2:
      return "error";
    default:
      return "log";
  }
}
}  // namespace

HostSimulator::HostSimulator(Options options) : m_Options(std::move(options)) {
  if (!m_Options.write) {
    // The length is passed because a string_view need not end in a null character. The flush makes
    // a progress bar visible at once, as it is written without a newline.
    m_Options.write = [](std::string_view s) {
      std::fwrite(s.data(), 1, s.size(), stdout);
      std::fflush(stdout);
    };
  }
}

// Decides only what is printed. Counters, flags and the summary are updated whatever the
// verbosity, so a quiet run still ends with full data.
bool HostSimulator::Shows(Kind kind) const {
  switch (m_Options.verbosity) {
    case Verbosity::Quiet:
      return kind == Kind::Error;
    case Verbosity::Normal:
      return kind != Kind::Detail;
    case Verbosity::Verbose:
      return true;
  }
  return true;
}

void HostSimulator::Print(Kind kind, std::string_view line) {
  // Called with m_Mutex held.
  if (!Shows(kind)) return;
  // An open bar leaves the cursor at its end, so the line is closed first or the message would run
  // on from the bar. Lines filtered out above leave the bar untouched.
  if (m_BarOpen) {
    m_Options.write("\n");
    m_BarOpen = false;
  }
  m_Options.write(line);
  m_Options.write("\n");
}

// Calling it with no bar open prints nothing, so it may be called more than once.
void HostSimulator::Finish() {
  std::lock_guard lock(m_Mutex);
  if (m_BarOpen) m_Options.write("\n");
  m_BarOpen = false;
}

// outBool is written only for the realtime console's "isActive"; other calls report through the
// return code alone.
int HostSimulator::CallStatic(void* user, const char* className, const char* method, int argc,
                              const char* const* argv, int* outBool) {
  auto& self = *static_cast<HostSimulator*>(user);
  const std::string_view cls = className ? className : "";
  // With realtimeConsole off, the realtime class is reported as absent rather than as present but
  // inactive.
  const bool known = cls == kBridgeClass || cls == kCrashClass ||
                     (cls == kRealtimeClass && self.m_Options.realtimeConsole);
  if (!known) return TN_CALL_NO_CLASS;
  // Must come before the dispatch below, which builds a string_view from method, and that is
  // undefined for null.
  if (method == nullptr) return TN_CALL_OK;  // class lookup
  std::lock_guard lock(self.m_Mutex);
  if (cls == kBridgeClass) return self.OnBridge(method, argc, argv);
  if (cls == kRealtimeClass) return self.OnRealtime(method, argc, argv, outBool);
  return self.OnCrashReporter(method, argc, argv);
}

// The summary sees the line before any filtering. The line is also stored for echo detection
// before the lock is released, so a realtime copy that comes later can be recognized.
void HostSimulator::Console(void* user, int channel, const char* text) {
  auto& self = *static_cast<HostSimulator*>(user);
  std::lock_guard lock(self.m_Mutex);
  ++self.m_Counters.consoleLines;
  const std::string_view line = text ? text : "";
  self.m_Summary.OnConsoleLine(line);
  // Only the first stop reason is kept. An empty reason becomes "unknown" because an empty
  // m_LaunchStopped means that the launch has not been stopped.
  if (channel == 2 && self.m_LaunchStopped.empty() && line.starts_with(kLaunchStopped)) {
    self.m_LaunchStopped = line.substr(kLaunchStopped.size());
    if (self.m_LaunchStopped.empty()) self.m_LaunchStopped = "unknown";
  }
  if (line.starts_with(kPackageUpdate)) self.m_PackageUpdateRunning = PackageUpdateRunning(line);
  if (channel == 1 || channel == 2) self.m_Summary.OnProblem(channel, line);
  // The realtime console echoes most console lines; they are printed once, from here.
  constexpr size_t kRecent = 8;
  // A ring of eight lines: it fills first, then m_RecentNext marks the oldest entry to overwrite.
  // The ninth line replaces index 0 and moves the mark to 1. EchoesConsole searches the whole
  // ring, so the order inside it does not matter.
  if (self.m_RecentConsole.size() < kRecent) {
    self.m_RecentConsole.emplace_back(line);
  } else {
    self.m_RecentConsole[self.m_RecentNext] = line;
    self.m_RecentNext = (self.m_RecentNext + 1) % kRecent;
  }
  const Kind kind = channel == 2 ? Kind::Error : channel == 1 ? Kind::Warning : Kind::Detail;
  self.Print(kind, fmt::format("[console {}] {}", ChannelName(channel), line));
}

bool HostSimulator::EchoesConsole(std::string_view text) const {
  // The realtime copy may be cut short of the console line.
  return std::any_of(m_RecentConsole.begin(), m_RecentConsole.end(), [&](const std::string& line) {
    // Matches on a prefix, so "load sc" counts as an echo of "load scene". Empty text is excluded
    // because every string starts with it, and one stored line would then swallow it.
    return !text.empty() && line.starts_with(text);
  });
}

// TN_CALL_OK means that the envelope was delivered, not that it was understood: OnEnvelope prints
// an unreadable one as an error, and the caller still gets OK.
int HostSimulator::OnBridge(std::string_view method, int argc, const char* const* argv) {
  if (method != "onUnityMessage" || argc < 1) return TN_CALL_FAILED;
  OnEnvelope(Arg(argc, argv, 0));
  return TN_CALL_OK;
}

int HostSimulator::OnRealtime(std::string_view method, int argc, const char* const* argv,
                              int* outBool) {
  if (method == "isActive") {
    if (outBool) *outBool = 1;
    return TN_CALL_OK;
  }
  if (method == "logConsole" && argc >= 2) {
    // Argument 0 is the label and argument 1 the text. A recognized echo is dropped from the
    // output but still reported as handled.
    if (!EchoesConsole(Arg(argc, argv, 1))) {
      Print(Kind::Detail, fmt::format("[realtime {}] {}", Arg(argc, argv, 0), Arg(argc, argv, 1)));
    }
    return TN_CALL_OK;
  }
  if (method == "logNetwork" && argc >= 1) {
    Print(Kind::Detail, fmt::format("[realtime network] {}", Arg(argc, argv, 0)));
    return TN_CALL_OK;
  }
  return TN_CALL_FAILED;
}

// The argument count is part of each match, so a known method with too few arguments ends in
// TN_CALL_FAILED like an unknown one. "recordNonFatal" needs three arguments, though only the
// first two are printed.
int HostSimulator::OnCrashReporter(std::string_view method, int argc, const char* const* argv) {
  if (method == "log" && argc >= 1) {
    m_Summary.OnCrashLogLine(Arg(argc, argv, 0));
    Print(Kind::Detail, fmt::format("[crash log] {}", Arg(argc, argv, 0)));
  } else if (method == "recordNonFatal" && argc >= 3) {
    ++m_Counters.crashReports;
    Print(Kind::Error,
          fmt::format("[crash non-fatal] {}: {}", Arg(argc, argv, 0), Arg(argc, argv, 1)));
  } else if (method == "setUserId" && argc >= 1) {
    Print(Kind::Detail, fmt::format("[crash user] {}", Arg(argc, argv, 0)));
  } else {
    return TN_CALL_FAILED;
  }
  return TN_CALL_OK;
}

// Parses one message and sorts it by its id: notifications are acted on and return early, requests
// fall through to the answer at the end. The views and pointers taken below point into doc, so
// they must not outlive this call.
void HostSimulator::OnEnvelope(std::string_view text) {
  ++m_Counters.envelopes;
  json::error_code ec;
  // With the error code overload, bad JSON is reported through ec instead of an exception crossing
  // the C callback.
  json::value doc = json::parse(text, ec);
  if (ec || !doc.is_object()) {
    Print(Kind::Error, fmt::format("[bridge] unreadable envelope: {}", text));
    return;
  }
  const json::object& envelope = doc.get_object();
  const json::value* methodValue = envelope.if_contains("method");
  const std::string_view method =
      methodValue && methodValue->is_string() ? std::string_view(methodValue->get_string()) : "";
  const json::value* id = envelope.if_contains("id");
  // An absent id and a null id both mean a notification, which gets no answer.
  const bool isRequest = id != nullptr && !id->is_null();
  // Stands in for missing params, so the reference below has something to bind to and serializes
  // as "null".
  static const json::value kNull;
  const json::value* paramsValue = envelope.if_contains("params");
  const json::value& params = paramsValue ? *paramsValue : kNull;

  if (!isRequest) {
    if (method == "system.unityLifecycle" && params.is_object()) {
      const json::object& p = params.get_object();
      const json::value* phase = p.if_contains("phase");
      if (phase && phase->is_string() && phase->get_string() == "logoProgress") {
        const json::value* value = p.if_contains("progress");
        // A missing or non-numeric progress counts as 0.
        ShowProgress(value && value->is_number() ? value->to_number<double>() : 0.0);
        return;
      }
      if (phase && phase->is_string() && phase->get_string() == "logoCompleted") {
        // Sets the flag and fills the bar to 100% as well, so progress() reads 1 after completion
        // even if the last progress message was lower.
        m_LogoCompleted = true;
        m_Summary.OnLogoCompleted();
        ShowProgress(1.0);
        Print(Kind::Info, "[launch] logo completed: the start scene runs");
        return;
      }
      if (phase && phase->is_string() && phase->get_string() == "launchFailed") {
        // Gives an empty string for a missing member or one that is not a string, so a partial
        // failure report still prints.
        const auto member = [&](std::string_view key) {
          const json::value* v = p.if_contains(key);
          return v && v->is_string() ? std::string(v->get_string()) : std::string();
        };
        const json::value* rollback = p.if_contains("rollbackNext");
        // Anything but the exact text "running" means there is no check to wait for. The flag
        // stays set until "updateCheckEnded" arrives or another failure report replaces it.
        m_FailureCheckRunning = member("updateCheck") == "running";
        Print(Kind::Error,
              fmt::format("[launch] failed: {} (version {}; the next launch {}; update check: {})",
                          member("reason"),
                          member("packageVersion").empty() ? "none" : member("packageVersion"),
                          rollback && rollback->is_bool() && rollback->get_bool()
                              ? "rolls back"
                              : "does not roll back",
                          member("updateCheck")));
        return;
      }
      if (phase && phase->is_string() && phase->get_string() == "updateCheckEnded") {
        m_FailureCheckRunning = false;
        const json::value* next = p.if_contains("nextVersion");
        const std::string version =
            next && next->is_string() ? std::string(next->get_string()) : std::string();
        Print(Kind::Info,
              version.empty()
                  ? std::string("[launch] update check ended: nothing new prepared")
                  : "[launch] update check ended: " + version + " is ready for the next launch");
        return;
      }
    }
    if (method == "logging.write" && params.is_object()) {
      const json::object& p = params.get_object();
      const json::value* level = p.if_contains("level");
      const json::value* line = p.if_contains("json");
      const std::string_view levelName =
          level && level->is_string() ? std::string_view(level->get_string()) : "?";
      // Unrecognized levels, including the "?" used when the level is missing, count as details
      // and show only when verbose.
      const Kind kind = levelName == "error" || levelName == "fatal"    ? Kind::Error
                        : levelName == "warn" || levelName == "warning" ? Kind::Warning
                                                                        : Kind::Detail;
      Print(kind,
            fmt::format("[host log {}] {}", levelName,
                        line && line->is_string() ? std::string_view(line->get_string()) : ""));
      return;
    }
    // Lifecycle phases not handled above end up here too, as do known methods whose params are not
    // an object.
    Print(Kind::Detail,
          fmt::format("[bridge notification] {} {}", method, json::serialize(params)));
    return;
  }

  json::object answer;
  // The id is copied back unchanged, whatever its JSON type, so the sender can match the answer to
  // its request.
  answer["id"] = *id;
  if (method == "config.getAppVersion") {
    answer["result"] = json::object{{"appVersion", m_Options.appVersion},
                                    {"appVersionCode", m_Options.appVersionCode},
                                    {"buildType", m_Options.buildType}};
    Print(Kind::Info,
          fmt::format("[bridge request] {} -> app version {}", method, m_Options.appVersion));
  } else if (method == "config.setResourceVersion") {
    // An empty object acknowledges the call; the version is printed but not stored.
    answer["result"] = json::object{};
    Print(Kind::Info, fmt::format("[bridge request] {} {}", method, json::serialize(params)));
  } else {
    // An unserved request still gets an answer, as an error, so the module is not left without a
    // reply.
    answer["error"] = json::object{{"code", "method_not_found"},
                                   {"message", fmt::format("tn-host does not serve {}", method)}};
    Print(Kind::Info, fmt::format("[bridge request] {} -> method_not_found", method));
  }
  Answer(json::serialize(answer));
}

// Needs Attach first: without a module the answer is counted but not sent. It runs with m_Mutex
// held, so it relies on the module delivering the message later rather than calling back from
// inside the send.
void HostSimulator::Answer(const std::string& envelope) {
  ++m_Counters.answered;
  if (m_Module != nullptr) {
    tn_module_send(m_Module, m_Options.receiverObject.c_str(), "OnNativeMessage", envelope.c_str());
  }
}

void HostSimulator::ShowProgress(double progress) {
  // Clamping would let NaN through to lround, which has no defined result for it. Infinity also
  // becomes 0, not 1.
  if (!std::isfinite(progress)) progress = 0;
  progress = std::clamp(progress, 0.0, 1.0);
  // Stored before the verbosity check, so progress() is right in a quiet run.
  m_Progress = progress;
  if (!Shows(Kind::Info)) return;
  // The clamp keeps this between 0 and 30, so the count of dashes cannot go negative. A progress
  // of 0.5 gives 15 marks and 15 dashes.
  const int filled = static_cast<int>(std::lround(progress * kBarWidth));
  const std::string bar = fmt::format("[launch] [{}{}] {:3}%", std::string(filled, '#'),
                                      std::string(kBarWidth - filled, '-'),
                                      static_cast<int>(std::lround(progress * 100)));
  if (m_Options.interactive) {
    // The carriage return goes back to the line start. The percentage is padded to three places,
    // so each bar has the same length and fully covers the previous one.
    m_Options.write("\r" + bar);
    m_BarOpen = true;
    return;
  }
  // Without a terminal, one line per tenth keeps logs short.
  const int decile = static_cast<int>(progress * 10);
  // Progress 0.57 falls in tenth 5 and prints only if the last printed tenth was another one. The
  // initial -1 lets the first report through, even at 0.
  if (decile == m_LastPrintedDecile) return;
  m_LastPrintedDecile = decile;
  Print(Kind::Info, bar);
}

bool HostSimulator::logoCompleted() const {
  std::lock_guard lock(m_Mutex);
  return m_LogoCompleted;
}

// The lock is released before the frame itself runs; holding it until OnFrame would block the
// callbacks the module makes during the frame.
void HostSimulator::BeginFrame(double wallSeconds) {
  std::lock_guard lock(m_Mutex);
  m_Summary.BeginFrame(wallSeconds);
}

void HostSimulator::OnFrame(int64_t frames, double seconds, double wallSeconds) {
  std::lock_guard lock(m_Mutex);
  m_Summary.OnFrame(frames, seconds, wallSeconds);
}

void HostSimulator::OnHeldFrame() {
  std::lock_guard lock(m_Mutex);
  m_Summary.OnHeldFrame();
}

json::object HostSimulator::SummaryJson() const {
  std::lock_guard lock(m_Mutex);
  json::object summary = m_Summary.ToJson();
  // The counters belong to the simulator, not to the summary, so they are added to its JSON here
  // under the same lock.
  summary["counters"] = json::object{{"envelopes", m_Counters.envelopes},
                                     {"answered", m_Counters.answered},
                                     {"consoleLines", m_Counters.consoleLines},
                                     {"crashReports", m_Counters.crashReports}};
  return summary;
}

std::string HostSimulator::Summary() const {
  std::lock_guard lock(m_Mutex);
  return m_Summary.Format();
}

bool HostSimulator::packageUpdateRunning() const {
  std::lock_guard lock(m_Mutex);
  return m_PackageUpdateRunning;
}

bool HostSimulator::failureUpdateCheckRunning() const {
  std::lock_guard lock(m_Mutex);
  return m_FailureCheckRunning;
}

// Returns a copy, since Console may change the string on another thread once the lock is released.
std::string HostSimulator::launchStopped() const {
  std::lock_guard lock(m_Mutex);
  return m_LaunchStopped;
}

double HostSimulator::progress() const {
  std::lock_guard lock(m_Mutex);
  return m_Progress;
}

// The four counters are copied under one lock, so they belong to the same moment.
HostSimulator::Counters HostSimulator::counters() const {
  std::lock_guard lock(m_Mutex);
  return m_Counters;
}

}  // namespace tn::host
