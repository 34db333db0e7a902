#pragma once
// The table a hot-update assembly hands to the code runtime: its simple name, its types
// with their public static methods and pre-compile hooks, and the component types that
// scenes may name. One table per assembly, exported through one C entry point.
//
//   namespace {
//   void Start() { tn::engine::Debug::Log("prefetch started"); }
//   bool WarmCells() { return CellLayout::BuildTables(); }
//   constexpr tn::code::MethodDefinition kPrefetch[] = {{"Start", &Start}};
//   constexpr tn::code::TypeDefinition kTypes[] = {
//       {"TovaCommon.NewGameHomeOfflineBundlePrefetch", kPrefetch, nullptr},
//       {"TNSearchPageCellView", {}, &WarmCells},
//   };
//   constexpr tn::code::ComponentDefinition kComponents[] = {
//       tn::code::ComponentOf<HomePage>("HomePage"),
//   };
//   }  // namespace
//   TN_DEFINE_ASSEMBLY("HotUpdate", kTypes, kComponents)
//
// The assembly is a shared object built against these headers (see coderuntime/README.md
// for how its references to the module are bound at load time).

#include <cstdint>
#include <memory>
#include <span>

#include "engine/object.h"

namespace tn::code {

// Raised whenever the layout of the structures below changes; the runtime refuses an
// assembly built against another layout.
inline constexpr std::uint32_t AssemblyAbiVersion = 1;

using StaticMethod = void (*)();
// Does the type's expensive first-use work now; returns whether it did any.
using PreJitHook = bool (*)();
using ComponentFactory = std::unique_ptr<engine::Component> (*)();

struct MethodDefinition {
  const char* name;  // public static method, called without arguments
  StaticMethod function;
};

struct TypeDefinition {
  const char* fullName;  // dotted namespace and name, e.g. "TovaCommon.TNPlayZonePanel"
  std::span<const MethodDefinition> methods;
  PreJitHook preJit;  // may be null: nothing to pre-compile
};

struct ComponentDefinition {
  const char* typeName;  // the name scenes use for the component
  ComponentFactory create;
};

struct AssemblyDefinition {
  std::uint32_t abiVersion;
  const char* simpleName;  // e.g. "HotUpdate" for HotUpdate.dll
  std::span<const TypeDefinition> types;
  std::span<const ComponentDefinition> components;
};

template <typename T>
constexpr ComponentDefinition ComponentOf(const char* typeName) {
  return {typeName, []() -> std::unique_ptr<engine::Component> { return std::make_unique<T>(); }};
}

}  // namespace tn::code

// The name of the one symbol the runtime looks up in a loaded assembly.
#define TN_ASSEMBLY_ENTRY_NAME "tn_assembly_definition"

// Defines the assembly's entry point. Types and components are arrays (or spans) of the
// definitions above; pass {} for none.
#define TN_DEFINE_ASSEMBLY(simpleName, typeTable, componentTable)                         \
  extern "C" __attribute__((visibility("default"))) const ::tn::code::AssemblyDefinition* \
  tn_assembly_definition() {                                                              \
    static const ::tn::code::AssemblyDefinition definition{                               \
        ::tn::code::AssemblyAbiVersion, simpleName,                                       \
        std::span<const ::tn::code::TypeDefinition>(typeTable),                           \
        std::span<const ::tn::code::ComponentDefinition>(componentTable)};                \
    return &definition;                                                                   \
  }
