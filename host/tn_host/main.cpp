// tn-host: plays the native app around the module (over its C ABI only) and boots the
// bundled demo. Run with --help for the options.

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include <fmt/format.h>
#include <boost/json.hpp>

#include "host/tn_host/device_profiles.h"
#include "host/tn_host/host_simulator.h"
#include "tovana/module.h"

namespace {

namespace json = boost::json;
namespace fs = std::filesystem;

// Set by the signal handlers and polled by the frame loop, so an interrupt lets the current frame
// finish and the module still gets its quit, destroy and summary. The handlers do nothing but this
// store.
std::atomic<bool> g_Interrupted{false};

struct Arguments {
  fs::path demoDir = TN_DEMO_DIR;
  // Stays empty until parsing is over, because its default depends on the final demoDir.
  fs::path dataDir;     // default: <demo>/hostdata
  fs::path configFile;  // JSON object merged over the generated configuration
  fs::path traceFile;   // launch timeline; empty = none
  // Taking front() requires the device list to hold at least one entry.
  const tn::host::DeviceChoice* device = &tn::host::DeviceChoices().front();
  std::string clock = "steady";
  double seconds = 5.0;
  int fps = 60;
  bool fresh = false;
  tn::host::HostSimulator::Options host;
};

// Ends with the "devices:" heading because Usage() appends the device list right after it.
constexpr std::string_view kUsage = R"(usage: tn-host [options]
Boots the module on the demo folder and plays the native app around it: answers the
module's requests, shows launch progress, prints what the module sends to the host log,
the realtime console and the crash reporter, and every engine console line.

  --demo DIR         demo folder with builtin/ (default: the build's demo folder)
  --data-dir DIR     the module's data folder (default: DIR/hostdata)
  --fresh            empty the data folder first (a first launch)
  --seconds S        run for at most S seconds of module time (default 5); the run ends
                     one second after the launch completes, or once the content's
                     package update check has ended
  --fps N            frames per second of the manual clock (default 60); the steady
                     clock follows the module's target frame rate
  --clock KIND       steady (real time, default) or manual (as fast as possible)
  --device NAME      the device tn-host plays (default android-mid); see below
  --trace FILE       write the launch timeline to FILE (trace event JSON, for a trace
                     viewer)
  --config FILE      JSON object merged over the generated configuration
  --app-version V    the app version tn-host reports (default 1.44.0)
  --no-realtime      the host has no realtime console
  --quiet            do not print engine console lines
  --help             this text

The run exits 1 with the reason when the module stops its launch.

devices:
)";

std::string Usage() {
  std::string text(kUsage);
  for (const auto& d : tn::host::DeviceChoices())
    text += fmt::format("  {:<18} {}\n", d.name, d.description);
  return text;
}

// Exits with 2, so scripts can tell a bad command line or configuration file from a failed run,
// which exits with 1. It does not return, so callers use their values after the check without
// another branch.
[[noreturn]] void UsageError(const std::string& text) {
  std::fprintf(stderr, "tn-host: %s\n%s", text.c_str(), Usage().c_str());
  std::exit(2);
}

// Reads options from left to right, so a repeated option keeps its last value. Problems end the
// process through UsageError; a returned Arguments has a non-null device and a non-empty dataDir.
Arguments ParseArguments(int argc, char** argv) {
  Arguments a;
  a.host.interactive = ::isatty(STDOUT_FILENO) != 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Moves i past the value so the loop does not read it as an option. The next argument is taken
    // whatever it looks like: "--demo --fresh" names a folder "--fresh".
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) UsageError(fmt::format("{} needs a value", arg));
      return argv[++i];
    };
    auto number = [&](std::string_view name) {
      const std::string text = value();
      char* end = nullptr;
      const double n = std::strtod(text.c_str(), &end);
      // The whole text must be a number, so "5s" is refused at the "s". Writing !(n > 0) instead
      // of n <= 0 also refuses NaN, for which both comparisons are false.
      if (end == text.c_str() || *end != '\0' || !(n > 0)) {
        UsageError(fmt::format("{} needs a positive number, got \"{}\"", name, text));
      }
      return n;
    };
    if (arg == "--help" || arg == "-h") {
      std::fputs(Usage().c_str(), stdout);
      std::exit(0);
    } else if (arg == "--demo") {
      a.demoDir = value();
    } else if (arg == "--data-dir") {
      a.dataDir = value();
    } else if (arg == "--fresh") {
      a.fresh = true;
    } else if (arg == "--seconds") {
      a.seconds = number(arg);
    } else if (arg == "--fps") {
      // The cast drops the fraction: 29.97 becomes 29, while 0.5 passes number() but becomes 0,
      // which the next check refuses because the rate is a divisor later.
      a.fps = static_cast<int>(number(arg));
      if (a.fps < 1) UsageError("--fps needs at least 1");
    } else if (arg == "--clock") {
      a.clock = value();
      if (a.clock != "steady" && a.clock != "manual") UsageError("--clock is steady or manual");
    } else if (arg == "--device") {
      const std::string name = value();
      a.device = tn::host::FindDevice(name);
      if (a.device == nullptr) UsageError(fmt::format("unknown device \"{}\"", name));
    } else if (arg == "--trace") {
      a.traceFile = value();
    } else if (arg == "--config") {
      a.configFile = value();
    } else if (arg == "--app-version") {
      a.host.appVersion = value();
    } else if (arg == "--no-realtime") {
      a.host.realtimeConsole = false;
    } else if (arg == "--quiet") {
      a.host.showConsole = false;
    } else {
      UsageError(fmt::format("unknown option {}", arg));
    }
  }
  // Done after the loop so that the order of --demo and --data-dir does not matter; "--demo /x"
  // alone gives "/x/hostdata".
  if (a.dataDir.empty()) a.dataDir = a.demoDir / "hostdata";
  return a;
}

