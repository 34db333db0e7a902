/*
 * Sorts log text into per-topic records by plain string matching and renders them as one report.
 * Callers feed OnFrame after a frame has run, so whatever is recorded while a frame runs is
 * stamped m_Frames + 1. A console line ends up in at most one record, decided by the order of the
 * tests; telemetry is tested last and also arrives through OnCrashLogLine. Format only reads what
 * was gathered, so it works at any point of a run.
 */
#include "host/tn_host/launch_summary.h"

#include <cinttypes>
#include <cstdio>

#include <fmt/format.h>

namespace tn::host {

namespace {
// "[<tag>::Start]<name> time:..." and "[<tag>::OnEnd]<name> time:... cost:<ms>", as the
// launch nodes write them.
bool NodeLine(std::string_view text, std::string_view marker, std::string& name,
              std::string& cost) {
  if (!text.starts_with('[')) return false;
  // The marker includes the closing bracket, so the name starts right after it: "[Flow::OnEnd]Logo
  // time:7 cost:35" with "::OnEnd]" gives name "Logo" and cost "35".
  const size_t m = text.find(marker);
  if (m == std::string_view::npos) return false;
  const size_t begin = m + marker.size();
  const size_t time = text.find(" time:", begin);
  if (time == std::string_view::npos) return false;
  name = text.substr(begin, time - begin);
  // A line without a cost is still accepted, with cost left empty; 6 is the length of " cost:".
  const size_t c = text.find(" cost:", time);
  cost = c == std::string_view::npos ? "" : std::string(text.substr(c + 6));
  return !name.empty();
}

// Telemetry lines carry "op=" as their first key, on their own or after tags.
bool IsTelemetry(std::string_view text) {
  // The leading space keeps words that merely end in "op", such as "loop=3", from matching.
  return text.starts_with("op=") || text.find(" op=") != std::string_view::npos;
}
}  // namespace

void LaunchSummary::OnCrashLogLine(std::string_view text) {
  if (IsTelemetry(text)) m_Telemetry.emplace_back(text);
}

void LaunchSummary::OnFrame(int64_t frames, double seconds) {
  m_Frames = frames;
  m_Seconds = seconds;
}

void LaunchSummary::OnLogoCompleted() {
  // The first completion wins; a repeat would otherwise move the recorded frame and time.
  if (m_LogoFrame >= 0) return;
  m_LogoFrame = m_Frames + 1;  // sent during the frame that is running
  // Time at the end of the last finished frame, since the running one has not been reported yet.
  m_LogoSeconds = m_Seconds;
}

void LaunchSummary::OnConsoleLine(std::string_view text) {
  std::string name;
  std::string cost;
  if (NodeLine(text, "::Start]", name, cost)) {
    m_Nodes.push_back({name, m_Frames + 1, -1, {}});
    return;
  }
  if (NodeLine(text, "::OnEnd]", name, cost)) {
    // Searches from the newest entry so that a node run twice closes its latest open run; an end
    // without an open start is dropped.
    for (auto it = m_Nodes.rbegin(); it != m_Nodes.rend(); ++it) {
      if (it->name == name && it->endFrame < 0) {
        it->endFrame = m_Frames + 1;
        it->cost = cost;
        break;
      }
    }
    return;
  }
  if (text.find(": initialized in ") != std::string_view::npos) {
    Verification v;
    char mode[64] = {};
    // sscanf needs NUL-terminated text, which a string_view does not promise; 17 is the length of
    // the phrase skipped.
    const std::string line(text.substr(text.find(": initialized in ") + 17));
    // Seven conversions mean that every value was read; otherwise an earlier verification stays in
    // place. "%63" leaves room for the terminator in mode.
    if (std::sscanf(line.c_str(),
                    "%63[^:]: cache %" SCNu64 " files (%" SCNu64 " hashed, %" SCNu64
                    " bytes), built-in %" SCNu64 " files (%" SCNu64 " hashed, %" SCNu64 " bytes)",
                    mode, &v.cacheFiles, &v.cacheHashed, &v.cacheBytes, &v.builtinFiles,
                    &v.builtinHashed, &v.builtinBytes) == 7) {
      v.mode = mode;
      m_Verification = v;
    }
    return;
  }
  // What the home page shows of its package (its greeting changes with the version).
  if (text.starts_with("TNHomePage: greeting: ") || text.starts_with("TNHomePage: news: ")) {
    m_HomePage.emplace_back(text);
    return;
  }
  if (text.find("NewGameHomeOfflineBundlePrefetch: finished") != std::string_view::npos ||
      text.starts_with("[PackageUpdate]")) {
    m_Downloads.emplace_back(text);
    return;
  }
  if (IsTelemetry(text)) m_Telemetry.emplace_back(text);
}

std::optional<bool> LaunchSummary::warmLaunch() const {
  // Before a verification line has been parsed the answer is unknown, which callers must tell
  // apart from a cold launch.
  if (!m_Verification) return std::nullopt;
  return m_Verification->cacheHashed == 0 && m_Verification->builtinHashed == 0;
}

std::string LaunchSummary::Format() const {
  std::string out = "tn-host: launch summary\n";
  fmt::format_to(std::back_inserter(out), "  {:<36} {:>13} {:>9}\n", "node", "frames", "ms");
  for (const Node& n : m_Nodes) {
    // A node started in frame 3 prints "3-" while open and "3-9" once it ended in frame 9.
    const std::string frames = n.endFrame < 0 ? fmt::format("{}-", n.startFrame)
                                              : fmt::format("{}-{}", n.startFrame, n.endFrame);
    fmt::format_to(std::back_inserter(out), "  {:<36} {:>13} {:>9}\n", n.name, frames,
                   n.endFrame < 0 ? "running" : n.cost);
  }
  if (m_LogoFrame >= 0) {
    fmt::format_to(std::back_inserter(out),
                   "  logo completed at frame {} after {:.0f} ms of module time\n", m_LogoFrame,
                   m_LogoSeconds * 1000);
  } else {
    out += "  logo not completed\n";
  }
  if (m_Verification) {
    const Verification& v = *m_Verification;
    // warmLaunch() can be dereferenced below because it is empty only when m_Verification is, and
    // that was just checked.
    fmt::format_to(
        std::back_inserter(out),
        "  package ({}): cache {} files, {} hashed ({} bytes); built-in {} files, {} "
        "hashed ({} bytes): {}\n",
        v.mode, v.cacheFiles, v.cacheHashed, v.cacheBytes, v.builtinFiles, v.builtinHashed,
        v.builtinBytes,
        *warmLaunch() ? "a warm launch, nothing hashed again" : "a cold launch, files hashed once");
  }
  for (const std::string& h : m_HomePage) fmt::format_to(std::back_inserter(out), "  {}\n", h);
  for (const std::string& d : m_Downloads) fmt::format_to(std::back_inserter(out), "  {}\n", d);
  fmt::format_to(std::back_inserter(out), "  telemetry ({} lines):\n", m_Telemetry.size());
  for (const std::string& t : m_Telemetry) fmt::format_to(std::back_inserter(out), "    {}\n", t);
  return out;
}

}  // namespace tn::host
