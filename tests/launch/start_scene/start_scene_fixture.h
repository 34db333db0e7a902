#pragma once
// A booted module-like engine for the start-scene and UI-template nodes: the receiver
// "TNAOTManager", the crash bridge, the debug overlay and the driver with its loading
// screen in the first scene, on a manual clock, with a host that records every envelope
// (with the frame it came in) and every crash breadcrumb. The driver's own launch does
// not run (its component is disabled after it registered), so a test starts the node it
// wants; the driver still takes progress, the logo flag, the logo completion and Hide.
//
//   struct MyTest : tn::test::StartSceneFixture {};
//   TEST_F(MyTest, X) { Boot(); AssetLoadStartSceneNode node; node.Start(); Frame(1.0); }

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json.hpp>

#include "assets/asset_library.h"
#include "bridge/tn_aot_manager.h"
#include "diagnostics/tn_aot_crashlytics_bridge.h"
#include "diagnostics/tn_aot_debug_message.h"
#include "engine/clock.h"
#include "engine/engine.h"
#include "engine/log.h"
#include "engine/static_reset.h"
#include "launch/entrance_launch.h"

namespace tn::test {

namespace json = boost::json;

struct SentEnvelope {
  int64_t frame;
  json::object envelope;
};

class StartSceneFixture : public ::testing::Test {
 public:
  static constexpr const char* BridgeClass = "com.tovana.app.unity.bridge.UnityBridge";
  static constexpr const char* CrashClass = "com.tovana.app.utils.UnityCrashlyticsBridge";

  StartSceneFixture() {
    engine::StaticResets::RunAll();
    char pattern[] = "/tmp/tn_start_scene_XXXXXX";
    m_Dir = ::mkdtemp(pattern);
    std::filesystem::create_directories(m_Dir / "builtin");
  }
  ~StartSceneFixture() override {
    Shutdown();
    std::error_code ec;
    std::filesystem::remove_all(m_Dir, ec);
  }

  // Boots the first scene (after shutting down an engine booted before); builtinDir: the
  // app's built-in files (default an empty folder).
  void Boot(std::filesystem::path builtinDir = {}) {
    Shutdown();
    engine::EngineOptions options;
    options.clock = m_Clock;
    options.dataDir = m_Dir / "data";
    options.builtinDir = builtinDir.empty() ? m_Dir / "builtin" : std::move(builtinDir);
    options.device.platform = "Android";
    options.hostCall = [this](const char* cls, const char* method, int argc,
                              const char* const* argv, int* outBool) {
      return OnHostCall(cls, method, argc, argv, outBool);
    };
    m_Engine = std::make_unique<engine::Engine>(std::move(options));
    engine::Console::SetSink([this](int channel, std::string_view text) {
      std::lock_guard lock(m_Mutex);
      m_Console.push_back({m_Engine ? m_Engine->frameCount() : 0, channel, std::string(text)});
    });
    m_Engine->AddStartupHook(engine::StartupPhase::Earliest,
                             &TovaCommon::TNAOTCrashlyticsBridge::ResetBootState);
    m_Engine->AddStartupHook(engine::StartupPhase::BeforeSceneLoad,
                             &TovaCommon::TNAOTCrashlyticsBridge::Boot);
    m_Engine->Boot([](engine::Engine& e, engine::Scene& scene) {
      e.CreateObject("TNAOTManager").AddComponent<TNAotManager>();
      TovaCommon::BuildEntranceLaunch(e, scene);
      TN::AOT::BuildDebugMessageOverlay(e, scene);
    });
    driver = TovaCommon::EntranceLaunch::Instance();
    ASSERT_NE(driver, nullptr);
    // Registered, but its own launch sequence stays off: the test runs the node.
    driver->SetEnabled(false);
    assets::AssetLibrary::Initialize();
  }

  // Destroys the engine (a new module starts as a new process) and forgets the records.
  void Shutdown() {
    engine::Console::SetSink(nullptr);
    m_Engine.reset();
    driver = nullptr;
    std::lock_guard lock(m_Mutex);
    m_Envelopes.clear();
    m_Breadcrumbs.clear();
    m_Console.clear();
  }

  // One frame after the clock moved on by seconds.
  void Frame(double seconds = 1.0) {
    m_Clock->Advance(seconds);
    m_Engine->RunFrame();
  }
  // Frames of `seconds` until pred holds (checked after each); false after maxFrames.
  template <typename Pred>
  bool FramesUntil(Pred pred, int maxFrames, double seconds = 1.0) {
    for (int i = 0; i < maxFrames; ++i) {
      Frame(seconds);
      if (pred()) return true;
    }
    return false;
  }

