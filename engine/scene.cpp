#include "engine/scene.h"

#include <map>
#include <mutex>

#include "engine/object.h"
#include "engine/static_reset.h"

namespace tn::engine {

namespace {
struct TypeRegistry {
  std::mutex mutex;
  std::map<std::string, ComponentTypes::Factory, std::less<>> factories;
};
TypeRegistry& Types() {
  // Never destroyed: an engine destroyed by a static destructor still resets it.
  static TypeRegistry& registry = *new TypeRegistry;
  static const bool registered = StaticResets::Register([] {
    std::lock_guard lock(registry.mutex);
    registry.factories.clear();
  });
  (void)registered;
  return registry;
}
}  // namespace

void ComponentTypes::Register(std::string typeName, Factory factory) {
  auto& r = Types();
  std::lock_guard lock(r.mutex);
  r.factories[std::move(typeName)] = std::move(factory);
}

void ComponentTypes::Unregister(std::string_view typeName) {
  auto& r = Types();
  std::lock_guard lock(r.mutex);
  if (auto it = r.factories.find(typeName); it != r.factories.end()) r.factories.erase(it);
}

bool ComponentTypes::Has(std::string_view typeName) {
  auto& r = Types();
  std::lock_guard lock(r.mutex);
  return r.factories.find(typeName) != r.factories.end();
}

std::unique_ptr<Component> ComponentTypes::Create(std::string_view typeName) {
  Factory factory;
  {
    auto& r = Types();
    std::lock_guard lock(r.mutex);
    auto it = r.factories.find(typeName);
    if (it == r.factories.end()) return nullptr;
    factory = it->second;
  }
  return factory();
}

}  // namespace tn::engine
