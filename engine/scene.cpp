/*
 * Keeps the map from type name to factory behind ComponentTypes. Every call locks the map only for
 * its own duration, so the answer of Has may be outdated by the time Create runs; callers should
 * test Create's result for null.
 */
#include "engine/scene.h"

#include <map>
#include <mutex>

#include "engine/object.h"
#include "engine/process_wide.h"

namespace tn::engine {

namespace {
using Factories = std::map<std::string, ComponentTypes::Factory, std::less<>>;
ProcessWide<Factories>& Types() {
  static ProcessWide<Factories> factories(ResetRank::Engine);
  return factories;
}
}  // namespace

void ComponentTypes::Register(std::string typeName, Factory factory) {
  const auto factories = Types().Lock();
  (*factories)[std::move(typeName)] = std::move(factory);
}

void ComponentTypes::Unregister(std::string_view typeName) {
  const auto factories = Types().Lock();
  if (auto it = factories->find(typeName); it != factories->end()) factories->erase(it);
}

bool ComponentTypes::Has(std::string_view typeName) {
  const auto factories = Types().Lock();
  return factories->find(typeName) != factories->end();
}

std::unique_ptr<Component> ComponentTypes::Create(std::string_view typeName) {
  // The factory is copied out and called after the lock's scope ends, so one that itself registers
  // or creates components does not run with the map held.
  Factory factory;
  {
    const auto factories = Types().Lock();
    auto it = factories->find(typeName);
    if (it == factories->end()) return nullptr;
    factory = it->second;
  }
  return factory();
}

}  // namespace tn::engine
