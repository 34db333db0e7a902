#pragma once
// A booted engine on a manual clock, with the console captured.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/log.h"

namespace tn::engine::testing {

struct ConsoleLine {
  LogType type;
  std::string text;
};

class EngineTest : public ::testing::Test {
 protected:
  EngineTest() {
    EngineOptions options;
    options.clock = clock;
    engine = std::make_unique<Engine>(std::move(options));
    Console::AddCallback([this](std::string_view text, std::string_view, LogType type) {
      console.push_back({type, std::string(text)});
    });
    engine->Boot(nullptr);
  }

  bool Logged(LogType type, std::string_view part) const {
    for (const auto& line : console) {
      if (line.type == type && line.text.find(part) != std::string::npos) return true;
    }
    return false;
  }

  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::vector<ConsoleLine> console;
  // What components record; outlives the engine, whose end still calls OnDestroy.
  std::vector<std::string> trace;
  std::unique_ptr<Engine> engine;
};

}  // namespace tn::engine::testing
