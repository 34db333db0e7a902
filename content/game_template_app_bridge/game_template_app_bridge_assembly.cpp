// The "GameTemplateAppBridge" assembly: the home page and its bridge handlers, as the
// component types the start scene and the UI template name.
#include "game_template_app_bridge/home_banner.h"
#include "game_template_app_bridge/home_page.h"
#include "tovana/assembly.h"

namespace {

constexpr tn::code::ComponentDefinition Components[] = {
    tn::code::ComponentOf<TovaCommon::TNHomePage>(TovaCommon::TNHomePage::TypeName),
    tn::code::ComponentOf<TovaCommon::TNUIPrefabsManager>(TovaCommon::TNUIPrefabsManager::TypeName),
    tn::code::ComponentOf<TovaCommon::TNHomeCamera>(TovaCommon::TNHomeCamera::TypeName),
    tn::code::ComponentOf<TovaCommon::TNHomeBanner>(TovaCommon::TNHomeBanner::TypeName),
};
constexpr tn::code::TypeDefinition Types[] = {
    {"TovaCommon.TNHomePage", {}, nullptr},
    {"TovaCommon.TNUIPrefabsManager", {}, nullptr},
    {"TovaCommon.TNHomeCamera", {}, nullptr},
    {"TovaCommon.TNHomeBanner", {}, nullptr},
};

}  // namespace

TN_DEFINE_ASSEMBLY("GameTemplateAppBridge", Types, Components)
