#pragma once
// Runtime: loads hot-update assemblies from bytes and lists every assembly of the process.
//
// Loading writes the bytes to an anonymous memory file and maps it with the dynamic
// loader, so no file is left behind; the image stays mapped for the life of the process.
// The list starts with the module's own (ahead-of-time) assemblies, then the loaded ones
// in load order. How an assembly's references to the module are bound: README.md here.
//
//   const Assembly& a = Runtime::LoadAssembly(bytes);       // throws AssemblyLoadError
//   for (const Assembly* each : Runtime::GetAssemblies()) Log(each->simpleName());
//
// Thread safety: any thread; loads are serialised, and an image's static initialisers may
// list the assemblies (but not load one) while it loads. A reset of the module forgets the
// loaded assemblies (their images stay mapped, since code of theirs may still be
// referenced) so a new module starts with the own assemblies only.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "coderuntime/assembly.h"
#include "coderuntime/assembly_load_error.h"

namespace tn::code {

class Runtime {
 public:
  // Loads a hot-update assembly and registers its component types with the engine.
  // Throws AssemblyLoadError with a clear message for bytes that are not a shared object
  // for this machine, an image the loader refuses (for example an unresolved reference
  // to the module), or one without a well-formed assembly table.
  static const Assembly& LoadAssembly(std::span<const std::uint8_t> bytes);
  static const Assembly& LoadAssembly(std::string_view bytes);

  // Own assemblies in catalog order, then loaded assemblies in load order.
  static std::vector<const Assembly*> GetAssemblies();
};

}  // namespace tn::code
