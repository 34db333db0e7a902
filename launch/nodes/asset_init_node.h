#pragma once
// AssetInitNode: the launch's second node. It brings the package "DefaultPackage" into a
// usable state: starts the asset-package library, initializes the package in the play
// mode of the launch, chooses the version (the remembered one, a version downloaded for
// this launch, or the built-in one), updates the manifest to it and tells the host which
// version runs ("config.setResourceVersion"). When the manifest cannot be had in host play
// mode it retries with the built-in version, then switches the whole module to offline
// play mode (built-in files only) and starts again from the version request.
//
//   auto node = std::make_unique<AssetInitNode>(launch->PlayMode());
//   node->Start();           // the work runs beside the launch, handed to the driver
//   ... poll node->hasFailed(), node->isDone() once per frame ...
//
// The node is done as soon as a manifest update succeeds; the report to the host may
// still be waiting then and runs on (EntranceLaunch::RunNodeTask keeps the node alive).
// A failure after that is logged and never turns the done node into a failed one.
// Thread safety: main thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assets/parameters.h"
#include "assets/resource_package.h"
#include "engine/task.h"
#include "launch/framework/work_entrance_node.h"

namespace TovaCommon {

class AssetInitNode : public WorkEntranceNode {
 public:
  // Play modes of the asset-package library as the launch numbers them.
  static constexpr int32_t EditorSimulateMode = 0;
  static constexpr int32_t OfflinePlayMode = 1;
  static constexpr int32_t HostPlayMode = 2;
  static constexpr int32_t MaxConcurrentBundleLoads = 4;
  static constexpr int HostManifestTimeoutSeconds = 5;
  static constexpr int ManifestTimeoutSeconds = 60;
  static constexpr int VersionRequestTimeoutSeconds = 60;
  static constexpr int SetResourceVersionTimeoutMs = 5000;

  explicit AssetInitNode(int32_t playMode);
  ~AssetInitNode() override;

  std::string_view className() const override { return "AssetInitNode"; }
  bool isDone() override { return m_IsAllDone; }

  // The verify concurrency the library is given: AssetFileVerifyConcurrencyPolicy's
  // resolution for the running device.
  static int32_t AssetFileVerifyMaxConcurrency();

  // The package the node brought up (replaced by the offline switch); null before.
  const std::shared_ptr<tn::assets::ResourcePackage>& package() const { return m_Package; }
  int32_t playMode() const { return m_PlayMode; }

  // Steps that need no node.
  static void EnsurePackageInitializationSucceeded(const tn::assets::InitializationOperation* op,
                                                   std::string_view modeName);
  static void ConfigureStartupFileSystemParameters(tn::assets::FileSystemParameters& parameters,
                                                   bool copyBuildinManifest);
  static void ConfigureFileVerifyConcurrency(tn::assets::FileSystemParameters& parameters);
  static void SendLegacyResourceVersion(std::string_view key, std::string_view value);
  static tn::engine::Task<void> AwaitPackageInitialize(
      std::shared_ptr<tn::assets::InitializationOperation> op);

 protected:
  void OnStart() override;

 private:
  tn::engine::Task<void> Initialize();
  void InitAssetLibrary();
  tn::engine::Task<void> InitalzePackageAsync();
  tn::assets::InitializeParameters BuildInitializeParameters() const;
  tn::engine::Task<void> CheckDownloadedUpdate();
  void RegisterUpdateRules();
  // Host play mode, before the version is chosen: a version on trial that cannot start
  // is rolled back, and a downloaded record naming a rejected version is dropped.
  tn::engine::Task<void> RollBackIfDue();
  // Reads the releases of the versions' local manifests not read yet, on a file worker,
  // while frames go on; at once when every one was read.
  tn::engine::Task<void> ReadLocalReleases(std::vector<std::string> versions);
  // version's release when the package holds its manifest (read by ReadLocalReleases)
  // and a release document seen here recalled it.
  std::optional<uint64_t> RecalledRelease(const std::string& version) const;
  std::optional<uint64_t> LocalRelease(const std::string& version) const;
  tn::engine::Task<void> DropRejectedNextVersion();
  std::string ChooseHostPackageVersion();
  tn::engine::Task<bool> UpdatePackageManifest(std::string packageVersion);
  tn::engine::Task<void> CompleteManifestSuccess(std::string effectiveVersion);
  tn::engine::Task<void> SwitchToOfflinePlayMode();
  void ShowAppNewVersionMessage(std::string_view targetPackageVersion);
  std::string PlayModeName() const;

  bool m_IsAllDone = false;
  std::shared_ptr<tn::assets::ResourcePackage> m_Package;
  // The releases of m_Package's local manifests read so far, by version.
  tn::assets::LocalReleasesOperation::Releases m_LocalReleases;
  int32_t m_PlayMode;
};

}  // namespace TovaCommon
