#include "game_template_app_bridge/home_page.h"

#include <algorithm>
#include <array>
#include <string_view>

#include <fmt/format.h>

#include "game_template_app_bridge/home_package_update.h"
#include "tovana/sdk.h"

namespace TovaCommon {
namespace {
constexpr std::array<std::string_view, 5> Prefabs = {"UIDialog", "UIToast", "UILoadingMask",
                                                     "UIRewardPopup", "UILessonCard"};
}  // namespace

void TNHomePage::Awake() {
  m_Router = std::make_shared<Tovana::UnityBridge::BridgeRouter>(CreateHomeDomainHandlers(m_Inbox));
  Tovana::UnityBridge::UnityBridge::AttachHost(m_Router);
  tn::engine::Debug::Log("TNHomePage: bridge router attached");
}

void TNHomePage::Start() {
  // The home page runs: the loading screen has done its job.
  TovaCommon::EntranceLaunch::Hide();
  // Both end with this component; neither keeps the home page waiting.
  StartRoutine([] { return ShowGreeting(); });
  StartRoutine([] { return CheckForPackageUpdate(); });
}

void TNHomePage::OnDestroy() {
  if (m_Router) Tovana::UnityBridge::UnityBridge::DetachHost(m_Router);
  m_Router.reset();
}

bool TNUIPrefabsManager::Has(std::string_view prefab) {
  return std::ranges::find(Prefabs, prefab) != Prefabs.end();
}

void TNUIPrefabsManager::Awake() {
  tn::engine::Debug::Log(fmt::format("TNUIPrefabsManager: {} prefabs ready", Prefabs.size()));
}

}  // namespace TovaCommon
