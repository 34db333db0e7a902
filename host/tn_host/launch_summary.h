#pragma once
// LaunchSummary: what tn-host tells a person (Format) and a script (ToJson) at the end of
// a run, gathered from the module's console lines as any host could: each launch node
// with its frames, its own duration on the module's clock, and the real time it spanned
// and the main thread spent in frames meanwhile; the frames and module time to the logo
// completion; what the package verified (a warm launch hashes nothing) and downloaded; the
// warnings and errors; the telemetry lines.
//
//   LaunchSummary summary;
//   summary.BeginFrame(wall);                   // real seconds since the run began
//   ... tn_module_frame: every console line to OnConsoleLine ...
//   summary.OnFrame(frames, seconds, wall);     // frames run, module seconds, real seconds
//   summary.OnCrashLogLine(text);               // every crash-reporter log line
//   summary.OnLogoCompleted();
//   std::string text = summary.Format();
//
// A node's real and main-thread times cover the frames from the one it started in to the
// one it ended in, whole: a host sees frames, not the node's calls inside them.
// Thread safety: none; the host simulator calls it under its own lock.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>

namespace tn::host {

class LaunchSummary {
 public:
  void BeginFrame(double wallSeconds);
  void OnFrame(int64_t frames, double seconds, double wallSeconds);
  void OnFrame(int64_t frames, double seconds) { OnFrame(frames, seconds, m_Wall); }
  void OnConsoleLine(std::string_view text);
  // A console line of the warning (1) or error (2) channel, besides OnConsoleLine.
  void OnProblem(int channel, std::string_view text);
  // Lines the module wrote to the crash reporter's log (telemetry context goes there).
  void OnCrashLogLine(std::string_view text);
  void OnLogoCompleted();
  // Frames run with module time held while background work was in flight.
  void OnHeldFrame() { ++m_HeldFrames; }
  std::string Format() const;
  // Every fact of Format as JSON (the caller adds how the run ended).
  boost::json::object ToJson() const;

  struct Node {
    std::string name;
    int64_t startFrame = 0;
    int64_t endFrame = -1;         // -1 while it runs
    std::string cost;              // the node's own duration text, in ms of module time
    double startWall = 0;          // real seconds at the start of its first frame
    double startMain = 0;          // main-thread seconds in frames before it
    std::optional<double> wallMs;  // once its last frame has run
    std::optional<double> mainMs;
  };
  const std::vector<Node>& nodes() const { return m_Nodes; }
  // True when the package hashed nothing at initialization (files trusted from the record).
  std::optional<bool> warmLaunch() const;
  const std::vector<std::string>& warnings() const { return m_Warnings; }
  const std::vector<std::string>& errors() const { return m_Errors; }

 private:
  struct Verification {
    std::string mode;
    uint64_t cacheFiles = 0, cacheHashed = 0, cacheBytes = 0;
    uint64_t builtinFiles = 0, builtinHashed = 0, builtinBytes = 0;
  };

  int64_t m_Frames = 0;
  double m_Seconds = 0;
  double m_Wall = 0;        // at the end of the last frame
  double m_FrameBegin = 0;  // of the frame running
  double m_Main = 0;        // seconds spent in frames so far
  int64_t m_HeldFrames = 0;
  std::vector<Node> m_Nodes;
  std::vector<size_t> m_Ending;  // nodes that ended in the frame running
  std::optional<Verification> m_Verification;
  std::vector<std::string> m_HomePage;  // the home page's greeting and news
  std::vector<std::string> m_Downloads;
  std::vector<std::string> m_Telemetry;
  std::vector<std::string> m_Warnings;
  std::vector<std::string> m_Errors;
  int64_t m_LogoFrame = -1;
  double m_LogoSeconds = 0;
};

}  // namespace tn::host
