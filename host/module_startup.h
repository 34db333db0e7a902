#pragma once
// The module's start-up composition: which start-up hooks each subsystem registers in
// which engine phase, and who puts what into the first scene. The tables are in
// module_startup.cpp; add a subsystem's entries there, in the order they must run.
//
//   tn::engine::Engine engine(options);
//   tn::host::BootModule(engine);   // hooks in table order per phase, then the first scene

#include <string_view>
#include <vector>

#include "engine/engine.h"

namespace tn::host {

// The name of the scene the module builds itself before any package is loaded.
inline constexpr std::string_view FirstSceneName = "Entrance";

struct StartupHookEntry {
  engine::StartupPhase phase;
  std::string_view owner;  // who registers it, for the reader of the table
  void (*run)();
};

struct FirstSceneEntry {
  std::string_view owner;
  void (*build)(engine::Engine& engine, engine::Scene& scene);
};

const std::vector<StartupHookEntry>& StartupHooks();
const std::vector<FirstSceneEntry>& FirstSceneBuilders();

// Registers every start-up hook and boots the engine with the first-scene builders.
void BootModule(engine::Engine& engine);

}  // namespace tn::host
