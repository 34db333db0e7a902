// The demo content through the code runtime: its two assemblies, the ten pre-compiled
// types, the prefetch entry, the generated metadata blobs and the recipe, and the home
// page answering the host through its router.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/json.hpp>

#include "assets/asset_objects.h"
#include "bridge/unity_bridge.h"
#include "coderuntime/interpreter.h"
#include "coderuntime/own_assemblies.h"
#include "coderuntime/runtime.h"
#include "engine/engine.h"
#include "engine/log.h"
#include "engine/render.h"
#include "engine/static_reset.h"
#include "launch/policy/launch_interpreter_prejit_policy.h"
#include "rendering/tn_built_in_vector_render_pipeline_handler.h"
#include "rendering/tn_vector_built_in_render_pipeline_bootstrap.h"
#include "rendering/vector/vector_animation_view.h"
#include "tests/support/engine_fixture.h"

namespace tn::code {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
namespace json = boost::json;

// Staging directory of the demo build, set by the build as a macro; it holds assemblies, metadata,
// scenes and the recipe.
const std::filesystem::path Stage = TN_DEMO_STAGE;

// A file that cannot be opened marks the test as failed but does not stop it; the caller then goes
// on with an empty string.
std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A view, not a copy: the string must outlive the span, so callers keep the text in a named
// variable.
std::span<const std::uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// An engine (not booted) whose fake host has every class.
class DemoContentTest : public tn::test::EngineFixture {
 protected:
  // NoEngineYet holds back the engine so that the order here can be kept: static state is reset
  // first, then the fake host gets its classes, and only then is the engine created on top of
  // both.
  DemoContentTest() : EngineFixture(NoEngineYet{}) {
    engine::StaticResets::RunAll();
    host.AllClasses();
    CreateEngine();
  }

