// The circuit breaker over real preferences, across engines that share a data folder
// (each engine a launch of the app; dropping one without ending the run is a kill).

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "engine/clock.h"
#include "engine/engine.h"
#include "engine/prefs.h"
#include "launch/policy/launch_shader_warmup_circuit_breaker.h"
#include "tests/support/engine_fixture.h"

namespace TovaCommon {
namespace {

using Breaker = LaunchShaderWarmupCircuitBreaker;
using tn::engine::PlayerPrefs;

class CircuitBreakerTest : public tn::test::EngineFixture {
 protected:
  CircuitBreakerTest() : EngineFixture(NoEngineYet{}) {
    char pattern[] = "/tmp/tn_breaker_XXXXXX";
    m_Dir = ::mkdtemp(pattern);
  }
  ~CircuitBreakerTest() override {
    EndEngine();
    std::error_code ec;
    std::filesystem::remove_all(m_Dir, ec);
  }

  // A new launch of the given build; the previous one is dropped as if killed.
  void Launch(const std::string& build) {
    EndEngine();
    clock = std::make_shared<tn::engine::ManualClock>();
    tn::test::EngineFixtureOptions options;
    options.dataDir = m_Dir;
    options.device.buildGuid = build;
    StartEngine(std::move(options));
  }

  static std::string Stored() {
    return std::to_string(PlayerPrefs::GetInt(Breaker::InFlightKey, -1)) + "/" +
           std::to_string(PlayerPrefs::GetInt(Breaker::UnfinishedRunsKey, -1)) + "/" +
           PlayerPrefs::GetString(Breaker::BuildKey, "?");
  }

  std::filesystem::path m_Dir;
};

TEST_F(CircuitBreakerTest, TwoKilledRunsRefuseAdaptiveForTheBuildUntilANewBuild) {
  Launch("b1");
  EXPECT_EQ(Breaker::TryBeginAdaptiveRun(), std::make_pair(true, 0));
  EXPECT_EQ(Stored(), "1/0/b1");
  Launch("b1");
  EXPECT_EQ(Breaker::TryBeginAdaptiveRun(), std::make_pair(true, 1));
  EXPECT_EQ(Stored(), "1/1/b1");
  Launch("b1");
  EXPECT_EQ(Breaker::TryBeginAdaptiveRun(), std::make_pair(false, 2));
  EXPECT_EQ(Stored(), "0/2/b1");
  // A refused launch is not counted again, and adaptive mode stays refused.
  Launch("b1");
  EXPECT_EQ(Breaker::TryBeginAdaptiveRun(), std::make_pair(false, 2));
  EXPECT_EQ(Stored(), "0/2/b1");
  Launch("b2");
  EXPECT_EQ(Breaker::TryBeginAdaptiveRun(), std::make_pair(true, 0));
  EXPECT_EQ(Stored(), "1/0/b2");
}

TEST_F(CircuitBreakerTest, AnEndedRunResetsTheCountTwoFramesLater) {
  Launch("");
  EXPECT_EQ(Breaker::TryBeginAdaptiveRun(), std::make_pair(true, 0));
  Launch("");
  EXPECT_EQ(Breaker::TryBeginAdaptiveRun(), std::make_pair(true, 1));
  Breaker::EndAdaptiveRunAfterFramesAsync(2);
  EXPECT_EQ(Stored(), "1/1/");
  engine->RunFrame();
  EXPECT_EQ(Stored(), "1/1/");
  engine->RunFrame();
  EXPECT_EQ(Stored(), "0/0/");
  // Saved at once: the next launch finds the run ended.
  Launch("");
  EXPECT_EQ(Breaker::TryBeginAdaptiveRun(), std::make_pair(true, 0));
}

}  // namespace
}  // namespace TovaCommon
