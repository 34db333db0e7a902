#pragma once
// A booted engine on a manual clock whose fake host has only the bridge's class and records
// every envelope, with the launch driver on its loading screen; the driver's nodes are
// scripted by the test.
//
//   struct MyTest : tn::test::DriverFixture {};
//   TEST_F(MyTest, X) {
//     Script("A").doneOnStart = true;
//     BootDriver();
//     Frame();
//   }

#include <gtest/gtest.h>
#include <stdlib.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json.hpp>

#include "bridge/unity_bridge.h"
#include "engine/engine.h"
#include "engine/log.h"
#include "launch/entrance_launch.h"
#include "launch/framework/work_entrance_node.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/fake_host.h"

namespace tn::test {

// The helpers use the names of what they test as its own code does.
using namespace TovaCommon;

namespace json = boost::json;

// What a scripted node does; the test keeps it and the node reports through it.
struct NodeScript {
  std::string className;
  bool doneOnStart = false;
  std::string failOnStart;  // non-empty: MarkFailed with it at start
  float progressOnStart = -1;
  // Started at the node's start and handed to the driver as node work; it gets the node.
  std::function<tn::engine::Task<void>(class ScriptedNode&)> work;
  int starts = 0;
  int ends = 0;
};

class ScriptedNode : public WorkEntranceNode {
 public:
  explicit ScriptedNode(NodeScript& script)
      : WorkEntranceNode(script.className), m_Script(script) {}
  std::string_view className() const override { return m_Script.className; }
  bool isDone() override { return done; }

  bool done = false;
  int written = 0;  // what node work writes into the node

 protected:
  void OnStart() override {
    ++m_Script.starts;
    if (m_Script.progressOnStart >= 0) {
      if (EntranceLaunch* launch = EntranceLaunch::Instance()) {
        launch->ChangeProgress(m_Script.progressOnStart, 0.2f);
      }
    }
    if (m_Script.work) EntranceLaunch::RunNodeTask(m_Script.work(*this));
    if (!m_Script.failOnStart.empty()) MarkFailed(m_Script.failOnStart);
    if (m_Script.doneOnStart) done = true;
  }
  void OnEnd() override { ++m_Script.ends; }

 private:
  NodeScript& m_Script;
};

// The driver with scripted nodes in place of the launch's own.
class ScriptedLaunch : public EntranceLaunch {
 public:
  ScriptedLaunch(EntranceLaunchSettings settings, std::deque<NodeScript>& scripts,
                 std::vector<EntranceLaunchNodeType>& requested)
      : EntranceLaunch(std::move(settings)), m_Scripts(scripts), m_Requested(requested) {}
  std::unique_ptr<WorkEntranceNode> CreateNode(EntranceLaunchNodeType type,
                                               std::span<const std::any>) override {
    m_Requested.push_back(type);
    const size_t index = static_cast<size_t>(type) - 1;  // the launch asks 1, 2, 3, 5
    const size_t slot = type == EntranceLaunchNodeType::AssetLoadStartScene ? 3 : index;
    if (slot >= m_Scripts.size()) return nullptr;
    return std::make_unique<ScriptedNode>(m_Scripts[slot]);
  }

 private:
  std::deque<NodeScript>& m_Scripts;
  std::vector<EntranceLaunchNodeType>& m_Requested;
};

class DriverFixture : public tn::test::EngineFixture {
 protected:
  DriverFixture() : EngineFixture(NoEngineYet{}) {
    char pattern[] = "/tmp/tn_driver_XXXXXX";
    m_Dir = ::mkdtemp(pattern);
    host.OnlyClasses({tn::test::FakeHost::BridgeClass});
  }
  ~DriverFixture() override {
    EndEngine();  // the nodes report to the scripts below to their end
    std::error_code ec;
    std::filesystem::remove_all(m_Dir, ec);
  }

  NodeScript& Script(std::string className) {
    scripts.push_back(NodeScript{});
    scripts.back().className = std::move(className);
    return scripts.back();
  }

  void BootDriver(int systemMemoryMb = 8192) {
    tn::test::EngineFixtureOptions options;
    options.dataDir = m_Dir;
    options.device.systemMemoryMb = systemMemoryMb;
    StartEngine(std::move(options), [this](tn::engine::Engine& e, tn::engine::Scene&) {
      EntranceLaunchScreen screen = BuildEntranceLaunchScreen(e);
      screen.settings.playMode = configuredPlayMode;
      if (!receiverName.empty()) {
        receiverObject = &e.CreateObject(receiverName);
        screen.settings.tnAotManager = receiverObject;
      }
      launchObject = screen.object;
      launch = &screen.object->AddComponent<ScriptedLaunch>(std::move(screen.settings), scripts,
                                                            requestedTypes);
    });
  }

  void Frame(double seconds = 1.0 / 60) { EngineFixture::Frame(seconds); }
  void Frames(int count, double seconds = 1.0 / 60) {
    for (int i = 0; i < count; ++i) Frame(seconds);
  }

  // The progress values of the "system.unityLifecycle" notifications, as sent.
  std::vector<std::string> ProgressTexts() const {
    std::vector<std::string> out;
    for (const std::string& text : sent) {
      const json::value e = json::parse(text);
      const json::object& o = e.as_object();
      if (o.at("method") != "system.unityLifecycle") continue;
      const json::object& p = o.at("params").as_object();
      if (p.at("phase") != "logoProgress") continue;
      // The number as the envelope spells it.
      const size_t at = text.find("\"progress\":");
      const size_t end = text.find_first_of(",}", at);
      out.push_back(text.substr(at + 11, end - at - 11));
    }
    return out;
  }
  int CountConsole(std::string_view part) const {
    return static_cast<int>(host.ConsoleCount(part));
  }

  std::deque<NodeScript> scripts;                      // stable addresses: nodes keep references
  std::vector<EntranceLaunchNodeType> requestedTypes;  // what the launch asked CreateNode for
  int32_t configuredPlayMode = 1;
  std::string receiverName;  // non-empty: the scene's receiver object, under this name
  tn::engine::GameObject* receiverObject = nullptr;
  EntranceLaunch* launch = nullptr;
  tn::engine::GameObject* launchObject = nullptr;
  // The envelopes the host got (one thread: read directly).
  std::vector<std::string>& sent = host.envelopes;

 private:
  std::filesystem::path m_Dir;
};

}  // namespace tn::test
