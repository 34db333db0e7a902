#pragma once
// What the metadata node loads and in which order: the catalog of asset locations, the
// load plan built from it, and the rule for a required asset's bytes.
//
//   auto plan = LaunchAssemblyLoadPolicy::BuildLoadPlan(
//       LaunchAssemblyCatalog::SupplementalMetadataAssemblies(),
//       LaunchAssemblyCatalog::HotUpdateAssemblies());
//   // seven SupplementMetadata steps, then GameTemplateAppBridge.dll and HotUpdate.dll
//
// Thread safety: pure functions; the catalog is built once, on first use.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace TovaCommon {

enum class LaunchAssemblyStepKind : std::int32_t { SupplementMetadata = 0, LoadAssembly = 1 };

// One location of the package and what to do with its bytes.
class LaunchAssemblyLoadStep {
 public:
  LaunchAssemblyLoadStep(std::optional<std::string> location, LaunchAssemblyStepKind kind)
      : m_Location(location ? std::move(*location) : std::string()), m_Kind(kind) {}
  const std::string& Location() const { return m_Location; }
  LaunchAssemblyStepKind Kind() const { return m_Kind; }
  bool operator==(const LaunchAssemblyLoadStep&) const = default;

 private:
  std::string m_Location;
  LaunchAssemblyStepKind m_Kind;
};

enum class LaunchRequiredAssetResult : std::int32_t { Ready = 0, Missing = 1 };

// Asset locations of the launch, each the file name of an assembly.
class LaunchAssemblyCatalog {
 public:
  // The metadata blobs of the module's own assemblies, in catalog order (from
  // coderuntime/own_assemblies.def, so the list cannot drift from what the module offers).
  static std::span<const std::string> SupplementalMetadataAssemblies();
  // "GameTemplateAppBridge.dll", then "HotUpdate.dll".
  static std::span<const std::string> HotUpdateAssemblies();
};

// A location list as the policy takes it; an absent entry is a null optional.
using LaunchLocationList = std::span<const std::optional<std::string>>;

class LaunchAssemblyLoadPolicy {
 public:
  using SeenSet = std::unordered_set<std::string>;

  static std::vector<LaunchAssemblyLoadStep> BuildLoadPlan(
      std::optional<LaunchLocationList> metadataAssemblies,
      std::optional<LaunchLocationList> hotUpdateAssemblies);
  static std::vector<LaunchAssemblyLoadStep> BuildLoadPlan(
      std::span<const std::string> metadataAssemblies,
      std::span<const std::string> hotUpdateAssemblies);

  // Appends one step per location, skipping absent, empty and white-space locations and
  // those already seen (ordinal; across every list appended so far, the first wins).
  static void AppendSteps(std::vector<LaunchAssemblyLoadStep>& steps, SeenSet& seen,
                          std::optional<LaunchLocationList> locations, LaunchAssemblyStepKind kind);
};

class LaunchMetadataPolicy {
 public:
  // Missing for absent or zero-length bytes, else Ready.
  static LaunchRequiredAssetResult ResolveRequiredAsset(std::optional<std::string_view> bytes);
};

}  // namespace TovaCommon
