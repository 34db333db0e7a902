#pragma once
// LaunchSummary: what tn-host tells a person at the end of a run, gathered from the
// module's console lines as any host could: each launch node with its frames and
// duration, the frames and module time to the logo completion, what the package
// verified (a warm launch hashes nothing) and downloaded, and the telemetry lines.
//
//   LaunchSummary summary;
//   summary.OnFrame(frames, seconds);           // after each frame
//   summary.OnConsoleLine(text);                // every console line
//   summary.OnCrashLogLine(text);               // every crash-reporter log line
//   summary.OnLogoCompleted();
//   std::string text = summary.Format();
//
// Thread safety: none; the host simulator calls it under its own lock.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tn::host {

class LaunchSummary {
 public:
  void OnFrame(int64_t frames, double seconds);
  void OnConsoleLine(std::string_view text);
  // Lines the module wrote to the crash reporter's log (telemetry context goes there).
  void OnCrashLogLine(std::string_view text);
  void OnLogoCompleted();
  std::string Format() const;

  struct Node {
    std::string name;
    int64_t startFrame = 0;
    int64_t endFrame = -1;  // -1 while it runs
    std::string cost;       // the node's own duration text, in ms
  };
  const std::vector<Node>& nodes() const { return m_Nodes; }
  // True when the package hashed nothing at initialization (files trusted from the record).
  std::optional<bool> warmLaunch() const;

 private:
  struct Verification {
    std::string mode;
    uint64_t cacheFiles = 0, cacheHashed = 0, cacheBytes = 0;
    uint64_t builtinFiles = 0, builtinHashed = 0, builtinBytes = 0;
  };

  int64_t m_Frames = 0;
  double m_Seconds = 0;
  std::vector<Node> m_Nodes;
  std::optional<Verification> m_Verification;
  std::vector<std::string> m_HomePage;  // the home page's greeting and news
  std::vector<std::string> m_Downloads;
  std::vector<std::string> m_Telemetry;
  int64_t m_LogoFrame = -1;
  double m_LogoSeconds = 0;
};

}  // namespace tn::host