  // Loads both assemblies in catalog order and returns the type in catalog order.
  void LoadAssemblies() {
    // The order matters beyond the load itself: Resolve returns the first match in load order, and
    // one test expects the two assemblies at positions 7 and 8.
    for (const char* file : {"GameTemplateAppBridge.so", "HotUpdate.so"}) {
      Runtime::LoadAssembly(ReadText(Stage / file));
    }
  }
  // Looks through the hot-update assemblies in load order and returns the first type of that name,
  // or null if none has it. Own assemblies are skipped, so a type of the module itself cannot
  // stand in for one the content should supply.
  static const Type* Resolve(const std::string& name) {
    for (const Assembly* a : Runtime::GetAssemblies()) {
      if (a->origin() != Assembly::Origin::HotUpdate) continue;
      if (const Type* t = a->GetType(name)) return t;
    }
    return nullptr;
  }
  // One frame of 20 ms of engine time.
  void Frame() { EngineFixture::Frame(0.02); }
  // The texts of the console lines, oldest first.
  std::vector<std::string> ConsoleTexts() const {
    std::vector<std::string> out;
    for (const tn::test::HostConsoleLine& line : host.ConsoleLines()) out.push_back(line.text);
    return out;
  }
};

TEST_F(DemoContentTest, AssembliesLoadAfterTheOwnOnesInLoadOrder) {
  LoadAssemblies();
  std::vector<std::string> names;
  for (const Assembly* a : Runtime::GetAssemblies()) names.push_back(a->simpleName());
  // Seven own assemblies come first, at 0 to 6, so the two loaded ones sit at 7 and 8.
  ASSERT_EQ(names.size(), 9u);
  EXPECT_EQ(names[7], "GameTemplateAppBridge");
  EXPECT_EQ(names[8], "HotUpdate");
}

// Runs the hook of each warm-up type twice, expecting work the first time and none the second,
// then has the type log a summary of what the hook built.
TEST_F(DemoContentTest, EveryWarmupTypeResolvesAndPreCompilesOnce) {
  LoadAssemblies();
  // The launch pre-compiles exactly these, in this order.
  const auto warmupTypeNames = TovaCommon::LaunchInterpreterPreJitPolicy::WarmupTypeNames();
  for (const std::string_view name : warmupTypeNames) {
    const Type* type = Resolve(std::string(name));
    ASSERT_NE(type, nullptr) << name;
    EXPECT_EQ(type->assembly().simpleName(), "HotUpdate");
    EXPECT_TRUE(Interpreter::PreJit(*type)) << name;
    EXPECT_FALSE(Interpreter::PreJit(*type)) << name << " is warm already";
    const Method* summary = type->GetMethod("LogSummary");
    ASSERT_NE(summary, nullptr) << name;
    // Must log exactly one line per type. The size check below relies on it, and so does reading
    // line i as the summary of name i.
    summary->Invoke();
  }
  // Each summary shows the table its hook built.
  ASSERT_EQ(ConsoleTexts().size(), warmupTypeNames.size());
  // The indexes follow the order of the policy's name list, so reordering that list means moving
  // these expectations too.
  EXPECT_THAT(ConsoleTexts()[0], HasSubstr("8 minigames, 14 skill tags, first balloon-pop"));
  EXPECT_THAT(ConsoleTexts()[4], HasSubstr("360 tints, hue 0 = #f26d6d"));
  EXPECT_THAT(ConsoleTexts()[6], HasSubstr("101 labels, widest 8 units"));
  EXPECT_THAT(ConsoleTexts()[9], HasSubstr("6 tips"));
}

// Calls the entry before any package exists. The second call must log the same skip line again;
// had the first one marked the prefetch as started, it could no longer run once the package is
// ready.
TEST_F(DemoContentTest, PrefetchEntryWaitsForThePackage) {
  LoadAssemblies();
  const Type* prefetch = Resolve("TovaCommon.NewGameHomeOfflineBundlePrefetch");
  ASSERT_NE(prefetch, nullptr);
  const Method* start = prefetch->GetMethod("Start");
  ASSERT_NE(start, nullptr);
  start->Invoke();
  start->Invoke();
  EXPECT_EQ(
      ConsoleTexts(),
      (std::vector<std::string>(
          2, "NewGameHomeOfflineBundlePrefetch: skipped, package DefaultPackage is not ready")))
      << "no package: skipped each time, never marked started";
}

TEST_F(DemoContentTest, GeneratedMetadataMatchesTheRunningModuleExactly) {
  for (const OwnAssembly& own : OwnAssemblies::All()) {
    // Each own assembly names its blob through its location, the same key the recipe and the
    // package use.
    const std::string blob = ReadText(Stage / "metadata" / own.location);
    // Exact matching is the strict mode: a blob left over from an earlier build of the module
    // should fail here, with the interpreter's last error in the message.
    EXPECT_EQ(Interpreter::LoadSupplementaryMetadata(Bytes(blob), MetadataMatchMode::Exact),
              MetadataLoadResult::OK)
        << own.location << ": " << Interpreter::LastMetadataError();
  }
}

// Compares the whole list of locations, so a missing, extra or reordered asset fails. The blobs
// come first, in the order of the own-assembly table, followed by the assemblies and then the
// other assets.
TEST_F(DemoContentTest, RecipeHoldsTheBlobsInCatalogOrderThenTheAssemblies) {
  const json::value recipe = json::parse(ReadText(Stage / "recipe.json"));
  EXPECT_EQ(recipe.at("package").as_string(), "DefaultPackage");
  std::vector<std::string> locations;
  for (const auto& asset : recipe.at("assets").as_array()) {
    locations.emplace_back(asset.at("location").as_string());
    // The location is the name an asset is asked for by, the file is where its bytes lie in the
    // stage; only the file is checked on disk.
    EXPECT_TRUE(std::filesystem::exists(Stage / std::string(asset.at("file").as_string())))
        << locations.back();
  }
  std::vector<std::string> expected;
  for (const OwnAssembly& own : OwnAssemblies::All()) expected.push_back(own.location);
  expected.insert(expected.end(),
                  {"GameTemplateAppBridge.dll", "HotUpdate.dll", "DefaultPackage_ShaderVariants",
                   "HomePage", "UIPrefabsManager", "HomeGreeting"});
  EXPECT_EQ(locations, expected);
}

TEST_F(DemoContentTest, HomePageAttachesARouterThatAnswersTheHost) {
  LoadAssemblies();
  // Boots with a callback that builds nothing, so the scene loaded below is the only source of a
  // bridge host.
  engine->Boot([](engine::Engine&, engine::Scene&) {});
  using Tovana::UnityBridge::UnityBridge;
  // Without this check, a host left attached by earlier work would let the later one pass without
  // the home page doing anything.
  ASSERT_EQ(UnityBridge::AttachedHost(), nullptr);

  const auto scene =
      assets::ObjectListData::Parse(ReadText(Stage / "HomePage.scene.json"), "HomePage");
  engine::Scene& home = engine->LoadScene(scene.ToSceneData(), engine::LoadSceneMode::Single);
  ASSERT_NE(UnityBridge::AttachedHost(), nullptr);

  // Five messages cover the kinds of traffic: two requests that share state (7 sets the flag, 8
  // reads it back), two notifications without an id, which show up only as console lines, and a
  // request for an unknown method, 9, which must be answered with an error.
  UnityBridge::DispatchInbound(
      R"({"method":"debug.setUnityConsoleVisible","params":{"visible":true},"id":7})");
  UnityBridge::DispatchInbound(R"({"method":"debug.getUnityConsoleVisible","id":8})");
  UnityBridge::DispatchInbound(R"({"method":"auth.loginClosed","params":{"loggedIn":true}})");
  UnityBridge::DispatchInbound(R"({"method":"voice.recognizedText","params":{}})");
  UnityBridge::DispatchInbound(R"({"method":"nobody.hasThis","id":9})");
  // Gives the router a few frames to work through the messages and send its answers before they
  // are read.
  for (int i = 0; i < 3; ++i) Frame();

  std::vector<json::value> responses;
  for (const std::string& text : host.RawEnvelopes()) responses.push_back(json::parse(text));
  // Finds the first response with the given id and passes over envelopes that carry none. If there
  // is none it records a failure and returns an empty object, on which the at() calls below would
  // throw.
  const auto byId = [&](std::int64_t id) -> json::object {
    for (const auto& r : responses) {
      const auto& o = r.as_object();
      if (o.contains("id") && o.at("id").to_number<std::int64_t>() == id) return o;
    }
    ADD_FAILURE() << "no response " << id;
    return {};
  };
  EXPECT_EQ(byId(7).at("result").at("visible"), true);
  EXPECT_EQ(byId(8).at("result").at("visible"), true) << "the state survives between requests";
  EXPECT_TRUE(byId(9).contains("error"));
  EXPECT_THAT(ConsoleTexts(), Contains(HasSubstr("HomePage: inbound auth.loginClosed")));
  EXPECT_THAT(ConsoleTexts(), Contains(HasSubstr("HomePage: inbound voice.recognizedText")));

  // Unloading is followed by one frame before the check, so the detaching has time to take effect.
  engine->UnloadScene(home);
  Frame();
  EXPECT_EQ(UnityBridge::AttachedHost(), nullptr) << "the home page detaches its router";
}

// The start-up hook installs the handler before the first scene; the home page's banner
// is drawn by its camera once the start scene replaces the first one.
TEST_F(DemoContentTest, HomePageDrawsItsVectorBannerThroughTheBuiltInHandler) {
  LoadAssemblies();
  // Must be registered before Boot, since the phase it belongs to runs during the boot.
  engine->AddStartupHook(engine::StartupPhase::BeforeSceneLoad,
                         &TovaCommon::TNVectorBuiltInRenderPipelineBootstrap::Install);
  engine->Boot([](engine::Engine&, engine::Scene&) {});
  const auto scene =
      assets::ObjectListData::Parse(ReadText(Stage / "HomePage.scene.json"), "HomePage");
  // Single mode replaces the scene from the boot. The handler object was made before that and has
  // to survive the switch, while the camera and banner arrive with the new scene.
  engine->LoadScene(scene.ToSceneData(), engine::LoadSceneMode::Single);
  Frame();

  engine::GameObject* handlerObject = engine->Find("[Vector] BuiltInRP Handler");
  ASSERT_NE(handlerObject, nullptr) << "it survives the start scene's single-mode load";
  auto* handler = handlerObject->GetComponent<TovaCommon::TNBuiltInVectorRenderPipelineHandler>();
  ASSERT_NE(handler, nullptr);
  auto* camera = engine->Find("Main Camera")->GetComponent<engine::Camera>();
  // The handler was installed before this camera existed, so it must have picked the camera up
  // after the scene change.
  EXPECT_EQ(handler->renderCamera(), camera);
  auto* view = engine->Find("HomeBanner")->GetComponent<vector::VectorAnimationView>();
  ASSERT_NE(view, nullptr);
  const auto buffer = handler->CommandBufferOf(&view->renderer());
  ASSERT_NE(buffer, nullptr);
  // Compares the full list of shared pointers: the camera must hold exactly one buffer at this
  // event, and it must be the same object the handler keeps for the banner's renderer. A second
  // registration would make the list longer.
  EXPECT_EQ(camera->GetCommandBuffers(engine::CameraEvent::AfterEverything),
            std::vector<std::shared_ptr<engine::CommandBuffer>>{buffer});
  EXPECT_EQ(buffer->commands().size(), 3u) << "one draw per path of the banner";
  EXPECT_THAT(ConsoleTexts(), Contains(HasSubstr("TNHomeBanner: vector animation HomeBanner drawn "
                                                 "into a 512x256 texture")));
}

TEST_F(DemoContentTest, UiPrefabsTemplateInstantiatesItsManager) {
  LoadAssemblies();
  engine->Boot([](engine::Engine&, engine::Scene&) {});
  const assets::ObjectTemplate manager(
      "UIPrefabsManager",
      assets::ObjectListData::Parse(ReadText(Stage / "UIPrefabsManager.template.json"),
                                    "UIPrefabsManager"));
  // Instantiates straight from the parsed template without going through the asset library; the
  // root takes the template's name, and the manager's log line shows that its prefabs were
  // resolved.
  engine::GameObject& root = manager.Instantiate(*engine);
  EXPECT_EQ(root.name(), "UIPrefabsManager");
  EXPECT_THAT(ConsoleTexts(), Contains(HasSubstr("TNUIPrefabsManager: 5 prefabs ready")));
}

}  // namespace
}  // namespace tn::code