// Builds the JSON text for tn_module_create: generated members first, then those of the --config
// file, so the file wins where both name the same member.
std::string BuildConfig(const Arguments& a) {
  json::object config{
      {"builtinDir", (a.demoDir / "builtin").string()},
      {"dataDir", a.dataDir.string()},
      {"clock", a.clock},
      {"device", a.device->device},
  };
  if (!a.traceFile.empty()) config["traceFile"] = a.traceFile.string();
  const fs::path key = a.demoDir / "package_public.pem";
  std::error_code ec;
  // The key is optional: without the file the member is left out. The error_code overload keeps a
  // failed lookup from throwing.
  if (fs::is_regular_file(key, ec)) config["packagePublicKeyFile"] = key.string();
  if (!a.configFile.empty()) {
    std::ifstream in(a.configFile, std::ios::binary);
    if (!in) UsageError(fmt::format("cannot read {}", a.configFile.string()));
    std::stringstream text;
    text << in.rdbuf();
    json::error_code jec;
    // With an error code, parse reports malformed text through jec instead of throwing, so it gets
    // the same message as valid JSON that is not an object.
    json::value extra = json::parse(text.str(), jec);
    if (jec || !extra.is_object()) {
      UsageError(fmt::format("{} is not a JSON object", a.configFile.string()));
    }
    // The merge is shallow: a file with {"device": {"model": "X"}} replaces the whole generated
    // device object, not just its model.
    for (auto& [k, v] : extra.get_object()) config[k] = v;
  }
  return json::serialize(config);
}

}  // namespace

