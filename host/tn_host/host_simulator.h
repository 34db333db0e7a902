#pragma once
// HostSimulator: plays the native app for tn-host, over the module's C ABI only.
//
// It serves the host classes the module calls: the bridge class (answers the module's
// own requests "config.getAppVersion" and "config.setResourceVersion", refuses other
// requests with "method_not_found", shows "system.unityLifecycle" progress as a bar and
// prints the host log "logging.write"), the realtime console and the crash reporter, and
// the engine's console lines. Answers go back through tn_module_send to
// "TNAOTManager"."OnNativeMessage", so they arrive at the start of the next frame.
//
// What it prints follows the verbosity: Normal shows the progress bar, the host's
// answers, warnings and errors; Verbose also every console, realtime and crash-reporter
// line, each once with its source (a console line the realtime console echoes is not
// printed again); Quiet only errors. The summary is the caller's to print.
//
//   HostSimulator host(options);
//   tn_module* m = tn_module_create(config, &HostSimulator::CallStatic,
//                                   &HostSimulator::Console, &host);
//   host.Attach(m);

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>

#include "host/tn_host/launch_summary.h"
#include "tovana/module.h"

namespace tn::host {

class HostSimulator {
 public:
  enum class Verbosity { Quiet, Normal, Verbose };

  struct Options {
    std::string appVersion = "1.44.0";
    int appVersionCode = 144;
    std::string buildType = "debug";
    bool realtimeConsole = true;  // the realtime console class exists and is active
    Verbosity verbosity = Verbosity::Normal;
    bool interactive = false;                     // redraw the progress bar in place (a terminal)
    std::string receiverObject = "TNAOTManager";  // where answers go
    // Where lines go (default: standard output).
    std::function<void(std::string_view)> write;
  };

  struct Counters {
    int64_t envelopes = 0;  // envelopes the module sent
    int64_t answered = 0;   // requests answered
    int64_t consoleLines = 0;
    int64_t crashReports = 0;
  };

  explicit HostSimulator(Options options);
  void Attach(tn_module* module) { m_Module = module; }

  // The ABI callbacks; user is the HostSimulator.
  static int CallStatic(void* user, const char* className, const char* method, int argc,
                        const char* const* argv, int* outBool);
  static void Console(void* user, int channel, const char* text);

  bool logoCompleted() const;
  // The reason of a launch the module stopped ("launch flow stopped: ..."), or empty.
  std::string launchStopped() const;
  // The content's package update check ("[PackageUpdate] ...") has started and not ended.
  bool packageUpdateRunning() const;
  // After a failed launch ("launchFailed"), the module's check for a newer version runs
  // and has not ended ("updateCheckEnded").
  bool failureUpdateCheckRunning() const;
  double progress() const;
  Counters counters() const;
  // Before each frame: real seconds since the run began.
  void BeginFrame(double wallSeconds);
  // After each frame: frames run so far, module seconds and real seconds elapsed.
  void OnFrame(int64_t frames, double seconds, double wallSeconds);
  void OnFrame(int64_t frames, double seconds) { OnFrame(frames, seconds, 0); }
  // A frame ran with module time held for background work.
  void OnHeldFrame();
  // The end-of-run summary (nodes, logo completion, verification, downloads, telemetry).
  std::string Summary() const;
  boost::json::object SummaryJson() const;
  // Ends an open progress bar line.
  void Finish();

 private:
  int OnBridge(std::string_view method, int argc, const char* const* argv);
  int OnRealtime(std::string_view method, int argc, const char* const* argv, int* outBool);
  int OnCrashReporter(std::string_view method, int argc, const char* const* argv);
  void OnEnvelope(std::string_view text);
  void ShowProgress(double progress);
  void Answer(const std::string& envelope);
  // What a line is, for the verbosity: errors always show, warnings and the host's own
  // doings (progress, answers) unless quiet, details only when verbose.
  enum class Kind { Error, Warning, Info, Detail };
  void Print(Kind kind, std::string_view line);
  bool Shows(Kind kind) const;
  // A realtime line that repeats a console line just printed.
  bool EchoesConsole(std::string_view text) const;

  Options m_Options;
  tn_module* m_Module = nullptr;
  mutable std::mutex m_Mutex;  // crash reports may come from another thread
  Counters m_Counters;
  double m_Progress = 0;
  int m_LastPrintedDecile = -1;
  bool m_BarOpen = false;
  bool m_LogoCompleted = false;
  std::string m_LaunchStopped;
  bool m_PackageUpdateRunning = false;
  std::vector<std::string> m_RecentConsole;  // the last few console lines, for echoes
  size_t m_RecentNext = 0;
  bool m_FailureCheckRunning = false;
  LaunchSummary m_Summary;
};

}  // namespace tn::host
