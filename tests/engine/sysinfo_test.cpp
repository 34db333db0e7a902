/*
 * Reads device and screen facts through static calls, first without an engine and then with one
 * built from a custom profile, to show that the answers follow the current engine.
 */
#include <gtest/gtest.h>

#include "engine/engine.h"
#include "engine/sysinfo.h"
#include "tests/support/engine_fixture.h"

namespace tn::engine {
namespace {

struct SystemInfoTest : tn::test::EngineFixture {
  // Holds back the fixture's engine, so the test can look at the state without one and then create
  // it with its own options.
  SystemInfoTest() : EngineFixture(NoEngineYet{}) {}
};

TEST_F(SystemInfoTest, DeviceAndScreenComeFromTheCurrentEngine) {
  EXPECT_EQ(SystemInfo::Device().platform, "Linux");  // no engine: the generic device
  tn::test::EngineFixtureOptions options;
  options.device.platform = "Android";
  options.device.screenWidth = 1080;
  options.device.screenHeight = 2400;
  options.device.androidMemoryInfo = AndroidMemoryInfo{100, 200, 30, true, false};
  CreateEngine(std::move(options));
  EXPECT_TRUE(SystemInfo::IsAndroid());
  ASSERT_TRUE(SystemInfo::Device().androidMemoryInfo.has_value());
  EXPECT_TRUE(SystemInfo::Device().androidMemoryInfo->lowMemory);
  EXPECT_EQ(Screen::width(), 1080);
  Screen::SetResolution(540, 1200, true);
  // The new resolution shows at once, with no frame run in between.
  EXPECT_EQ(Screen::width(), 540);
  EXPECT_EQ(Screen::height(), 1200);
  EXPECT_EQ(SystemInfo::Device().screenWidth, 1080);  // the profile itself is fixed
}

}  // namespace
}  // namespace tn::engine
