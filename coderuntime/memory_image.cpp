#include "coderuntime/memory_image.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "coderuntime/assembly_load_error.h"

namespace tn::code {
namespace {

void WriteAll(int fd, std::span<const std::uint8_t> bytes) {
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw AssemblyLoadError(
          fmt::format("Cannot write assembly to a memory file: {}", std::strerror(errno)));
    }
    written += static_cast<size_t>(n);
  }
}

// Hot-update images leave their references to the module undefined. When a host opened
// the module without making its symbols global, they would not resolve; re-opening the
// module's own image with RTLD_GLOBAL puts it in the global scope. The main program's
// exported symbols are global already.
void MakeModuleSymbolsGlobal() {
  static std::once_flag once;
  std::call_once(once, [] {
    Dl_info self{};
    if (::dladdr(reinterpret_cast<void*>(&MakeModuleSymbolsGlobal), &self) == 0 ||
        self.dli_fname == nullptr) {
      return;
    }
    // NOLOAD never maps anything: for the main program, or a module already global, this
    // changes nothing.
    ::dlopen(self.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_GLOBAL);
  });
}

}  // namespace

MemoryImage::MemoryImage(std::span<const std::uint8_t> bytes, std::string_view debugName) {
  MakeModuleSymbolsGlobal();
  const std::string name(debugName);
  m_Fd = ::memfd_create(name.c_str(), MFD_CLOEXEC);
  if (m_Fd < 0) {
    throw AssemblyLoadError(
        fmt::format("Cannot create a memory file for the assembly: {}", std::strerror(errno)));
  }
  try {
    // The file's pages in one call: cheaper than the write taking fresh pages one by one.
    // Where it is refused, the write grows the file as before.
    if (!bytes.empty()) (void)::fallocate(m_Fd, 0, 0, static_cast<off_t>(bytes.size()));
    WriteAll(m_Fd, bytes);
    // By process id, not /proc/self: the path the loader records is what stack traces
    // hand to the symbolizer, which runs as a child process.
    const std::string path = fmt::format("/proc/{}/fd/{}", ::getpid(), m_Fd);
    // Local: each assembly's own symbols stay its own, two assemblies never clash.
    m_Handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m_Handle == nullptr) {
      const char* why = ::dlerror();
      throw AssemblyLoadError(
          fmt::format("Cannot load assembly: {}", why != nullptr ? why : "unknown loader error"));
    }
  } catch (...) {
    ::close(m_Fd);
    m_Fd = -1;
    throw;
  }
}

void MemoryImage::Unload() {
  if (m_Handle != nullptr) ::dlclose(m_Handle);
  if (m_Fd >= 0) ::close(m_Fd);
  m_Handle = nullptr;
  m_Fd = -1;
}

void* MemoryImage::Symbol(const char* name) const {
  return m_Handle == nullptr ? nullptr : ::dlsym(m_Handle, name);
}

}  // namespace tn::code
