// tn-host: plays the native app around the module (over its C ABI only) and boots the
// bundled demo. Run with --help for the options.

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

#include <fmt/format.h>
#include <boost/json.hpp>

#include "host/tn_host/device_profiles.h"
#include "host/tn_host/host_simulator.h"
#include "host/tn_host/pretty_json.h"
#include "tools/cli/command_line.h"
#include "tovana/module.h"

namespace {

namespace json = boost::json;
namespace fs = std::filesystem;

// The signal handlers only store to this flag, because little else is allowed inside one; the
// frame loop reads it at the top of each pass and does the actual shutdown.
std::atomic<bool> g_Interrupted{false};

// Port 1 on loopback: nothing listens there, so connections are refused at once.
constexpr const char* kRefusingBaseUrl = "http://127.0.0.1:1";

// ParseArguments binds the command-line options straight to these fields, so the initial values
// here are the defaults of options that are not given. An empty path means "not given".
struct Arguments {
  fs::path demoDir = TN_DEMO_DIR;
  fs::path dataDir;          // default: <demo>/hostdata
  fs::path configFile;       // JSON object merged over the generated configuration
  json::object extraConfig;  // its content
  fs::path traceFile;        // launch timeline; empty = none
  // Not owned: it points at an entry of the device list. Names are checked with FindDevice during
  // parsing, so a successful parse leaves it non-null.
  const tn::host::DeviceChoice* device = &tn::host::DeviceChoices().front();
  std::string clock = "steady";
  double seconds = 5.0;
  double waitSeconds = 30.0;  // manual clock: the longest real-time hold for background work
  fs::path jsonFile;          // the summary as JSON; empty = none
  int fps = 60;
  bool fresh = false;
  tn::host::HostSimulator::Options host;
};

// A check that takes a positive number ("2.5"), for CLI11.
CLI::Validator PositiveNumber() {
  return CLI::Validator(
      [](const std::string& text) -> std::string {
        char* end = nullptr;
        const double n = std::strtod(text.c_str(), &end);
        // Each test catches a different input: "" converts nothing, "2.5s" leaves the "s" unread,
        // "nan" fails n > 0 because comparisons with NaN are false, and "inf" or "1e999" passes n
        // > 0 but is not finite.
        if (end == text.c_str() || *end != '\0' || !(n > 0) || !std::isfinite(n)) {
          return fmt::format("needs a positive number, got \"{}\"", text);
        }
        return {};
      },
      "");
}

std::string DeviceList() {
  std::string text = "devices:\n";
  // Names are padded to 18 columns so that the descriptions line up; a longer name pushes its own
  // description to the right.
  for (const auto& d : tn::host::DeviceChoices())
    text += fmt::format("  {:<18} {}\n", d.name, d.description);
  return text;
}

// The --config file's object, or why it cannot be used.
std::variant<json::object, std::string> ReadConfigFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return fmt::format("cannot read {}", file.string());
  std::stringstream text;
  text << in.rdbuf();
  json::error_code ec;
  json::value extra = json::parse(text.str(), ec);
  // The error_code form of parse reports bad text instead of throwing. An empty file fails there,
  // while a valid array such as [1] parses and is refused for its kind, since BuildConfig merges
  // by key.
  if (ec || !extra.is_object()) return fmt::format("{} is not a JSON object", file.string());
  return std::move(extra.get_object());
}

