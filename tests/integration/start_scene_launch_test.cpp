// The demo launch through the C ABI on the built demo package, to its end: the start scene
// "HomePage" becomes the active scene, the host hears the logo completion exactly once,
// one frame after the activation, over progress that never went down and ended at 0.95;
// the home page hides the loading screen and answers the host through its router.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "launch/entrance_launch.h"
#include "tests/integration/module_harness.h"

namespace tn::test {
namespace {

namespace fs = std::filesystem;

const fs::path DemoContent = fs::path(TN_BINARY_DIR) / "content";

class StartSceneLaunchTest : public ModuleHarness {
 protected:
  StartSceneLaunchTest() {
    config()["builtinDir"] = (DemoContent / "builtin").string();
    config()["packagePublicKeyFile"] = (DemoContent / "package_public.pem").string();
    // No package server: the launch plays what is built in.
    config()["creatorBaseUrlProduction"] = "http://127.0.0.1:9";
    config()["creatorBaseUrlNonProduction"] = "http://127.0.0.1:9";
    config()["device"] = json::object{{"platform", "Android"}, {"systemMemoryMb", 4096}};
    Respond("config.getAppVersion", [](const json::value&) {
      return json::value{{"appVersion", "1.0.0"}, {"appVersionCode", 1}, {"buildType", "ci"}};
    });
    Respond("config.setResourceVersion",
            [](const json::value&) { return Answer(json::value(json::object{})); });
  }

  static std::string Phase(const json::object& envelope) {
    const json::value* params = envelope.if_contains("params");
    const json::value* phase =
        params && params->is_object() ? params->as_object().if_contains("phase") : nullptr;
    return phase && phase->is_string() ? std::string(phase->get_string()) : std::string();
  }
  std::vector<json::object> Lifecycle(std::string_view phase) const {
    std::vector<json::object> out;
    for (const json::object& e : Envelopes("system.unityLifecycle"))
      if (Phase(e) == phase) out.push_back(e);
    return out;
  }

  // The demo package rebuilt without one location and signed with the demo key, as its
  // built-in copy: what a content team ships when its recipe lost an asset.
  fs::path BuiltinWithout(std::string_view location) {
    const fs::path stage = dir() / "stage";
    fs::copy(DemoContent / "package", stage, fs::copy_options::recursive);
    std::ifstream in(stage / "recipe.json");
    json::value recipe = json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
    in.close();
    json::array& assets = recipe.as_object()["assets"].as_array();
    const auto named = std::find_if(assets.begin(), assets.end(), [&](const json::value& a) {
      return a.as_object().at("location").as_string() == location;
    });
    EXPECT_NE(named, assets.end());
    if (named != assets.end()) assets.erase(named);
    recipe.as_object().erase("requiredLocations");  // tn-pack would refuse it otherwise
    std::ofstream(stage / "recipe.json") << json::serialize(recipe);
    const fs::path tool = fs::path(TN_BINARY_DIR) / "tools" / "tn-pack";
    const std::string build = "'" + tool.string() + "' build '" + (stage / "recipe.json").string() +
                              "' --version 1.0.0 --key '" +
                              (DemoContent / "keys" / "demo_private.pem").string() + "' --out '" +
                              (dir() / "root").string() + "'";
    const std::string builtin = "'" + tool.string() + "' builtin '" + (dir() / "root").string() +
                                "' --package DefaultPackage --version 1.0.0 --out '" +
                                (dir() / "builtin_without").string() + "'";
    EXPECT_EQ(std::system(build.c_str()), 0) << build;
    EXPECT_EQ(std::system(builtin.c_str()), 0) << builtin;
    return dir() / "builtin_without";
  }

  // The "op=start_scene_stage" breadcrumbs' stage names, in order.
  std::vector<std::string> StagesReported() const {
    static constexpr std::string_view kStage = "op=start_scene_stage stage=";
    std::vector<std::string> out;
    for (const HostCall& call : Calls(CrashClass, "log")) {
      const std::string line = call.args.empty() ? "" : call.args[0].value_or("");
      const size_t at = line.find(kStage);
      if (at == std::string::npos) continue;
      const size_t begin = at + kStage.size();
      out.push_back(line.substr(begin, line.find(' ', begin) - begin));
    }
    return out;
  }

  // Runs the launch to its logo completion, frame by frame as a host runs them (with
  // holdTime false, every frame takes delta), noting the frames of the activation and of
  // the completion. False when it does not complete.
  bool RunLaunch(int maxFrames = 3000, double delta = 1.0 / 60, bool holdTime = true) {
    int frame = 0;
    const bool ended = HostFramesUntil(
        [&] {
          ++frame;
          if (activationFrame < 0 && HasConsole("AssetLoadStartSceneNode: scene activated :"))
            activationFrame = frame;
          if (completionFrame < 0 && !Lifecycle("logoCompleted").empty()) completionFrame = frame;
          return completionFrame >= 0 || HasConsole("[EntranceLaunch] launch flow stopped: ");
        },
        maxFrames, delta, holdTime);
    return ended && completionFrame >= 0;
  }

  // The driver's stop line, when the launch stopped.
  std::string StopLine() const {
    for (const ConsoleLine& line : ConsoleLines())
      if (line.text.find("launch flow stopped: ") != std::string::npos) return line.text;
    return "(no stop line)";
  }

