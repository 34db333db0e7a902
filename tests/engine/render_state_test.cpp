/*
 * Exercises render state against a live engine: component references, the choice and listing of
 * cameras, command buffers per camera event, and the render pipeline setting. Objects are made
 * through the engine, changed, and read back, partly through static calls such as Camera::main()
 * that take no engine argument. The two ways of losing an object differ in timing: after Destroy a
 * reference still reads its component until the frame ends, while loading a scene in Single mode
 * makes it read null at once.
 */
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

#include "engine/render.h"
#include "tests/support/engine_fixture.h"

namespace tn::engine {
namespace {

using EngineTest = tn::test::EngineFixture;

using ComponentRefTest = EngineTest;

TEST_F(ComponentRefTest, ReadsNullOnceItsComponentIsDestroyed) {
  GameObject& kept = engine->CreateObject("Kept");
  GameObject& doomed = engine->CreateObject("Doomed");
  // This object is left alone, so its reference shows that only those to the destroyed component
  // turn null.
  ComponentRef<Camera> keptRef(&kept.AddComponent<Camera>());
  Camera& camera = doomed.AddComponent<Camera>();
  ComponentRef<Camera> ref(&camera);
  EXPECT_FALSE(ComponentRef<Camera>());
  EXPECT_EQ(ref.get(), &camera);

  engine->Destroy(doomed);
  EXPECT_EQ(ref.get(), &camera) << "destruction is deferred to the end of the frame";
  engine->RunFrame();
  EXPECT_EQ(ref.get(), nullptr);
  // A reference may be built from a null pointer, and then reads null as well.
  EXPECT_EQ(ComponentRef<Camera>(ref.get()).get(), nullptr);
  EXPECT_EQ(keptRef.get(), kept.GetComponent<Camera>());
}

TEST_F(ComponentRefTest, ReadsNullAsSoonAsItsSceneIsUnloaded) {
  engine->CreateObject("Camera").AddComponent<Camera>();
  ComponentRef<Camera> ref(engine->Find("Camera")->GetComponent<Camera>());
  engine->LoadScene(SceneData{"Next", {}}, LoadSceneMode::Single);
  // The object is freed only at the end of the frame, but it is gone already.
  EXPECT_EQ(ref.get(), nullptr);
  engine->RunFrame();
  EXPECT_EQ(ref.get(), nullptr);
}

using CameraTest = EngineTest;

TEST_F(CameraTest, MainIsTheFirstUsableMainCameraAndAllCamerasKeepCreationOrder) {
  Camera& a = engine->CreateObject("A").AddComponent<Camera>();
  Camera& b = engine->CreateObject("B").AddComponent<Camera>();
  Camera& c = engine->CreateObject("C").AddComponent<Camera>();
  // Three usable cameras exist, but none has been marked as main yet.
  EXPECT_EQ(Camera::main(), nullptr);
  b.SetMainCamera(true);
  c.SetMainCamera(true);
  EXPECT_EQ(Camera::main(), &b);
  // Disabling b passes the role to c, the next marked camera. Deactivating the object of c then
  // leaves no main camera, because a was never marked.
  b.SetEnabled(false);
  EXPECT_EQ(Camera::main(), &c);
  c.gameObject().SetActive(false);
  EXPECT_EQ(Camera::main(), nullptr);

  // The result is the number of cameras written, capped by the space given: 2 of the 3 cameras fit
  // here, while 5 slots below take 3 and keep their last two nulls. Being disabled (b) or on an
  // inactive object (c) does not take a camera off this list.
  std::array<Camera*, 2> two{};
  EXPECT_EQ(Camera::GetAllCameras(two), 2);
  EXPECT_EQ(two, (std::array<Camera*, 2>{&a, &b}));
  std::vector<Camera*> many(5, nullptr);
  EXPECT_EQ(Camera::GetAllCameras(many), 3);
  EXPECT_EQ(many, (std::vector<Camera*>{&a, &b, &c, nullptr, nullptr}));
}

TEST_F(CameraTest, CommandBuffersAttachAndDetachPerEvent) {
  Camera& camera = engine->CreateObject("Camera").AddComponent<Camera>();
  auto first = std::make_shared<CommandBuffer>("first");
  auto second = std::make_shared<CommandBuffer>("second");
  camera.AddCommandBuffer(CameraEvent::AfterEverything, first);
  // The same buffer is attached to two events, so removing it from one must leave it attached to
  // the other.
  camera.AddCommandBuffer(CameraEvent::BeforeEverything, first);
  camera.AddCommandBuffer(CameraEvent::AfterEverything, second);
  using Buffers = std::vector<std::shared_ptr<CommandBuffer>>;
  EXPECT_EQ(camera.GetCommandBuffers(CameraEvent::AfterEverything), (Buffers{first, second}));
  camera.RemoveCommandBuffer(CameraEvent::AfterEverything, first);
  EXPECT_EQ(camera.GetCommandBuffers(CameraEvent::AfterEverything), (Buffers{second}));
  EXPECT_EQ(camera.GetCommandBuffers(CameraEvent::BeforeEverything), (Buffers{first}));
}

TEST(GraphicsSettingsTest, RenderPipelineIsUnsetUntilSetAndWithEveryNewEngine) {
  {
    // The setting is reached through static calls, so it could leak from one engine to the next.
    // The inner scope destroys this engine before the second is built.
    Engine engine(EngineOptions{});
    EXPECT_EQ(GraphicsSettings::currentRenderPipeline(), nullptr);
    GraphicsSettings::SetRenderPipeline(std::make_shared<RenderPipelineAsset>("Universal"));
    // Stops the test on null, since the next line dereferences the pointer.
    ASSERT_NE(GraphicsSettings::currentRenderPipeline(), nullptr);
    EXPECT_EQ(GraphicsSettings::currentRenderPipeline()->name(), "Universal");
  }
  Engine next(EngineOptions{});
  EXPECT_EQ(GraphicsSettings::currentRenderPipeline(), nullptr);
}

}  // namespace
}  // namespace tn::engine