// Returns the arguments, or the exit status when the command line was only for --help
// or was refused.
std::variant<Arguments, int> ParseArguments(int argc, char** argv) {
  Arguments a;
  a.host.interactive = ::isatty(STDOUT_FILENO) != 0;
  tn::cli::CommandLine cli(
      "tn-host",
      "Boots the module on the demo folder and plays the native app around it: answers the\n"
      "module's requests, shows launch progress, prints what the module sends to the host\n"
      "log, the realtime console and the crash reporter, and every engine console line.",
      "tn-host [options]");
  CLI::App& app = cli.app();
  app.add_option("--demo", a.demoDir, "demo folder with builtin/ (default: the build's)")
      ->type_name("DIR");
  app.add_option("--data-dir", a.dataDir, "the module's data folder (default: DIR/hostdata)")
      ->type_name("DIR");
  app.add_flag("--fresh", a.fresh, "empty the data folder first (a first launch)");
  app.add_option("--seconds", a.seconds,
                 "run for at most S seconds of module time (default 5); the run ends\n"
                 "one second after the launch completes, or once the content's\n"
                 "package update check has ended")
      ->type_name("S")
      ->check(PositiveNumber());
  app.add_option("--fps", a.fps,
                 "frames per second of the manual clock (default 60); the steady\n"
                 "clock follows the module's target frame rate")
      ->type_name("N")
      ->check(CLI::Validator(
          [](const std::string& text) -> std::string {
            char* end = nullptr;
            const long n = std::strtol(text.c_str(), &end, 10);
            // strtol clamps an overflowing number to the limits of long, so the range test refuses
            // that as well. "60.0" stops at the dot and is refused. The lower bound also keeps 1.0
            // / fps in main from dividing by zero.
            if (end == text.c_str() || *end != '\0' || n < 1 || n > 100000) {
              return fmt::format("needs a whole number of frames from 1 to 100000, got \"{}\"",
                                 text);
            }
            return {};
          },
          ""));
  app.add_option("--clock", a.clock, "steady (real time, default) or manual (as fast as possible)")
      ->type_name("KIND")
      ->check(CLI::Validator(
          [](const std::string& text) -> std::string {
            return text == "steady" || text == "manual"
                       ? std::string()
                       : fmt::format("is steady or manual, got \"{}\"", text);
          },
          ""));
  // Holds the name only until the parse is over; it has to live that long because the option
  // writes into it. The check below looks the name up first, so the later FindDevice finds an
  // entry.
  std::string device;
  app.add_option("--device", device, "the device tn-host plays (default android-mid); see below")
      ->type_name("NAME")
      ->check(CLI::Validator(
          [](const std::string& text) -> std::string {
            return tn::host::FindDevice(text) != nullptr
                       ? std::string()
                       : fmt::format("unknown device \"{}\"", text);
          },
          ""));
  app.add_option("--trace", a.traceFile,
                 "write the launch timeline to FILE (trace event JSON, for a trace viewer)")
      ->type_name("FILE");
  app.add_option("--config", a.configFile, "JSON object merged over the generated configuration")
      ->type_name("FILE");
  app.add_option("--app-version", a.host.appVersion,
                 "the app version tn-host reports (default 1.44.0)")
      ->type_name("V");
  bool noRealtime = false;
  app.add_flag("--no-realtime", noRealtime, "the host has no realtime console");
  bool quiet = false;
  bool verbose = false;
  app.add_flag("--quiet", quiet, "print only errors and the summary");
  app.add_flag("--verbose", verbose,
               "also print every console, realtime and crash-reporter line, each once\n"
               "with its source")
      ->excludes("--quiet");
  app.add_option("--json", a.jsonFile,
                 "write the summary as JSON to FILE (nodes, logo, package, downloads,\n"
                 "warnings, errors, how the run ended)")
      ->type_name("FILE");
  app.add_option("--wait-seconds", a.waitSeconds,
                 "manual clock: hold module time for at most S real seconds while the\n"
                 "module's file work and downloads run (default 30)")
      ->type_name("S")
      ->check(PositiveNumber());
  app.footer(
      "The run exits 1 with the reason when the module stops its launch, and 2 for a\n"
      "bad command line.\n\n" +
      DeviceList());
  // Options reach their variables only in this call, so everything derived from them has to follow
  // it.
  if (const auto exit = cli.Parse(argc, argv)) return *exit;
  if (!device.empty()) a.device = tn::host::FindDevice(device);
  a.host.realtimeConsole = !noRealtime;
  // At most one of the two flags is set here, since --verbose excludes --quiet.
  a.host.verbosity = quiet     ? tn::host::HostSimulator::Verbosity::Quiet
                     : verbose ? tn::host::HostSimulator::Verbosity::Verbose
                               : tn::host::HostSimulator::Verbosity::Normal;
  // Waits for the parse because it depends on --demo: "--demo /x" without --data-dir gives
  // /x/hostdata.
  if (a.dataDir.empty()) a.dataDir = a.demoDir / "hostdata";
  if (!a.configFile.empty()) {
    // Reading the file here refuses a bad one like a bad option, before main empties the data
    // folder or creates the module.
    auto extra = ReadConfigFile(a.configFile);
    if (const std::string* error = std::get_if<std::string>(&extra)) {
      return cli.Refuse(app, "--config: " + *error);
    }
    a.extraConfig = std::move(std::get<json::object>(extra));
  }
  return a;
}

