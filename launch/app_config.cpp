#include "launch/app_config.h"

#include <optional>
#include <utility>

#include "assets/file_util.h"
#include "engine/engine.h"
#include "engine/prefs.h"
#include "engine/process_wide.h"
#include "engine/sysinfo.h"
#include "engine/text.h"
#include "launch/string_const.h"

namespace TovaCommon {

namespace {

// A version is a short line; anything larger is not a version file.
constexpr uint64_t kMaxVersionFileBytes = 4096;

struct AppConfigState {
  std::string appFirstResVersion;
};

// Main thread only, hence unguarded.
AppConfigState& State() {
  static tn::engine::ProcessWide<AppConfigState> state(tn::engine::ResetRank::Launch);
  return state.Unguarded();
}

}  // namespace

std::string AppConfig::appFirstResVersion() { return State().appFirstResVersion; }

void AppConfig::SetAppFirstResVersion(std::string version) {
  State().appFirstResVersion = std::move(version);
}

std::string AppConfig::appResVersion() {
  std::string overridden =
      tn::engine::PlayerPrefs::GetString(std::string(TN::AOT::StringConst::K_TestAppResVersion));
  // An empty string counts as no override, so setting the preference to "" brings back
  // m_AppResVersion.
  if (!overridden.empty()) return overridden;
  return std::string(m_AppResVersion);
}

std::string_view AppConfig::FirstRemoteBaseUrlPath() {
  // Both views point at constants with static storage, so callers may keep them.
  return tn::engine::SystemInfo::Device().platform == "iOS" ? s_FirstIOSRemoteBaseUrl
                                                            : s_FirstAndroidRemoteBaseUrl;
}

std::string AppConfig::ReadInnerResourceVersion() {
  const tn::engine::Engine& engine = tn::engine::Engine::Instance();
  const std::optional<std::string> text = tn::assets::ReadFileIfExists(
      engine.builtinDir() / TN::AOT::StringConst::InnerResourceVersionFileName,
      kMaxVersionFileBytes, *engine.fileSystem());
  if (!text) return {};
  return std::string(tn::text::Trim(*text));
}

}  // namespace TovaCommon
