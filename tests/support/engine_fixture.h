#pragma once
// The one engine fixture: a booted engine on a manual clock with an empty first scene and
// the console captured. Frames advance only when the test says so.
//
//   struct TweenTest : tn::test::EngineFixture {};
//   TEST_F(TweenTest, Moves) { engine->CreateObject("A"); Frame(0.5); }
//
//   struct AndroidTest : tn::test::EngineFixture {
//     AndroidTest() : EngineFixture({.device = AndroidDevice(), .dataDir = folder}) {}
//   };
//
//   struct SceneTest : tn::test::EngineFixture {
//     SceneTest() : EngineFixture(NoEngineYet{}) {}   // the test starts it when set up
//   };
//   TEST_F(SceneTest, X) { StartEngine({}, [](Engine& e, Scene&) { e.CreateObject("B"); }); }
//
// Its host is a FakeHost (tests/support/fake_host.h): it answers the engine's host-class
// calls (it starts without classes: a test gives it the ones it needs, host.AllClasses()
// or host.OnlyClasses(...)) and gets every line of the embedding's console; answers to
// requests reach the receiver "TNAOTManager" at the next frame.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/clock.h"
#include "engine/engine.h"
#include "engine/file_system.h"
#include "engine/hostcall.h"
#include "engine/log.h"
#include "engine/sysinfo.h"
#include "tests/support/fake_host.h"

namespace tn::test {

struct ConsoleLine {
  engine::LogType type;
  std::string text;
};

// What the fixture's engine starts with; the defaults are a generic device without
// folders.
struct EngineFixtureOptions {
  engine::DeviceProfile device;
  std::filesystem::path dataDir;
  std::filesystem::path builtinDir;
  std::shared_ptr<engine::FileSystem> fileSystem;  // default: the operating system's
};

// The engine's host-class calls answered by the fake host.
inline engine::HostCallFunction HostCallsTo(FakeHost& host) {
  static_assert(static_cast<int>(HostStatus::NoClass) ==
                static_cast<int>(engine::HostCallStatus::NoClass));
  static_assert(static_cast<int>(HostStatus::Failed) ==
                static_cast<int>(engine::HostCallStatus::Failed));
  return [&host](const char* className, const char* method, int argc, const char* const* argv,
                 int* outBool) {
    return static_cast<engine::HostCallStatus>(host.Call(className, method, argc, argv, outBool));
  };
}

struct EngineFixture : ::testing::Test {
  using FirstScene = std::function<void(engine::Engine&, engine::Scene&)>;

  // A booted engine with an empty first scene.
  explicit EngineFixture(EngineFixtureOptions options = {}) {
    host.OnlyClasses({});
    StartEngine(std::move(options));
  }
  // No engine until the test creates one.
  struct NoEngineYet {};
  explicit EngineFixture(NoEngineYet) { host.OnlyClasses({}); }
  ~EngineFixture() override { EndEngine(); }

  // A new engine, not booted yet; the one before ends first, so this one starts as a new
  // process would.
  engine::Engine& CreateEngine(EngineFixtureOptions options = {}) {
    EndEngine();
    engine::EngineOptions engineOptions;
    engineOptions.clock = clock;
    engineOptions.device = std::move(options.device);
    engineOptions.dataDir = std::move(options.dataDir);
    engineOptions.builtinDir = std::move(options.builtinDir);
    engineOptions.hostCall = HostCallsTo(host);
    engineOptions.fileSystem = std::move(options.fileSystem);
    engine = std::make_unique<engine::Engine>(std::move(engineOptions));
    engine::Console::AddCallback(
        [this](std::string_view text, std::string_view, engine::LogType type) {
          logLines.push_back({type, std::string(text)});
        });
    engine::Console::SetSink(
        [this](int channel, std::string_view text) { host.WriteConsole(channel, text); });
    host.SetDelivery([this](const std::string& envelope) {
      if (engine)
        engine->PostMessage(std::string(FakeHost::Receiver), std::string(FakeHost::ReceiverMethod),
                            envelope);
    });
    return *engine;
  }
  void Boot(const FirstScene& build = nullptr) { engine->Boot(build); }
  void StartEngine(EngineFixtureOptions options = {}, const FirstScene& build = nullptr) {
    CreateEngine(std::move(options));
    Boot(build);
  }
  // Ends the engine (its end still calls OnDestroy) and lets go of the console.
  void EndEngine() {
    engine.reset();
    engine::Console::SetSink(nullptr);
  }

  // One frame after the clock moved on by seconds.
  void Frame(double seconds) {
    clock->Advance(seconds);
    engine->RunFrame();
  }

  // Whether a console line of this type contains part.
  bool Logged(engine::LogType type, std::string_view part) const {
    for (const auto& line : logLines) {
      if (line.type == type && line.text.find(part) != std::string::npos) return true;
    }
    return false;
  }

  std::shared_ptr<engine::ManualClock> clock = std::make_shared<engine::ManualClock>();
  // Outlives the engine, which may call the host to its end.
  FakeHost host;
  // The lines the engine's log callbacks saw (main thread); host.console has every line.
  std::vector<ConsoleLine> logLines;
  // What components record; outlives the engine, whose end still calls OnDestroy.
  std::vector<std::string> trace;
  std::unique_ptr<engine::Engine> engine;
};

}  // namespace tn::test