std::string BuildConfig(const Arguments& a) {
  json::object config{
      {"builtinDir", (a.demoDir / "builtin").string()},
      {"dataDir", a.dataDir.string()},
      {"clock", a.clock},
      {"device", a.device->device},
      // No default run reaches for a server outside the machine; --config sets real ones.
      {"creatorBaseUrlProduction", kRefusingBaseUrl},
      {"creatorBaseUrlNonProduction", kRefusingBaseUrl},
  };
  if (!a.traceFile.empty()) config["traceFile"] = a.traceFile.string();
  const fs::path key = a.demoDir / "package_public.pem";
  std::error_code ec;
  // The module loads and checks this key at create, so the member is set only when the file is
  // there. The error_code form keeps a failed lookup from throwing.
  if (fs::is_regular_file(key, ec)) config["packagePublicKeyFile"] = key.string();
  // Comes last so that the user's members win. The merge replaces whole top-level members:
  // {"device": {"model": "X"}} drops every other device member generated above instead of changing
  // the model alone.
  for (const auto& [k, v] : a.extraConfig) config[k] = v;
  return json::serialize(config);
}

}  // namespace

// How a run ended: its exit status, a word for scripts and a line for people.
struct Outcome {
  int status = 0;
  std::string reason = "completed";
  std::string text;
};

// Status 2 is left out of these because it belongs to a refused command line, whose status comes
// from ParseArguments.
constexpr int kExitCompleted = 0;
constexpr int kExitStopped = 1;
constexpr int kExitNotInTime = 3;

// Writes the --json summary; a failure to write is one more line on standard error.
bool WriteJson(const fs::path& file, json::object summary, const Outcome& outcome) {
  // The summary was taken by value, so the added member does not reach the caller's object.
  summary["exit"] =
      json::object{{"status", outcome.status}, {"reason", outcome.reason}, {"text", outcome.text}};
  const std::string text = tn::host::PrettyJson(summary);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  // Closing flushes the buffer, so a full disk shows up in the test below; without it the text
  // could still be waiting unwritten. A failed open leaves the stream failed too, so one test
  // covers both.
  out.close();
  if (!out) {
    std::fprintf(stderr, "tn-host: cannot write the summary to %s: %s\n", file.string().c_str(),
                 std::strerror(errno));
    return false;
  }
  return true;
}

