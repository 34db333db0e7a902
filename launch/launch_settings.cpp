#include "launch/launch_settings.h"

#include "engine/process_wide.h"

namespace TovaCommon {

namespace {
tn::engine::ProcessWide<LaunchSettings>& Settings() {
  static tn::engine::ProcessWide<LaunchSettings> settings(tn::engine::ResetRank::Launch);
  return settings;
}
}  // namespace

// Unguarded: written once before the first frame, read-only afterwards.
const LaunchSettings& LaunchSettings::Current() { return Settings().Unguarded(); }

void LaunchSettings::Set(LaunchSettings settings) { *Settings().Lock() = std::move(settings); }

}  // namespace TovaCommon
