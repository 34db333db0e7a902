#pragma once
// TNHomePage: the component the start scene "HomePage" holds. When the scene loads it
// attaches a BridgeRouter over the home page's domain handlers, so inbound host methods
// reach the hot-update content; on its first frame it removes the launch's loading
// screen (EntranceLaunch::Hide), shows the package's greeting and checks for a newer
// package version (home_package_update.h); when it is destroyed it detaches the router.

#include <memory>
#include <string_view>

#include "engine/object.h"
#include "game_template_app_bridge/home_domain_handlers.h"

namespace Tovana::UnityBridge {
class BridgeRouter;
}

namespace TovaCommon {

class TNHomePage final : public tn::engine::Component {
 public:
  static constexpr const char* TypeName = "TNHomePage";
  const HomeInbox& inbox() const { return *m_Inbox; }

 protected:
  void Awake() override;
  void Start() override;
  void OnDestroy() override;

 private:
  std::shared_ptr<HomeInbox> m_Inbox = std::make_shared<HomeInbox>();
  std::shared_ptr<Tovana::UnityBridge::BridgeRouter> m_Router;
};

// TNUIPrefabsManager: the component of the template "UIPrefabsManager": the catalogue of
// UI prefabs the home page opens by name.
class TNUIPrefabsManager final : public tn::engine::Component {
 public:
  static constexpr const char* TypeName = "TNUIPrefabsManager";
  // True when the catalogue lists the prefab.
  static bool Has(std::string_view prefab);

 protected:
  void Awake() override;
};

}  // namespace TovaCommon
