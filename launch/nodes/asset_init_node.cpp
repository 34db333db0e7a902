#include "launch/nodes/asset_init_node.h"

#include <exception>
#include <filesystem>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>
#include <boost/json/object.hpp>

#include "assets/asset_library.h"
#include "bridge/raw_messages.h"
#include "bridge/registry/unity_bridge_methods.h"
#include "bridge/tn_aot_bridge.h"
#include "bridge/tn_aot_bridge_adapter.h"
#include "bridge/unity_bridge.h"
#include "bridge/unity_bridge_exception.h"
#include "bridge/wire_names.h"
#include "diagnostics/tn_aot_debug_message.h"
#include "diagnostics/tn_logger.h"
#include "diagnostics/tn_unity_log.h"
#include "engine/engine.h"
#include "engine/failure.h"
#include "engine/json_writer.h"
#include "engine/prefs.h"
#include "engine/text.h"
#include "launch/app_config.h"
#include "launch/asset_bundle_loading_concurrency_monitor.h"
#include "launch/entrance_launch.h"
#include "launch/install_id.h"
#include "launch/launch_settings.h"
#include "launch/nodes/asset_prepare_remote_and_version_node.h"
#include "launch/package_trial.h"
#include "launch/policy/asset_file_verify_concurrency_policy.h"
#include "launch/policy/launch_assembly_load_policy.h"
#include "launch/policy/launch_fallback_policy.h"
#include "launch/remote_services.h"
#include "launch/string_const.h"

