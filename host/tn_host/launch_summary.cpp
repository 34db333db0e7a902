/*
 * Rebuilds the course of a launch from console text and frame times. Console lines are recognized
 * by their wording and become nodes, a verification record or stored text; BeginFrame and OnFrame
 * supply the clock those nodes are measured against. A node that ends during a frame gets its real
 * times only in the OnFrame that follows, so the two frame calls must enclose the frame's console
 * lines. Format and ToJson then render the same collected state without changing it.
 */
#include "host/tn_host/launch_summary.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include <fmt/format.h>

namespace tn::host {

namespace {
// "[<tag>::Start]<name> time:..." and "[<tag>::OnEnd]<name> time:... cost:<ms>", as the
// launch nodes write them.
bool NodeLine(std::string_view text, std::string_view marker, std::string& name,
              std::string& cost) {
  // For the marker "::OnEnd]", the line "[X::OnEnd]Load time:5 cost:12" gives the name "Load" and
  // the cost "12". Without " cost:" the cost is empty and the line still counts; an empty name
  // makes it fail.
  if (!text.starts_with('[')) return false;
  const size_t m = text.find(marker);
  if (m == std::string_view::npos) return false;
  const size_t begin = m + marker.size();
  const size_t time = text.find(" time:", begin);
  if (time == std::string_view::npos) return false;
  name = text.substr(begin, time - begin);
  const size_t c = text.find(" cost:", time);
  cost = c == std::string_view::npos ? "" : std::string(text.substr(c + 6));
  return !name.empty();
}

// Telemetry lines carry "op=" as their first key, on their own or after tags.
bool IsTelemetry(std::string_view text) {
  // The space before "op=" keeps words such as "stop=" from matching.
  return text.starts_with("op=") || text.find(" op=") != std::string_view::npos;
}
}  // namespace

// Other crash log lines are dropped here; the summary has no place for them.
void LaunchSummary::OnCrashLogLine(std::string_view text) {
  if (IsTelemetry(text)) m_Telemetry.emplace_back(text);
}

void LaunchSummary::BeginFrame(double wallSeconds) { m_FrameBegin = wallSeconds; }

void LaunchSummary::OnFrame(int64_t frames, double seconds, double wallSeconds) {
  // Adds only the time inside the frame. A frame begun at 1.00 and ended at 1.02 adds 0.02 s, and
  // the wait until the next BeginFrame counts as wall time only. The maximum with 0 matters for
  // callers that pass no real time, where the difference could be negative.
  m_Main += std::max(0.0, wallSeconds - m_FrameBegin);
  m_Frames = frames;
  m_Seconds = seconds;
  m_Wall = wallSeconds;
  m_FrameBegin = wallSeconds;
  // Runs after m_Main has grown by this frame, so the last frame counts in full. A node whose
  // first frame began at 1.00 and whose last ended at 1.50 gets 500 ms of wall time.
  for (size_t i : m_Ending) {
    Node& n = m_Nodes[i];
    n.wallMs = (wallSeconds - n.startWall) * 1000;
    n.mainMs = (m_Main - n.startMain) * 1000;
  }
  m_Ending.clear();
}

void LaunchSummary::OnLogoCompleted() {
  // Only the first completion counts; repeated messages keep the original frame and time.
  if (m_LogoFrame >= 0) return;
  m_LogoFrame = m_Frames + 1;  // sent during the frame that is running
  // This is the module time at the end of the previous frame, as the running one has not reported
  // yet.
  m_LogoSeconds = m_Seconds;
}

void LaunchSummary::OnProblem(int channel, std::string_view text) {
  (channel == 2 ? m_Errors : m_Warnings).emplace_back(text);
}

// Each line goes to the first kind it matches, so the order of the tests matters: a node or
// download line that also contains " op=" is not stored as telemetry.
void LaunchSummary::OnConsoleLine(std::string_view text) {
  std::string name;
  std::string cost;
  if (NodeLine(text, "::Start]", name, cost)) {
    Node n;
    n.name = name;
    // m_Frames counts finished frames, so the running one is the next number. The wall and main
    // times are likewise those at the start of this frame.
    n.startFrame = m_Frames + 1;
    n.startWall = m_FrameBegin;
    n.startMain = m_Main;
    m_Nodes.push_back(std::move(n));
    return;
  }
  if (NodeLine(text, "::OnEnd]", name, cost)) {
    // Searches from the newest node back, so when a name repeats, the end closes the latest one
    // still open. An end with no open start is ignored.
    for (auto it = m_Nodes.rbegin(); it != m_Nodes.rend(); ++it) {
      if (it->name == name && it->endFrame < 0) {
        it->endFrame = m_Frames + 1;
        it->cost = cost;
        // Turns the reverse iterator into a normal index: with three nodes, the newest is at
        // distance 3 from rend, so index 2. Indexes are stored because m_Nodes may reallocate when
        // more nodes start.
        m_Ending.push_back(static_cast<size_t>(std::distance(it, m_Nodes.rend()) - 1));
        break;
      }
    }
    return;
  }
  if (text.find(": initialized in ") != std::string_view::npos) {
    Verification v;
    char mode[64] = {};
    // Skips the 17 characters of the marker and copies the rest, as sscanf needs a null-terminated
    // string.
    const std::string line(text.substr(text.find(": initialized in ") + 17));
    // Accepted only when all seven fields convert; otherwise an earlier record stays as it was.
    // The width of 63 leaves room in mode for the terminator.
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

// Empty until a verification line has been read, which differs from false: the package state is
// then unknown, not cold.
std::optional<bool> LaunchSummary::warmLaunch() const {
  if (!m_Verification) return std::nullopt;
  return m_Verification->cacheHashed == 0 && m_Verification->builtinHashed == 0;
}

std::string LaunchSummary::Format() const {
  std::string out = "tn-host: launch summary\n";
  auto ms = [](const std::optional<double>& v) {
    return v ? fmt::format("{:.1f}", *v) : std::string("-");
  };
  fmt::format_to(std::back_inserter(out), "  {:<36} {:>11} {:>10} {:>10} {:>10}\n", "node",
                 "frames", "module ms", "wall ms", "main ms");
  for (const Node& n : m_Nodes) {
    // A node still running shows an open range such as "3-", a finished one "3-7".
    const std::string frames = n.endFrame < 0 ? fmt::format("{}-", n.startFrame)
                                              : fmt::format("{}-{}", n.startFrame, n.endFrame);
    fmt::format_to(std::back_inserter(out), "  {:<36} {:>11} {:>10} {:>10} {:>10}\n", n.name,
                   frames, n.endFrame < 0 ? "running" : n.cost, ms(n.wallMs), ms(n.mainMs));
  }
  if (m_LogoFrame >= 0) {
    fmt::format_to(std::back_inserter(out),
                   "  logo completed at frame {} after {:.0f} ms of module time\n", m_LogoFrame,
                   m_LogoSeconds * 1000);
  } else {
    out += "  logo not completed\n";
  }
  if (m_HeldFrames > 0) {
    fmt::format_to(std::back_inserter(out),
                   "  {} frames held module time while background work ran\n", m_HeldFrames);
  }
  if (m_Verification) {
    const Verification& v = *m_Verification;
    // warmLaunch has a value here because it depends on the same m_Verification tested above.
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
  fmt::format_to(std::back_inserter(out), "  {} warnings, {} errors\n", m_Warnings.size(),
                 m_Errors.size());
  fmt::format_to(std::back_inserter(out), "  telemetry ({} lines):\n", m_Telemetry.size());
  for (const std::string& t : m_Telemetry) fmt::format_to(std::back_inserter(out), "    {}\n", t);
  return out;
}

boost::json::object LaunchSummary::ToJson() const {
  namespace json = boost::json;
  auto strings = [](const std::vector<std::string>& lines) {
    json::array a;
    for (const std::string& l : lines) a.emplace_back(l);
    return a;
  };
  // Milliseconds to the microsecond: more digits would be noise.
  auto micros = [](double ms) { return std::round(ms * 1000) / 1000; };
  // Unmeasured times become null, so the key is present in each node object.
  auto number = [&](const std::optional<double>& v) -> json::value {
    return v ? json::value(micros(*v)) : json::value(nullptr);
  };
  json::array nodes;
  for (const Node& n : m_Nodes) {
    json::value cost = nullptr;
    if (n.endFrame >= 0) {
      char* end = nullptr;
      const double c = std::strtod(n.cost.c_str(), &end);
      // The whole text must be a number: "12.5" is kept, while an empty cost or "12 ms" leaves
      // null. Format prints the raw text instead.
      if (end != n.cost.c_str() && *end == '\0') cost = c;
    }
    nodes.push_back(json::object{
        {"name", n.name},
        {"startFrame", n.startFrame},
        {"endFrame", n.endFrame < 0 ? json::value(nullptr) : json::value(n.endFrame)},
        {"moduleMs", cost},
        {"wallMs", number(n.wallMs)},
        {"mainThreadMs", number(n.mainMs)},
    });
  }
  json::value package = nullptr;
  if (m_Verification) {
    const Verification& v = *m_Verification;
    package = json::object{
        {"mode", v.mode},
        {"cache",
         json::object{{"files", v.cacheFiles}, {"hashed", v.cacheHashed}, {"bytes", v.cacheBytes}}},
        {"builtin",
         json::object{
             {"files", v.builtinFiles}, {"hashed", v.builtinHashed}, {"bytes", v.builtinBytes}}},
        {"warmLaunch", *warmLaunch()},
    };
  }
  // micros works on milliseconds, so seconds are scaled up and back: 1.23456789 s becomes 1234.568
  // ms, then 1.234568 s. Values not reached, such as the logo frame, are null rather than the
  // internal -1.
  return json::object{
      {"frames", m_Frames},
      {"heldFrames", m_HeldFrames},
      {"moduleSeconds", micros(m_Seconds * 1000) / 1000},
      {"wallSeconds", micros(m_Wall * 1000) / 1000},
      {"nodes", std::move(nodes)},
      {"logo",
       json::object{{"completed", m_LogoFrame >= 0},
                    {"frame", m_LogoFrame >= 0 ? json::value(m_LogoFrame) : json::value(nullptr)},
                    {"moduleMs", m_LogoFrame >= 0 ? json::value(micros(m_LogoSeconds * 1000))
                                                  : json::value(nullptr)}}},
      {"package", std::move(package)},
      {"homePage", strings(m_HomePage)},
      {"downloads", strings(m_Downloads)},
      {"warnings", strings(m_Warnings)},
      {"errors", strings(m_Errors)},
      {"telemetry", strings(m_Telemetry)},
  };
}

}  // namespace tn::host
