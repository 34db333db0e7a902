#pragma once
// Interpreter: supplementary metadata for the module's own (ahead-of-time) assemblies,
// and pre-compilation of hot-update types.
//
// A metadata blob (metadata_blob.h) names the own assembly it supplements and the
// interface content was built against. Exact mode accepts it only when the running
// module offers exactly that interface; superset mode when the running module offers at
// least that interface (a newer module that only added entries).
//
//   MetadataLoadResult r = Interpreter::LoadSupplementaryMetadata(bytes,
//   MetadataMatchMode::Superset); Debug::Log(MetadataLoadResultName(r));        // "OK" bool did =
//   Interpreter::PreJit(*type);        // through the type's pre-compile hook
//
// Thread safety: any thread.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "coderuntime/assembly.h"

namespace tn::code {

enum class MetadataMatchMode : std::int32_t { Exact = 0, Superset = 1 };

enum class MetadataLoadResult : std::int32_t {
  OK = 0,
  InvalidMatchMode = 1,  // a mode other than 0 or 1
  BadImage = 2,          // not a metadata blob, or damaged
  UnsupportedFormatVersion = 3,
  NotAheadOfTimeAssembly = 4,  // names no own assembly of this module
  InterfaceMismatch = 5,       // the running module does not offer the recorded interface
  AlreadyLoaded = 6,           // metadata for that assembly was loaded before
};

// "OK", "BadImage", ...; "Unknown" for a value outside the enumeration.
std::string_view MetadataLoadResultName(MetadataLoadResult result);

class Interpreter {
 public:
  // mode is an integer so that an out-of-range value reaches the result code.
  static MetadataLoadResult LoadSupplementaryMetadata(std::span<const std::uint8_t> bytes,
                                                      std::int32_t mode);
  static MetadataLoadResult LoadSupplementaryMetadata(std::span<const std::uint8_t> bytes,
                                                      MetadataMatchMode mode) {
    return LoadSupplementaryMetadata(bytes, static_cast<std::int32_t>(mode));
  }
  static bool HasSupplementaryMetadata(std::string_view ownAssembly);
  // The detail of the last refusal (for diagnostics), empty after an OK.
  static std::string LastMetadataError();

  // Pre-compiles the type through the hook its assembly registered; returns whether the
  // hook did any work (false for a type without a hook). Failures reach the caller.
  static bool PreJit(const Type& type);
};

}  // namespace tn::code
