#include "launch/policy/asset_file_verify_concurrency_policy.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/clock.h"
#include "engine/engine.h"
#include "tests/support/engine_fixture.h"

namespace TovaCommon {
namespace {

using Policy = AssetFileVerifyConcurrencyPolicy;

TEST(AssetFileVerifyConcurrencyPolicyTest, ConstantsAreTheDocumentedOnes) {
  EXPECT_EQ(Policy::LowMemoryConcurrency, 2);
  EXPECT_EQ(Policy::MediumMemoryConcurrency, 5);
  EXPECT_EQ(Policy::HighMemoryConcurrency, 8);
  EXPECT_EQ(Policy::AndroidStartupVerifyConcurrency, 32);
  EXPECT_EQ(Policy::DefaultConcurrency, 5);
  EXPECT_EQ(Policy::LowMemoryThresholdMb, 3072);
  EXPECT_EQ(Policy::HighMemoryThresholdMb, 6144);
}

TEST(AssetFileVerifyConcurrencyPolicyTest, BaseValueFromPlatformAndMemory) {
  struct Case {
    const char* platform;
    int memoryMb;
    int expected;
  };
  // Each threshold still belongs to the tier below it: 3072 MB gives 2 and 3073 leaves that tier,
  // and on iOS 6144 gives 5 while 6145 gives 8. Memory of zero or less counts as not reported and
  // takes the default 5, not the low tier's 2.
  const Case cases[] = {
      {"Linux", 8192, 5}, {"Windows", 1024, 5}, {"Android", 0, 5},     {"Android", -4, 5},
      {"Android", 1, 2},  {"Android", 3072, 2}, {"Android", 3073, 32}, {"Android", 16384, 32},
      {"iOS", 0, 5},      {"iOS", 3072, 2},     {"iOS", 3073, 5},      {"iOS", 6144, 5},
      {"iOS", 6145, 8},   {"android", 8192, 5},  // names are the profile's, exactly
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Policy::ResolveForPlatform(c.platform, c.memoryMb), c.expected)
        << c.platform << " " << c.memoryMb;
  }
}

TEST(AssetFileVerifyConcurrencyPolicyTest, FullResolutionWithProcessorsAndLowMemory) {
  struct Case {
    const char* platform;
    int memoryMb;
    int processors;
    bool lowMemory;
    int expected;
  };
  // Processors only lower the base value. Android with 8192 MB starts from 32: 8 processors keep
  // it, 5 or 6 bring it to 5, and 4 bring it to 2. iOS starts from 8 and keeps that with 5
  // processors, but also drops to 2 with 4. The low-memory flag gives 2 on Android and iOS, while
  // Linux stays at 5.
  const Case cases[] = {
      // The documented examples.
      {"Android", 8192, 8, false, 32},
      {"Android", 8192, 6, false, 5},
      {"Android", 8192, 4, false, 2},
      {"Android", 8192, 8, true, 2},
      {"Android", 3072, 8, false, 2},
      {"Android", 3073, 8, false, 32},
      {"Android", 8192, 5, false, 5},
      {"iOS", 8192, 8, false, 8},
      {"iOS", 6144, 8, false, 5},
      {"Android", 0, 0, false, 5},
      {"iOS", 8192, 8, true, 2},
      {"Linux", 8192, 8, true, 5},
      {"OSX", 2048, 2, false, 5},
      // Processors not reported keep the base value; a small base is never raised.
      {"Android", 8192, 0, false, 32},
      {"Android", 2048, 0, false, 2},
      {"Android", 2048, 6, false, 2},
      {"Android", 2048, 8, false, 2},
      {"iOS", 8192, 5, false, 8},
      {"iOS", 8192, 4, false, 2},
      {"Android", 0, 8, false, 5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Policy::ResolveForPlatform(c.platform, c.memoryMb, c.processors, c.lowMemory),
              c.expected)
        << c.platform << " " << c.memoryMb << " MB " << c.processors << " cpus low=" << c.lowMemory;
  }
}

TEST(AssetFileVerifyConcurrencyPolicyTest, LowMemoryDevicesAreOneTo3072Mb) {
  EXPECT_FALSE(Policy::IsLowMemoryDevice(0));
  EXPECT_TRUE(Policy::IsLowMemoryDevice(1));
  EXPECT_TRUE(Policy::IsLowMemoryDevice(3072));
  EXPECT_FALSE(Policy::IsLowMemoryDevice(3073));
  EXPECT_FALSE(Policy::IsLowMemoryDevice(-1));
}

// The running device and the engine's low-memory notification.
class RuntimeConcurrencyTest : public tn::test::EngineFixture {
 protected:
  RuntimeConcurrencyTest() : EngineFixture(NoEngineYet{}) {}
  // A new engine on a new clock (the one before ends first).
  tn::engine::Engine* Boot(int processors) {
    clock = std::make_shared<tn::engine::ManualClock>();
    tn::test::EngineFixtureOptions options;
    options.device.platform = "Android";
    options.device.systemMemoryMb = 8192;
    options.device.processorCount = processors;
    CreateEngine(std::move(options))
        .AddStartupHook(tn::engine::StartupPhase::Earliest, &Policy::InitializeLowMemoryMonitoring);
    // The qualified name is required: Boot(int) in this class hides the fixture's Boot, and
    // nullptr does not convert to int.
    EngineFixture::Boot(nullptr);
    return engine.get();
  }
};

TEST_F(RuntimeConcurrencyTest, ALowMemoryNotificationDropsTheNextResolutionToTwo) {
  auto engine = Boot(8);
  EXPECT_EQ(Policy::ResolveForRuntime(), 32);
  engine->NotifyLowMemory();                  // as tn_module_low_memory does, from any thread
  EXPECT_FALSE(Policy::LowMemoryReported());  // raised on the main thread, next frame
  engine->RunFrame();
  EXPECT_TRUE(Policy::LowMemoryReported());
  EXPECT_EQ(Policy::ResolveForRuntime(), 2);
  engine->RunFrame();
  EXPECT_TRUE(Policy::LowMemoryReported());  // nothing clears it

  // Monitoring set up again clears the flag and keeps one subscription.
  Policy::InitializeLowMemoryMonitoring();
  EXPECT_FALSE(Policy::LowMemoryReported());
  EXPECT_EQ(engine->lowMemory.size(), 1u);
  // A second round shows that the one remaining subscription still works after the flag was
  // cleared.
  engine->NotifyLowMemory();
  engine->RunFrame();
  EXPECT_TRUE(Policy::LowMemoryReported());
}

TEST_F(RuntimeConcurrencyTest, ANewModuleStartsWithoutTheWarning) {
  {
    Boot(6);
    // Calling the handler directly raises the flag at once, with no frame in between as
    // NotifyLowMemory needs.
    Policy::HandleLowMemory();
    EXPECT_EQ(Policy::ResolveForRuntime(), 2);
    EndEngine();
  }
  // Same device as before, so a flag that survived the first engine would give 2 here; 5 is the
  // plain result for 6 processors.
  auto engine = Boot(6);
  EXPECT_FALSE(Policy::LowMemoryReported());
  EXPECT_EQ(Policy::ResolveForRuntime(), 5);
  EXPECT_EQ(engine->lowMemory.size(), 1u);
}

}  // namespace
}  // namespace TovaCommon
