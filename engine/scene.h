#pragma once
// Scenes: named sets of objects. A scene is data (objects with components named by
// type); component types are registered by name, hot-update assemblies included.
//
//   ComponentTypes::Register("HomePageRoot", [] { return std::make_unique<HomePageRoot>(); });
//   SceneData data{"HomePage", {{"Root", {"HomePageRoot"}}}};
//   Scene& scene = engine.LoadScene(data, LoadSceneMode::Single);

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tn::engine {

class Component;
class GameObject;

enum class LoadSceneMode { Single, Additive };

struct SceneObjectData {
  std::string name;
  std::vector<std::string> components;  // registered component type names
  bool active = true;
};

struct SceneData {
  std::string name;
  std::vector<SceneObjectData> objects;
};

class Scene {
 public:
  Scene(int handle, std::string name) : m_Handle(handle), m_Name(std::move(name)) {}
  int handle() const { return m_Handle; }
  const std::string& name() const { return m_Name; }
  bool isLoaded() const { return m_Loaded; }

 private:
  friend class Engine;
  int m_Handle;
  std::string m_Name;
  bool m_Loaded = false;
};

// Process-wide registry of component types by name. Thread safety: any thread.
class ComponentTypes {
 public:
  using Factory = std::function<std::unique_ptr<Component>()>;
  // Replaces an earlier registration of the same name.
  static void Register(std::string typeName, Factory factory);
  static void Unregister(std::string_view typeName);
  static bool Has(std::string_view typeName);
  // Null when the type is unknown.
  static std::unique_ptr<Component> Create(std::string_view typeName);
};

}  // namespace tn::engine
