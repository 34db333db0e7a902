// The module configuration a host passes at creation, through the reading that touches
// no file: every text is a configuration or a ConfigError, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "host/module_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    const tn::host::ModuleConfig config = tn::host::ParseModuleConfigText(
        std::string_view(reinterpret_cast<const char*>(data), size));
    if (config.builtinDir.empty() || config.dataDir.empty()) __builtin_trap();
  } catch (const tn::host::ConfigError&) {
  }
  return 0;
}
