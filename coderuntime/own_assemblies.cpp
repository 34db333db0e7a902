/*
 * Builds the list of the module's own assemblies from one table and finds entries in it by name.
 * The table is included repeatedly under different macro definitions: to check the described names
 * at compile time, to number the assemblies, to list their entries and to create the assembly
 * records. Build joins the last two on first use, and the list does not change afterwards.
 */
#include "coderuntime/own_assemblies.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <unordered_map>

#include <boost/json.hpp>

#include "engine/clock.h"
#include "engine/engine.h"
#include "engine/failure.h"
#include "engine/hostcall.h"
#include "engine/json_writer.h"
#include "engine/log.h"
#include "engine/prefs.h"
#include "engine/render.h"
#include "engine/scene.h"
#include "engine/sysinfo.h"
#include "engine/task.h"
#include "engine/text.h"

namespace tn::code {
namespace {

// The compiler proves every described name exists.
#define TN_OWN_TYPE(id, name, ...) static_assert(sizeof(__VA_ARGS__) > 0, name);
#define TN_OWN_FUNCTION(id, name, ...) static_assert(sizeof(&__VA_ARGS__) > 0, name);
#include "coderuntime/own_assemblies.def"

// The enumerators follow the table's order, so a value is also the assembly's index in the vector
// that Build creates from the same rows.
enum class OwnId {
#define TN_OWN_ASSEMBLY(id, name) id,
#include "coderuntime/own_assemblies.def"
};

struct Entry {
  OwnId assembly;
  const char* name;
  bool isType;
};

constexpr Entry Entries[] = {
#define TN_OWN_TYPE(id, name, ...) {OwnId::id, name, true},
#define TN_OWN_FUNCTION(id, name, ...) {OwnId::id, name, false},
#include "coderuntime/own_assemblies.def"
};

std::vector<OwnAssembly> Build() {
  std::vector<OwnAssembly> assemblies = {
#define TN_OWN_ASSEMBLY(id, name) OwnAssembly{name, std::string(name) + ".dll", {}, {}},
#include "coderuntime/own_assemblies.def"
  };
  for (const Entry& entry : Entries) {
    OwnAssembly& owner = assemblies[static_cast<size_t>(entry.assembly)];
    // A type lands in both lists, a function only in interfaceEntries. typeNames keeps the table's
    // order because the sort below leaves it alone.
    if (entry.isType) owner.typeNames.emplace_back(entry.name);
    owner.interfaceEntries.emplace_back(entry.name);
  }
  for (OwnAssembly& assembly : assemblies) {
    std::ranges::sort(assembly.interfaceEntries);
    auto& entries = assembly.interfaceEntries;
    entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
  }
  return assemblies;
}

}  // namespace

std::span<const OwnAssembly> OwnAssemblies::All() {
  // Initialised by the first caller, with other threads waiting until it is done. The vector is
  // const from then on, so pointers returned by Find stay valid.
  static const std::vector<OwnAssembly> assemblies = Build();
  return assemblies;
}

const OwnAssembly* OwnAssemblies::Find(std::string_view simpleName) {
  for (const OwnAssembly& assembly : All()) {
    if (assembly.simpleName == simpleName) return &assembly;
  }
  return nullptr;
}

}  // namespace tn::code
