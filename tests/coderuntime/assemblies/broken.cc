// Shared objects that are not usable assemblies; BROKEN_KIND picks which.
#include <cstdint>

#include "tovana/assembly.h"

#if BROKEN_KIND == 1  // a plain shared object without an assembly entry
extern "C" int tn_broken_plain() { return 1; }

#elif BROKEN_KIND == 2  // a reference the loading program does not offer
extern "C" int tn_test_symbol_nobody_defines();
extern "C" int tn_broken_unresolved() { return tn_test_symbol_nobody_defines(); }

#elif BROKEN_KIND == 3  // built against another table layout
extern "C" __attribute__((visibility("default"))) const tn::code::AssemblyDefinition*
tn_assembly_definition() {
  static const tn::code::AssemblyDefinition definition{
      tn::code::AssemblyAbiVersion + 1, "Future", {}, {}};
  return &definition;
}

#elif BROKEN_KIND == 4  // a type declared twice
namespace {
void Nothing() {}
constexpr tn::code::MethodDefinition kMethods[] = {{"Nothing", &Nothing}};
constexpr tn::code::TypeDefinition kTypes[] = {{"Twice", kMethods, nullptr},
                                               {"Twice", kMethods, nullptr}};
}  // namespace
TN_DEFINE_ASSEMBLY("Duplicates", kTypes, {})
#endif
