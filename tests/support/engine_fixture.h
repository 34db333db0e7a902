#pragma once
// A booted engine on a manual clock with an empty first scene: the set-up tests of
// components, nodes and UI share. Frames advance only when the test says so.
//
//   struct TweenTest : tn::test::EngineFixture {};
//   TEST_F(TweenTest, Moves) { engine->CreateObject("A"); Frame(0.5); }
//
// Tests that need host calls, folders or a first scene of their own build their engine
// themselves.

#include <gtest/gtest.h>

#include <memory>
#include <utility>

#include "engine/clock.h"
#include "engine/engine.h"

namespace tn::test {

struct EngineFixture : ::testing::Test {
  std::shared_ptr<engine::ManualClock> clock = std::make_shared<engine::ManualClock>();
  std::unique_ptr<engine::Engine> engine = [this] {
    engine::EngineOptions options;
    options.clock = clock;
    auto booted = std::make_unique<engine::Engine>(std::move(options));
    booted->Boot(nullptr);
    return booted;
  }();

  // One frame after the clock moved on by seconds.
  void Frame(double seconds) {
    clock->Advance(seconds);
    engine->RunFrame();
  }
};

}  // namespace tn::test
