#pragma once
// Checks that bytes are a shared object the dynamic loader of this process can map:
// ELF, this machine's class, byte order and architecture, a shared-object type, and
// program headers and loadable segments that lie inside the bytes (a segment past the
// end would be mapped beyond the memory file and fault on first touch).
//
//   if (auto why = CheckSharedObject(bytes)) throw AssemblyLoadError(*why);

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tn::code {

// Why the bytes cannot be loaded, or nothing when they look loadable.
std::optional<std::string> CheckSharedObject(std::span<const std::uint8_t> bytes);

}  // namespace tn::code
