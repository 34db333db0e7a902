#include "coderuntime/runtime.h"

#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "coderuntime/elf_check.h"
#include "coderuntime/memory_image.h"
#include "coderuntime/own_assemblies.h"
#include "engine/scene.h"
#include "engine/static_reset.h"

namespace tn::code {
namespace {

using AssemblyEntry = const AssemblyDefinition* (*)();

struct Loaded {
  MemoryImage image;
  std::unique_ptr<Assembly> assembly;
};

// The own assemblies' definitions, built once from their interface table.
class OwnDefinitions {
 public:
  OwnDefinitions() {
    const auto own = OwnAssemblies::All();
    m_Types.resize(own.size());
    for (size_t i = 0; i < own.size(); ++i) {
      for (const std::string& name : own[i].typeNames) {
        m_Types[i].push_back(TypeDefinition{name.c_str(), {}, nullptr});
      }
    }
    for (size_t i = 0; i < own.size(); ++i) {
      const AssemblyDefinition definition{
          AssemblyAbiVersion, own[i].simpleName.c_str(), m_Types[i], {}};
      m_Assemblies.push_back(std::make_unique<Assembly>(definition, Assembly::Origin::AheadOfTime));
    }
  }
  const std::vector<std::unique_ptr<Assembly>>& assemblies() const { return m_Assemblies; }

 private:
  std::vector<std::vector<TypeDefinition>> m_Types;
  std::vector<std::unique_ptr<Assembly>> m_Assemblies;
};

struct State {
  // Serialises loads; held while the loader runs the image's initialisers, so those
  // may list assemblies (which takes only `mutex`) but not load one.
  std::mutex loadMutex;
  std::mutex mutex;
  OwnDefinitions own;
  std::vector<Loaded> loaded;
  // Forgotten by a module reset but kept mapped: their code may still be referenced.
  std::vector<Loaded> retired;
};

State& GetState() {
  static State state;
  static const bool registered = engine::StaticResets::Register([] {
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    for (Loaded& each : s.loaded) s.retired.push_back(std::move(each));
    s.loaded.clear();
  });
  (void)registered;
  return state;
}

const AssemblyDefinition& ReadDefinition(const MemoryImage& image) {
  auto* symbol = image.Symbol(TN_ASSEMBLY_ENTRY_NAME);
  if (symbol == nullptr) {
    throw AssemblyLoadError(
        "Shared object is not a hot-update assembly: it has no " TN_ASSEMBLY_ENTRY_NAME " entry");
  }
  const AssemblyDefinition* definition = reinterpret_cast<AssemblyEntry>(symbol)();
  if (definition == nullptr) throw AssemblyLoadError("Assembly entry returned no table");
  if (definition->abiVersion != AssemblyAbiVersion) {
    throw AssemblyLoadError(fmt::format(
        "Assembly was built against assembly table version {}; this module reads version {}",
        definition->abiVersion, AssemblyAbiVersion));
  }
  return *definition;
}

}  // namespace

const Assembly& Runtime::LoadAssembly(std::span<const std::uint8_t> bytes) {
  if (auto why = CheckSharedObject(bytes)) throw AssemblyLoadError(*why);
  State& state = GetState();
  std::lock_guard loading(state.loadMutex);
  MemoryImage image(bytes, "tn-assembly");
  std::unique_ptr<Assembly> assembly;
  try {
    assembly = std::make_unique<Assembly>(ReadDefinition(image), Assembly::Origin::HotUpdate);
  } catch (...) {
    // Nothing of it was handed out yet.
    image.Unload();
    throw;
  }
  for (const ComponentDefinition& component : assembly->components()) {
    engine::ComponentTypes::Register(component.typeName, component.create);
  }
  const Assembly& result = *assembly;
  std::lock_guard lock(state.mutex);
  state.loaded.push_back(Loaded{image, std::move(assembly)});
  return result;
}

const Assembly& Runtime::LoadAssembly(std::string_view bytes) {
  return LoadAssembly(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::vector<const Assembly*> Runtime::GetAssemblies() {
  State& state = GetState();
  std::lock_guard lock(state.mutex);
  std::vector<const Assembly*> all;
  all.reserve(state.own.assemblies().size() + state.loaded.size());
  for (const auto& own : state.own.assemblies()) all.push_back(own.get());
  for (const Loaded& each : state.loaded) all.push_back(each.assembly.get());
  return all;
}

}  // namespace tn::code
