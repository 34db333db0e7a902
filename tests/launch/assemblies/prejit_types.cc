// A stand-in for the hot-update assembly in the pre-JIT tests: the launch's warm-up types
// whose pre-compile hooks each take 400 ms on the test's manual clock. One type is left
// out, one fails after its work, one has nothing to pre-compile.

#include <stdexcept>

#include "engine/clock.h"
#include "engine/engine.h"
#include "tovana/assembly.h"

namespace {

bool Spend400Ms() {
  dynamic_cast<tn::engine::ManualClock&>(tn::engine::Engine::Instance().clock()).Advance(0.4);
  return true;
}

bool SpendThenFail() {
  Spend400Ms();
  throw std::runtime_error("panel layout table is corrupt");
}

constexpr tn::code::TypeDefinition kTypes[] = {
    {"TovaCommon.TNMinigameManager", {}, &Spend400Ms},
    {"TovaCommon.TNStorybookScroller_BaseCellView", {}, &Spend400Ms},
    {"TovaCommon.TNPlayZoneScroller_GameCellView", {}, &Spend400Ms},
    {"TNSearchPageCellView", {}, &Spend400Ms},
    {"NewGameS3BaseItem", {}, &Spend400Ms},
    // "NewGameS3LevelItem" is missing.
    {"TovaCommon.NewGameS3ContinueLearningPage", {}, &Spend400Ms},
    {"TovaCommon.TNPlayZonePanel", {}, &SpendThenFail},
    {"TNGameCompletedRewardsController", {}, &Spend400Ms},
    {"TNLessonLoaderWindow", {}, nullptr},
};

}  // namespace

TN_DEFINE_ASSEMBLY("HotUpdate", kTypes, {})
