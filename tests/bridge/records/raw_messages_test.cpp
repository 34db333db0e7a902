#include "bridge/raw_messages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "engine/json_writer.h"

namespace Tovana::UnityBridge::RawMessages {
namespace {

// The params text written from the record is the text of the params object, byte for byte,
// whatever the phase, the members and their values.
template <typename T>
void ExpectSameText(const T& message) {
  std::string text = "prefix:";
  AppendParams(text, message);
  EXPECT_EQ(text, "prefix:" + tn::json::Serialize(ParamsOf(message)));
}

TEST(RawMessageParams, TextMatchesTheParamsObjectForEveryShape) {
  for (double progress : {0.0, 0.5, static_cast<double>(0.99f), 1e-7, -0.0, 1e21,
                          std::numeric_limits<double>::quiet_NaN()}) {
    SCOPED_TRACE(progress);
    ExpectSameText(UnityBridgeLifecycleLogoProgress{progress});
  }
  ExpectSameText(UnityBridgeLifecycleLogoCompleted{});
  ExpectSameText(UnityBridgeLifecycleLaunchFailed{"AssetInitNode: \"x\"\n\\ \xC3\xA9", "1.0.0",
                                                  true, "running"});
  ExpectSameText(UnityBridgeLifecycleUpdateCheckEnded{""});
  ExpectSameText(UnityBridgeSystemSetPref{"key \"k\"", "{\"a\":1}"});
  ExpectSameText(UnityBridgeConfigResourceVersions{"1.44.0", "2.0"});
  std::string completed;
  AppendParams(completed, UnityBridgeLifecycleLogoCompleted{});
  EXPECT_EQ(completed, R"({"phase":"logoCompleted"})");
}

}  // namespace
}  // namespace Tovana::UnityBridge::RawMessages