  engine::Engine& engine() { return *m_Engine; }
  const std::filesystem::path& dir() const { return m_Dir; }

  // "system.unityLifecycle" notifications of a phase, oldest first.
  std::vector<SentEnvelope> Lifecycle(std::string_view phase) const {
    std::lock_guard lock(m_Mutex);
    std::vector<SentEnvelope> out;
    for (const SentEnvelope& e : m_Envelopes) {
      const json::value* method = e.envelope.if_contains("method");
      if (!method || *method != "system.unityLifecycle") continue;
      const json::value* params = e.envelope.if_contains("params");
      const json::value* p =
          params && params->is_object() ? params->as_object().if_contains("phase") : nullptr;
      if (p && p->is_string() && p->get_string() == phase) out.push_back(e);
    }
    return out;
  }
  std::vector<float> ProgressSent() const {
    std::vector<float> out;
    for (const SentEnvelope& e : Lifecycle("logoProgress"))
      out.push_back(static_cast<float>(
          e.envelope.at("params").as_object().at("progress").to_number<double>()));
    return out;
  }
  std::vector<SentEnvelope> Envelopes() const {
    std::lock_guard lock(m_Mutex);
    return m_Envelopes;
  }
  // The stage names of the "op=start_scene_stage" breadcrumbs, in order.
  std::vector<std::string> StagesReported() const {
    std::lock_guard lock(m_Mutex);
    std::vector<std::string> out;
    static constexpr std::string_view kStage = "op=start_scene_stage stage=";
    for (const std::string& line : m_Breadcrumbs) {
      const size_t at = line.find(kStage);
      if (at == std::string::npos) continue;
      const size_t begin = at + kStage.size();
      out.push_back(line.substr(begin, line.find(' ', begin) - begin));
    }
    return out;
  }
  std::vector<std::string> Breadcrumbs() const {
    std::lock_guard lock(m_Mutex);
    return m_Breadcrumbs;
  }
  // Console lines containing part (on a channel, when given).
  std::vector<std::string> ConsoleWith(std::string_view part, int channel = -1) const {
    std::lock_guard lock(m_Mutex);
    std::vector<std::string> out;
    for (const ConsoleLine& line : m_Console) {
      if ((channel < 0 || line.channel == channel) && line.text.find(part) != std::string::npos)
        out.push_back(line.text);
    }
    return out;
  }
  // The frame of the first console line containing part, or -1.
  int64_t FrameOfConsole(std::string_view part) const {
    std::lock_guard lock(m_Mutex);
    for (const ConsoleLine& line : m_Console) {
      if (line.text.find(part) != std::string::npos) return line.frame;
    }
    return -1;
  }

  TovaCommon::EntranceLaunch* driver = nullptr;

 private:
  engine::HostCallStatus OnHostCall(const char* cls, const char* method, int argc,
                                    const char* const* argv, int* /*outBool*/) {
    const std::string_view name = cls ? cls : "";
    if (name != BridgeClass && name != CrashClass) return engine::HostCallStatus::NoClass;
    if (method == nullptr) return engine::HostCallStatus::Ok;
    const std::string_view m = method;
    const std::string arg = argc >= 1 && argv[0] ? argv[0] : "";
    std::lock_guard lock(m_Mutex);
    if (name == BridgeClass && m == "onUnityMessage") {
      json::value doc = json::parse(arg);
      m_Envelopes.push_back({m_Engine ? m_Engine->frameCount() : 0, doc.as_object()});
    } else if (name == CrashClass && m == "log") {
      m_Breadcrumbs.push_back(arg);
    }
    return engine::HostCallStatus::Ok;
  }

  std::filesystem::path m_Dir;
  std::shared_ptr<engine::ManualClock> m_Clock = std::make_shared<engine::ManualClock>();
  std::unique_ptr<engine::Engine> m_Engine;
  mutable std::mutex m_Mutex;
  std::vector<SentEnvelope> m_Envelopes;
  std::vector<std::string> m_Breadcrumbs;
  struct ConsoleLine {
    int64_t frame;
    int channel;
    std::string text;
  };
  std::vector<ConsoleLine> m_Console;
};

}  // namespace tn::test
