// The module's start-up installs the vector-animation hook before the first scene: one
// persistent handler object per module, none left behind by a destroyed one.

#include <gtest/gtest.h>

#include "engine/engine.h"
#include "rendering/tn_built_in_vector_render_pipeline_handler.h"
#include "tests/integration/module_harness.h"

namespace tn::test {
namespace {

class VectorHookModuleTest : public ModuleHarness {};

constexpr const char* HandlerObjectName = "[Vector] BuiltInRP Handler";

// How many handler objects the module's engine holds (they all live in the persistent
// scene).
int HandlerObjects() {
  const engine::Engine& engine = engine::Engine::Instance();
  const engine::GameObject* first = engine.Find(HandlerObjectName);
  if (first == nullptr) return 0;
  EXPECT_TRUE(engine.IsDontDestroyOnLoad(*first));
  int count = 0;
  for (const engine::GameObject* object : engine.ObjectsOf(*first->scene())) {
    if (object->name() != HandlerObjectName) continue;
    EXPECT_NE(object->GetComponent<TovaCommon::TNBuiltInVectorRenderPipelineHandler>(), nullptr);
    ++count;
  }
  return count;
}

TEST_F(VectorHookModuleTest, StartUpInstallsOneHandlerPerModule) {
  ASSERT_NE(Create(), nullptr);
  Frames(2);
  EXPECT_EQ(HandlerObjects(), 1);
  EXPECT_FALSE(HasConsole("[Vector] Failed"));

  Destroy();
  ASSERT_NE(Create(), nullptr);
  Frames(1);
  EXPECT_EQ(HandlerObjects(), 1);
  EXPECT_FALSE(HasConsole("[Vector] Failed"));
}

}  // namespace
}  // namespace tn::test
