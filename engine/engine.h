#pragma once
// Engine: the headless platform the module runs on — frame loop, start-up hooks,
// objects, scenes, host message delivery, preferences and device information.
//
// One engine is current at a time; creating one makes it current, destroying it runs
// every StaticResets reset so the next engine starts as a new process would.
//
//   EngineOptions options;
//   options.clock = std::make_shared<ManualClock>();
//   options.dataDir = dir;
//   Engine engine(std::move(options));
//   engine.AddStartupHook(StartupPhase::BeforeSceneLoad, [] { ... });
//   engine.Boot([](Engine& e, Scene&) { e.CreateObject("TNAOTManager").AddComponent<X>(); });
//   engine.RunFrame();
//
// A frame runs in fixed phases: deliver queued host messages -> Start of new components
// -> Update -> tasks waiting for the next frame -> LateUpdate -> end of frame (tasks
// waiting for the end of the frame, frame hooks such as tweens, deferred destruction).
// Thread safety: main thread only, except PostMessage and NotifyLowMemory.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/clock.h"
#include "engine/durable_write_lane.h"
#include "engine/event.h"
#include "engine/file_system.h"
#include "engine/hostcall.h"
#include "engine/object.h"
#include "engine/prefs.h"
#include "engine/scene.h"
#include "engine/scheduler.h"
#include "engine/sysinfo.h"

namespace tn::engine {

enum class StartupPhase { Earliest, BeforeSplashScreen, BeforeSceneLoad, AfterSceneLoad };

// Hooks that run every frame in a fixed place (tween updates run at the end of frame).
enum class FramePhase { Update, LateUpdate, EndOfFrame };

struct EngineOptions {
  // Room for queued host messages: their texts plus a fixed cost per message. A sender
  // is refused while the queue is full, so a flood cannot take the process's memory.
  static constexpr size_t DefaultMessageQueueMaxBytes = size_t{64} << 20;
  // Time one frame spends delivering queued messages (at least one is delivered), so a
  // backlog drains over several short frames, in order.
  static constexpr double DefaultMessageDeliveryBudgetSeconds = 0.008;

  std::shared_ptr<Clock> clock;  // default: SteadyClock
  // Preferences and the asset library's files go through it; default: PosixFileSystem.
  std::shared_ptr<FileSystem> fileSystem;
  DeviceProfile device;
  std::filesystem::path dataDir;     // preferences and caches live here
  std::filesystem::path builtinDir;  // the app's built-in files
  HostCallFunction hostCall;         // default: no host classes
  std::filesystem::path traceFile;   // launch timeline (trace event JSON); empty = off
  size_t messageQueueMaxBytes = DefaultMessageQueueMaxBytes;
  double messageDeliveryBudgetSeconds = DefaultMessageDeliveryBudgetSeconds;
};

class Engine {
 public:
  explicit Engine(EngineOptions options);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  static Engine* Current();
  // The current engine; throws std::logic_error when there is none.
  static Engine& Instance();

  // --- start-up
  void AddStartupHook(StartupPhase phase, std::function<void()> hook);
  // Runs the earliest, before-splash and before-scene hooks, builds the first scene
  // (its objects created and enabled, scene-loaded and active-changed raised), then the
  // after-scene hooks. Once only.
  void Boot(const std::function<void(Engine&, Scene&)>& buildFirstScene,
            std::string firstSceneName = "Entrance");
  bool booted() const { return m_Booted; }

  // --- frames and time
  void RunFrame();
  int64_t frameCount() const { return m_FrameCount; }
  // Time at the start of the current frame, in seconds since start-up.
  double time() const { return m_FrameTime; }
  // Seconds between the starts of the previous and the current frame.
  double deltaTime() const { return m_DeltaTime; }
  // The clock now, in seconds since start-up (independent of frame time).
  double realtimeSinceStartup() const { return m_Clock->MonotonicSeconds(); }
  int targetFrameRate() const { return m_TargetFrameRate; }
  // Why the trace file named by the options could not be opened ("" when it was, or none
  // was named); the engine runs without a timeline then.
  const std::string& traceError() const { return m_TraceError; }
  void SetTargetFrameRate(int fps) { m_TargetFrameRate = fps; }
  Clock& clock() const { return *m_Clock; }
  const std::shared_ptr<FileSystem>& fileSystem() const { return m_FileSystem; }
  FrameScheduler& scheduler() { return m_Scheduler; }
  int AddFrameHook(FramePhase phase, std::function<void()> hook);
  void RemoveFrameHook(int id);

  // --- objects
  // A new object in the active scene.
  GameObject& CreateObject(std::string name);
  // The first live object with the name (active or not), or null.
  GameObject* Find(std::string_view name) const;
  // Destroyed at the end of the frame (OnDisable, OnDestroy, routines stopped).
  void Destroy(GameObject& object);
  // Keeps the object when scenes change.
  void DontDestroyOnLoad(GameObject& object);
  bool IsDontDestroyOnLoad(const GameObject& object) const;
  std::vector<GameObject*> ObjectsOf(const Scene& scene) const;

