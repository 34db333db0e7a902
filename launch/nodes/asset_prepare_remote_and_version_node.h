#pragma once
// AssetPrepareRemoteAndVersionNode: the launch's first node. In one synchronous start it
// detects a new app build (the built-in package version against the one remembered),
// decides the remote base URL of the asset package and publishes it as
// "AOT_REMOTE_BASE_URL" (empty when none is usable), and names the built-in package
// version under "AOT_DATA_PACKAGE_SERVER_VERSION_FORMAT_DefaultPackage" when the host
// named none. It never fails and is done when its start has run.
//
//   root.Append(std::make_unique<AssetPrepareRemoteAndVersionNode>());
//
// The built-in version is read trimmed (AppConfig::ReadInnerResourceVersion); an absent
// or blank one never resets the remembered current package version, so an applied update
// survives a build whose version resource is missing.
// Thread safety: main thread only.

#include <string>
#include <string_view>

#include "launch/framework/work_entrance_node.h"
#include "launch/policy/launch_remote_url_policy.h"

namespace TovaCommon {

class AssetPrepareRemoteAndVersionNode : public WorkEntranceNode {
 public:
  static constexpr std::string_view PackageVersionKey =
      "AOT_DATA_PACKAGE_SERVER_VERSION_FORMAT_DefaultPackage";
  static constexpr std::string_view RemoteBaseUrlKey = "AOT_REMOTE_BASE_URL";
  static constexpr std::string_view MainEnvKey = "AssetPkg_MainEnv";
  static constexpr std::string_view ProductionEnv = "Prod";

  AssetPrepareRemoteAndVersionNode() : WorkEntranceNode("AssetPrepareRemoteAndVersionNode") {}

  std::string_view className() const override { return "AssetPrepareRemoteAndVersionNode"; }
  bool isDone() override { return m_IsAllDone; }

  // The built-in package version, trimmed; "" when absent or unreadable (logged).
  static std::string GetBuildinPackageVersion();
  // The creator base URL of the environment the preference "AssetPkg_MainEnv" selects
  // ("Prod", the default: production; any other value: non-production).
  static std::string GetMainURL();

  const std::string& remoteBaseUrl() const { return m_RemoteBaseUrl; }

 protected:
  void OnStart() override;

  void DoCheckBuildinPackageVersion();
  // The local test host is never consulted, whatever allowLocalTestHost says.
  LaunchRemoteUrlDecision ResolveRemoteUrlDecision(bool allowLocalTestHost) const;
  bool TryApplyRemoteUrlsSync();
  void InitAddressablesWithRemoteConfig();
  void ApplyRemoteUrlsToBridge();
  void SetPackageVersionIfNeeded();

 private:
  static int32_t CurrentPlayMode();

  bool m_IsAllDone = false;
  std::string m_RemoteBaseUrl;
};

}  // namespace TovaCommon
