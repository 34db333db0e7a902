/*
 * Boots an engine with the vector bootstrap hooked in before scene load, then drives the installed
 * handler through renderers, cameras, scene loads, texture binds and destruction. The handler is
 * reached in two ways that have to agree: by the name of its scene object and through the
 * runtime's static field, looked up by reflection. Registering a renderer yields a command buffer,
 * and the buffers a camera holds at AfterEverything show where the handler put it. A registered
 * renderer lives on the test's stack, so it is unregistered, or the handler destroyed, before it
 * goes out of scope.
 */
#include <gtest/gtest.h>

#include <any>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/engine.h"
#include "engine/log.h"
#include "engine/render.h"
#include "rendering/tn_built_in_vector_render_pipeline_handler.h"
#include "rendering/tn_vector_built_in_render_pipeline_bootstrap.h"
#include "rendering/vector/members.h"
#include "rendering/vector/render_pipeline_handler.h"
#include "rendering/vector/renderer.h"
#include "rendering/vector/vector_animation_view.h"
#include "tests/support/engine_fixture.h"

namespace TovaCommon {
namespace {

using tn::engine::Camera;
using tn::engine::CameraEvent;
using tn::engine::CommandBuffer;
using tn::engine::GameObject;
using tn::engine::RenderTexture;
using tn::vector::IRenderPipelineHandler;
using tn::vector::Members;
using tn::vector::Renderer;
using Handler = TNBuiltInVectorRenderPipelineHandler;
using Buffers = std::vector<std::shared_ptr<CommandBuffer>>;

// handler() finds the component by this object name, and the tests that expect no installation
// check that no object bears it. If the name drifted from the bootstrap's, those negative checks
// would pass for the wrong reason.
constexpr const char* HandlerObjectName = "[Vector] BuiltInRP Handler";
// Compared as the entire list of error lines, so the text must match to the character and one
// extra error also fails the test.
constexpr const char* InstallFailed =
    "[Vector] Failed to install the Built-in render pipeline handler.";
constexpr const char* BindFailed = "[Vector] Failed to bind the Built-in render texture.";

// The command counts in the tests hang on this board: 2 commands for a plain buffer, 3 once a
// render target is recorded. Changing the paths can shift both.
std::shared_ptr<const tn::vector::Artboard> Board() {
  return std::make_shared<const tn::vector::Artboard>(tn::vector::Artboard{
      "Board", 64, 64, {{"a", 0xFF0000FF, {{0, 0}, {8, 0}, {4, 8}}}, {"b", 0x00FF00FF, {{1, 1}}}}});
}

// A handler that is not ours, standing for whatever the slot held before.
class OtherHandler final : public IRenderPipelineHandler {
 public:
  // The members do nothing because the tests only compare this object's address with what the slot
  // holds.
  void Register(tn::vector::IRenderer*) override {}
  void Unregister(tn::vector::IRenderer*) override {}
  bool IsRegistered(tn::vector::IRenderer*) const override { return false; }
  std::shared_ptr<RenderTexture> AllocateRenderTexture(int, int) override { return nullptr; }
  void ReleaseRenderTexture(const std::shared_ptr<RenderTexture>&) override {}
  std::shared_ptr<RenderTexture> ResizeRenderTexture(std::shared_ptr<RenderTexture>, int,
                                                     int) override {
    return nullptr;
  }
  void SetRenderTexture(tn::vector::IRenderer*, const std::shared_ptr<RenderTexture>&) override {}
};

// A renderer of another runtime class: the handler buffers it but binds no texture to it.
class ForeignRenderer final : public tn::vector::IRenderer {
 public:
  void AddToCommandBuffer(CommandBuffer& buffer, bool) override { buffer.Record("Foreign"); }
};

// Null has two meanings here: the field is not registered at all, or it is registered and holds a
// null handler. The any_cast needs exactly IRenderPipelineHandler*, so a value stored as a pointer
// to a derived class would throw instead of converting.
IRenderPipelineHandler* Slot() {
  const auto field =
      Members::FindStaticField(tn::vector::RenderPipelineHandlers::TypeName,
                               tn::vector::RenderPipelineHandlers::CurrentHandlerFieldName);
  if (!field) return nullptr;
  const std::any value = field->GetValue();
  return std::any_cast<IRenderPipelineHandler*>(value);
}

// The parameter type turns a derived handler into the base pointer before it is wrapped, which is
// the exact type Slot() casts back to. The field must be registered, as the lookup result is used
// unchecked.
void SetSlot(IRenderPipelineHandler* handler) {
  Members::FindStaticField(tn::vector::RenderPipelineHandlers::TypeName,
                           tn::vector::RenderPipelineHandlers::CurrentHandlerFieldName)
      ->SetValue(std::any(handler));
}

// An engine whose start-up installs the hook, as the module's does.
class VectorHookTest : public tn::test::EngineFixture {
 protected:
  // The base is told not to create an engine, since Boot has to choose the graphics device and add
  // the start-up hook first.
  VectorHookTest() : EngineFixture(NoEngineYet{}) {}
  // The order matters: the device is part of the options the engine is created from, beforeInstall
  // needs an existing engine but must precede the hook's run, and the hook must be added before
  // the base Boot goes through the start-up phases. A test uses beforeInstall to change what
  // Install will find.
  void Boot(std::string graphicsDevice = "OpenGLES3",
            const std::function<void()>& beforeInstall = nullptr) {
    tn::test::EngineFixtureOptions options;
    options.device.graphicsDeviceType = std::move(graphicsDevice);
    CreateEngine(std::move(options));
    if (beforeInstall) beforeInstall();
    engine->AddStartupHook(tn::engine::StartupPhase::BeforeSceneLoad,
                           &TNVectorBuiltInRenderPipelineBootstrap::Install);
    EngineFixture::Boot(nullptr);
  }
  // The error lines, oldest first.
  std::vector<std::string> Errors() const {
    std::vector<std::string> out;
    for (const tn::test::ConsoleLine& line : logLines) {
      if (line.type == tn::engine::LogType::Error) out.push_back(line.text);
    }
    return out;
  }

