#pragma once
// GameObject and Component: the engine's objects and their behaviours.
//
// Components follow the usual life cycle: Awake when added to an active object, OnEnable,
// Start before their first Update, Update and LateUpdate every frame while enabled on an
// active object, OnDisable, OnDestroy. Destroy is deferred to the end of the frame.
// Components expose methods by name so that a host string can be delivered to them.
//
//   class Receiver : public Component {
//    protected:
//     void Awake() override { ExposeMethod("OnNativeMessage", [this](const std::string& s) {...});
//     }
//   };
//   GameObject& go = engine.CreateObject("TNAOTManager");
//   go.AddComponent<Receiver>();
//
// Thread safety: main thread only.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/task.h"

namespace tn::engine {

class Engine;
class GameObject;
class Scene;

// A running routine of a component; stopping it abandons its suspended work.
class RoutineHandle {
 public:
  RoutineHandle() = default;
  explicit RoutineHandle(std::shared_ptr<RoutineContext> context) : m_Context(std::move(context)) {}
  bool valid() const { return m_Context != nullptr; }
  bool running() const { return m_Context && !m_Context->stopped(); }

 private:
  friend class Component;
  std::shared_ptr<RoutineContext> m_Context;
};

class Component {
 public:
  virtual ~Component();
  Component(const Component&) = delete;
  Component& operator=(const Component&) = delete;

  GameObject& gameObject() const { return *m_Object; }
  bool enabled() const { return m_Enabled; }
  void SetEnabled(bool enabled);
  // Enabled and on an active object.
  bool isActiveAndEnabled() const;
  // Expires when the component is destroyed (OnDestroy) or freed; what ComponentRef and
  // tweens watch. Empty for a component already destroyed.
  std::weak_ptr<const void> lifetime() const;

  // Delivers a string to an exposed method; false when this component has none by that name.
  bool Invoke(std::string_view method, const std::string& argument);

  // Starts a per-frame routine: body runs at once up to its first wait; the work it parks
  // belongs to the routine. The routine ends when its task ends, when stopped, or when
  // this component is destroyed. body is copied and kept while the routine runs, so a
  // coroutine lambda may capture what it needs.
  RoutineHandle StartRoutine(const std::function<Task<void>()>& body);
  void StopRoutine(RoutineHandle& routine);
  void StopAllRoutines();

 protected:
  Component() = default;

  void ExposeMethod(std::string name, std::function<void(const std::string&)> method);

  virtual void Awake() {}
  virtual void OnEnable() {}
  virtual void Start() {}
  virtual void Update() {}
  virtual void LateUpdate() {}
  virtual void OnDisable() {}
  virtual void OnDestroy() {}
  virtual void OnApplicationQuit() {}

 private:
  friend class GameObject;
  friend class Engine;

  struct Routine {
    std::shared_ptr<RoutineContext> context;
    Task<void> task;
  };

  GameObject* m_Object = nullptr;
  bool m_Enabled = true;
  bool m_Awoken = false;
  bool m_Started = false;
  bool m_EnabledCalled = false;
  bool m_Destroyed = false;
  mutable std::shared_ptr<const int> m_Lifetime;  // made when first watched
  std::vector<std::pair<std::string, std::function<void(const std::string&)>>> m_Methods;
  std::vector<Routine> m_Routines;
};

class GameObject {
 public:
  GameObject(Engine& engine, std::string name, Scene* scene);
  ~GameObject();
  GameObject(const GameObject&) = delete;
  GameObject& operator=(const GameObject&) = delete;

  const std::string& name() const { return m_Name; }
  void SetName(std::string name) { m_Name = std::move(name); }
  bool activeSelf() const { return m_Active; }
  void SetActive(bool active);
  Scene* scene() const { return m_Scene; }
  Engine& engine() const { return m_Engine; }
  bool destroyed() const { return m_DestroyRequested; }

  template <typename T, typename... Args>
  T& AddComponent(Args&&... args) {
    auto component = std::make_unique<T>(std::forward<Args>(args)...);
    T& ref = *component;
    Attach(std::move(component));
    return ref;
  }
  // Adds an already constructed component (for component types created by name).
  Component& AddComponent(std::unique_ptr<Component> component);

  template <typename T>
  T* GetComponent() const {
    for (const auto& c : m_Components) {
      if (auto* typed = dynamic_cast<T*>(c.get())) return typed;
    }
    return nullptr;
  }
  const std::vector<std::unique_ptr<Component>>& components() const { return m_Components; }

  // Delivers a string to the first component that exposes the method; false when none does.
  bool SendMessage(std::string_view method, const std::string& argument);

 private:
  friend class Engine;
  friend class Component;
  void Attach(std::unique_ptr<Component> component);
  void RunEnable(Component& c);
  void RunDisable(Component& c);
  void DestroyNow();

  Engine& m_Engine;
  std::string m_Name;
  Scene* m_Scene;
  bool m_Active = true;
  bool m_DestroyRequested = false;
  std::vector<std::unique_ptr<Component>> m_Components;
};

// A reference to a component that reads null once the component is destroyed, so a
// holder never touches a freed camera or renderer. Compares by identity.
//
//   ComponentRef<Camera> ref(&camera);
//   if (Camera* c = ref.get()) c->AddCommandBuffer(...);
template <typename T>
class ComponentRef {
 public:
  ComponentRef() = default;
  ComponentRef(T* component)  // NOLINT(google-explicit-constructor): a nullable pointer
      : m_Component(component) {
    if (component != nullptr) m_Lifetime = component->lifetime();
  }
  T* get() const { return m_Lifetime.expired() ? nullptr : m_Component; }
  explicit operator bool() const { return get() != nullptr; }

 private:
  T* m_Component = nullptr;
  std::weak_ptr<const void> m_Lifetime;
};

}  // namespace tn::engine
