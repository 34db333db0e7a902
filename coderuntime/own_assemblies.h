#pragma once
// The module's own (ahead-of-time) assemblies: their simple names in catalog order and
// the interface each offers to hot-update content (sorted entry names), from
// own_assemblies.def. Supplementary metadata is generated from and checked against this.
//
//   const OwnAssembly* engine = OwnAssemblies::Find("Tovana.Engine");
//   bool offers = std::ranges::binary_search(engine->interfaceEntries, "tn.engine.Component");

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tn::code {

struct OwnAssembly {
  std::string simpleName;
  std::string location;  // where the package holds its metadata blob: simple name + ".dll"
  std::vector<std::string> typeNames;         // in table order
  std::vector<std::string> interfaceEntries;  // types and functions, sorted, unique
};

class OwnAssemblies {
 public:
  static std::span<const OwnAssembly> All();
  // Null when the name is not one of the module's own assemblies (ordinal comparison).
  static const OwnAssembly* Find(std::string_view simpleName);
};

}  // namespace tn::code
