#pragma once
// A booted module-like engine for the start-scene and UI-template nodes: the receiver
// "TNAOTManager", the crash bridge, the debug overlay and the driver with its loading
// screen in the first scene, on a manual clock, with a fake host that has the bridge's and
// the crash reporter's classes and records every envelope (with the frame it came in) and
// every crash breadcrumb. The driver's own launch does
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
#include "tests/support/engine_fixture.h"
#include "tests/support/fake_host.h"

namespace tn::test {

namespace json = boost::json;

struct SentEnvelope {
  int64_t frame;
  json::object envelope;
};

class StartSceneFixture : public EngineFixture {
 public:
  static constexpr const char* BridgeClass = "com.tovana.app.unity.bridge.UnityBridge";
  static constexpr const char* CrashClass = "com.tovana.app.utils.UnityCrashlyticsBridge";

  StartSceneFixture() : EngineFixture(NoEngineYet{}) {
    engine::StaticResets::RunAll();
    char pattern[] = "/tmp/tn_start_scene_XXXXXX";
    m_Dir = ::mkdtemp(pattern);
    std::filesystem::create_directories(m_Dir / "builtin");
    host.OnlyClasses({FakeHost::BridgeClass, FakeHost::CrashClass});
    host.SetFrameSource(
        [this] { return EngineFixture::engine ? EngineFixture::engine->frameCount() : 0; });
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
    EngineFixtureOptions options;
    options.dataDir = m_Dir / "data";
    options.builtinDir = builtinDir.empty() ? m_Dir / "builtin" : std::move(builtinDir);
    options.device.platform = "Android";
    engine::Engine& created = CreateEngine(std::move(options));
    created.AddStartupHook(engine::StartupPhase::Earliest,
                           &TovaCommon::TNAOTCrashlyticsBridge::ResetBootState);
    created.AddStartupHook(engine::StartupPhase::BeforeSceneLoad,
                           &TovaCommon::TNAOTCrashlyticsBridge::Boot);
    EngineFixture::Boot([](engine::Engine& e, engine::Scene& scene) {
      e.CreateObject("TNAOTManager").AddComponent<TNAotManager>();
      TovaCommon::BuildEntranceLaunch(e, scene);
      TN::AOT::BuildDebugMessageOverlay(e, scene);
    });
    driver = TovaCommon::EntranceLaunch::Instance();
    ASSERT_NE(driver, nullptr);
    // Registered, but its own launch sequence stays off: the test runs the node.
    driver->SetEnabled(false);
    assets::AssetLibrary::Initialize(assets::AssetLibraryContext::ForEngine(engine()));
  }

  // Destroys the engine (a new module starts as a new process) and forgets the records.
  void Shutdown() {
    engine::Console::SetSink(nullptr);
    EndEngine();
    driver = nullptr;
    host.ClearRecords();
  }

  // One frame after the clock moved on by seconds.
  void Frame(double seconds = 1.0) { EngineFixture::Frame(seconds); }
  // Frames of `seconds` until pred holds (checked after each); false after maxFrames.
  template <typename Pred>
  bool FramesUntil(Pred pred, int maxFrames, double seconds = 1.0) {
    for (int i = 0; i < maxFrames; ++i) {
      Frame(seconds);
      if (pred()) return true;
    }
    return false;
  }

  engine::Engine& engine() { return *EngineFixture::engine; }
  const std::filesystem::path& dir() const { return m_Dir; }

  // "system.unityLifecycle" notifications of a phase, oldest first.
  std::vector<SentEnvelope> Lifecycle(std::string_view phase) const {
    std::vector<SentEnvelope> out;
    for (const SentEnvelope& e : Envelopes()) {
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
  // The envelopes the host took, oldest first.
  std::vector<SentEnvelope> Envelopes() const {
    std::vector<SentEnvelope> out;
    for (const HostCall& call : host.Calls(FakeHost::BridgeClass, FakeHost::BridgeMethod)) {
      if (call.status != HostStatus::Ok || call.args.empty() || !call.args[0]) continue;
      out.push_back({call.frame, json::parse(*call.args[0]).as_object()});
    }
    return out;
  }
  // The stage names of the "op=start_scene_stage" breadcrumbs, in order.
  std::vector<std::string> StagesReported() const {
    std::vector<std::string> out;
    static constexpr std::string_view kStage = "op=start_scene_stage stage=";
    for (const std::string& line : Breadcrumbs()) {
      const size_t at = line.find(kStage);
      if (at == std::string::npos) continue;
      const size_t begin = at + kStage.size();
      out.push_back(line.substr(begin, line.find(' ', begin) - begin));
    }
    return out;
  }
  std::vector<std::string> Breadcrumbs() const {
    std::vector<std::string> out;
    for (const HostCall& call : host.Calls(FakeHost::CrashClass, "log")) {
      out.push_back(!call.args.empty() && call.args[0] ? *call.args[0] : "");
    }
    return out;
  }
  // Console lines containing part (on a channel, when given).
  std::vector<std::string> ConsoleWith(std::string_view part, int channel = -1) const {
    std::vector<std::string> out;
    for (const HostConsoleLine& line : host.ConsoleLines()) {
      if ((channel < 0 || line.channel == channel) && line.text.find(part) != std::string::npos)
        out.push_back(line.text);
    }
    return out;
  }
  // The frame of the first console line containing part, or -1.
  int64_t FrameOfConsole(std::string_view part) const {
    for (const HostConsoleLine& line : host.ConsoleLines()) {
      if (line.text.find(part) != std::string::npos) return line.frame;
    }
    return -1;
  }

  TovaCommon::EntranceLaunch* driver = nullptr;

 private:
  std::filesystem::path m_Dir;
};

}  // namespace tn::test
