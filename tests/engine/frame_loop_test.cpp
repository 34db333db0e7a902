/*
 * Pins down the order in which the engine calls components, hooks, tasks and scene events, mostly
 * by comparing a log of names with the exact expected list. Recorder components and hooks append
 * to that log, and the test steps frames and compares. Destruction, messages and low-memory
 * notices are requested at one point and take effect at a later one, so the tests look both before
 * and after the frame that carries them out. The last part boots an engine of its own, because
 * startup hooks have to be registered before Boot.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/engine_fixture.h"

namespace tn::engine {
namespace {

using EngineTest = tn::test::EngineFixture;
using Log = std::vector<std::string>;

// Records every life-cycle call under its own name.
class Recorder : public Component {
 public:
  // The log is held by reference and OnDestroy writes to it too, so it must outlive the engine
  // that owns the component. The tests pass the fixture's trace for this.
  Recorder(Log& log, std::string name) : m_Log(log), m_Name(std::move(name)) {}
  std::function<void()> onUpdate;

 protected:
  void Awake() override { Add("Awake"); }
  void OnEnable() override { Add("OnEnable"); }
  void Start() override { Add("Start"); }
  void Update() override {
    // Recorded before the callback runs, so the entry is there even when the callback throws or
    // removes the object.
    Add("Update");
    if (onUpdate) onUpdate();
  }
  void LateUpdate() override { Add("LateUpdate"); }
  void OnDisable() override { Add("OnDisable"); }
  void OnDestroy() override { Add("OnDestroy"); }

 private:
  void Add(const char* what) { m_Log.push_back(m_Name + "." + what); }
  Log& m_Log;
  std::string m_Name;
};

class MessageTarget : public Component {
 public:
  explicit MessageTarget(Log& log) : m_Log(log) {}

 protected:
  void Awake() override {
    // PostMessage finds its receiver by object name and method name, so the method has to be
    // exposed before the message is delivered. Awake runs within AddComponent, which is early
    // enough.
    ExposeMethod("Receive", [this](const std::string& s) { m_Log.push_back("message " + s); });
  }

 private:
  Log& m_Log;
};

// The coroutine keeps the reference to the log across its suspensions, so the log has to live
// until the last resume. Nothing is recorded before the first wait, which is why starting it
// leaves no trace.
Task<void> Waiter(Log& log) {
  co_await NextFrame();
  log.push_back("task.NextFrame");
  co_await EndOfFrame();
  log.push_back("task.EndOfFrame");
}

TEST_F(EngineTest, FrameRunsItsPhasesInOrder) {
  Log& log = trace;
  GameObject& go = engine->CreateObject("Target");
  go.AddComponent<MessageTarget>(log);
  go.AddComponent<Recorder>(log, "r");
  engine->AddFrameHook(FramePhase::Update, [&] { log.push_back("hook.Update"); });
  engine->AddFrameHook(FramePhase::LateUpdate, [&] { log.push_back("hook.LateUpdate"); });
  engine->AddFrameHook(FramePhase::EndOfFrame, [&] { log.push_back("hook.EndOfFrame"); });
  FireAndForget(Waiter(log));
  engine->PostMessage("Target", "Receive", "hello");
  // Awake and OnEnable run inside AddComponent. Start waits for the first frame, and so does the
  // posted message.
  EXPECT_EQ(log, (Log{"r.Awake", "r.OnEnable"}));
  log.clear();

  engine->RunFrame();
  // The message comes before Start, and in both update phases the components run before the hooks.
  // The task resumes between Update and LateUpdate, and since it then waits for the end of the
  // frame, it is resumed a second time in this same frame, ahead of the hook.
  EXPECT_EQ(log, (Log{"message hello", "r.Start", "r.Update", "hook.Update", "task.NextFrame",
                      "r.LateUpdate", "hook.LateUpdate", "task.EndOfFrame", "hook.EndOfFrame"}));
}

TEST_F(EngineTest, DestroyIsDeferredToTheEndOfTheFrame) {
  Log& log = trace;
  GameObject& a = engine->CreateObject("A");
  auto& ra = a.AddComponent<Recorder>(log, "a");
  engine->CreateObject("B").AddComponent<Recorder>(log, "b");
  ra.onUpdate = [&] { engine->Destroy(a); };
  engine->RunFrame();
  // b still updates this frame after a asked for its own end; a dies at the end of frame.
  EXPECT_EQ(log, (Log{"a.Awake", "a.OnEnable", "b.Awake", "b.OnEnable", "a.Start", "b.Start",
                      "a.Update", "b.Update", "b.LateUpdate", "a.OnDisable", "a.OnDestroy"}));
  EXPECT_EQ(engine->Find("A"), nullptr);
  EXPECT_NE(engine->Find("B"), nullptr);
}

TEST_F(EngineTest, ComponentAddedDuringUpdateStartsBeforeItsFirstUpdate) {
  Log& log = trace;
  auto& spawner = engine->CreateObject("Spawner").AddComponent<Recorder>(log, "s");
  // The callback runs in each frame, and the flag limits it to one new object.
  bool spawned = false;
  spawner.onUpdate = [&] {
    if (spawned) return;
    spawned = true;
    engine->CreateObject("Late").AddComponent<Recorder>(log, "late");
  };
  engine->RunFrame();
  log.clear();
  engine->RunFrame();
  // The newcomer was created in the middle of the first frame's Update, and its Start is held back
  // until the next frame. There it comes before the whole update phase, even ahead of the older
  // component's Update.
  EXPECT_EQ(log, (Log{"late.Start", "s.Update", "late.Update", "s.LateUpdate", "late.LateUpdate"}));
}

TEST_F(EngineTest, FailingCallbackIsLoggedAndTheFrameGoesOn) {
  Log& log = trace;
  auto& bad = engine->CreateObject("Bad").AddComponent<Recorder>(log, "bad");
  bad.onUpdate = [] { throw std::runtime_error("update failed"); };
  engine->CreateObject("Good").AddComponent<Recorder>(log, "good");
  // A hook that throws is caught in the same way as a component, with a different exception type
  // so the two log lines can be told apart.
  engine->AddFrameHook(FramePhase::EndOfFrame, [] { throw std::logic_error("hook failed"); });
  engine->RunFrame();
  EXPECT_TRUE(Logged(LogType::Exception, "runtime_error: update failed"));
  EXPECT_TRUE(Logged(LogType::Exception, "logic_error: hook failed"));
  // Good comes after Bad, and LateUpdate comes after Update, so this entry shows that both the
  // rest of the phase and the later phases still ran.
  EXPECT_NE(std::find(log.begin(), log.end(), "good.LateUpdate"), log.end());
}

TEST_F(EngineTest, FrameHookMayRemoveItselfAndOthers) {
  int first = 0;
  int second = 0;
  // The ids are captured by reference because they are not known until AddFrameHook returns, and
  // the hook body first runs after that.
  int secondId = 0;
  int firstId = 0;
  firstId = engine->AddFrameHook(FramePhase::Update, [&] {
    ++first;
    engine->RemoveFrameHook(firstId);
    engine->RemoveFrameHook(secondId);
  });
  secondId = engine->AddFrameHook(FramePhase::Update, [&] { ++second; });
  engine->RunFrame();
  engine->RunFrame();
  EXPECT_EQ(first, 1);
  // The second hook was removed while its own phase was running and before its turn came, so it
  // must not run even in that first frame.
  EXPECT_EQ(second, 0);
}

TEST_F(EngineTest, SceneEventsAndObjectsThatSurviveSceneChanges) {
  Log& log = trace;
  engine->sceneLoaded.Subscribe([&](Scene& s, LoadSceneMode mode) {
    log.push_back("loaded " + s.name() + (mode == LoadSceneMode::Single ? " single" : " additive"));
  });
  engine->sceneUnloaded.Subscribe([&](Scene& s) { log.push_back("unloaded " + s.name()); });
  engine->activeSceneChanged.Subscribe([&](Scene* from, Scene& to) {
    log.push_back("active " + (from ? from->name() : std::string("none")) + " -> " + to.name());
  });
  GameObject& keeper = engine->CreateObject("Keeper");
  engine->DontDestroyOnLoad(keeper);
  engine->CreateObject("Temporary");

  // The factory is looked up by the name used in the scene data. NoSuchType has none, which costs
  // a warning, while the object and its other component are still created.
  ComponentTypes::Register("HomeRoot", [&] { return std::make_unique<Recorder>(log, "home"); });
  Scene& home = engine->LoadScene(SceneData{"HomePage", {{"Root", {"HomeRoot", "NoSuchType"}}}},
                                  LoadSceneMode::Single);
  // The old scene is gone before the new one is built, so the active-scene event has no previous
  // scene to pass and the log says "none". Components wake before the loaded event is raised.
  EXPECT_EQ(log, (Log{"unloaded Entrance", "home.Awake", "home.OnEnable", "loaded HomePage single",
                      "active none -> HomePage"}));
  EXPECT_EQ(engine->activeScene(), &home);
  EXPECT_EQ(engine->Find("Keeper"), &keeper);
  EXPECT_TRUE(engine->IsDontDestroyOnLoad(keeper));
  EXPECT_EQ(engine->Find("Temporary"), nullptr);
  EXPECT_NE(engine->Find("Root"), nullptr);
  EXPECT_TRUE(Logged(LogType::Warning, "NoSuchType"));

  Scene& extra = engine->LoadScene(SceneData{"Overlay", {}}, LoadSceneMode::Additive);
  // An additive load leaves the active scene as it was; switching is a separate call. This time
  // the old scene still exists, so the event can name it.
  EXPECT_EQ(engine->activeScene(), &home);
  EXPECT_TRUE(engine->SetActiveScene(extra));
  EXPECT_EQ(log.back(), "active HomePage -> Overlay");
}

TEST_F(EngineTest, ComponentMayUnloadItsOwnScene) {
  // The unloading component is still on the stack: its object must outlive the call.
  Log& log = trace;
  Scene& scene = engine->LoadScene(SceneData{"Level", {}}, LoadSceneMode::Additive);
  // New objects go into the active scene, so this has to come before the two objects are created.
  ASSERT_TRUE(engine->SetActiveScene(scene));
  auto& r = engine->CreateObject("InLevel").AddComponent<Recorder>(log, "lvl");
  engine->CreateObject("Also").AddComponent<Recorder>(log, "also");
  r.onUpdate = [&] { engine->UnloadScene(scene); };
  engine->RunFrame();
  EXPECT_EQ(engine->Find("InLevel"), nullptr);
  EXPECT_EQ(std::count(log.begin(), log.end(), "also.OnDestroy"), 1);
  // The unload takes effect in the middle of the Update phase: the second object is destroyed
  // exactly once and its own turn in that phase is skipped.
  EXPECT_EQ(std::count(log.begin(), log.end(), "also.Update"), 0);
  // One more frame, to show that the loop still runs with the scene and its components gone.
  engine->RunFrame();
}

TEST_F(EngineTest, LowMemoryIsRaisedOnTheNextFrame) {
  int raised = 0;
  engine->lowMemory.Subscribe([&] { ++raised; });
  // The thread is joined at once, so the notice has certainly been given when the next line finds
  // the handler not yet called. The event is raised by the frame, not by the notifying thread.
  std::thread([&] { engine->NotifyLowMemory(); }).join();
  EXPECT_EQ(raised, 0);
  engine->RunFrame();
  // A second frame shows that one notice raises the event once and is then used up.
  engine->RunFrame();
  EXPECT_EQ(raised, 1);
}

TEST_F(EngineTest, QuitReachesComponentsThenTheEvent) {
  struct Quitter : Component {
    explicit Quitter(Log& l) : log(l) {}
    void OnApplicationQuit() override { log.push_back("component"); }
    Log& log;
  };
  Log& log = trace;
  // The component is reached although no frame has run, so quitting does not depend on Start
  // having been called.
  engine->CreateObject("Q").AddComponent<Quitter>(log);
  engine->quitting.Subscribe([&] { log.push_back("event"); });
  engine->Quit();
  EXPECT_EQ(log, (Log{"component", "event"}));
}

}  // namespace
}  // namespace tn::engine

namespace tn::engine {
namespace {

TEST(EngineBootTest, StartupHooksRunByPhaseAroundTheFirstScene) {
  // Declared outside the block, so that it outlives the engine and the callbacks that refer to it.
  std::vector<std::string> log;
  {
    EngineOptions options;
    options.clock = std::make_shared<ManualClock>();
    Engine engine(std::move(options));
    // The hooks are registered out of phase order on purpose: the expected log shows that the
    // phase decides first, and the order of registration only within a phase.
    engine.AddStartupHook(StartupPhase::AfterSceneLoad, [&] { log.push_back("after-scene"); });
    engine.AddStartupHook(StartupPhase::BeforeSceneLoad, [&] { log.push_back("before-scene"); });
    engine.AddStartupHook(StartupPhase::Earliest, [&] {
      log.push_back("earliest 1");
      // A hook may register hooks of later phases; they run in their phase.
      engine.AddStartupHook(StartupPhase::BeforeSplashScreen,
                            [&] { log.push_back("splash (late)"); });
    });
    engine.AddStartupHook(StartupPhase::BeforeSplashScreen, [&] { log.push_back("splash"); });
    // Sits between two others of its phase to show that a throwing hook does not keep the next one
    // from running.
    engine.AddStartupHook(StartupPhase::Earliest, [&] { throw std::runtime_error("hook failed"); });
    engine.AddStartupHook(StartupPhase::Earliest, [&] { log.push_back("earliest 3"); });
    engine.sceneLoaded.Subscribe(
        [&](Scene& s, LoadSceneMode) { log.push_back("loaded " + s.name()); });
    engine.activeSceneChanged.Subscribe([&](Scene* from, Scene& to) {
      log.push_back(std::string("active ") + (from ? from->name() : "none") + " -> " + to.name());
    });
    engine.Boot([&](Engine& e, Scene& scene) {
      log.push_back("build " + scene.name());
      // The first scene is already the target for new objects while it is being built, although
      // the event that announces it as active comes later.
      e.CreateObject("TNAOTManager");
    });
    engine.Boot([&](Engine&, Scene&) { log.push_back("second boot"); });  // once only
    EXPECT_EQ(engine.Find("TNAOTManager")->scene(), engine.activeScene());
    // Booting runs no frame by itself.
    EXPECT_EQ(engine.frameCount(), 0);
  }
  // "splash (late)" was registered while the Earliest phase was running, so it queues behind the
  // hook already waiting in its phase. The second Boot leaves no entry.
  EXPECT_EQ(log, (std::vector<std::string>{"earliest 1", "earliest 3", "splash", "splash (late)",
                                           "before-scene", "build Entrance", "loaded Entrance",
                                           "active none -> Entrance", "after-scene"}));
}

}  // namespace
}  // namespace tn::engine
