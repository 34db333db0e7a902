/*
 * Turns the bytes of a shared object into a registered assembly and lists it after the module's
 * own ones. LoadAssembly checks the bytes, maps them, reads the table its entry function returns,
 * registers the components and only then publishes the assembly. A load lock covers the whole
 * sequence after the first check, while the list has its own lock that is held briefly. Assemblies
 * live on the heap and are retired instead of destroyed, so references handed out earlier survive
 * both growth of the list and a reset.
 */
#include "coderuntime/runtime.h"

#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "coderuntime/elf_check.h"
#include "coderuntime/memory_image.h"
#include "coderuntime/own_assemblies.h"
#include "engine/process_wide.h"
#include "engine/scene.h"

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
    // Sized once before filling, so the inner vectors stay in place when the definitions below
    // refer to them. The name pointers lead into the strings of OwnAssemblies::All(), which live
    // as long as the process.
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

// Built once; never reset: hands out pointers that stay valid for the process.
const OwnDefinitions& Own() {
  // Allocated with new and not deleted, so no destructor runs at exit while other code may still
  // hold the pointers.
  static const OwnDefinitions& own = *new OwnDefinitions;
  return own;
}

// Serialises loads; held while the loader runs the image's initialisers, so those may
// list assemblies (which takes only the loaded list's lock) but not load one.
std::mutex& LoadMutex() {
  static std::mutex& mutex = *new std::mutex;
  return mutex;
}

// Forgotten by a module reset but kept mapped: their code may still be referenced.
void Retire(std::vector<Loaded>& loaded) {
  static auto& retired = *new std::vector<Loaded>;
  // Moving a Loaded moves only the pointer to its Assembly, so the object keeps its address.
  for (Loaded& each : loaded) retired.push_back(std::move(each));
}

engine::ProcessWide<std::vector<Loaded>>& LoadedAssemblies() {
  static engine::ProcessWide<std::vector<Loaded>> loaded(engine::ResetRank::CodeRuntime, &Retire);
  return loaded;
}

// The returned table lies inside the image, so the reference is good only while the image stays
// mapped.
const AssemblyDefinition& ReadDefinition(const MemoryImage& image) {
  auto* symbol = image.Symbol(TN_ASSEMBLY_ENTRY_NAME);
  if (symbol == nullptr) {
    throw AssemblyLoadError(
        "Shared object is not a hot-update assembly: it has no " TN_ASSEMBLY_ENTRY_NAME " entry");
  }
  const AssemblyDefinition* definition = reinterpret_cast<AssemblyEntry>(symbol)();
  if (definition == nullptr) throw AssemblyLoadError("Assembly entry returned no table");
  // Tested before the caller uses the rest of the table, whose layout depends on this version.
  if (definition->abiVersion != AssemblyAbiVersion) {
    throw AssemblyLoadError(fmt::format(
        "Assembly was built against assembly table version {}; this module reads version {}",
        definition->abiVersion, AssemblyAbiVersion));
  }
  return *definition;
}

}  // namespace

const Assembly& Runtime::LoadAssembly(std::span<const std::uint8_t> bytes) {
  // Done before taking the lock, so refused bytes neither wait for another load nor reach the
  // dynamic loader.
  if (auto why = CheckSharedObject(bytes)) throw AssemblyLoadError(*why);
  std::lock_guard loading(LoadMutex());
  MemoryImage image(bytes, "tn-assembly");
  std::unique_ptr<Assembly> assembly;
  try {
    assembly = std::make_unique<Assembly>(ReadDefinition(image), Assembly::Origin::HotUpdate);
  } catch (...) {
    // Nothing of it was handed out yet.
    image.Unload();
    throw;
  }
  // Past the last point where the image is unloaded: the engine now receives create functions
  // whose code lies in it.
  for (const ComponentDefinition& component : assembly->components()) {
    engine::ComponentTypes::Register(component.typeName, component.create);
  }
  // Bound before the move below empties the local pointer; the Assembly itself stays where it is.
  const Assembly& result = *assembly;
  // The image is copied as a plain descriptor and handle. Its class has no destructor, so the
  // local copy going out of scope closes nothing.
  LoadedAssemblies().Lock()->push_back(Loaded{image, std::move(assembly)});
  return result;
}

const Assembly& Runtime::LoadAssembly(std::string_view bytes) {
  return LoadAssembly(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::vector<const Assembly*> Runtime::GetAssemblies() {
  const auto& own = Own().assemblies();
  const auto loaded = LoadedAssemblies().Lock();
  std::vector<const Assembly*> all;
  all.reserve(own.size() + loaded->size());
  for (const auto& each : own) all.push_back(each.get());
  for (const Loaded& each : *loaded) all.push_back(each.assembly.get());
  return all;
}

}  // namespace tn::code
