#include "launch/nodes/asset_prepare_remote_and_version_node.h"

#include <exception>
#include <string>

#include "assets/parameters.h"
#include "bridge/tn_aot_bridge.h"
#include "diagnostics/tn_logger.h"
#include "engine/failure.h"
#include "engine/log.h"
#include "engine/prefs.h"
#include "engine/text.h"
#include "launch/app_config.h"
#include "launch/entrance_launch.h"
#include "launch/launch_settings.h"
#include "launch/string_const.h"

namespace TovaCommon {

namespace {

using TN::AOT::StringConst;
using tn::engine::PlayerPrefs;

constexpr float kStartProgress = 0.1f;
constexpr float kStartProgressSeconds = 0.2f;

std::string FailureMessage(const std::exception_ptr& failure) {
  return tn::engine::FailureMessage(failure, "unknown failure");
}

}  // namespace

int32_t AssetPrepareRemoteAndVersionNode::CurrentPlayMode() {
  // The driver writes its play mode through to the bridge, so both agree while it lives.
  if (const EntranceLaunch* launch = EntranceLaunch::Instance()) return launch->PlayMode();
  return TNAOTBridge::PlayMode();
}

void AssetPrepareRemoteAndVersionNode::OnStart() {
  if (EntranceLaunch* launch = EntranceLaunch::Instance()) {
    launch->ChangeProgress(kStartProgress, kStartProgressSeconds);
  }
  DoCheckBuildinPackageVersion();
  if (!TryApplyRemoteUrlsSync()) InitAddressablesWithRemoteConfig();
  SetPackageVersionIfNeeded();
  m_IsAllDone = true;
}

std::string AssetPrepareRemoteAndVersionNode::GetBuildinPackageVersion() {
  try {
    return AppConfig::ReadInnerResourceVersion();
  } catch (...) {
    tn::engine::Debug::LogError("AssetPrepareRemoteAndVersionNode: 获取首包资源版本号失败：" +
                                FailureMessage(std::current_exception()));
    return {};
  }
}

void AssetPrepareRemoteAndVersionNode::DoCheckBuildinPackageVersion() {
  const std::string& cachedKey = StringConst::K_CachedBuildinPackageVersion();
  const std::string cached = PlayerPrefs::GetString(cachedKey);
  const std::string builtin = GetBuildinPackageVersion();
  AppConfig::SetAppFirstResVersion(builtin);
  // Without a built-in version there is nothing to compare: resetting would erase the
  // remembered current version, an update applied in an earlier run.
  if (builtin.empty() || cached == builtin) return;
  PlayerPrefs::SetString(cachedKey, builtin);
  PlayerPrefs::SetString(StringConst::K_CurrentDefaultPackageVersion(), builtin);
  // Off the main thread: a kill before it is durable leaves the values of before, and the
  // next launch finds the same difference and saves them again.
  PlayerPrefs::SaveInBackground();
  TNLogger::Log(StringConst::LogTag_ResourceInit,
                "首包资源版本号与缓存不同，更新缓存：" + cached + " >>> " + builtin,
                TNLogger::Color::Cyan());
}

std::string AssetPrepareRemoteAndVersionNode::GetMainURL() {
  const LaunchSettings& settings = LaunchSettings::Current();
  const std::string env =
      PlayerPrefs::GetString(std::string(MainEnvKey), std::string(ProductionEnv));
  return env == ProductionEnv ? settings.creatorBaseUrlProduction
                              : settings.creatorBaseUrlNonProduction;
}

LaunchRemoteUrlDecision AssetPrepareRemoteAndVersionNode::ResolveRemoteUrlDecision(
    bool /*allowLocalTestHost*/) const {
  return LaunchRemoteUrlPolicy::Resolve(
      CurrentPlayMode(), false, "",
      PlayerPrefs::GetString(StringConst::K_PlayerPrefsRemoteBaseUrl()),
      AppConfig::FirstRemoteBaseUrlPath(), GetMainURL(), TNAOTBridge::GetData(RemoteBaseUrlKey));
}

bool AssetPrepareRemoteAndVersionNode::TryApplyRemoteUrlsSync() {
  const LaunchRemoteUrlDecision d = ResolveRemoteUrlDecision(false);
  switch (d.Source()) {
    case LaunchRemoteUrlSource::LocalTestHost:
    case LaunchRemoteUrlSource::Cached:
    case LaunchRemoteUrlSource::AppConfig:
    case LaunchRemoteUrlSource::ExistingFallback:
      break;
    default:
      return false;
  }
  m_RemoteBaseUrl = d.Url();
  TNLogger::Log(StringConst::LogTag_ResourceInit, "使用远端地址，source={0}, url={1}",
                TNLogger::Color::Cyan(), {LaunchRemoteUrlSourceName(d.Source()), d.Url()});
  ApplyRemoteUrlsToBridge();
  return true;
}

void AssetPrepareRemoteAndVersionNode::InitAddressablesWithRemoteConfig() {
  const LaunchRemoteUrlDecision d = ResolveRemoteUrlDecision(false);
  m_RemoteBaseUrl = d.Url();
  const std::string modeName =
      tn::assets::PlayModeName(static_cast<tn::assets::PlayMode>(CurrentPlayMode()));
  TNLogger::Log(StringConst::LogTag_ResourceInit, "远端地址初始化，mode={0}, source={1}, url={2}",
                TNLogger::Color::Cyan(),
                {modeName, LaunchRemoteUrlSourceName(d.Source()), d.Url()});
  if (d.HasUsableRemoteUrl()) {
    PlayerPrefs::SetString(StringConst::K_PlayerPrefsRemoteBaseUrl(), d.Url());
    PlayerPrefs::SaveInBackground();  // lost to a kill, the next launch decides it again
  }
  ApplyRemoteUrlsToBridge();
}

void AssetPrepareRemoteAndVersionNode::ApplyRemoteUrlsToBridge() {
  TNAOTBridge::SetData(RemoteBaseUrlKey, m_RemoteBaseUrl);
}

void AssetPrepareRemoteAndVersionNode::SetPackageVersionIfNeeded() {
  if (CurrentPlayMode() <= EntranceLaunch::OfflinePlayMode) return;
  const std::string current = TNAOTBridge::GetData(PackageVersionKey);
  if (!tn::text::IsNullOrWhiteSpace(current)) return;  // a version named by the host wins
  std::string builtin;
  try {
    builtin = AppConfig::ReadInnerResourceVersion();
  } catch (...) {
    TNLogger::LogError(StringConst::LogTag_ResourceInit,
                       "加载首包版本号失败：" + FailureMessage(std::current_exception()),
                       TNLogger::Color::Red());
  }
  const std::string v = LaunchRemoteUrlPolicy::ResolvePackageVersion(true, current, builtin);
  if (v.empty()) return;
  TNLogger::Log(StringConst::LogTag_ResourceInit,
                "无缓存版本号，使用首包 InnerResourceVersion：" + v, TNLogger::Color::Cyan());
  TNAOTBridge::SetData(PackageVersionKey, v);
}

}  // namespace TovaCommon