int main(int argc, char** argv) {
  auto parsed = ParseArguments(argc, argv);
  if (const int* exit = std::get_if<int>(&parsed)) return *exit;
  Arguments& args = std::get<Arguments>(parsed);
  std::signal(SIGINT, [](int) { g_Interrupted.store(true); });
  std::signal(SIGTERM, [](int) { g_Interrupted.store(true); });

  std::error_code ec;
  // Has to precede tn_module_create, which creates the folder when it is missing and starts using
  // it.
  if (args.fresh) fs::remove_all(args.dataDir, ec);

  // The module gets this object's address as its callback user pointer, so it must exist before
  // create and outlive tn_module_destroy. Callbacks made during create arrive before Attach has
  // passed on the handle.
  tn::host::HostSimulator host(args.host);
  const std::string config = BuildConfig(args);
  tn_module* module = tn_module_create(config.c_str(), &tn::host::HostSimulator::CallStatic,
                                       &tn::host::HostSimulator::Console, &host);
  if (module == nullptr) {
    // Copies the error text at once, since it is valid only until this thread's next call into the
    // module.
    Outcome outcome{kExitStopped, "notStarted",
                    std::string("the module did not start: ") + tn_last_error()};
    std::fprintf(stderr, "tn-host: %s\n", outcome.text.c_str());
    if (!fs::is_directory(args.demoDir / "builtin", ec)) {
      std::fprintf(stderr,
                   "tn-host: build the demo first: cmake --build <build dir> --target demo\n");
    }
    if (!args.jsonFile.empty()) WriteJson(args.jsonFile, host.SummaryJson(), outcome);
    return outcome.status;
  }
  host.Attach(module);

  using Clock = std::chrono::steady_clock;
  const auto runStart = Clock::now();
  auto wall = [&] { return std::chrono::duration<double>(Clock::now() - runStart).count(); };
  const bool steady = args.clock == "steady";
  // On the steady clock frames follow the rate the module asks for (it changes once the
  // launch driver has judged the device); the manual clock takes --fps steps.
  auto frameSeconds = [&] {
    // Asked anew for each frame, so a changed target rate takes effect on the next one. On the
    // manual clock --fps 50 gives steps of 0.02 s, and 5 s of module time takes about 250 frames.
    return 1.0 / (steady ? tn_module_target_frame_rate(module) : args.fps);
  };
  constexpr double kSecondsAfterLaunch = 1.0;  // of the start scene
  int64_t frames = 0;
  double elapsed = 0;
  // Negative means the launch has not completed; elapsed never goes below 0, so the two cannot be
  // confused.
  double completedAt = -1;
  // The manual clock holds module time while the module's files and downloads are in
  // flight, for at most --wait-seconds of real time in one stretch.
  std::optional<Clock::time_point> heldSince;
  std::optional<Outcome> failed;
  auto next = Clock::now();
  while (elapsed < args.seconds) {
    if (g_Interrupted.load()) {
      failed = Outcome{kExitStopped, "interrupted", "interrupted before the launch completed"};
      break;
    }
    double step = frameSeconds();
    bool held = false;
    if (!steady) {
      const int work = tn_module_background_work(module);
      if (work > 0) {
        // Set once per stretch and cleared only when the work count is no longer above 0. With
        // --wait-seconds 30, work that lasts 40 s holds time for 30 s; after that held stays false
        // and module time moves on beside the work.
        if (!heldSince) heldSince = Clock::now();
        held = Clock::now() - *heldSince < std::chrono::duration<double>(args.waitSeconds);
      } else {
        heldSince.reset();
      }
      // A frame of zero length still runs polls, downloads and completions, but adds nothing to
      // elapsed, so holding does not use up --seconds.
      if (held) step = 0;
    }
    host.BeginFrame(wall());
    if (tn_module_frame(module, step) != 0) {
      failed =
          Outcome{kExitStopped, "frameFailed", std::string("a frame failed: ") + tn_last_error()};
      break;
    }
    ++frames;
    elapsed += step;
    host.OnFrame(frames, elapsed, wall());
    if (held) {
      host.OnHeldFrame();
      // Give the workers the processor instead of spinning through empty frames.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Keeps the first moment only, so the closing second is counted from the completion and not
    // restarted by later frames.
    if (completedAt < 0 && host.logoCompleted()) completedAt = elapsed;
    // After a stop the module may still look for a fix; then nothing more will happen.
    if (!host.launchStopped().empty() && !host.failureUpdateCheckRunning()) break;
    // The content's update check may still download; it ends within --seconds anyway.
    if (completedAt >= 0 && elapsed - completedAt >= kSecondsAfterLaunch &&
        !host.packageUpdateRunning())
      break;
    if (steady) {
      // Deadlines build on the previous deadline, not on the current time, so sleep errors do not
      // add up. At 60 frames per second a 5 ms frame sleeps about 11.7 ms; after a 50 ms frame
      // sleep_until returns at once until the loop has caught up.
      next += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(step));
      std::this_thread::sleep_until(next);
    }
  }
  // Quit comes first because it tells the components and saves the preferences, which needs a
  // living module. Finish comes last so that lines logged during both calls can still reach the
  // simulator.
  tn_module_quit(module);
  tn_module_destroy(module);
  host.Finish();

  Outcome outcome;
  // The order sets the priority: a stopped launch outranks an interruption or a failed frame. A
  // failed frame counts even after the launch completed, whereas Ctrl-C after completion falls
  // through to the last branch and exits 0.
  if (const std::string stopped = host.launchStopped(); !stopped.empty()) {
    outcome = {kExitStopped, "stopped", "launch flow stopped: " + stopped};
  } else if (failed && (!host.logoCompleted() || failed->reason == "frameFailed")) {
    outcome = *failed;
  } else if (!host.logoCompleted()) {
    outcome = {kExitNotInTime, "notInTime",
               fmt::format("the launch did not complete within {} s of module time (--seconds)",
                           args.seconds)};
  } else {
    outcome.text = "launch completed";
  }

  std::fputs(host.Summary().c_str(), stdout);
  const auto c = host.counters();
  std::printf(
      "tn-host: %lld frames; the module sent %lld envelopes (%lld requests answered), %lld "
      "console lines, %lld crash reports; launch %s\n",
      static_cast<long long>(frames), static_cast<long long>(c.envelopes),
      static_cast<long long>(c.answered), static_cast<long long>(c.consoleLines),
      static_cast<long long>(c.crashReports), host.logoCompleted() ? "completed" : "not completed");
  // Flushed before the error line, so the two keep their order when both streams go to one place
  // and stdout is buffered.
  std::fflush(stdout);
  if (outcome.status != kExitCompleted) std::fprintf(stderr, "tn-host: %s\n", outcome.text.c_str());
  if (!args.jsonFile.empty() && !WriteJson(args.jsonFile, host.SummaryJson(), outcome)) {
    // An unwritten summary turns a completed run into status 1, but does not hide an earlier
    // failure: 3 stays 3.
    return outcome.status == kExitCompleted ? kExitStopped : outcome.status;
  }
  return outcome.status;
}