  // --- scenes
  Scene* activeScene() const { return m_ActiveScene; }
  Scene* FindScene(std::string_view name) const;
  // Creates the scene's objects; Single unloads every other scene first (objects kept by
  // DontDestroyOnLoad survive). Raises sceneLoaded.
  Scene& LoadScene(const SceneData& data, LoadSceneMode mode);
  bool SetActiveScene(Scene& scene);
  void UnloadScene(Scene& scene);
  Event<Scene&, LoadSceneMode> sceneLoaded;
  Event<Scene&> sceneUnloaded;
  Event<Scene*, Scene&> activeSceneChanged;

  // --- host messages
  // Queues a string for a named object's method; delivered in order from the start of
  // the next frame, as many per frame as the delivery budget allows. False (nothing
  // queued) when the queue has no room for it. Any thread.
  bool PostMessage(std::string objectName, std::string method, std::string argument);
  // Bytes the queued messages take, as counted against messageQueueMaxBytes. Any thread.
  size_t queuedMessageBytes() const;
  // What one message counts against messageQueueMaxBytes: a message costing more than
  // the room can never be queued, however many frames pass.
  static size_t MessageCost(size_t objectBytes, size_t methodBytes, size_t argumentBytes);
  size_t messageQueueMaxBytes() const { return m_Options.messageQueueMaxBytes; }

  // --- application events
  Event<> lowMemory;
  Event<> quitting;
  // Marks low memory; lowMemory is raised on the main thread at the next frame. Any thread.
  void NotifyLowMemory();
  // OnApplicationQuit on every component, then quitting, then the preferences are saved.
  void Quit();

  // --- services
  PrefsStore& prefs() { return m_Prefs; }
  // The module's small durable writes, in order, off the main thread; the engine waits
  // for them when it is destroyed.
  DurableWriteLane& durableWrites() { return *m_DurableWrites; }
  // Shared with what may outlive the engine (an asset package held past its end).
  const std::shared_ptr<DurableWriteLane>& sharedDurableWrites() const { return m_DurableWrites; }
  const DeviceProfile& device() const { return m_Options.device; }
  const std::filesystem::path& dataDir() const { return m_Options.dataDir; }
  const std::filesystem::path& builtinDir() const { return m_Options.builtinDir; }
  int screenWidth() const { return m_ScreenWidth; }
  int screenHeight() const { return m_ScreenHeight; }
  void SetResolution(int width, int height) {
    m_ScreenWidth = width;
    m_ScreenHeight = height;
  }

 private:
  friend class GameObject;
  struct Message {
    std::string object;
    std::string method;
    std::string argument;
  };

  Scene& NewScene(std::string name);
  // fn(Component&) for every live component; defined in engine.cpp, its only user, so the
  // frame's passes call their lambdas directly.
  template <typename Fn>
  void ForEachLiveComponent(Fn&& fn);
  void DeliverMessages();
  void RunFrameHooks(FramePhase phase);
  void DestroyPending();
  void RunHooks(StartupPhase phase);

  EngineOptions m_Options;
  std::string m_TraceError;
  std::shared_ptr<Clock> m_Clock;
  std::shared_ptr<FileSystem> m_FileSystem;
  FrameScheduler m_Scheduler;
  // Before what posts to it, so it goes last.
  std::shared_ptr<DurableWriteLane> m_DurableWrites = std::make_shared<DurableWriteLane>();
  PrefsStore m_Prefs;
  Engine* m_Previous = nullptr;

  std::vector<std::pair<StartupPhase, std::function<void()>>> m_StartupHooks;
  struct FrameHook {
    int id;
    FramePhase phase;
    std::function<void()> hook;
    bool removed = false;
  };
  std::vector<std::shared_ptr<FrameHook>> m_FrameHooks;
  int m_NextHookId = 1;
  bool m_Booted = false;

  int64_t m_FrameCount = 0;
  double m_FrameTime = 0;
  double m_DeltaTime = 0;
  int m_TargetFrameRate = -1;
  int m_ScreenWidth;
  int m_ScreenHeight;

  std::list<std::unique_ptr<GameObject>> m_Objects;  // stable addresses
  std::vector<GameObject*> m_PendingDestroy;
  std::vector<std::unique_ptr<Scene>> m_Scenes;
  Scene* m_ActiveScene = nullptr;
  Scene* m_DontDestroyScene = nullptr;
  int m_NextSceneHandle = 1;

  static size_t CostOf(const Message& message);

  mutable std::mutex m_MessageMutex;
  std::deque<Message> m_Messages;  // posted, guarded by m_MessageMutex
  // Of both queues; grows under m_MessageMutex only, shrinks as messages are delivered.
  std::atomic<size_t> m_QueuedBytes{0};
  // Main thread: batches taken over at the start of frames, oldest first, none empty.
  std::deque<std::deque<Message>> m_Delivering;
  std::atomic<bool> m_LowMemoryPending{false};
};

}  // namespace tn::engine
