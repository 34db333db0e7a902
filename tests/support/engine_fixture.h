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
// Tests that need a first scene of their own build their engine themselves.

#include <gtest/gtest.h>

#include <filesystem>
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

namespace tn::test {

struct ConsoleLine {
  engine::LogType type;
  std::string text;
};

// What the fixture's engine starts with; the defaults are a generic device without
// folders or host classes.
struct EngineFixtureOptions {
  engine::DeviceProfile device;
  std::filesystem::path dataDir;
  std::filesystem::path builtinDir;
  engine::HostCallFunction hostCall;
  std::shared_ptr<engine::FileSystem> fileSystem;  // default: the operating system's
};

struct EngineFixture : ::testing::Test {
  explicit EngineFixture(EngineFixtureOptions options = {}) {
    engine::EngineOptions engineOptions;
    engineOptions.clock = clock;
    engineOptions.device = std::move(options.device);
    engineOptions.dataDir = std::move(options.dataDir);
    engineOptions.builtinDir = std::move(options.builtinDir);
    engineOptions.hostCall = std::move(options.hostCall);
    engineOptions.fileSystem = std::move(options.fileSystem);
    engine = std::make_unique<engine::Engine>(std::move(engineOptions));
    engine::Console::AddCallback(
        [this](std::string_view text, std::string_view, engine::LogType type) {
          console.push_back({type, std::string(text)});
        });
    engine->Boot(nullptr);
  }

  // One frame after the clock moved on by seconds.
  void Frame(double seconds) {
    clock->Advance(seconds);
    engine->RunFrame();
  }

  // Whether a console line of this type contains part.
  bool Logged(engine::LogType type, std::string_view part) const {
    for (const auto& line : console) {
      if (line.type == type && line.text.find(part) != std::string::npos) return true;
    }
    return false;
  }

  std::shared_ptr<engine::ManualClock> clock = std::make_shared<engine::ManualClock>();
  std::vector<ConsoleLine> console;
  // What components record; outlives the engine, whose end still calls OnDestroy.
  std::vector<std::string> trace;
  std::unique_ptr<engine::Engine> engine;
};

}  // namespace tn::test
