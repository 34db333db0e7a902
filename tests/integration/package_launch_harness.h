#pragma once
// PackageLaunchHarness: the whole launch of the demo through the C ABI over real tn-pack
// packages and a real HTTP server on loopback, on the manual clock: the demo's built-in
// package and key, newer versions built from the demo recipe, launches run to the logo
// completion and closed as a host closes them.
//
//   class MyTest : public tn::test::PackageLaunchHarness {};
//   TEST_F(MyTest, Adopts) {
//     Serve(BuildNewVersion());
//     ASSERT_GT(Launch(), 0);        // frames to the logo completion
//     ASSERT_GT(FramesUntilConsole(kReady), 0);
//     Close();
//   }

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <utility>

#include "tests/assets/fault_server.h"
#include "tests/integration/file_work.h"
#include "tests/integration/launch_test_files.h"
#include "tests/integration/module_harness.h"

namespace tn::test {

namespace fs = std::filesystem;

const fs::path DemoContent = fs::path(TN_BINARY_DIR) / "content";
constexpr const char* kNewVersion = "1.1.0";
constexpr const char* kOldGreeting = "TNHomePage: greeting: Welcome back!";
constexpr const char* kNewGreeting = "TNHomePage: greeting: Hello again from 1.1.0";
constexpr const char* kNews = "TNHomePage: news: Three new stories";
constexpr const char* kReady = "[PackageUpdate] DefaultPackage 1.1.0 is ready for the next launch";
// Nothing listens there: a server that is down.
constexpr const char* kNoServer = "http://127.0.0.1:1";

class PackageLaunchHarness : public ModuleHarness {
 protected:
  void SetUp() override {
    fs::copy(DemoContent / "builtin", builtinDir(),
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    config()["packagePublicKeyFile"] = (DemoContent / "package_public.pem").string();
    config()["creatorBaseUrlProduction"] = kNoServer;
    Device(6144, 8, "Vulkan");
    Respond("config.setResourceVersion", [](const json::value&) { return Answer(json::object()); });
  }
  void TearDown() override {
    Destroy();
    m_Server.reset();
  }

  void Device(int memoryMb, int processors, const std::string& gfx,
              const std::string& platform = "Android") {
    config()["device"] = json::object{{"platform", platform},
                                      {"systemMemoryMb", memoryMb},
                                      {"processorCount", processors},
                                      {"graphicsDeviceType", gfx},
                                      {"buildGuid", "it-build"}};
  }

  // Version 1.1.0 of the demo package: another greeting, and news in a bundle of its own,
  // signed by `key` (default: the demo key the module trusts), built beside the built-in
  // version so it gets the next release.
  fs::path BuildNewVersion(const fs::path& key = DemoContent / "keys/demo_private.pem") {
    return BuildVersion(kNewVersion, "Hello again from 1.1.0", PublishedRoot(), key);
  }
  // A version of the demo package with `greeting` and news into root (the next release
  // there); its package folder.
  fs::path BuildVersion(const std::string& version, const std::string& greeting,
                        const fs::path& root,
                        const fs::path& key = DemoContent / "keys/demo_private.pem") {
    return BuildEditedVersion(
        version, root,
        [&](const fs::path& stage, json::object& recipe) {
          WriteFile(stage / "home_greeting.txt", greeting + "\n");
          WriteFile(stage / "home_news.txt", "Three new stories\n");
          recipe.at("assets").as_array().push_back(json::object{{"location", "HomeNews"},
                                                                {"kind", "raw"},
                                                                {"file", "home_news.txt"},
                                                                {"bundle", "news"}});
        },
        key);
  }
  // A version of the demo package built into root from a copy of the demo recipe's folder
  // that `edit` changes first (files in the stage, the recipe's members); its package
  // folder.
  fs::path BuildEditedVersion(const std::string& version, const fs::path& root,
                              const std::function<void(const fs::path&, json::object&)>& edit,
                              const fs::path& key = DemoContent / "keys/demo_private.pem",
                              const std::string& moreOptions = {}) {
    const fs::path stage = dir() / ("stage_" + version);
    fs::remove_all(stage);
    fs::copy(DemoContent / "package", stage, fs::copy_options::recursive);
    json::value recipe = json::parse([&] {
      std::ifstream in(stage / "recipe.json");
      return std::string((std::istreambuf_iterator<char>(in)), {});
    }());
    edit(stage, recipe.as_object());
    WriteFile(stage / "recipe.json", json::serialize(recipe));
    EXPECT_EQ(RunPack("build " + (stage / "recipe.json").string() + " --version " + version +
                      " --key " + key.string() + " --out " + root.string() + moreOptions),
              0);
    return root / "DefaultPackage";
  }
  // dir()/root as the demo's published folder (its built-in version there), so a version
  // built into it gets the next release.
  fs::path PublishedRoot() {
    if (!fs::exists(dir() / "root"))
      fs::copy(DemoContent / "root", dir() / "root", fs::copy_options::recursive);
    return dir() / "root";
  }
  // Serves `folder` at /cdn/ and makes it the remembered remote base URL.
  FaultServer& Serve(const fs::path& folder) {
    m_Server = std::make_unique<FaultServer>(folder);
    WritePrefs(dataDir(), {{RemoteUrlKey, m_Server->base("cdn")}});
    return *m_Server;
  }
  fs::path Cache() const { return dataDir() / "tn_assets/DefaultPackage"; }

  // One frame of 1/60 s; the package's worker threads and the server get a moment of
  // real time.
  void Frame() {
    if (!FileWorkInFlight()) ++m_LaunchFramesOffFiles;
    Frames(1);
    std::this_thread::sleep_for(std::chrono::microseconds(300));
  }
  // Frames until the console has `text`; the frames it took, or -1.
  int FramesUntilConsole(const std::string& text, int maxFrames = 3000) {
    for (int i = 1; i <= maxFrames; ++i) {
      Frame();
      if (HasConsole(text)) return i;
    }
    return -1;
  }
  // Frames as a manual-clock host runs them until the console has `text`: module time
  // holds while background work is in flight, so a loaded machine's slow downloads and
  // hashes delay the wait instead of running it (and the requests' time-outs) out. For
  // waits on a server that answers; a wait for a time-out uses FramesUntilConsole.
  bool HeldUntilConsole(const std::string& text, int maxFrames = 3000) {
    return HostFramesUntil([&] { return HasConsole(text); }, maxFrames);
  }
  bool LogoCompleted() const {
    for (const json::object& e : Envelopes("system.unityLifecycle")) {
      if (e.at("params").as_object().at("phase") == "logoCompleted") return true;
    }
    return false;
  }
  // Creates the module and runs it to the logo completion; the frames it took, or -1.
  int Launch(int maxFrames = 3000) {
    m_LaunchFramesOffFiles = 0;
    if (Create() == nullptr) return -1;
    for (int i = 1; i <= maxFrames; ++i) {
      Frame();
      if (LogoCompleted()) return i;
    }
    return -1;
  }
  // The module is quit and destroyed as a host closes it; the records start afresh.
  void Close() {
    if (module() != nullptr) tn_module_quit(module());
    Destroy();
    ClearRecords();
  }
  // The update check's last line, once it has one that ends it.
  bool UpdateCheckEnded() const {
    for (const ConsoleLine& l : ConsoleLines()) {
      if (l.text.starts_with("[PackageUpdate] ") &&
          l.text.find("[PackageUpdate] checking ") == std::string::npos &&
          l.text.find("[PackageUpdate] preparing ") == std::string::npos)
        return true;
    }
    return false;
  }
  // (cache hashed, built-in hashed) of the package's initialization line.
  std::pair<int, int> Hashed() const {
    static const std::regex line(
        R"(cache \d+ files \((\d+) hashed.*built-in \d+ files \((\d+) hashed)");
    for (const ConsoleLine& l : ConsoleLines()) {
      std::smatch m;
      if (l.text.find(": initialized in ") != std::string::npos &&
          std::regex_search(l.text, m, line))
        return {std::stoi(m[1]), std::stoi(m[2])};
    }
    ADD_FAILURE() << "no initialization line";
    return {-1, -1};
  }
  std::string ReportedVersion() const {
    const auto reports = Envelopes("config.setResourceVersion");
    if (reports.empty()) return "(none)";
    return std::string(reports.back().at("params").at("appPackageVersion").as_string());
  }
  size_t BundleRequests() const {
    size_t n = 0;
    for (const auto& r : m_Server->requests()) n += r.file.ends_with(".bundle");
    return n;
  }

  std::unique_ptr<FaultServer> m_Server;
  // Frames since the last Launch() run with no file work in flight: with a launch that
  // waits for nothing but its files, only its own steps.
  int m_LaunchFramesOffFiles = 0;
};

}  // namespace tn::test
