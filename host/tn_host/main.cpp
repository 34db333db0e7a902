// tn-host: plays the native app around the module (over its C ABI only) and boots the
// bundled demo. Run with --help for the options.

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

#include <fmt/format.h>
#include <boost/json.hpp>

#include "host/tn_host/device_profiles.h"
#include "host/tn_host/host_simulator.h"
#include "tools/cli/command_line.h"
#include "tovana/module.h"

namespace {

namespace json = boost::json;
namespace fs = std::filesystem;

std::atomic<bool> g_Interrupted{false};

struct Arguments {
  fs::path demoDir = TN_DEMO_DIR;
  fs::path dataDir;          // default: <demo>/hostdata
  fs::path configFile;       // JSON object merged over the generated configuration
  json::object extraConfig;  // its content
  fs::path traceFile;        // launch timeline; empty = none
  const tn::host::DeviceChoice* device = &tn::host::DeviceChoices().front();
  std::string clock = "steady";
  double seconds = 5.0;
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
        if (end == text.c_str() || *end != '\0' || !(n > 0) || !std::isfinite(n)) {
          return fmt::format("needs a positive number, got \"{}\"", text);
        }
        return {};
      },
      "");
}

std::string DeviceList() {
  std::string text = "devices:\n";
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
  app.add_flag("--quiet", quiet, "do not print engine console lines");
  app.footer(
      "The run exits 1 with the reason when the module stops its launch, and 2 for a\n"
      "bad command line.\n\n" +
      DeviceList());
  if (const auto exit = cli.Parse(argc, argv)) return *exit;
  if (!device.empty()) a.device = tn::host::FindDevice(device);
  a.host.realtimeConsole = !noRealtime;
  a.host.showConsole = !quiet;
  if (a.dataDir.empty()) a.dataDir = a.demoDir / "hostdata";
  if (!a.configFile.empty()) {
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
  };
  if (!a.traceFile.empty()) config["traceFile"] = a.traceFile.string();
  const fs::path key = a.demoDir / "package_public.pem";
  std::error_code ec;
  if (fs::is_regular_file(key, ec)) config["packagePublicKeyFile"] = key.string();
  for (const auto& [k, v] : a.extraConfig) config[k] = v;
  return json::serialize(config);
}

}  // namespace

int main(int argc, char** argv) {
  auto parsed = ParseArguments(argc, argv);
  if (const int* exit = std::get_if<int>(&parsed)) return *exit;
  Arguments& args = std::get<Arguments>(parsed);
  std::signal(SIGINT, [](int) { g_Interrupted.store(true); });
  std::signal(SIGTERM, [](int) { g_Interrupted.store(true); });

  std::error_code ec;
  if (args.fresh) fs::remove_all(args.dataDir, ec);

  tn::host::HostSimulator host(args.host);
  const std::string config = BuildConfig(args);
  tn_module* module = tn_module_create(config.c_str(), &tn::host::HostSimulator::CallStatic,
                                       &tn::host::HostSimulator::Console, &host);
  if (module == nullptr) {
    std::fprintf(stderr, "tn-host: the module did not start: %s\n", tn_last_error());
    if (!fs::is_directory(args.demoDir / "builtin", ec)) {
      std::fprintf(stderr,
                   "tn-host: build the demo first: cmake --build <build dir> --target demo\n");
    }
    return 1;
  }
  host.Attach(module);

  using Clock = std::chrono::steady_clock;
  const bool steady = args.clock == "steady";
  // On the steady clock frames follow the rate the module asks for (it changes once the
  // launch driver has judged the device); the manual clock takes --fps steps.
  auto frameSeconds = [&] {
    return 1.0 / (steady ? tn_module_target_frame_rate(module) : args.fps);
  };
  constexpr double kSecondsAfterLaunch = 1.0;  // of the start scene
  int64_t frames = 0;
  double elapsed = 0;
  double completedAt = -1;
  int status = 0;
  auto next = Clock::now();
  while (elapsed < args.seconds && !g_Interrupted.load()) {
    const double step = frameSeconds();
    if (tn_module_frame(module, step) != 0) {
      std::fprintf(stderr, "tn-host: frame failed: %s\n", tn_last_error());
      status = 1;
      break;
    }
    ++frames;
    elapsed += step;
    host.OnFrame(frames, elapsed);
    if (completedAt < 0 && host.logoCompleted()) completedAt = elapsed;
    if (!host.launchStopped().empty()) break;  // nothing more will happen
    // The content's update check may still download; it ends within --seconds anyway.
    if (completedAt >= 0 && elapsed - completedAt >= kSecondsAfterLaunch &&
        !host.packageUpdateRunning())
      break;
    if (steady) {
      next += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(step));
      std::this_thread::sleep_until(next);
    }
  }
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
  if (const std::string stopped = host.launchStopped(); !stopped.empty()) {
    std::fprintf(stderr, "tn-host: launch flow stopped: %s\n", stopped.c_str());
    status = 1;
  }
  return status;
}