  // Looked up afresh on each call, so it gives null once the object is gone and a test can't hold
  // on to a stale component by accident.
  Handler* handler() const {
    GameObject* object = engine->Find(HandlerObjectName);
    return object ? object->GetComponent<Handler>() : nullptr;
  }
  // The engine owns the camera through its object, so the reference dies with that object, be it
  // by Destroy or by a Single scene load.
  Camera& MakeCamera(std::string name, bool main = false) {
    Camera& camera = engine->CreateObject(std::move(name)).AddComponent<Camera>();
    camera.SetMainCamera(main);
    return camera;
  }
  // Comparing the full list checks attachment order and also that no buffer is attached twice.
  Buffers On(const Camera& camera) const {
    return camera.GetCommandBuffers(CameraEvent::AfterEverything);
  }
  // This hides the base's Frame, so the call has to be qualified.
  void Frame() { EngineFixture::Frame(1.0 / 60); }
};

TEST_F(VectorHookTest, InstallPutsAPersistentHandlerIntoTheSlotThatSurvivesSceneChanges) {
  Boot();
  ASSERT_NE(handler(), nullptr);
  EXPECT_EQ(Slot(), handler());
  EXPECT_TRUE(engine->IsDontDestroyOnLoad(*engine->Find(HandlerObjectName)));
  EXPECT_TRUE(Errors().empty());

  Renderer renderer(Board(), nullptr);
  handler()->Register(&renderer);
  // Scene data names component types as strings only, so a factory is registered that returns a
  // camera already marked as main when the scene builds it.
  tn::engine::ComponentTypes::Register("MainCamera", [] {
    auto camera = std::make_unique<Camera>();
    camera->SetMainCamera(true);
    return camera;
  });
  // Single mode replaces the loaded scene, so the handler and the renderer registered with it
  // remain only because the handler's object is persistent.
  engine->LoadScene(tn::engine::SceneData{"HomePage", {{"Main Camera", {"MainCamera"}}}},
                    tn::engine::LoadSceneMode::Single);
  Frame();
  ASSERT_NE(handler(), nullptr);
  EXPECT_EQ(Slot(), handler());
  Camera* camera = engine->Find("Main Camera")->GetComponent<Camera>();
  EXPECT_EQ(handler()->renderCamera(), camera) << "taken at the scene load";
  EXPECT_EQ(On(*camera), Buffers{handler()->CommandBufferOf(&renderer)});
  handler()->Unregister(&renderer);
}

TEST_F(VectorHookTest, AScriptablePipelineInstallsNothingAndLeavesTheSlotAlone) {
  OtherHandler other;
  // Both the pipeline asset and the foreign handler are in place before Install runs, so an
  // unchanged slot shows that Install did not write to it.
  Boot("OpenGLES3", [&] {
    tn::engine::GraphicsSettings::SetRenderPipeline(
        std::make_shared<tn::engine::RenderPipelineAsset>("Universal"));
    SetSlot(&other);
  });
  EXPECT_EQ(handler(), nullptr);
  EXPECT_EQ(engine->Find(HandlerObjectName), nullptr);
  EXPECT_EQ(Slot(), &other);
  EXPECT_TRUE(Errors().empty());
}

TEST_F(VectorHookTest, ARuntimeWithoutTheSlotGetsTheErrorLineAndNoHandler) {
  Boot("OpenGLES3", [] {
    Members::Unregister(tn::vector::RenderPipelineHandlers::TypeName,
                        tn::vector::RenderPipelineHandlers::CurrentHandlerFieldName);
  });
  EXPECT_EQ(Errors(), std::vector<std::string>{InstallFailed});
  EXPECT_EQ(engine->Find(HandlerObjectName), nullptr);
  // Null because the field itself is gone, not because something cleared it.
  EXPECT_EQ(Slot(), nullptr);
}

TEST_F(VectorHookTest, RegisteringTwiceMakesOneBufferRecordedWithTheRenderersDraws) {
  Boot();
  Camera& camera = MakeCamera("Main Camera", true);
  Renderer renderer(Board(), nullptr);
  handler()->Register(&renderer);
  handler()->Register(&renderer);
  handler()->Register(nullptr);
  EXPECT_EQ(handler()->registeredCount(), 1u);
  // The shared pointer held here keeps the buffer alive after Unregister, so that disposed() can
  // still be asked below.
  const auto buffer = handler()->CommandBufferOf(&renderer);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(buffer->name(), "VectorRenderPass");
  ASSERT_EQ(buffer->commands().size(), 2u);
  EXPECT_TRUE(buffer->commands()[0].starts_with("DrawPath ")) << buffer->commands()[0];
  EXPECT_EQ(On(camera), Buffers{buffer});
  EXPECT_EQ(handler()->renderCamera(), &camera);
  EXPECT_TRUE(handler()->IsRegistered(&renderer));
  EXPECT_FALSE(handler()->IsRegistered(nullptr));

  // The second call finds nothing to remove and must be harmless.
  handler()->Unregister(&renderer);
  handler()->Unregister(&renderer);
  EXPECT_TRUE(On(camera).empty());
  EXPECT_TRUE(buffer->disposed());
  EXPECT_FALSE(handler()->IsRegistered(&renderer));
}

// A renderer registered while no camera is usable waits for one.
TEST_F(VectorHookTest, ABufferWithoutAUsableCameraIsAttachedAtTheNextFrameOrSceneLoad) {
  for (bool bySceneLoad : {false, true}) {
    SCOPED_TRACE(bySceneLoad ? "scene load" : "next frame");
    Boot();
    // Marked main on purpose: being disabled outweighs being the main camera.
    Camera& disabled = MakeCamera("Disabled", true);
    disabled.SetEnabled(false);
    Renderer renderer(Board(), nullptr);
    handler()->Register(&renderer);
    EXPECT_EQ(handler()->renderCamera(), nullptr);
    EXPECT_TRUE(On(disabled).empty());

    Camera& camera = MakeCamera("Camera");
    if (bySceneLoad) {
      // No frame runs in this branch, so the attachment can only come from the scene load.
      engine->LoadScene(tn::engine::SceneData{"Extra", {}}, tn::engine::LoadSceneMode::Additive);
    } else {
      Frame();
    }
    EXPECT_EQ(handler()->renderCamera(), &camera);
    EXPECT_EQ(On(camera), Buffers{handler()->CommandBufferOf(&renderer)});
    EXPECT_TRUE(On(disabled).empty());
    handler()->Unregister(&renderer);
    engine.reset();
  }
}

TEST_F(VectorHookTest, BuffersFollowTheUsableCameraFrameByFrame) {
  Boot();
  MakeCamera("Off").SetEnabled(false);
  Camera& inactive = MakeCamera("Inactive");
  inactive.gameObject().SetActive(false);
  Camera& main = MakeCamera("Main Camera", true);
  Camera& other = MakeCamera("Other");
  Renderer first(Board(), nullptr);
  Renderer second(Board(), nullptr);
  handler()->Register(&first);
  handler()->Register(&second);
  // Expected in registration order, and the same order must hold on each camera the buffers move
  // to.
  const Buffers both{handler()->CommandBufferOf(&first), handler()->CommandBufferOf(&second)};
  EXPECT_EQ(On(main), both);

  main.SetEnabled(false);
  EXPECT_EQ(On(main), both) << "moved at the next frame, not before";
  Frame();
  EXPECT_EQ(handler()->renderCamera(), &other);
  EXPECT_TRUE(On(main).empty());
  EXPECT_EQ(On(other), both);

  other.gameObject().SetActive(false);
  Frame();
  // No candidate is left: "Off" and main are disabled, and the objects of the other two are
  // inactive. The buffers are detached rather than left on the last camera.
  EXPECT_EQ(handler()->renderCamera(), nullptr);
  EXPECT_TRUE(On(other).empty());
  Frame();
  EXPECT_TRUE(On(main).empty() && On(other).empty() && On(inactive).empty());

  inactive.gameObject().SetActive(true);
  Frame();
  EXPECT_EQ(handler()->renderCamera(), &inactive);
  EXPECT_EQ(On(inactive), both);
  // The main camera is preferred only when a new choice is due. While the current camera stays
  // usable, the buffers are not moved.
  main.SetEnabled(true);
  Frame();
  EXPECT_EQ(handler()->renderCamera(), &inactive) << "a usable camera keeps the buffers";
  handler()->Unregister(&first);
  handler()->Unregister(&second);
}

TEST_F(VectorHookTest, TheMainCameraIsPreferredOverEarlierCameras) {
  Boot();
  Camera& first = MakeCamera("First");
  Camera& main = MakeCamera("Main Camera", true);
  Renderer renderer(Board(), nullptr);
  handler()->Register(&renderer);
  EXPECT_EQ(handler()->renderCamera(), &main);
  EXPECT_EQ(On(main), Buffers{handler()->CommandBufferOf(&renderer)});
  EXPECT_TRUE(On(first).empty());
  handler()->Unregister(&renderer);
}

// A disabled handler stops listening to scene loads; enabled again, it looks at once.
TEST_F(VectorHookTest, ADisabledHandlerIgnoresSceneLoadsUntilEnabledAgain) {
  Boot();
  Renderer renderer(Board(), nullptr);
  handler()->Register(&renderer);
  handler()->SetEnabled(false);
  Camera& camera = MakeCamera("Camera");
  engine->LoadScene(tn::engine::SceneData{"Extra", {}}, tn::engine::LoadSceneMode::Additive);
  // The new camera is usable and a scene was loaded, yet nothing is picked up while the handler is
  // disabled.
  EXPECT_EQ(handler()->renderCamera(), nullptr);
  EXPECT_TRUE(On(camera).empty());

  handler()->SetEnabled(true);
  // No frame or scene load lies between enabling and this check, so enabling itself triggers the
  // search.
  EXPECT_EQ(handler()->renderCamera(), &camera);
  EXPECT_EQ(On(camera), Buffers{handler()->CommandBufferOf(&renderer)});
  handler()->Unregister(&renderer);
}

// The render camera's object destroyed under the handler: it is never touched again
// (AddressSanitizer watches), and the buffers go to the next usable camera.
TEST_F(VectorHookTest, ADestroyedRenderCameraIsLetGoWithoutBeingTouched) {
  Boot();
  Camera& main = MakeCamera("Main Camera", true);
  Camera& other = MakeCamera("Other");
  Renderer renderer(Board(), nullptr);
  handler()->Register(&renderer);
  ASSERT_EQ(handler()->renderCamera(), &main);

  engine->Destroy(main.gameObject());
  Frame();  // freed at its end
  EXPECT_EQ(handler()->renderCamera(), nullptr);
  // The camera goes at the end of the previous frame, so the choice of its successor falls to this
  // one. From here on main refers to freed memory and must not be used.
  Frame();
  EXPECT_EQ(handler()->renderCamera(), &other);
  EXPECT_EQ(On(other), Buffers{handler()->CommandBufferOf(&renderer)});

  // Unloaded with its scene: gone at once, before its memory is.
  engine->LoadScene(tn::engine::SceneData{"Next", {}}, tn::engine::LoadSceneMode::Single);
  EXPECT_EQ(handler()->renderCamera(), nullptr);
  Renderer late(Board(), nullptr);
  // Registering and binding with no camera present must work as well, without reaching for the one
  // that was unloaded.
  handler()->Register(&late);
  handler()->SetRenderTexture(&late, handler()->AllocateRenderTexture(4, 4));
  handler()->Unregister(&renderer);
  Frame();
  // The late renderer is still registered at this point. The handler is destroyed by the end of
  // the next frame, before that renderer leaves scope.
  engine->Destroy(*engine->Find(HandlerObjectName));
  Frame();
  EXPECT_EQ(Slot(), nullptr);
}

TEST_F(VectorHookTest, ADestroyedHandlerTakesNoRenderersAndLeavesTheSlot) {
  Boot();
  Camera& camera = MakeCamera("Main Camera", true);
  Renderer renderer(Board(), nullptr);
  handler()->Register(&renderer);
  const auto buffer = handler()->CommandBufferOf(&renderer);
  // Kept only as an address to compare with the slot, because the component is gone after the next
  // frame.
  Handler* destroyed = handler();
  OtherHandler other;

  engine->Destroy(*engine->Find(HandlerObjectName));
  EXPECT_EQ(Slot(), destroyed) << "destruction waits for the end of the frame";
  Frame();
  EXPECT_EQ(Slot(), nullptr);
  EXPECT_TRUE(On(camera).empty());
  EXPECT_TRUE(buffer->disposed());

  // ClearIfCurrent empties the slot only for the handler it holds.
  SetSlot(&other);
  TNVectorBuiltInRenderPipelineBootstrap::ClearIfCurrent(destroyed);
  EXPECT_EQ(Slot(), &other);
  TNVectorBuiltInRenderPipelineBootstrap::ClearIfCurrent(&other);
  EXPECT_EQ(Slot(), nullptr);
}

TEST_F(VectorHookTest, DestroyedHandlerIgnoresRegistration) {
  Boot();
  MakeCamera("Main Camera", true);
  // A handler component of its own, to call into after its object is destroyed but
  // before it is freed (the end of the same frame).
  Handler& own = engine->CreateObject("Own").AddComponent<Handler>();
  Renderer renderer(Board(), nullptr);
  // Without this flag the checks inside the callback would be skipped silently if the event never
  // fired.
  bool checked = false;
  // A Single load destroys the old scene's objects and raises this event while their memory is
  // still valid, which gives the moment needed to call a destroyed handler.
  engine->sceneUnloaded.Subscribe([&](tn::engine::Scene&) {
    own.Register(&renderer);
    EXPECT_TRUE(own.isDestroyed());
    EXPECT_FALSE(own.IsRegistered(&renderer));
    checked = true;
  });
  engine->LoadScene(tn::engine::SceneData{"Next", {}}, tn::engine::LoadSceneMode::Single);
  EXPECT_TRUE(checked);
}

TEST_F(VectorHookTest, TexturesAreAllocatedReleasedAndResizedInPlace) {
  Boot();
  const auto texture = handler()->AllocateRenderTexture(320, 200);
  ASSERT_NE(texture, nullptr);
  EXPECT_EQ(texture->name(), "BuiltIn Vector Render Texture");
  EXPECT_EQ(texture->width(), 320);
  EXPECT_EQ(texture->height(), 200);
  // Allocation only sets up name and size. The texture is created later, by a resize or by binding
  // it to a renderer.
  EXPECT_FALSE(texture->IsCreated());

  EXPECT_EQ(handler()->ResizeRenderTexture(nullptr, 10, 10), nullptr);
  // The same object comes back with its size changed from 320x200 to 640x400, so those who already
  // hold the texture see the new size.
  const auto resized = handler()->ResizeRenderTexture(texture, 640, 400);
  EXPECT_EQ(resized, texture);
  EXPECT_EQ(texture->width(), 640);
  EXPECT_EQ(texture->height(), 400);
  EXPECT_TRUE(texture->IsCreated());

  handler()->ReleaseRenderTexture(texture);
  handler()->ReleaseRenderTexture(nullptr);
  EXPECT_FALSE(texture->IsCreated());
  EXPECT_EQ(texture->width(), 640) << "the texture object stays";
}

TEST_F(VectorHookTest, BindingPointsTheRenderQueueAtTheTexture) {
  Boot();
  MakeCamera("Main Camera", true);
  Renderer renderer(Board(), nullptr);
  handler()->Register(&renderer);
  // A copy, taken before the bind, so that the later comparison can reveal a change in the buffer.
  const auto before = handler()->CommandBufferOf(&renderer)->commands();
  const auto texture = handler()->AllocateRenderTexture(32, 32);
  handler()->SetRenderTexture(&renderer, texture);

  // The queue is read through the same registered field that the handler depends on when binding,
  // and the any_cast needs the exact shared pointer type.
  const auto field = Members::FindInstanceField(Renderer::TypeName, Renderer::RenderQueueFieldName);
  const auto queue =
      std::any_cast<std::shared_ptr<tn::vector::RenderQueue>>(field->GetValue(renderer));
  EXPECT_EQ(queue->texture(), texture);
  EXPECT_TRUE(texture->IsCreated());
  EXPECT_EQ(handler()->CommandBufferOf(&renderer)->commands(), before)
      << "only Direct3D 11 records the target into the buffer";

  ForeignRenderer foreign;
  // Three binds that must neither change the queue nor log an error: a renderer of another class,
  // a null texture and a null renderer.
  handler()->SetRenderTexture(&foreign, texture);
  handler()->SetRenderTexture(&renderer, nullptr);
  handler()->SetRenderTexture(nullptr, texture);
  EXPECT_EQ(queue->texture(), texture);
  EXPECT_TRUE(Errors().empty());
  handler()->Unregister(&renderer);
}

TEST_F(VectorHookTest, Direct3D11RebuildsTheBufferWithTheTargetOnTheSameCamera) {
  Boot("Direct3D11");
  Camera& camera = MakeCamera("Main Camera", true);
  Renderer renderer(Board(), nullptr);
  Renderer unregistered(Board(), nullptr);
  handler()->Register(&renderer);
  const auto buffer = handler()->CommandBufferOf(&renderer);
  const auto texture = handler()->AllocateRenderTexture(32, 32);
  handler()->SetRenderTexture(&renderer, texture);
  // The repeated bind must rebuild the buffer, not append to it. The unregistered renderer has no
  // buffer and must not gain one, hence the registered count of 1 below.
  handler()->SetRenderTexture(&renderer, texture);
  handler()->SetRenderTexture(&unregistered, texture);

  EXPECT_EQ(buffer->renderTarget(), texture);
  // One target command plus the 2 commands this board gives without a target. The target comes
  // first so that the draws after it go to the texture.
  ASSERT_EQ(buffer->commands().size(), 3u);
  EXPECT_EQ(buffer->commands()[0], "SetRenderTarget BuiltIn Vector Render Texture");
  EXPECT_TRUE(buffer->commands()[1].starts_with("DrawPath "));
  EXPECT_EQ(On(camera), Buffers{buffer}) << "detached and attached again, never twice";
  EXPECT_EQ(handler()->registeredCount(), 1u);
  handler()->Unregister(&renderer);
}

// Each way the render queue can be out of reach: the one error line, and the renderer
// keeps its previous target.
TEST_F(VectorHookTest, AnUnreachableRenderQueueGetsTheBindErrorLine) {
  struct Case {
    const char* name;
    std::function<void(Renderer&)> breakIt;
  };
  const std::vector<Case> cases = {
      {"no such field",
       [](Renderer&) { Members::Unregister(Renderer::TypeName, Renderer::RenderQueueFieldName); }},
      {"no queue", [](Renderer& r) { r.ReleaseResources(); }},
      {"a value of another class",
       [](Renderer&) {
         // Registers a field under the same type and field name whose getter yields a string, so
         // the lookup succeeds but the value is not a render queue.
         Members::Register(std::make_shared<const tn::vector::FieldInfo>(
             Renderer::TypeName, Renderer::RenderQueueFieldName, &typeid(Renderer),
             [](const void*) { return std::any(std::string("queue")); }, nullptr));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Boot();
    Renderer renderer(Board(), nullptr);
    // Applied after Boot and before the bind. The renderer is never registered with the handler,
    // so no camera or buffer plays a part in the error.
    c.breakIt(renderer);
    handler()->SetRenderTexture(&renderer, handler()->AllocateRenderTexture(8, 8));
    EXPECT_EQ(Errors(), std::vector<std::string>{BindFailed});
    engine.reset();
    // Errors() reads all of logLines, so a line left over from this case could spoil the exact
    // comparison in the next.
    logLines.clear();
  }
}

}  // namespace
}  // namespace TovaCommon
