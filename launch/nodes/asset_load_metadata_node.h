#pragma once
// AssetLoadMetadataNode: the third node of the launch. The lessons' code arrives here:
// the supplementary metadata of the module's own assemblies, then the hot-update
// assemblies, strictly in catalog order and one step per frame; the shader variant
// warm-up runs overlapped with the reads or after them; the read assets are released and
// their bundles unloaded; the hot-update code's home prefetch is started where the device
// allows it; the hot-update types are pre-compiled within a time budget; then the node is
// done.
//
//   auto node = std::make_unique<AssetLoadMetadataNode>();   // EntranceLaunch::CreateNode(3)
//   node->Start();            // needs "DefaultPackage", initialized and up to date
//   // once per frame: node->hasFailed(), node->isDone()
//
// A failure of the package lookup, of a required asset or of an assembly load fails the
// node (and so the launch); warm-up and pre-JIT log their own trouble and never do.
// Every request handle is released right after its step and on every way out.
//
// Thread safety: main thread only; the asynchronous body resumes from the frame loop.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assets/operations.h"
#include "assets/resource_package.h"
#include "coderuntime/assembly.h"
#include "engine/task.h"
#include "launch/framework/work_entrance_node.h"
#include "launch/policy/launch_assembly_load_policy.h"

namespace TovaCommon {

class AssetLoadMetadataNode : public WorkEntranceNode {
 public:
  static constexpr std::string_view ClassName = "AssetLoadMetadataNode";
  static constexpr const char* PackageName = "DefaultPackage";
  static constexpr const char* ShaderVariantsLocation = "DefaultPackage_ShaderVariants";
  static constexpr const char* PrefetchTypeName = "TovaCommon.NewGameHomeOfflineBundlePrefetch";
  static constexpr int UnloadPassBound = 10;

  AssetLoadMetadataNode();

  std::string_view className() const override { return ClassName; }
  bool isDone() override { return m_IsAllDone; }

  // --- the steps, public for the tests that drive them one by one
  tn::engine::Task<void> LoadMetadata();
  // Throws when the bytes are missing, or (LoadAssembly) the runtime refuses them.
  void ApplyAssemblyStep(const LaunchAssemblyLoadStep& step,
                         std::optional<std::string_view> assemblyBytes);
  // Throws std::runtime_error "Required launch asset is missing or empty: <location>".
  static void EnsureRequiredAsset(std::string_view location, std::optional<std::string_view> bytes);
  void TryUnloadAssemblySourceBundles(const std::vector<LaunchAssemblyLoadStep>& loadPlan);
  static void TryStartHomeOfflineBundlePrefetch();

  // Simple assembly name -> loaded assembly, in catalog order; entries not loaded are left out.
  using AssemblyMap = std::vector<std::pair<std::string, const tn::code::Assembly*>>;
  static AssemblyMap CollectHotUpdateAssemblies();
  // The first type of that full name, walking the assemblies in order; null when none has it.
  static const tn::code::Type* ResolveHotUpdateType(const AssemblyMap& assemblies,
                                                    std::string_view typeName);

  // --- warm-up and pre-JIT; both complete normally whatever happens inside
  tn::engine::Task<void> WarmUpShaderVariantsAsync();
  // Once the metadata reads are in, while the assemblies load: has the package read and
  // decode the collection a later warm-up loads, so that its load finds the work done. A
  // hint only: the warm-up's load, its frames and its lines stay as they are.
  void ReadAheadShaderVariants() const;
  static void ReleaseShaderVariantsHandle();
  static tn::engine::Task<void> PreJitHotUpdateTypesAsync();

  // The collection's load handle, kept after a successful warm-up (the collection stays
  // loaded); process-wide.
  static tn::assets::AssetHandle& s_ShaderVariantsHandle();

  const std::shared_ptr<tn::assets::ResourcePackage>& package() const { return m_Package; }

  // The package library's calls whose failures the node survives (an unload, a release).
  // The library's own never fail; tests replace them to walk the warning paths.
  struct LibraryCalls {
    void (*tryUnloadUnusedAsset)(tn::assets::ResourcePackage& package, const std::string& location,
                                 int loopCount);
    void (*releaseHandle)(tn::assets::AssetHandle& handle);
  };
  static LibraryCalls& Library();

 protected:
  void OnStart() override;

 private:
  std::shared_ptr<tn::assets::ResourcePackage> m_Package;
  bool m_IsAllDone = false;
};

}  // namespace TovaCommon