int main(int argc, char** argv) {
  Arguments args = ParseArguments(argc, argv);
  std::signal(SIGINT, [](int) { g_Interrupted.store(true); });
  std::signal(SIGTERM, [](int) { g_Interrupted.store(true); });

  std::error_code ec;
  // Must come before tn_module_create, which creates a missing data folder and checks that it can
  // write there.
  if (args.fresh) fs::remove_all(args.dataDir, ec);

  // Declared before the module and alive until after tn_module_destroy, because the module's
  // callbacks receive its address as their user pointer.
  tn::host::HostSimulator host(args.host);
  const std::string config = BuildConfig(args);
  tn_module* module = tn_module_create(config.c_str(), &tn::host::HostSimulator::CallStatic,
                                       &tn::host::HostSimulator::Console, &host);
  if (module == nullptr) {
    std::fprintf(stderr, "tn-host: the module did not start: %s\n", tn_last_error());
    // The build hint is shown only when the builtin folder is missing; for other causes the
    // module's own reason stands alone.
    if (!fs::is_directory(args.demoDir / "builtin", ec)) {
      std::fprintf(stderr,
                   "tn-host: build the demo first: cmake --build <build dir> --target demo\n");
    }
    return 1;
  }
  // The simulator holds a null module pointer until here, as the handle exists only once creation
  // has returned.
  host.Attach(module);

  using Clock = std::chrono::steady_clock;
  const bool steady = args.clock == "steady";
  // On the steady clock frames follow the rate the module asks for (it changes once the
  // launch driver has judged the device); the manual clock takes --fps steps.
  auto frameSeconds = [&] {
    // At a target rate of 30 a step is about 33.3 ms, at 60 about 16.7 ms.
    return 1.0 / (steady ? tn_module_target_frame_rate(module) : args.fps);
  };
  constexpr double kSecondsAfterLaunch = 1.0;  // of the start scene
  int64_t frames = 0;
  double elapsed = 0;
  // Negative means that the launch has not completed yet.
  double completedAt = -1;
  int status = 0;
  auto next = Clock::now();
  while (elapsed < args.seconds && !g_Interrupted.load()) {
    // Read once per frame, because the frame itself may change the target rate; the module, the
    // elapsed time and the sleep then all use the same step.
    const double step = frameSeconds();
    // A failed frame is not counted, and leaving by break rather than return still runs the
    // shutdown and the summary.
    if (tn_module_frame(module, step) != 0) {
      std::fprintf(stderr, "tn-host: frame failed: %s\n", tn_last_error());
      status = 1;
      break;
    }
    ++frames;
    // Adds up planned steps, not measured time, so on both clocks --seconds limits the sum of the
    // steps.
    elapsed += step;
    // Comes after the frame, since the summary counts the running frame as the last reported one
    // plus one.
    host.OnFrame(frames, elapsed);
    if (completedAt < 0 && host.logoCompleted()) completedAt = elapsed;
    if (!host.launchStopped().empty()) break;  // nothing more will happen
    // The content's update check may still download; it ends within --seconds anyway.
    if (completedAt >= 0 && elapsed - completedAt >= kSecondsAfterLaunch &&
        !host.packageUpdateRunning())
      break;
    if (steady) {
      // The deadline advances from the previous deadline, not from now, so small delays do not add
      // up. After a slow frame the deadline may already have passed; sleep_until then returns at
      // once and the following frames catch up.
      next += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(step));
      std::this_thread::sleep_until(next);
    }
  }
  // Quit goes before destroy, while the handle is still valid. Finish follows both, so a progress
  // bar still open is ended before the summary is printed.
  tn_module_quit(module);
  tn_module_destroy(module);
  host.Finish();

  std::fputs(host.Summary().c_str(), stdout);
  const auto c = host.counters();
  std::printf(
      "tn-host: %lld frames; the module sent %lld envelopes (%lld requests answered), %lld "
      "console lines, %lld crash reports; launch %s\n",
      static_cast<long long>(frames), static_cast<long long>(c.envelopes),
      static_cast<long long>(c.answered), static_cast<long long>(c.consoleLines),
      static_cast<long long>(c.crashReports), host.logoCompleted() ? "completed" : "not completed");
  // A stopped launch sets status 1 even though its frames succeeded. A run that merely reaches
  // --seconds before completion keeps status 0 and reports "not completed".
  if (const std::string stopped = host.launchStopped(); !stopped.empty()) {
    std::fprintf(stderr, "tn-host: launch flow stopped: %s\n", stopped.c_str());
    status = 1;
  }
  return status;
}