namespace TovaCommon {

namespace assets = tn::assets;
using tn::engine::PlayerPrefs;
using Tovana::UnityBridge::UnityBridge;
using Tovana::UnityBridge::UnityBridgeException;
using Tovana::UnityBridge::UnityBridgeMethods;

namespace {

constexpr TNLogger::Color kCyan = TNLogger::Color::Cyan();
constexpr TNLogger::Color kYellow = TNLogger::Color::Yellow();
constexpr TNLogger::Color kRed = TNLogger::Color::Red();

constexpr std::string_view kResourceEnvKey = "AssetPkg_ResourceEnv";
constexpr std::string_view kProductionEnv = "Prod";
// Editor simulation reads the content folder a recipe describes; authoring tools point
// builtinDir at it.
constexpr std::string_view kEditorRecipeFile = "recipe.json";

constexpr std::string_view Tag() { return TN::AOT::StringConst::LogTag_ResourceInit; }
const std::string& PackageName() {
  static const std::string name(TN::AOT::StringConst::DefaultPackage);
  return name;
}

std::string ModeName(int32_t mode) {
  return assets::PlayModeName(static_cast<assets::PlayMode>(mode));
}

// The built-in version, trimmed; a missing or blank resource fails with a message that
// says so (unreadable ones fail with the reader's own).
std::string LoadBuiltinVersionText() {
  std::string version = AppConfig::ReadInnerResourceVersion();
  if (version.empty()) {
    throw std::runtime_error("the built-in text resource " +
                             std::string(TN::AOT::StringConst::InnerResourceVersionFileName) +
                             " is missing or empty");
  }
  return version;
}

// A failure as its type and message ("Tovana::UnityBridge::UnityBridgeException: request
// 'config.setResourceVersion' timed out after 5000ms").
std::string FullText(const std::exception_ptr& failure) {
  const tn::engine::FailureInfo info = tn::engine::DescribeFailure(failure);
  return info.message.empty() ? info.typeName : info.typeName + ": " + info.message;
}

std::string PackagePublicKey() { return LaunchSettings::Current().packagePublicKeyFile.string(); }

// The version ChooseHostPackageVersion most likely takes, read without its saves and lines:
// a downloaded one not rejected, else the current one, else the built-in one. The package
// looks its manifest up beside its initialization; a rollback or a refused trial only
// wastes that lookup.
std::string ExpectedHostPackageVersion() {
  std::string next =
      PlayerPrefs::GetString(TN::AOT::StringConst::K_NextDefaultPackageVersion(), "");
  if (!next.empty() && !PackageTrial::IsRejected(next)) return next;
  std::string current =
      PlayerPrefs::GetString(TN::AOT::StringConst::K_CurrentDefaultPackageVersion(), "");
  if (!current.empty()) return current;
  try {
    return AppConfig::ReadInnerResourceVersion();
  } catch (const std::exception&) {
    return {};  // the version step reports it
  }
}

}  // namespace

AssetInitNode::AssetInitNode(int32_t playMode)
    : WorkEntranceNode("AssetInitNode"), m_PlayMode(playMode) {}

AssetInitNode::~AssetInitNode() = default;

int32_t AssetInitNode::AssetFileVerifyMaxConcurrency() {
  return AssetFileVerifyConcurrencyPolicy::ResolveForRuntime();
}

std::string AssetInitNode::PlayModeName() const { return ModeName(m_PlayMode); }

void AssetInitNode::OnStart() {
  if (EntranceLaunch* launch = EntranceLaunch::Instance()) m_PlayMode = launch->PlayMode();
  // Not awaited: the driver polls the node; the work keeps the node alive while it runs.
  EntranceLaunch::RunNodeTask(Initialize());
}

tn::engine::Task<void> AssetInitNode::Initialize() {
  try {
    InitAssetLibrary();
    co_await InitalzePackageAsync();
    AssetBundleLoadingConcurrencyMonitor::Start(m_Package);
    co_await CheckDownloadedUpdate();
  } catch (...) {
    const tn::engine::FailureInfo failure = tn::engine::DescribeFailure(std::current_exception());
    if (m_IsAllDone) {
      // The launch has moved on with the package in use: say so, change nothing.
      TNLogger::LogError(Tag(), std::string(assets::AssetLibrary::Name) +
                                    " failed after the package was ready: " + failure.message);
    } else {
      MarkFailed(std::string(assets::AssetLibrary::Name) +
                 " initialization failed: " + failure.message);
    }
  }
}

void AssetInitNode::InitAssetLibrary() {
  const std::string name(assets::AssetLibrary::Name);
  TNLogger::Log(Tag(), "开始初始化" + name, kCyan);
  assets::AssetLibrary::Initialize(assets::AssetLibraryContext::ForEngine(
      tn::engine::Engine::Instance(), AppConfig::appResVersion()));
  TNLogger::Log(Tag(), "初始化" + name + "成功", kCyan);
  m_Package = assets::AssetLibrary::TryGetPackage(PackageName());
  if (!m_Package) {
    TNLogger::Log(Tag(), "创建DefaultPackage", kCyan);
    m_Package = assets::AssetLibrary::CreatePackage(PackageName());
  }
  assets::AssetLibrary::SetDefaultPackage(m_Package);
  // Whoever asks this package for the newest version (the content's check, the launch's
  // own) draws the same rollout bucket.
  m_Package->SetInstallId(InstallId());
}

void AssetInitNode::ConfigureStartupFileSystemParameters(assets::FileSystemParameters& parameters,
                                                         bool copyBuildinManifest) {
  ConfigureFileVerifyConcurrency(parameters);
  parameters.AddParameter(assets::FileSystemParametersDefine::COPY_BUILDIN_PACKAGE_MANIFEST,
                          copyBuildinManifest);
}

void AssetInitNode::ConfigureFileVerifyConcurrency(assets::FileSystemParameters& parameters) {
  parameters.AddParameter(assets::FileSystemParametersDefine::FILE_VERIFY_MAX_CONCURRENCY,
                          static_cast<int>(AssetFileVerifyMaxConcurrency()));
}

assets::InitializeParameters AssetInitNode::BuildInitializeParameters() const {
  using assets::FileSystemParameters;
  assets::InitializeParameters parameters;
  switch (m_PlayMode) {
    case HostPlayMode: {
      auto builtin = FileSystemParameters::CreateDefaultBuildinFileSystemParameters();
      ConfigureStartupFileSystemParameters(builtin, true);
      const std::string baseUrl =
          TNAOTBridge::GetData(AssetPrepareRemoteAndVersionNode::RemoteBaseUrlKey);
      auto cache = FileSystemParameters::CreateDefaultCacheFileSystemParameters(
          std::make_shared<RemoteServices>(baseUrl, baseUrl));
      // Keep what was downloaded when the app is installed over itself.
      cache.AddParameter(assets::FileSystemParametersDefine::INSTALL_CLEAR_MODE,
                         static_cast<int>(assets::InstallClearMode::None));
      ConfigureFileVerifyConcurrency(cache);
      parameters = assets::InitializeParameters::HostPlayMode(std::move(builtin), std::move(cache),
                                                              PackagePublicKey());
      parameters.expectedManifestVersion = ExpectedHostPackageVersion();
      break;
    }
    case OfflinePlayMode: {
      auto builtin = FileSystemParameters::CreateDefaultBuildinFileSystemParameters();
      ConfigureStartupFileSystemParameters(builtin, false);
      parameters =
          assets::InitializeParameters::OfflinePlayMode(std::move(builtin), PackagePublicKey());
      break;
    }
    case EditorSimulateMode: {
      const tn::engine::Engine* engine = tn::engine::Engine::Current();
      const std::filesystem::path recipe =
          engine != nullptr ? engine->builtinDir() / kEditorRecipeFile : std::filesystem::path();
      auto editor = FileSystemParameters::CreateDefaultEditorFileSystemParameters(
          assets::AssetLibrary::SimulateBuild(PackageName(), recipe));
      ConfigureStartupFileSystemParameters(editor, false);
      parameters = assets::InitializeParameters::EditorSimulateMode(std::move(editor));
      break;
    }
    default:
      break;
  }
  parameters.bundleLoadingMaxConcurrency = MaxConcurrentBundleLoads;
  return parameters;
}

tn::engine::Task<void> AssetInitNode::InitalzePackageAsync() {
  TNLogger::Log(Tag(), "开始初始化资源包，PlayMode: {0}", kCyan, {PlayModeName()});
  std::shared_ptr<assets::InitializationOperation> op;
  if (m_PlayMode == HostPlayMode || m_PlayMode == OfflinePlayMode ||
      m_PlayMode == EditorSimulateMode) {
    RegisterUpdateRules();
    op = m_Package->InitializeAsync(BuildInitializeParameters());
  }
  co_await AwaitPackageInitialize(op);
  EnsurePackageInitializationSucceeded(op.get(), PlayModeName());
}

tn::engine::Task<void> AssetInitNode::AwaitPackageInitialize(
    std::shared_ptr<assets::InitializationOperation> op) {
  if (!op) co_return;
  while (!op->isDone()) co_await tn::engine::NextFrame();
}

void AssetInitNode::EnsurePackageInitializationSucceeded(const assets::InitializationOperation* op,
                                                         std::string_view modeName) {
  if (op != nullptr && op->succeeded()) {
    TNLogger::Log(Tag(), "资源包初始化成功！", kCyan);
    return;
  }
  const std::string error =
      op != nullptr && !op->error().empty() ? op->error() : std::string("missing operation");
  throw std::runtime_error("Package initialization failed in " + std::string(modeName) + ": " +
                           error);
}

void AssetInitNode::RegisterUpdateRules() {
  // Whoever prepares a version on this package (the content's update check, the launch's
  // own after a failure) meets the same rules.
  m_Package->SetRejectedVersions(PackageTrial::RejectedVersions());
  m_Package->SetRequiredLocations(EntranceLaunch::RequiredPackageLocations());
}

tn::engine::Task<void> AssetInitNode::ReadLocalReleases(std::vector<std::string> versions) {
  std::erase_if(versions, [this](const std::string& version) {
    return version.empty() || m_LocalReleases.contains(version);
  });
  if (versions.empty()) co_return;
  // Megabytes each for a large package: read, checked and parsed on a worker.
  const auto read = m_Package->LocalReleasesAsync(versions);
  while (!read->isDone()) co_await tn::engine::NextFrame();
  if (!read->succeeded()) {
    // Read as none: no recall is seen, and a rollback target keeps the floor it has.
    TNLogger::LogWarning(Tag(), read->error());
  }
  for (const std::string& version : versions) {
    const auto it = read->releases().find(version);
    m_LocalReleases[version] = it != read->releases().end() ? it->second : std::nullopt;
  }
}

std::optional<uint64_t> AssetInitNode::LocalRelease(const std::string& version) const {
  const auto it = m_LocalReleases.find(version);
  return it != m_LocalReleases.end() ? it->second : std::nullopt;
}

std::optional<uint64_t> AssetInitNode::RecalledRelease(const std::string& version) const {
  const std::optional<uint64_t> release = LocalRelease(version);
  if (release && m_Package->IsRecalled(*release)) return release;
  return std::nullopt;
}

tn::engine::Task<void> AssetInitNode::RollBackIfDue() {
  std::optional<LaunchRollbackDecision> rollback = PackageTrial::DueRollback();
  std::optional<uint64_t> recalled;
  // A launch where nothing was ever recalled reads no manifest for it.
  if (!rollback && !m_Package->recalledReleases().empty()) {
    // Named first: a temporary inside a co_await expression is not safe here.
    std::vector<std::string> candidates = PackageTrial::RecallCandidates();
    co_await ReadLocalReleases(std::move(candidates));
    rollback = PackageTrial::DueRecall(
        [this](const std::string& version) { return RecalledRelease(version); });
    if (rollback) recalled = RecalledRelease(rollback->from);
  }
  if (!rollback) co_return;
  // The target passes the downgrade rule, and the floor goes down to its release before
  // the version in use changes: a kill between the two errs toward the older version.
  m_Package->ExemptFromReleaseFloor(rollback->target);
  std::vector<std::string> target{rollback->target};
  co_await ReadLocalReleases(std::move(target));
  if (const std::optional<uint64_t> release = LocalRelease(rollback->target))
    m_Package->LowerReleaseFloor(*release);
  PackageTrial::ApplyRollback(*rollback);
  TNLogger::Log(Tag(),
                recalled ? "package version " + rollback->from + " (release " +
                               std::to_string(*recalled) + ") was recalled; rolled back to " +
                               rollback->target
                         : "package version " + rollback->from + " failed on trial (" +
                               rollback->reason + "); rolled back to " + rollback->target,
                kYellow);
  Tovana::UnityBridge::TNUnityLog::Warning(
      recalled ? "Package version rolled back after a recall"
               : "Package version rolled back after failed launches",
      "package_rollback",
      {"from", rollback->from, "to", rollback->target, "reason", rollback->reason});
  m_Package->SetRejectedVersions(PackageTrial::RejectedVersions());
}

tn::engine::Task<void> AssetInitNode::DropRejectedNextVersion() {
  const std::string& nextKey = TN::AOT::StringConst::K_NextDefaultPackageVersion();
  const std::string next = PlayerPrefs::GetString(nextKey, "");
  const bool rejected = PackageTrial::IsRejected(next);
  std::optional<uint64_t> recalled;
  if (!rejected && !m_Package->recalledReleases().empty()) {
    std::vector<std::string> versions{next};
    co_await ReadLocalReleases(std::move(versions));
    recalled = RecalledRelease(next);
  }
  if (!rejected && !recalled) co_return;
  // Saved with the launch's next save; a kill before it drops it again next time.
  PlayerPrefs::DeleteKey(nextKey);
  TNLogger::Log(Tag(),
                "downloadedPackageVersion " + next +
                    (rejected ? " was rejected on this device after failed launches"
                              : " (release " + std::to_string(*recalled) + ") was recalled") +
                    "; its record is deleted",
                kYellow);
}

std::string AssetInitNode::ChooseHostPackageVersion() {
  const std::string& nextKey = TN::AOT::StringConst::K_NextDefaultPackageVersion();
  const std::string& currentKey = TN::AOT::StringConst::K_CurrentDefaultPackageVersion();
  const std::string next = PlayerPrefs::GetString(nextKey, "");
  const std::string current = PlayerPrefs::GetString(currentKey, "");
  std::string target = current;
  if (current.empty()) {
    try {
      std::string builtin = LoadBuiltinVersionText();
      TNLogger::Log(Tag(), "本地没有缓存的资源版本，加载首包中的版本，版本号：" + builtin, kCyan);
      target = std::move(builtin);
    } catch (const std::exception& e) {
      TNLogger::LogError(Tag(),
                         std::string("本地没有缓存的资源版本，加载首包中的版本失败：") + e.what());
    }
  }
  if (!next.empty()) {
    if (target != next) {
      TNLogger::Log(Tag(),
                    "已经下载完成的包版本号与当前资源包版本号不同, currentPackageVersion: " +
                        current + ", downloadedPackageVersion: " + next,
                    kCyan);
      // The adopted version runs on trial; without a saved attempt it does not run at all.
      if (PackageTrial::BeginAdoption(next)) {
        target = next;
      } else {
        TNLogger::LogWarning(Tag(), "the trial of downloadedPackageVersion " + next +
                                        " could not be saved (the data folder takes no "
                                        "writes); this launch keeps " +
                                        target);
      }
    } else {
      TNLogger::Log(Tag(),
                    "已经下载完成的包版本号与当前资源包版本号相同, currentPackageVersion: " +
                        current + ", downloadedPackageVersion: " + next,
                    kCyan);
      PlayerPrefs::DeleteKey(nextKey);
      PlayerPrefs::SaveInBackground();  // lost to a kill, the next launch deletes it again
    }
  } else {
    TNLogger::Log(Tag(), "没有已经下载完成的资源包更新记录, currentPackageVersion: " + current,
                  kCyan);
  }
  if (target != current) {
    PlayerPrefs::SetString(currentKey, target);
    PlayerPrefs::Save();
    TNLogger::Log(Tag(), "更新缓存的当前资源包版本号：" + current + " >>> " + target, kCyan);
    ShowAppNewVersionMessage(target);
  }
  return target;
}

tn::engine::Task<void> AssetInitNode::CheckDownloadedUpdate() {
  std::string target;
  if (m_PlayMode < HostPlayMode) {
    TNLogger::Log(Tag(), "当前模式：{0}，直接加载本地资源包", kCyan, {PlayModeName()});
    const auto version = m_Package->RequestPackageVersionAsync(true, VersionRequestTimeoutSeconds);
    while (!version->isDone()) co_await tn::engine::NextFrame();
    target = version->packageVersion();
  } else {
    co_await RollBackIfDue();
    co_await DropRejectedNextVersion();
    target = PackageTrial::BeginLaunch(ChooseHostPackageVersion());
  }

  if (co_await UpdatePackageManifest(target)) {
    co_await CompleteManifestSuccess(target);
    co_return;
  }
  // This launch will not run the version on trial: it neither credits nor blames it.
  PackageTrial::AbandonAttempt();
  if (LaunchFallbackPolicy::ResolveManifestResult(m_PlayMode, false) !=
      LaunchManifestFailureAction::SwitchToOffline) {
    MarkFailed(fmt::format("Package manifest update failed in {0}", PlayModeName()));
    co_return;
  }
  const std::string fallback = LaunchFallbackPolicy::ResolveManifestFallbackVersion(
      target, AssetPrepareRemoteAndVersionNode::GetBuildinPackageVersion());
  if (!fallback.empty()) {
    TNLogger::Log(Tag(), "清单更新失败(" + target + "),用内置版本号本地重试:" + fallback, kYellow);
    if (co_await UpdatePackageManifest(fallback)) {
      TNLogger::Log(Tag(), "内置版本清单兜底成功:" + fallback, kCyan);
      co_await CompleteManifestSuccess(fallback);
      co_return;
    }
  }
  TNLogger::Log(Tag(), "模式：{0}下更新资源包清单文件失败，切换到：{1}", kRed,
                {PlayModeName(), ModeName(OfflinePlayMode)});
  co_await SwitchToOfflinePlayMode();
}

tn::engine::Task<bool> AssetInitNode::UpdatePackageManifest(std::string packageVersion) {
  TNLogger::Log(Tag(), "开始请求资源包清单文件，版本号：" + packageVersion, kCyan);
  const int timeout =
      m_PlayMode == HostPlayMode ? HostManifestTimeoutSeconds : ManifestTimeoutSeconds;
  const auto op = m_Package->UpdatePackageManifestAsync(packageVersion, timeout);
  while (!op->isDone()) co_await tn::engine::NextFrame();
  if (!op->succeeded()) {
    // Why, for whoever reads the device's log; the fallback decides what happens next.
    TNLogger::LogWarning(Tag(), op->error());
    co_return false;
  }
  PlayerPrefs::DeleteKey(TN::AOT::StringConst::K_NextDefaultPackageVersion());
  // Lost to a kill, the next launch finds the downloaded version in use and deletes it.
  PlayerPrefs::SaveInBackground();
  m_IsAllDone = true;
  // The next node's longest read starts now, beside the frames until its loads start
  // theirs: the hot-update code, hashed and decompressed on workers. A hint only.
  try {
    for (const std::string& location : LaunchAssemblyCatalog::HotUpdateAssemblies())
      m_Package->ReadAhead(location);
  } catch (...) {
    // Only time is lost: the node's own loads read the code.
  }
  TNLogger::Log(Tag(), "请求资源包清单文件成功" + packageVersion, kCyan);
  co_return true;
}

tn::engine::Task<void> AssetInitNode::CompleteManifestSuccess(std::string effectiveVersion) {
  const std::string resourceVersion = AppConfig::appResVersion();
  const std::string& packageVersion = effectiveVersion;
  bool legacyFallback = false;
  std::string failure;
  try {
    // The registry's params record is empty; the host reads the members of the raw table.
    // Built before the co_await: a temporary inside a co_await expression is not safe here.
    const Tovana::UnityBridge::RawMessages::UnityBridgeConfigResourceVersions versions{
        resourceVersion, packageVersion};
    boost::json::object params = Tovana::UnityBridge::RawMessages::ParamsOf(versions);
    co_await UnityBridge::RequestRaw(
        std::string(UnityBridgeMethods::CONFIG_SET_RESOURCE_VERSION.Name), std::move(params),
        SetResourceVersionTimeoutMs);
    TNLogger::Log(Tag(),
                  "config.setResourceVersion success: resourceVersion=" + resourceVersion +
                      ", appPackageVersion=" + packageVersion,
                  kCyan);
  } catch (const UnityBridgeException& e) {
    legacyFallback = e.Code() == Tovana::UnityBridge::ErrorCode::MethodNotFound;
    if (!legacyFallback) failure = FullText(std::current_exception());
  } catch (...) {
    failure = FullText(std::current_exception());
  }
  if (legacyFallback) {
    SendLegacyResourceVersion("CurrentAppResVersion", resourceVersion);
    SendLegacyResourceVersion("CurrentAppPackageVersion", effectiveVersion);
  } else if (!failure.empty()) {
    TNLogger::Log(Tag(), "config.setResourceVersion failed without fallback: {0}", kYellow,
                  {failure});
  }
  m_IsAllDone = true;
}

void AssetInitNode::SendLegacyResourceVersion(std::string_view key, std::string_view value) {
  boost::json::object content;
  content["key"] = key;
  content["value"] = value;
  TNAOTNativeBridge::AOTSendMessageToHomeActivity(
      Tovana::UnityBridge::LegacyEvent::SetLocalPrefsInfoInNative, tn::json::Serialize(content));
}

tn::engine::Task<void> AssetInitNode::SwitchToOfflinePlayMode() {
  if (EntranceLaunch* launch = EntranceLaunch::Instance()) {
    launch->SetPlayMode(OfflinePlayMode);
  } else {
    TNAOTBridge::SetPlayMode(OfflinePlayMode);  // later code still reads offline
  }
  m_PlayMode = OfflinePlayMode;
  const auto destroy = m_Package->DestroyAsync();
  while (!destroy->isDone()) co_await tn::engine::NextFrame();
  assets::AssetLibrary::RemovePackage(PackageName());
  m_LocalReleases.clear();  // read from the package just destroyed
  m_Package = assets::AssetLibrary::CreatePackage(PackageName());
  assets::AssetLibrary::SetDefaultPackage(m_Package);
  m_Package->SetInstallId(InstallId());
  co_await InitalzePackageAsync();
  AssetBundleLoadingConcurrencyMonitor::Rebind(m_Package);
  co_await CheckDownloadedUpdate();
}

void AssetInitNode::ShowAppNewVersionMessage(std::string_view targetPackageVersion) {
  const std::string env =
      PlayerPrefs::GetString(std::string(kResourceEnvKey), std::string(kProductionEnv));
  if (env == kProductionEnv) return;
  TN::AOT::TNAOTDebugMessage* overlay = TN::AOT::TNAOTDebugMessage::Instance();
  if (overlay == nullptr) return;
  overlay->ShowMessage("appResVersion: <color=cyan>" + AppConfig::appResVersion() +
                       "</color>, env: <color=cyan>" + env +
                       "</color>, apply new version: <color=cyan>" +
                       std::string(targetPackageVersion) + "</color>");
}

}  // namespace TovaCommon
