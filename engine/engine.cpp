#include "engine/engine.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include <fmt/format.h>

#include "engine/guarded.h"
#include "engine/log.h"
#include "engine/main_thread.h"
#include "engine/static_reset.h"
#include "engine/trace.h"

namespace tn::engine {

namespace {
Engine* g_Engine = nullptr;
constexpr const char* kDontDestroySceneName = "DontDestroyOnLoad";
}  // namespace

Engine::Engine(EngineOptions options)
    : m_Options(std::move(options)),
      m_Clock(m_Options.clock ? m_Options.clock : std::make_shared<SteadyClock>()),
      m_FileSystem(m_Options.fileSystem ? m_Options.fileSystem : PosixFileSystem::Instance()),
      m_Prefs(m_Options.dataDir.empty() ? std::filesystem::path{}
                                        : m_Options.dataDir / "player_prefs.json",
              m_FileSystem, m_DurableWrites.get()),
      m_ScreenWidth(m_Options.device.screenWidth),
      m_ScreenHeight(m_Options.device.screenHeight) {
  SetMainThreadToCurrent();
  m_Previous = g_Engine;
  g_Engine = this;
  m_Scheduler.MakeCurrent();
  if (m_Options.hostCall) HostClass::SetCallFunction(m_Options.hostCall);
  if (!m_Options.traceFile.empty()) {
    if (TraceRecorder::Open(m_Options.traceFile, *m_Clock, m_TraceError) == nullptr)
      Debug::LogWarning(m_TraceError);  // a timeline is a diagnostic: the engine runs without it
  }
}

Engine::~Engine() {
  // Objects go first (their routines with them), then whatever still waits on a frame,
  // then the process-wide services, so the next engine starts as a new process would.
  for (auto& object : m_Objects) object->DestroyNow();
  m_PendingDestroy.clear();
  m_Objects.clear();
  m_Scheduler.AbandonAll();
  // What was saved is on disk before the module is gone, and a failure is still logged.
  m_DurableWrites->WaitForAll();
  TraceRecorder::Close();
  if (g_Engine == this) g_Engine = m_Previous;
  StaticResets::RunAll();
}

Engine* Engine::Current() { return g_Engine; }

Engine& Engine::Instance() {
  if (g_Engine == nullptr) throw std::logic_error("no engine is running");
  return *g_Engine;
}

void Engine::AddStartupHook(StartupPhase phase, std::function<void()> hook) {
  m_StartupHooks.emplace_back(phase, std::move(hook));
}

void Engine::RunHooks(StartupPhase phase) {
  for (size_t i = 0; i < m_StartupHooks.size(); ++i) {
    if (m_StartupHooks[i].first != phase) continue;
    auto hook = m_StartupHooks[i].second;  // a hook may add hooks
    Guarded(hook);
  }
}

void Engine::Boot(const std::function<void(Engine&, Scene&)>& buildFirstScene,
                  std::string firstSceneName) {
  if (m_Booted) return;
  m_Booted = true;
  RunHooks(StartupPhase::Earliest);
  RunHooks(StartupPhase::BeforeSplashScreen);
  RunHooks(StartupPhase::BeforeSceneLoad);
  Scene& scene = NewScene(std::move(firstSceneName));
  Scene* previous = m_ActiveScene;
  m_ActiveScene = &scene;
  if (buildFirstScene) Guarded([&] { buildFirstScene(*this, scene); });
  scene.m_Loaded = true;
  sceneLoaded.Invoke(scene, LoadSceneMode::Single);
  activeSceneChanged.Invoke(previous, scene);
  RunHooks(StartupPhase::AfterSceneLoad);
}

int Engine::AddFrameHook(FramePhase phase, std::function<void()> hook) {
  const int id = m_NextHookId++;
  m_FrameHooks.push_back(std::make_shared<FrameHook>(FrameHook{id, phase, std::move(hook)}));
  return id;
}

void Engine::RemoveFrameHook(int id) {
  std::erase_if(m_FrameHooks, [id](const std::shared_ptr<FrameHook>& h) {
    if (h->id != id) return false;
    h->removed = true;  // a run in progress skips it
    return true;
  });
}

void Engine::RunFrameHooks(FramePhase phase) {
  if (m_FrameHooks.empty()) return;
  // By index with a shared hold: a hook may add or remove hooks, itself included.
  for (size_t i = 0; i < m_FrameHooks.size(); ++i) {
    if (m_FrameHooks[i]->phase != phase) continue;
    const std::shared_ptr<FrameHook> hook = m_FrameHooks[i];
    if (!hook->removed) Guarded(hook->hook);
  }
}

template <typename Fn>
void Engine::ForEachLiveComponent(Fn&& fn) {
  // Objects created during the pass are in the list already and take part; destroyed
  // ones stay in the list until the end of the frame and are skipped.
  for (auto& object : m_Objects) {
    GameObject& o = *object;
    if (!o.m_Active || o.m_DestroyRequested) continue;
    for (size_t i = 0; i < o.m_Components.size(); ++i) {
      Component& c = *o.m_Components[i];
      if (c.m_Destroyed || !c.m_Enabled || !o.m_Active || o.m_DestroyRequested) continue;
      fn(c);
    }
  }
}

void Engine::RunFrame() {
  ++m_FrameCount;
  const double now = m_Clock->MonotonicSeconds();
  m_DeltaTime = m_FrameCount == 1 ? 0.0 : now - m_FrameTime;
  m_FrameTime = now;
  // Before anything of the frame runs: a wait for the next frame begun in this frame's
  // messages, Start or Update resumes in the next frame, not later in this one.
  m_Scheduler.BeginFrame();

  if (m_LowMemoryPending.exchange(false)) lowMemory.Invoke();
  DeliverMessages();

  ForEachLiveComponent([](Component& c) {
    if (!c.m_Started) {
      c.m_Started = true;
      Guarded([&] { c.Start(); });
    }
  });
  // Components added during this frame get their Start first, next frame.
  ForEachLiveComponent([](Component& c) {
    if (c.m_Started) Guarded([&] { c.Update(); });
  });
  RunFrameHooks(FramePhase::Update);
  m_Scheduler.RunPhase(detail::ResumePhase::NextFrameUpdate);

  ForEachLiveComponent([](Component& c) {
    if (c.m_Started) Guarded([&] { c.LateUpdate(); });
  });
  RunFrameHooks(FramePhase::LateUpdate);

  m_Scheduler.RunPhase(detail::ResumePhase::EndOfFrame);
  RunFrameHooks(FramePhase::EndOfFrame);
  DestroyPending();

  // Finished routines let go of their tasks; a failed one is logged as the engine does.
  for (auto& object : m_Objects) {
    for (auto& component : object->m_Components) {
      auto& routines = component->m_Routines;
      if (routines.empty()) continue;
      std::erase_if(routines, [](Component::Routine& r) {
        if (!r.task.IsDone()) return false;
        if (r.task.IsFaulted()) Debug::LogException(r.task.Error());
        r.context->Stop();
        return true;
      });
    }
  }
  if (TraceRecorder* trace = TraceRecorder::Active()) {
    char args[48];
    const int n =
        std::snprintf(args, sizeof args, "{\"frame\":%lld}", static_cast<long long>(m_FrameCount));
    trace->Complete("frame", "frame", m_FrameTime, trace->Now(), std::string_view(args, n));
  }
}

GameObject& Engine::CreateObject(std::string name) {
  m_Objects.push_back(std::make_unique<GameObject>(*this, std::move(name), m_ActiveScene));
  return *m_Objects.back();
}

GameObject* Engine::Find(std::string_view name) const {
  for (const auto& object : m_Objects) {
    if (!object->m_DestroyRequested && object->name() == name) return object.get();
  }
  return nullptr;
}

void Engine::Destroy(GameObject& object) {
  if (object.m_DestroyRequested) return;
  object.m_DestroyRequested = true;
  m_PendingDestroy.push_back(&object);
}

void Engine::DestroyPending() {
  while (!m_PendingDestroy.empty()) {
    std::vector<GameObject*> batch;
    batch.swap(m_PendingDestroy);
    for (GameObject* object : batch) object->DestroyNow();
    m_Objects.remove_if([&](const std::unique_ptr<GameObject>& o) {
      return std::find(batch.begin(), batch.end(), o.get()) != batch.end();
    });
  }
}

void Engine::DontDestroyOnLoad(GameObject& object) {
  if (m_DontDestroyScene == nullptr) {
    m_DontDestroyScene = &NewScene(kDontDestroySceneName);
    m_DontDestroyScene->m_Loaded = true;
  }
  object.m_Scene = m_DontDestroyScene;
}

bool Engine::IsDontDestroyOnLoad(const GameObject& object) const {
  return m_DontDestroyScene != nullptr && object.m_Scene == m_DontDestroyScene;
}

std::vector<GameObject*> Engine::ObjectsOf(const Scene& scene) const {
  std::vector<GameObject*> result;
  for (const auto& object : m_Objects) {
    if (object->m_Scene == &scene && !object->m_DestroyRequested) result.push_back(object.get());
  }
  return result;
}

Scene& Engine::NewScene(std::string name) {
  m_Scenes.push_back(std::make_unique<Scene>(m_NextSceneHandle++, std::move(name)));
  return *m_Scenes.back();
}

Scene* Engine::FindScene(std::string_view name) const {
  for (const auto& scene : m_Scenes) {
    if (scene->m_Loaded && scene->name() == name) return scene.get();
  }
  return nullptr;
}

Scene& Engine::LoadScene(const SceneData& data, LoadSceneMode mode) {
  if (mode == LoadSceneMode::Single) {
    std::vector<Scene*> others;
    for (auto& scene : m_Scenes) {
      if (scene.get() != m_DontDestroyScene && scene->m_Loaded) others.push_back(scene.get());
    }
    for (Scene* scene : others) UnloadScene(*scene);
  }
  Scene& scene = NewScene(data.name);
  for (const SceneObjectData& od : data.objects) {
    m_Objects.push_back(std::make_unique<GameObject>(*this, od.name, &scene));
    GameObject& object = *m_Objects.back();
    object.m_Active = od.active;
    for (const std::string& type : od.components) {
      auto component = ComponentTypes::Create(type);
      if (!component) {
        Debug::LogWarning(fmt::format(
            "The referenced script ({}) on this Behaviour (Game Object '{}') is missing!", type,
            od.name));
        continue;
      }
      object.AddComponent(std::move(component));
    }
  }
  scene.m_Loaded = true;
  sceneLoaded.Invoke(scene, mode);
  if (mode == LoadSceneMode::Single) SetActiveScene(scene);
  return scene;
}

bool Engine::SetActiveScene(Scene& scene) {
  if (!scene.m_Loaded || &scene == m_DontDestroyScene) return false;
  if (m_ActiveScene == &scene) return true;
  Scene* previous = m_ActiveScene;
  m_ActiveScene = &scene;
  activeSceneChanged.Invoke(previous, scene);
  return true;
}

void Engine::UnloadScene(Scene& scene) {
  if (!scene.m_Loaded || &scene == m_DontDestroyScene) return;
  // The objects die now (OnDisable, OnDestroy) but are freed at the end of the frame: the
  // caller may be one of their components, or a loop over the objects may be running.
  std::vector<GameObject*> doomed = ObjectsOf(scene);
  for (GameObject* object : doomed) object->m_DestroyRequested = true;
  for (GameObject* object : doomed) object->DestroyNow();
  m_PendingDestroy.insert(m_PendingDestroy.end(), doomed.begin(), doomed.end());
  scene.m_Loaded = false;
  if (m_ActiveScene == &scene) m_ActiveScene = nullptr;
  sceneUnloaded.Invoke(scene);
}

size_t Engine::MessageCost(size_t objectBytes, size_t methodBytes, size_t argumentBytes) {
  return sizeof(Message) + objectBytes + methodBytes + argumentBytes;
}

size_t Engine::CostOf(const Message& message) {
  return MessageCost(message.object.size(), message.method.size(), message.argument.size());
}

bool Engine::PostMessage(std::string objectName, std::string method, std::string argument) {
  Message message{std::move(objectName), std::move(method), std::move(argument)};
  const size_t cost = CostOf(message);
  const size_t room = m_Options.messageQueueMaxBytes;
  // A full queue refuses without the lock, so a flood of refused senders does not stand
  // between the main thread and its messages. Delivery only ever makes room.
  if (cost > room - m_QueuedBytes.load(std::memory_order_relaxed)) return false;
  std::lock_guard lock(m_MessageMutex);
  if (cost > room - m_QueuedBytes.load(std::memory_order_relaxed)) return false;
  m_QueuedBytes.fetch_add(cost, std::memory_order_relaxed);
  m_Messages.push_back(std::move(message));
  return true;
}

size_t Engine::queuedMessageBytes() const { return m_QueuedBytes.load(std::memory_order_relaxed); }

void Engine::DeliverMessages() {
  // What was posted before this frame joins the backlog as one batch: the lock is held
  // for a swap only, and what a handler posts now waits for the next frame.
  {
    std::lock_guard lock(m_MessageMutex);
    if (!m_Messages.empty()) {
      m_Delivering.emplace_back();
      m_Delivering.back().swap(m_Messages);
    }
  }
  if (m_Delivering.empty()) return;
  const double start = m_Clock->MonotonicSeconds();
  size_t freed = 0;
  do {
    std::deque<Message>& batch = m_Delivering.front();
    const Message message = std::move(batch.front());
    batch.pop_front();
    if (batch.empty()) m_Delivering.pop_front();
    freed += CostOf(message);
    GameObject* object = Find(message.object);
    if (object == nullptr) {
      Debug::LogWarning(fmt::format("SendMessage: object {} not found!", message.object));
      continue;
    }
    bool received = true;  // a method that fails was found
    Guarded([&] { received = object->SendMessage(message.method, message.argument); });
    if (!received) {
      Debug::LogWarning(fmt::format("SendMessage {} has no receiver!", message.method));
    }
  } while (!m_Delivering.empty() &&
           m_Clock->MonotonicSeconds() - start < m_Options.messageDeliveryBudgetSeconds);
  m_QueuedBytes.fetch_sub(freed, std::memory_order_relaxed);
}

void Engine::NotifyLowMemory() { m_LowMemoryPending.store(true); }

void Engine::Quit() {
  ForEachLiveComponent([](Component& c) { Guarded([&] { c.OnApplicationQuit(); }); });
  quitting.Invoke();
  // As the engine does at quit: what was set and not yet saved is kept.
  m_Prefs.Save();
}

}  // namespace tn::engine