  int activationFrame = -1;
  int completionFrame = -1;
};

TEST_F(StartSceneLaunchTest, DemoLaunchEndsInTheHomePageWithOneLogoCompletion) {
  ASSERT_NE(Create(), nullptr);
  ASSERT_TRUE(RunLaunch()) << StopLine();
  EXPECT_EQ(completionFrame, activationFrame + 1);
  Frames(30);
  EXPECT_EQ(Lifecycle("logoCompleted").size(), 1u);

  std::vector<double> progress;
  for (const json::object& e : Lifecycle("logoProgress"))
    progress.push_back(e.at("params").as_object().at("progress").to_number<double>());
  ASSERT_FALSE(progress.empty());
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_FLOAT_EQ(static_cast<float>(progress.back()), 0.95f);

  engine::Engine* engine = engine::Engine::Current();
  ASSERT_NE(engine, nullptr);
  ASSERT_NE(engine->activeScene(), nullptr);
  EXPECT_EQ(engine->activeScene()->name(), "HomePage");
  // The home page hid the loading screen.
  EXPECT_EQ(TovaCommon::EntranceLaunch::Instance(), nullptr);
  EXPECT_EQ(engine->Find("EntranceLaunch"), nullptr);
  EXPECT_TRUE(HasConsole("TNHomePage: bridge router attached"));
  EXPECT_FALSE(HasConsole("[EntranceLaunch] launch flow stopped: "));
  // The launch was ended although the loading screen had gone before its last node was done.
  EXPECT_TRUE(HasConsole("[WorkEntranceNode::OnEnd]AssetLoadStartSceneNode", 0));
  EXPECT_TRUE(HasConsole("[WorkEntranceNode::OnEnd]EntranceLaunchNode", 0));
}

// The driver starts the node from its own per-frame poll; the node's first scene poll
// runs in that frame and the next one waits for the following frame.
TEST_F(StartSceneLaunchTest, TheStartFrameSendsSeventyTwiceAndTheLoadProgressComesLater) {
  ASSERT_NE(Create(), nullptr);
  const auto progress = [&] {
    std::vector<float> out;
    for (const json::object& e : Lifecycle("logoProgress"))
      out.push_back(
          static_cast<float>(e.at("params").as_object().at("progress").to_number<double>()));
    return out;
  };
  std::vector<float> inStartFrame, inNextFrame;
  size_t before = 0;
  ASSERT_TRUE(HostFramesUntil(
      [&] {
        if (HasConsole("[WorkEntranceNode::Start]AssetLoadStartSceneNode")) return true;
        before = progress().size();
        return HasConsole("[EntranceLaunch] launch flow stopped: ");
      },
      3000))
      << "the start scene's node never started";
  ASSERT_FALSE(HasConsole("[EntranceLaunch] launch flow stopped: ")) << StopLine();
  const std::vector<float> all = progress();
  inStartFrame.assign(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
  ASSERT_NE(HostFrame(), HostFrameRun::Failed);
  const std::vector<float> later = progress();
  inNextFrame.assign(later.begin() + static_cast<std::ptrdiff_t>(all.size()), later.end());
  EXPECT_EQ(inStartFrame, (std::vector<float>{0.7f, 0.7f}));
  ASSERT_EQ(inNextFrame.size(), 1u);
  EXPECT_GE(inNextFrame[0], 0.7f);
}

TEST_F(StartSceneLaunchTest, AfterTheLaunchTheHomePageRouterAnswersTheHost) {
  ASSERT_NE(Create(), nullptr);
  ASSERT_TRUE(RunLaunch()) << StopLine();
  SendNative(R"({"id":901,"method":"no.suchMethod","params":{}})");
  SendNative(R"({"id":902,"method":"offline.getDownloadTasks","params":{}})");
  Frames(2);
  std::optional<json::object> unknown, tasks;
  for (const json::object& e : Envelopes()) {
    const json::value* id = e.if_contains("id");
    if (!id || !id->is_int64() || e.contains("method")) continue;
    if (id->as_int64() == 901) unknown = e;
    if (id->as_int64() == 902) tasks = e;
  }
  ASSERT_TRUE(unknown.has_value());
  EXPECT_EQ(
      json::serialize(*unknown),
      R"({"id":901,"error":{"code":"method_not_found","message":"No Unity bridge registered for 'no.suchMethod'"}})");
  ASSERT_TRUE(tasks.has_value());
  EXPECT_TRUE(tasks->contains("result")) << json::serialize(*tasks);
  EXPECT_FALSE(tasks->contains("error")) << json::serialize(*tasks);
}

TEST_F(StartSceneLaunchTest, StagesOfALoadThatPassesNinetyAreReportedUnderTheThrottle) {
  ASSERT_NE(Create(), nullptr);
  // Frames 0.6 s apart: each stage in a frame of its own passes the 0.5 s throttle.
  ASSERT_TRUE(RunLaunch(3000, 0.6, false)) << StopLine();
  // AfterUnSuspend and AfterActivateScene share their frame with the stage before them.
  EXPECT_EQ(StagesReported(),
            (std::vector<std::string>{"LoadSceneBegin", "BeforeUnSuspend", "LoadSceneHandleDone",
                                      "BeforeActivateScene", "AfterActivateFirstFrame"}));
}

TEST_F(StartSceneLaunchTest, APackageWithoutTheStartSceneStopsTheLaunchWithoutALogoCompletion) {
  config()["builtinDir"] = BuiltinWithout("HomePage").string();
  ASSERT_NE(Create(), nullptr);
  EXPECT_FALSE(RunLaunch());
  EXPECT_EQ(StopLine(),
            "[EntranceLaunch] launch flow stopped: AssetLoadStartSceneNode: Start scene load "
            "failed: missing location: \"HomePage\" is not in package DefaultPackage version "
            "1.0.0");
  Frames(30);
  EXPECT_TRUE(Lifecycle("logoCompleted").empty());
  EXPECT_TRUE(HasConsole(
      R"("message":"Failed to load start scene","eventName":"unity_startup_failed")", 2));
  EXPECT_EQ(engine::Engine::Current()->activeScene()->name(), "Entrance");
}

}  // namespace
}  // namespace tn::test
