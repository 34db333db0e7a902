#pragma once
// A shared object mapped by the dynamic loader straight from bytes in memory: the bytes
// go to an anonymous memory file (never a path on disk) that the loader opens through
// /proc/<pid>/fd/N. The descriptor stays open with the image, so stack traces that name
// the image's path keep resolving, also in the symbolizer's child process.

#include <cstdint>
#include <span>
#include <string_view>

namespace tn::code {

class MemoryImage {
 public:
  // Maps the image (all references bound now). Throws AssemblyLoadError with the
  // loader's message on failure; nothing is left open then.
  MemoryImage(std::span<const std::uint8_t> bytes, std::string_view debugName);
  // Unmaps the image; only for images that were never handed out.
  void Unload();
  void* Symbol(const char* name) const;

 private:
  int m_Fd = -1;
  void* m_Handle = nullptr;
};

}  // namespace tn::code
