#pragma once
// ModuleConfig: the creation configuration of the module (the C ABI's config_json),
// parsed and checked before anything starts.
//
//   ModuleConfig config = ParseModuleConfig(R"({"builtinDir":"/app/b","dataDir":"/app/d"})");
//   // throws ConfigError("config: \"clock\" must be \"steady\" or \"manual\"") on bad input
//
// The launch reads what it carries through TovaCommon::LaunchSettings.

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.h"
#include "engine/sysinfo.h"
#include "launch/launch_settings.h"

namespace tn::host {

enum class ClockKind { Steady, Manual };

struct ModuleConfig {
  std::filesystem::path builtinDir;
  std::filesystem::path dataDir;
  ClockKind clock = ClockKind::Steady;
  engine::DeviceProfile device;
  TovaCommon::LaunchSettings settings;
  std::filesystem::path traceFile;  // empty: no launch timeline
  size_t messageQueueMaxBytes = engine::EngineOptions::DefaultMessageQueueMaxBytes;
  // Members that look like a misspelt known one ("builtinDIr"), one line each, for the
  // console once it is there; they are ignored like every other unknown member.
  std::vector<std::string> warnings;
};

// A configuration the module cannot start with; what() is the text tn_last_error() gives.
class ConfigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Parses and validates; creates dataDir when it is missing. Throws ConfigError.
ModuleConfig ParseModuleConfig(std::string_view configJson);
// The same reading and value checks without touching the file system: no folder or file
// is created, and no path the text names is opened or looked at (the folders and the key
// file are ParseModuleConfig's checks). For tools and fuzzing. Throws ConfigError.
ModuleConfig ParseModuleConfigText(std::string_view configJson);

}  // namespace tn::host
