/*
 * Drives components through their life cycle and delivers strings to them by method name. Attach,
 * SetActive and SetEnabled lead into RunEnable and RunDisable, which use m_EnabledCalled to pair
 * each OnDisable with an earlier OnEnable. DestroyNow ends the cycle by setting m_Destroyed, which
 * those three and SendMessage check. A component also owns its routines, each a task with a
 * context that the caller's handle shares.
 */
#include "engine/object.h"

#include "engine/engine.h"
#include "engine/guarded.h"
#include "engine/log.h"
#include "engine/scheduler.h"

namespace tn::engine {

Component::~Component() = default;

void Component::SetEnabled(bool enabled) {
  if (m_Enabled == enabled) return;
  m_Enabled = enabled;
  // On an inactive object only the flag is stored; SetActive reads it when the object becomes
  // active.
  if (m_Object == nullptr || !m_Object->activeSelf() || m_Destroyed) return;
  if (enabled) {
    m_Object->RunEnable(*this);
  } else {
    m_Object->RunDisable(*this);
  }
}

bool Component::isActiveAndEnabled() const {
  return m_Enabled && m_Object != nullptr && m_Object->activeSelf() && !m_Destroyed;
}

std::weak_ptr<const void> Component::lifetime() const {
  if (m_Destroyed) return {};
  // Only the token's ownership matters, not its value: watchers hold weak pointers, which expire
  // when DestroyNow resets it or the component is freed.
  if (!m_Lifetime) m_Lifetime = std::make_shared<const int>(0);
  return m_Lifetime;
}

void Component::ExposeMethod(std::string name, std::function<void(const std::string&)> method) {
  // Replacing an existing entry keeps names unique, so Invoke has at most one match.
  for (auto& [existing, fn] : m_Methods) {
    if (existing == name) {
      fn = std::move(method);
      return;
    }
  }
  m_Methods.emplace_back(std::move(name), std::move(method));
}

bool Component::Invoke(std::string_view method, const std::string& argument) {
  for (auto& [name, fn] : m_Methods) {
    if (name == method) {
      fn(argument);
      return true;
    }
  }
  return false;
}

RoutineHandle Component::StartRoutine(const std::function<Task<void>()>& body) {
  auto context = std::make_shared<RoutineContext>();
  // A coroutine lambda keeps its captures in the closure, not in its frame. The context
  // is held by every frame of the routine, so the closure lives exactly as long as they do.
  auto kept = std::make_shared<const std::function<Task<void>()>>(body);
  context->Keep(kept);
  Task<void> task;
  {
    FrameScheduler::ContextScope scope(context);
    task = (*kept)();
  }
  // A body that finished without suspending is never stored; its stopped context makes the
  // returned handle report running() as false.
  if (task.IsDone()) {
    if (task.IsFaulted()) Debug::LogException(task.Error());
    context->Stop();
    return RoutineHandle(std::move(context));
  }
  m_Routines.push_back(Routine{context, std::move(task)});
  return RoutineHandle(std::move(context));
}

void Component::StopRoutine(RoutineHandle& routine) {
  if (!routine.m_Context) return;
  routine.m_Context->Stop();
  std::erase_if(m_Routines, [&](const Routine& r) { return r.context == routine.m_Context; });
  // Clearing the handle makes a second stop return at once.
  routine.m_Context.reset();
}

void Component::StopAllRoutines() {
  for (auto& r : m_Routines) r.context->Stop();
  m_Routines.clear();
}

GameObject::GameObject(Engine& engine, std::string name, Scene* scene)
    : m_Engine(engine), m_Name(std::move(name)), m_Scene(scene) {}

GameObject::~GameObject() = default;

void GameObject::Attach(std::unique_ptr<Component> component) {
  Component& c = *component;
  // The owner is set before the callbacks below, so Awake can already use gameObject().
  c.m_Object = this;
  m_Components.push_back(std::move(component));
  if (!m_Active || m_DestroyRequested) return;
  if (!c.m_Awoken) {
    c.m_Awoken = true;
    Guarded([&] { c.Awake(); });
  }
  // Checked after Awake, which may itself have called SetEnabled(false).
  if (c.m_Enabled && !c.m_Destroyed) RunEnable(c);
}

Component& GameObject::AddComponent(std::unique_ptr<Component> component) {
  Component& ref = *component;
  Attach(std::move(component));
  return ref;
}

void GameObject::RunEnable(Component& c) {
  if (c.m_EnabledCalled) return;
  // Set before the callback, so a nested call from OnEnable cannot run it twice.
  c.m_EnabledCalled = true;
  Guarded([&] { c.OnEnable(); });
}

void GameObject::RunDisable(Component& c) {
  if (!c.m_EnabledCalled) return;
  c.m_EnabledCalled = false;
  Guarded([&] { c.OnDisable(); });
}

void GameObject::SetActive(bool active) {
  if (m_Active == active) return;
  m_Active = active;
  // Indexed because a callback may add a component and reallocate the vector, which would
  // invalidate iterators.
  for (size_t i = 0; i < m_Components.size(); ++i) {
    Component& c = *m_Components[i];
    if (c.m_Destroyed) continue;
    if (active) {
      if (!c.m_Awoken) {
        c.m_Awoken = true;
        Guarded([&] { c.Awake(); });
      }
      if (c.m_Enabled) RunEnable(c);
    } else {
      RunDisable(c);
    }
  }
}

bool GameObject::SendMessage(std::string_view method, const std::string& argument) {
  for (size_t i = 0; i < m_Components.size(); ++i) {
    Component& c = *m_Components[i];
    if (!c.m_Destroyed && c.Invoke(method, argument)) return true;
  }
  return false;
}

void GameObject::DestroyNow() {
  for (size_t i = 0; i < m_Components.size(); ++i) {
    Component& c = *m_Components[i];
    if (c.m_Destroyed) continue;
    c.StopAllRoutines();
    RunDisable(c);
    c.m_Destroyed = true;
    // Reset before OnDestroy, so a ComponentRef already reads null inside that callback.
    c.m_Lifetime.reset();
    // A component that never had Awake gets no OnDestroy.
    if (c.m_Awoken) Guarded([&] { c.OnDestroy(); });
  }
}

}  // namespace tn::engine
