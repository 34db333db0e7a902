/*
 * Checks the method registry against a table built from the same definition file, so names, order
 * and lookup are compared with the entries themselves. Field names must follow from wire names by
 * a fixed word rule, which is first tested on its own. The remaining tests cover uniqueness, the
 * list of supported methods, the types and texts of chosen descriptors, and lookup by name.
 */
#include "bridge/registry/unity_bridge_methods.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <type_traits>

#include "bridge/records/unity_bridge_records.h"

namespace Tovana::UnityBridge {
namespace {

struct Entry {
  const char* field;
  const UnityBridgeMethodInfo* descriptor;
};

// The include expands each entry into the field's name and the address of its descriptor, so the
// array keeps the order of the definition file.
const Entry kRegistry[] = {
#define TN_BRIDGE_METHOD(Field, Wire, Params, Result, Platform, Note) \
  {#Field, &UnityBridgeMethods::Field},
#include "bridge/registry/unity_bridge_methods.def"
};

TEST(UnityBridgeMethodFieldName, FollowsTheWordRule) {
  // A dot becomes an underscore and a capital after a small letter starts a word. In a run of
  // capitals followed by a small letter, the last capital belongs to the next word: ABCd gives
  // AB_CD. A digit stays with what precedes it, so H5Game gives H5_GAME and v2x stays whole.
  const std::pair<const char*, const char*> cases[] = {
      {"config.getAppVersion", "CONFIG_GET_APP_VERSION"},
      {"lesson.openWebGL", "LESSON_OPEN_WEB_GL"},
      {"lesson.canCloseWebglNow", "LESSON_CAN_CLOSE_WEBGL_NOW"},
      {"navigation.openAITutor", "NAVIGATION_OPEN_AI_TUTOR"},
      {"offline.isH5GameCached", "OFFLINE_IS_H5_GAME_CACHED"},
      {"offlineSync.pullLearningEvents", "OFFLINE_SYNC_PULL_LEARNING_EVENTS"},
      {"system.updateABTestV2Assignments", "SYSTEM_UPDATE_AB_TEST_V2_ASSIGNMENTS"},
      {"offline.hideNativeUI", "OFFLINE_HIDE_NATIVE_UI"},
      {"a.b", "A_B"},
      {"x.ABC", "X_ABC"},
      {"x.ABCd", "X_AB_CD"},
      {"x.v2x", "X_V2X"},
  };
  for (const auto& [wire, field] : cases)
    EXPECT_EQ(UnityBridgeMethodFieldName(wire), field) << wire;
}

TEST(UnityBridgeMethods, EveryFieldNameFollowsFromItsWireName) {
  for (const Entry& e : kRegistry)
    EXPECT_EQ(UnityBridgeMethodFieldName(e.descriptor->Name), e.field);
}

TEST(UnityBridgeMethods, WireAndFieldNamesAreUnique) {
  std::set<std::string_view> wires;
  std::set<std::string> fields;
  for (const Entry& e : kRegistry) {
    // The second member of insert's result is false when the name was already in the set.
    EXPECT_TRUE(wires.insert(e.descriptor->Name).second) << e.descriptor->Name;
    EXPECT_TRUE(fields.insert(e.field).second) << e.field;
    const auto dot = e.descriptor->Name.find('.');
    // Requires text on both sides of the first dot: "a.b" passes, while ".b" and "a." fail.
    EXPECT_TRUE(dot != std::string_view::npos && dot > 0 && dot + 1 < e.descriptor->Name.size())
        << e.descriptor->Name;
  }
  EXPECT_EQ(wires.size(), 309u);
}

TEST(UnityBridgeMethods, AllSupportedMethodsHoldsEachDescriptorOnceInRegistryOrder) {
  const auto all = UnityBridgeMethods::AllSupportedMethods();
  // Fatal on purpose, because the loop below indexes both sequences with the same counter.
  ASSERT_EQ(all.size(), 309u);
  for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i], kRegistry[i].descriptor) << i;
  EXPECT_EQ(all.front()->Name, "auth.signInThirdParty");
  // Equal data pointers show that a second call hands out the same storage instead of a new list.
  EXPECT_EQ(UnityBridgeMethods::AllSupportedMethods().data(), all.data());
}

TEST(UnityBridgeMethods, DescriptorsCarryTheirTexts) {
  const auto& version = UnityBridgeMethods::CONFIG_GET_APP_VERSION;
  // The variable is a const reference, and a nested type cannot be named through a reference, so
  // the qualifiers are stripped first. A wrong type stops the build.
  static_assert(std::is_same_v<std::remove_cvref_t<decltype(version)>::Params, UnityBridgeEmpty>);
  static_assert(std::is_same_v<std::remove_cvref_t<decltype(version)>::Result,
                               UnityBridgeConfigAppVersionResult>);
  EXPECT_EQ(version.Name, "config.getAppVersion");
  EXPECT_TRUE(version.Platform.empty());
  EXPECT_TRUE(version.Deprecated.empty());

  const auto& retest = UnityBridgeMethods::CONFIG_REQUEST_DOMAIN_RETEST;
  static_assert(std::is_same_v<std::remove_cvref_t<decltype(retest)>::Result,
                               UnityBridgeConfigRequestDomainRetestResult>);
  EXPECT_EQ(retest.Platform, "ios");
  EXPECT_EQ(UnityBridgeMethods::AUTH_CHECK_WECHAT_INSTALLED.Platform, "android");
  EXPECT_EQ(UnityBridgeMethods::CONFIG_CHANGE_APP_LOCALIZATION.Deprecated, DeprecationNotes::N3);
  EXPECT_NE(
      UnityBridgeMethods::CONFIG_CHANGE_APP_LOCALIZATION.Deprecated.find("settings.appLanguage"),
      std::string_view::npos);
  static_assert(
      std::is_same_v<std::remove_cvref_t<decltype(UnityBridgeMethods::AUTH_BIND_RESULT)>::Params,
                     UnityBridgeAuthThirdPartyResultParams>);
  EXPECT_EQ(UnityBridgeMethods::AUTH_BIND_RESULT.ParamsTypeName,
            "UnityBridgeAuthThirdPartyResultParams");
  EXPECT_EQ(UnityBridgeMethods::AUTH_BIND_RESULT.ResultTypeName, "UnityBridgeEmpty");
}

TEST(UnityBridgeMethods, FindByName) {
  EXPECT_EQ(UnityBridgeMethods::FindByName("push.tokenReceived"),
            &UnityBridgeMethods::PUSH_TOKEN_RECEIVED);
  // Lookup respects case, unlike the matching of record keys.
  EXPECT_EQ(UnityBridgeMethods::FindByName("push.TokenReceived"), nullptr);
  EXPECT_EQ(UnityBridgeMethods::FindByName(""), nullptr);
}

}  // namespace
}  // namespace Tovana::UnityBridge
