/*
 * Runs a vector animation view inside a fixture engine and checks that its renderer's registration
 * with the pipeline handler follows the view's life. One test installs the handler before the view
 * exists, the other after, when the view is picked up on a later frame. Registration shows in the
 * handler, in the camera's command buffers and in the texture the view exposes.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/engine.h"
#include "engine/render.h"
#include "rendering/tn_built_in_vector_render_pipeline_handler.h"
#include "rendering/tn_vector_built_in_render_pipeline_bootstrap.h"
#include "rendering/vector/vector_animation_view.h"
#include "tests/support/engine_fixture.h"

namespace tn::vector {
namespace {

using Handler = TovaCommon::TNBuiltInVectorRenderPipelineHandler;

std::shared_ptr<const VectorFile> File() {
  return std::make_shared<const VectorFile>(
      VectorFile{{"Banner", 64, 32, {{"bar", 0xFF8800FF, {{0, 0}, {8, 0}, {8, 4}}}}},
                 {{"slide", 1.0, true, {{0, {{0, 0, 0}, {1, 30, 0}}}}}}});
}

struct VectorAnimationViewTest : tn::test::EngineFixture {
  // Install has to run first, since the lookup depends on the exact name of the object it creates.
  // The returned pointer is borrowed from the engine.
  Handler* InstallHandler() {
    TovaCommon::TNVectorBuiltInRenderPipelineBootstrap::Install();
    return engine->Find("[Vector] BuiltInRP Handler")->GetComponent<Handler>();
  }
  // This initializer runs after the EngineFixture base is constructed, so the main camera exists
  // before a test body installs the handler.
  engine::Camera& camera = [this]() -> engine::Camera& {
    auto& c = engine->CreateObject("Main Camera").AddComponent<engine::Camera>();
    c.SetMainCamera(true);
    return c;
  }();
};

TEST_F(VectorAnimationViewTest, TellsTheHandlerWhenItsRendererAppearsChangesSizeAndGoes) {
  Handler* handler = InstallHandler();
  auto& view = engine->CreateObject("Banner").AddComponent<VectorAnimationView>(File(), 0, 64, 32);
  ASSERT_TRUE(handler->IsRegistered(&view.renderer()));
  const auto texture = view.texture();
  ASSERT_NE(texture, nullptr);
  EXPECT_EQ(texture->name(), Handler::RenderTextureName);
  EXPECT_TRUE(texture->IsCreated()) << "bound, so its queue draws into it";
  EXPECT_EQ(camera.GetCommandBuffers(engine::CameraEvent::AfterEverything).size(), 1u);

  Frame(0.25);
  Frame(0.25);
  EXPECT_DOUBLE_EQ(view.renderer().time(), 0.25) << "the first frame has no delta";

  // Resizing must keep the same texture object, so holders of the pointer see the new size without
  // fetching it again.
  view.SetSize(128, 64);
  EXPECT_EQ(view.texture(), texture);
  EXPECT_EQ(texture->width(), 128);
  EXPECT_EQ(texture->height(), 64);

  view.SetEnabled(false);
  EXPECT_FALSE(handler->IsRegistered(&view.renderer()));
  EXPECT_TRUE(camera.GetCommandBuffers(engine::CameraEvent::AfterEverything).empty());
  view.SetEnabled(true);
  EXPECT_TRUE(handler->IsRegistered(&view.renderer()));

  // From here on view must not be touched; the checks use the handler and the texture saved
  // earlier.
  engine->Destroy(view.gameObject());
  Frame(0.1);
  EXPECT_EQ(handler->registeredCount(), 0u);
  EXPECT_FALSE(texture->IsCreated());
}

TEST_F(VectorAnimationViewTest, AViewOlderThanTheHandlerIsTakenOnAtItsNextFrame) {
  auto& view = engine->CreateObject("Banner").AddComponent<VectorAnimationView>(File(), 0, 64, 32);
  view.SetSize(10, 10);  // no handler yet: only remembered
  Frame(0.1);
  Handler* handler = InstallHandler();
  // Installing alone does not search for existing views; the view registers during its own next
  // frame, with the remembered width of 10 rather than the original 64.
  EXPECT_FALSE(handler->IsRegistered(&view.renderer()));
  Frame(0.1);
  EXPECT_TRUE(handler->IsRegistered(&view.renderer()));
  ASSERT_NE(view.texture(), nullptr);
  EXPECT_EQ(view.texture()->width(), 10);
}

}  // namespace
}  // namespace tn::vector
